// Reloading a running demo's scriplet or description: what changed starts afresh, the rest goes
// on where it was, and what does not load changes nothing.
#include "tests/timeline/demo_test_support.h"

#include "script/types/registrar.h"

#include <angelscript.h>

namespace {

std::vector<std::string> notes;
void note(const std::string& text) {
    notes.push_back(text);
}

// Each render notes the scene's tag and how many frames its module has drawn.
std::string counting(const std::string& name, const std::string& prefix = "") {
    return "extern string tag = " + name +
           ";\nint count = 0;\n"
           "void init() { note(\"init " +
           name +
           "\"); }\n"
           "void begin() { note(\"begin " +
           name +
           "\"); }\n"
           "void render(float t) { count += 1; note(\"" +
           prefix + "\" + tag + \" \" + count); }\n";
}

class DemoReloadTest : public DemoTest {
protected:
    void SetUp() override {
        DemoTest::SetUp();
        interface_.add(tavik::script::Slot::Fonts, [](tavik::script::types::Registrar& r) {
            r.function("void note(const string &in)", asFUNCTION(note));
        });
        notes.clear();
    }
    std::vector<std::string> frameAt(float t) {
        notes.clear();
        services_.clock.seconds = t;
        demo_.frame();
        return notes;
    }
    using Notes = std::vector<std::string>;
};

TEST_F(DemoReloadTest, AChangedScripletRestartsOnlyItsScenes) {
    write("a.as", counting("a"));
    write("b.as", counting("b"));
    ASSERT_TRUE(load(description(
        6, {sceneBlock("a", "a.as", 0, -1) + sceneBlock("b", "b.as", 0, -1, {"tag B"})})));
    demo_.start(progress_);
    frameAt(0.0f);
    EXPECT_EQ(frameAt(0.1f), (Notes{"a 2", "B 2"}));

    // The new version starts afresh and keeps the description's value over its own default.
    write("b.as", counting("b", "new "));
    std::string why;
    notes.clear();
    ASSERT_TRUE(demo_.reloadScriplet("b.as", why)) << why;
    EXPECT_EQ(notes, (Notes{"init b", "begin b"}));
    EXPECT_EQ(frameAt(0.2f), (Notes{"a 3", "new B 1"}));

    // Half written: the scene goes on with the version it had.
    write("b.as", "void render(float t) { note(\"half");
    EXPECT_FALSE(demo_.reloadScriplet("b.as", why));
    EXPECT_EQ(why.rfind("b.as line ", 0), 0u) << why;
    EXPECT_EQ(frameAt(0.3f), (Notes{"a 4", "new B 2"}));

    EXPECT_FALSE(demo_.reloadScriplet("nobody.as", why));
    EXPECT_EQ(why, "nobody.as: no scene runs it");

    // Back to the start: the scenes begin again and keep their state.
    demo_.rewind();
    EXPECT_EQ(frameAt(0.0f), (Notes{"begin a", "begin b", "a 5", "new B 3"}));
}

TEST_F(DemoReloadTest, ADescriptionReadAgainKeepsTheScenesItStillHas) {
    write("a.as", counting("a"));
    write("b.as", counting("b"));
    write("c.as", counting("c"));
    ASSERT_TRUE(load(description(
        6, {sceneBlock("a", "a.as", 0, -1) + sceneBlock("b", "b.as", 0, -1, {"tag B"})})));
    demo_.start(progress_);
    frameAt(0.0f);
    frameAt(0.1f);

    // b gets a new value, c is new, a is untouched: a and b count on, c starts (its init and
    // begin in the frame's first pass).
    write("main.demo", description(6, {sceneBlock("a", "a.as", 0, -1) +
                                           sceneBlock("b", "b.as", 0, -1, {"tag B2"}),
                                       sceneBlock("c", "c.as", 0, -1)}));
    std::string why;
    ASSERT_TRUE(demo_.reloadDescription("main.demo", why)) << why;
    EXPECT_EQ(frameAt(0.2f), (Notes{"init c", "begin c", "a 3", "B2 3", "c 1"}));

    // Cut short, or naming a scriplet that does not compile: the demo plays on as it was.
    write("main.demo", description(6, {sceneBlock("a", "a.as", 0, -1)}).substr(0, 20));
    EXPECT_FALSE(demo_.reloadDescription("main.demo", why));
    EXPECT_FALSE(why.empty());
    write("d.as", "void render(float t) { oops }");
    write("main.demo", description(6, {sceneBlock("d", "d.as", 0, -1)}));
    EXPECT_FALSE(demo_.reloadDescription("main.demo", why));
    EXPECT_EQ(why.rfind("d.as line 1", 0), 0u) << why;
    EXPECT_EQ(frameAt(0.3f), (Notes{"a 4", "B2 4", "c 2"}));

    // A scene no longer described stops.
    write("main.demo", description(6, {sceneBlock("c", "c.as", 0, -1)}));
    ASSERT_TRUE(demo_.reloadDescription("main.demo", why)) << why;
    EXPECT_EQ(frameAt(0.4f), (Notes{"c 3"}));
}

} // namespace
