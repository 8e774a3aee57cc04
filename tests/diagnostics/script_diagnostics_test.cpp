// What --diagnostics tells a demo author about scriplets: every compiler message at the line of
// the author's file, missing files, names that match nothing (once each), parameters that fit
// no variable, and script exceptions.

#include "core/fatal_errors.h"
#include "script/script_preprocessor.h"
#include "tests/timeline/demo_test_support.h"

#include <stdexcept>

namespace {

// Both fatal paths throw instead of ending the process, so a failed load comes back to the test as
// a std::runtime_error whose message can be checked.
struct ThrowingFatal final : tavik::core::FatalErrors {
    [[noreturn]] void fatal(const std::string& message) override {
        throw std::runtime_error(message);
    }
    [[noreturn]] void engineFatal(const std::string& message) override {
        throw std::runtime_error(message);
    }
};

class ScriptDiagnostics : public DemoTest {
protected:
    void SetUp() override {
        DemoTest::SetUp();
        // fatal_ is a fixture member and outlives every load in the test, so routing the services
        // to it turns compile failures into the throw above.
        services_.services.fatal = &fatal_;
        services_.log.setDiagnostics(true);
        // The detail is static state shared by all tests; clearing it here and in TearDown keeps
        // one test's first error from showing up in another test's check of detail().
        tavik::core::FatalErrors::setDetail({});
    }
    void TearDown() override {
        tavik::core::FatalErrors::setDetail({});
        DemoTest::TearDown();
    }
    // The diagnostics lines of the log, in order.
    std::vector<std::string> notes() {
        std::vector<std::string> lines;
        std::istringstream in(takeLog());
        // Keeps only log lines that begin with "diagnostics: " and cuts those 13 characters, so
        // "diagnostics: scene ..." becomes "scene ...".
        for (std::string line; std::getline(in, line);)
            if (line.rfind("diagnostics: ", 0) == 0)
                lines.push_back(line.substr(13));
        return lines;
    }
    ThrowingFatal fatal_;
};

TEST(LineMap, ExternLinesJoinTheNextSourceLineAndColumnsFollowIt) {
    std::string source =
        "extern float a = 1;\nextern color c;\nint x = 1;\n  ZEB_ASSERT(x, \"m\");\n"
        "int y;\n";
    std::vector<SceneParameter> declared;
    std::string error;
    tavik::script::LineMap map;
    ASSERT_TRUE(preprocessScriplet("s", source, declared, error, &map));
    ASSERT_EQ(source, "float a ;color c;int x = 1;\ntestDebug(x, \"m\",\"s\",4);\r\nint y;\n");
    struct Case {
        int line, column, sourceLine, sourceColumn;
    };
    // "float a ;" is 9 characters and "color c;" 8, so source line 3 starts at column 18.
    const Case cases[] = {{1, 1, 1, 1}, {1, 10, 2, 1}, {1, 18, 3, 1}, {1, 22, 3, 5},
                          {2, 3, 4, 3}, {3, 5, 5, 5},  {9, 2, 9, 2},  {0, 0, 0, 0}};
    for (const Case& c : cases) {
        int line = c.line, column = c.column;
        // toSource rewrites line and column in place.
        map.toSource(line, column);
        EXPECT_EQ(line, c.sourceLine) << c.line << ":" << c.column;
        EXPECT_EQ(column, c.sourceColumn) << c.line << ":" << c.column;
    }
}

TEST_F(ScriptDiagnostics, EveryCompilerMessageAtTheAuthorsLineWithoutCarriageReturns) {
    // CRLF line endings: the notes must come back at the author's line numbers with no '\r' left
    // in them.
    write("bad.as", "extern float speed = 2;\r\n"
                    "extern color tint;\r\n"
                    "void render(float t) {\r\n"
                    "  ZEB_ASSERT(t >= 0, \"time\");\r\n"
                    "  int whole = 1.5;\r\n"
                    "  missing = 3;\r\n"
                    "  alsoMissing();\r\n"
                    "}\r\n");
    // The label prefixes the path only in the detail line checked at the end; the notes themselves
    // begin with "bad.as".
    demo_.setSourceLabel("/demo/");
    write("main.demo", description(6, {sceneBlock("bad", "bad.as", 0, 10)}));
    try {
        demo_.load("main.demo", "", nullptr);
        FAIL() << "compiled";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error compiling scene (bad) - Abort");
    }
    const std::vector<std::string> got = notes();
    ASSERT_GE(got.size(), 3u);
    for (const std::string& line : got)
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    auto has = [&](const std::string& prefix) {
        for (const std::string& line : got)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(has("bad.as line 5, column 15: warning: ")) << ::testing::PrintToString(got);
    EXPECT_TRUE(has("bad.as line 6, column 3: error: ")) << ::testing::PrintToString(got);
    EXPECT_TRUE(has("bad.as line 7, column 3: error: ")) << ::testing::PrintToString(got);
    // The line stderr gets after the box: the first error, with the real path.
    EXPECT_EQ(tavik::core::FatalErrors::detail().rfind("/demo/bad.as line 6: ", 0), 0u)
        << tavik::core::FatalErrors::detail();
}

TEST_F(ScriptDiagnostics, UnknownNamesParametersAndExceptionsAreSaidOnce) {
    write("a.as", "extern float speed = 1;\n"
                  "extern vector3 offset;\n"
                  "void render(float t) {\n"
                  "  execSceneFunc(\"nobody\", \"f\");\n"
                  "  execSceneFunc(\"b\", \"missing\");\n"
                  "  getTimeTag(\"outro\");\n"
                  "  getCurveData(\"ramp\");\n"
                  "  getPathDataValue(\"walk\", 0.5);\n"
                  "  int zero = 0;\n"
                  "  int q = 1 / zero;\n"
                  "}\n");
    scriplet("b.as");
    // "fast" and "1 2" do not fit their variables, "spede" matches no variable, and b's start tag
    // "intor" is not among the defined tags ("intro 2").
    ASSERT_TRUE(
        load(description(6,
                         {sceneBlock("a", "a.as", 0, 10, {"speed fast", "spede 2", "offset 1 2"}) +
                          sceneBlock("b", "b.as", 5, 10, {"script_tag_start intor"}) +
                          sceneBlock("ghost", "ghost.as", 0, 10)},
                         "intro 2\n")));
    // The missing scriplet is reported at load, before any frame runs.
    EXPECT_EQ(notes(), std::vector<std::string>{
                           "scene \"ghost\": scriplet ghost.as not found; the scene never runs"});
    demo_.start(progress_);
    // Two frames at 1.0 s and 1.5 s call every failing function twice, which is what the once-each
    // check relies on.
    for (float t : {1.0f, 1.5f}) {
        services_.clock.seconds = t;
        demo_.frame();
    }
    const std::vector<std::string> expected = {
        "scene \"a\": parameter speed = \"fast\" is not a float; the variable takes what the text "
        "starts with, else 0",
        "scene \"a\": parameter offset = \"1 2\" is not a vector3; the variable takes what the "
        "text starts with, else 0",
        "scene \"a\": parameter spede names no float variable of the scriplet; it is dropped",
        "scene \"b\": time tag \"intor\" is not in {TIMETAGS} and counts as time 0; the scene "
        "now runs from 0 s to 10 s",
        "scene \"a\": no scene named \"nobody\"; execSceneFunc does nothing",
        "scene \"b\" has no function missing to run",
        "scene \"a\": no time tag named \"outro\"; getTimeTag answers -1",
        "scene \"a\": no curve named \"ramp\"; its value is 0",
        "scene \"a\": no path named \"walk\"; its position is (0, 0, 0)",
        "scene \"a\": script exception in render at a.as line 10: Divide by zero",
    };
    // The expected order is parameter and tag notes first, then the runtime notes in the order
    // render makes its calls.
    EXPECT_EQ(notes(), expected);
}

TEST_F(ScriptDiagnostics, WithoutTheOptionNothingIsSaid) {
    // SetUp turned diagnostics on; with them off, the same kinds of faults must leave the log
    // completely empty.
    services_.log.setDiagnostics(false);
    write("a.as",
          "void render(float t) { execSceneFunc(\"nobody\", \"f\"); int z = 0; z = 1 / z; }\n");
    ASSERT_TRUE(load(description(6, {sceneBlock("a", "a.as", 0, 10, {"spede 2"}) +
                                     sceneBlock("ghost", "ghost.as", 0, 10)})));
    demo_.start(progress_);
    services_.clock.seconds = 1.0f;
    demo_.frame();
    EXPECT_EQ(takeLog(), "");
}

} // namespace

namespace {

// Two engines made with one seed draw the same numbers; another seed draws others.
TEST(ScriptSeed, EnginesMadeWithOneSeedDrawTheSameNumbers) {
    tavik::core::RunServices services;
    std::ostringstream log;
    services.log.setSink(&log);
    tavik::script::ScriptInterface interface;
    ScriptHost host(services.services, interface);
    auto draw = [&](std::optional<uint32_t> seed) {
        // The seed lives in global run state and is set before compiling, so each compile picks up
        // that seed; it is reset at the end of the test so later tests are not affected.
        tavik::core::runState().scriptSeed = seed;
        std::string error;
        EXPECT_TRUE(host.compileScriplet(
            "dice",
            "void render(float t) {}\nvoid roll() { for (int i = 0; i < 4; i++) "
            "logPrint(randf() + \" \" + rand(1000) + \" \"); }\n",
            error))
            << error;
        // Clearing the sink means the returned string holds only roll's four pairs of numbers.
        log.str("");
        host.execSceneFunc("dice", "roll");
        return log.str();
    };
    // Seed 7 twice must match, and seed 8 must differ.
    const std::string first = draw(7);
    EXPECT_EQ(draw(7), first);
    EXPECT_NE(draw(8), first);
    // Demos rely on what a seed draws: seed 7's numbers stay those of the C library's rand().
    EXPECT_EQ(first, "0.867787 299 0.989999 871 0.132513 443 0.258626 97 ");
    // The C library's generator takes 0 as 1; the player's seed 0 draws its own numbers.
    EXPECT_NE(draw(0), draw(1));
    // Seed 0 has to repeat like any other seed.
    EXPECT_EQ(draw(0), draw(0));
    tavik::core::runState().scriptSeed.reset();
}

} // namespace
