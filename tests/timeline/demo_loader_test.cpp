#include "demo_test_support.h"

#include "effects/prt_pool.h"
#include "platform/stop_request.h"
#include "script/types/script_memory.h"
#include "timeline/timeline_values.h"

#include <functional>

#include <map>
#include <random>
#include <set>

namespace {

using Strings = std::vector<std::string>;

std::string names(const Layer& layer) {
    std::string out;
    for (const Scene& s : layer)
        out += (out.empty() ? "" : " ") + s.name;
    return out;
}

TEST_F(DemoTest, NewDemoHoldsTheDefaultCameraAndUnknownNamesGiveTheFallback) {
    ASSERT_EQ(demo_.layers().size(), 1u);
    const Scene& path = demo_.findScene("DemoPath");
    EXPECT_TRUE(path.isCamera);
    EXPECT_EQ(path.start, 0.0f);
    EXPECT_EQ(path.end, 45.0f);
    ASSERT_EQ(path.cameraPath.keys.size(), 2u);
    EXPECT_EQ(path.cameraPath.keys[1].time, 30.0f);

    const Scene& missing = demo_.findScene("nothing");
    EXPECT_EQ(missing.name, "NoScene");
    EXPECT_EQ(missing.scriplet, "NoScriplet");
}

struct BrokenCase {
    const char* what;
    std::string text;
    const char* message;
};

TEST_F(DemoTest, BrokenDescriptionsFailWithTheirMessage) {
    scriplet("a.as");
    const std::string scene = sceneBlock("a", "a.as", 0, 5);
    std::string endlessLights = description(5, {}, "", "\n", "s 0 1 0 1 1 1 1 1 1 1 1\n");
    endlessLights.resize(endlessLights.size() - 8);
    const BrokenCase cases[] = {
        {"version 7", "7\n{LAYER\n}LAYER\n", ""},
        {"no version", "layer\n", ""},
        {"no layer", "5\nnothing here\n", "Error searching for {LAYER\n"},
        {"no scene end", "5\n{LAYER\n{SCENE\na a.as 0 5 0 0 0\n\nLAYER\n",
         "Error searching for }SCENE\n"},
        {"no layer end", "5\n{LAYER\n" + scene + "whatever\n", "Error searching for }LAYER\n"},
        {"no tags", "5\n{LAYER\n}LAYER\n{TAGS\n", "Error searching for {TIMETAGS\n"},
        {"no line before lights", "5\n{LAYER\n}LAYER\n{TIMETAGS\n}TIMETAGS\n{LIGHTS\n}LIGHTS\n",
         "Error searching for {LIGHTS\n"},
        {"short scene", "5\n{LAYER\n{SCENE\na a.as 0 5\n", ""},
        {"bad number", "5\n{LAYER\n{SCENE\na a.as zero 5 0 0 0\n}SCENE\n}LAYER\n", ""},
        {"short camera path", "5\n{LAYER\n{SCENE\ncam x 0 5 0 1 0\n-1 4 1 2 0 0\n}SCENE\n",
         "Error searching for }SCENE\n"},
        {"missing parameter lines", "5\n{LAYER\n{SCENE\na a.as 0 5 3 0 0\nkey 1\n", ""},
        {"unterminated tags", "5\n{LAYER\n}LAYER\n{TIMETAGS\nx 1\n", ""},
        {"endless lights", endlessLights, ""},
        {"line too long", "5\n" + std::string(2000, 'x') + "\n", "Error searching for {LAYER\n"},
        {"word too long", "5\n{LAYER\n{SCENE\n" + std::string(1001, 'w') + " a.as 0 5 0 0 0\n", ""},
        {"old format in an include",
         description(5, {sceneBlock("old.demo", "INCLUDE:old.demo", 0, 10)}),
         "CANNOT LOAD MIXED OLD FORMAT DEMOFILE IN INCLUDE MODE\nError loading include "
         "old.demo\n"},
        {"missing include", description(5, {sceneBlock("gone.demo", "INCLUDE:gone.demo", 0, 10)}),
         "Error loading include gone.demo\n"},
    };
    write("old.demo", "1 0\n");
    for (const BrokenCase& c : cases) {
        std::string printed;
        EXPECT_FALSE(load(c.text, &printed)) << c.what;
        EXPECT_EQ(printed, c.message) << c.what;
    }
    // The same description with its terminators in place loads.
    EXPECT_TRUE(load(description(5, {scene}))) << "control";
}

TEST_F(DemoTest, LoadsLayersScenesTagsPoolAndLightsOfVersionFive) {
    scriplet("a.as");
    scriplet("fx\\b.as");
    const std::string camera = "-1 4 3 2\n"
                               "0 0 1  1 2 3  0 0 0  0 1 0  9 9 9  0.5 50 60 1.5\n"
                               "1 10 1  4 5 6  0 0 0  0 1 0  9 9 9  0.5 50 60 1.5\n";
    const std::string text = description(
        5,
        {sceneBlock("a", "a.as", 2, 8, {"script_pos_x 1.5", "speed 3"}) +
             sceneBlock("b", "fx\\b.as", 2, -1, {"__disabled 1", "__locked 1"}) +
             sceneBlock("early", "a.as", 1, 3) + sceneBlock("cam", "cam", 0, 10, {}, 1, 0, camera),
         sceneBlock("wave", "x", 0, 4, {}, 0, 1, "2 0 2  0 1 1  1 3 1\n") +
             sceneBlock("track", "x", 0, 4, {}, 0, 2, "1 1 0 1 1 2 3 0 0 0 0 1 0 1 9\n") +
             sceneBlock("tagged", "a.as", 0, 1,
                        {"script_tag_start intro", "script_tag_end outro\r"})},
        "intro 1.25\nouttro\noutro 9\nintro 2.5\n",
        "{PRTPOOL\nstatue\nmesh.x\nblock.x\n\n1024 2 36 6 3 0\n0 0\n}PRTPOOL\n",
        "warm 0 2\n0 1 0.5 0 1 0 -1 0 0.7\n1 0 0 1 1 2 3 4 1.2\n");
    std::string printed;
    ASSERT_TRUE(load(text, &printed)) << printed;
    EXPECT_EQ(printed, "");

    ASSERT_EQ(demo_.layers().size(), 2u);
    // Sorted by start; equal starts keep file order.
    EXPECT_EQ(names(demo_.layers()[0]), "cam early a b");
    EXPECT_EQ(names(demo_.layers()[1]), "wave track tagged");

    const Scene& a = demo_.findScene("a");
    EXPECT_TRUE(a.compiled);
    EXPECT_FALSE(a.isPlaceholder);
    EXPECT_EQ(param("a", "script_pos_x"), "1.5");
    EXPECT_EQ(param("a", "speed"), "3");
    EXPECT_EQ(param("a", "script_time_start"), "2.000000");
    EXPECT_EQ(param("a", "script_time_end"), "8.000000");
    EXPECT_EQ(param("a", "script_scal_y"), "1");
    EXPECT_EQ(param("a", "script_dir_x"), "1");

    const Scene& b = demo_.findScene("b");
    EXPECT_FALSE(b.enabled);
    EXPECT_TRUE(b.locked);
    EXPECT_EQ(b.end, -1.0f);
    EXPECT_EQ(param("b", "__disabled"), "<absent>");

    const Scene& cam = demo_.findScene("cam");
    EXPECT_TRUE(cam.isCamera);
    ASSERT_EQ(cam.cameraPath.keys.size(), 2u);
    EXPECT_EQ(cam.cameraPath.type, 3);
    EXPECT_EQ(cam.cameraPath.keys[1].position.z, 6.0f);
    EXPECT_EQ(cam.cameraPath.keys[1].aspectFactor, 1.5f);

    const Scene& wave = demo_.findScene("wave");
    EXPECT_TRUE(wave.isCurve);
    EXPECT_FALSE(wave.curve.smooth);
    ASSERT_EQ(wave.curve.points.size(), 2u);
    EXPECT_TRUE(demo_.findScene("track").isPath);

    const Scene& tagged = demo_.findScene("tagged");
    EXPECT_EQ(tagged.tagStart, "intro");
    EXPECT_EQ(tagged.tagEnd, "outro");
    EXPECT_EQ(param("tagged", "script_tag_start"), "intro");

    // A later tag of the same name wins; a line without a time is skipped.
    EXPECT_EQ(demo_.timeTags(), (std::map<std::string, float>{{"intro", 2.5f}, {"outro", 9.0f}}));

    ASSERT_EQ(prtPool_.entries.count("statue"), 1u);
    const PRTData& statue = *prtPool_.entries["statue"].get();
    EXPECT_EQ(statue.meshFile, "mesh.x");
    EXPECT_EQ(statue.blockerFile, "block.x");
    EXPECT_EQ(statue.lightSchemeName, "prt");
    EXPECT_EQ(statue.numBounces, 2);
    EXPECT_EQ(statue.numCoeffs, 36u);

    ASSERT_EQ(renderStates_.lightSchemes().count("warm"), 1u);
    EXPECT_EQ(renderStates_.lightSchemes()["warm"].entries.size(), 2u);

    // Version 6 reads a light-scheme line per pool entry; the model is otherwise the same.
    std::string six = text;
    six[0] = '6';
    six.replace(six.find("\n\n1024"), 2, "\n\nwarm\n");
    ASSERT_TRUE(load(six, &printed)) << printed;
    EXPECT_EQ(names(demo_.layers()[0]), "cam early a b");
    EXPECT_EQ(prtPool_.entries["statue"]->lightSchemeName, "warm");
    EXPECT_EQ(prtPool_.entries["statue"]->numBounces, 2);
}

TEST_F(DemoTest, ScriptletsThatCannotBeReadLeaveTheSceneUncompiled) {
    scriplet("a.as");
    ASSERT_TRUE(load(
        description(5, {sceneBlock("gone", "missing.as", 0, 1) + sceneBlock("a", "a.as", 0, 1)})));
    EXPECT_FALSE(demo_.findScene("gone").compiled);
    EXPECT_TRUE(demo_.findScene("a").compiled);
}

TEST_F(DemoTest, ScripletThatDoesNotCompileStopsThePlayer) {
    write("bad.as", "void render(float t) { undefined(); }\n");
    write("main.demo", description(5, {sceneBlock("broken", "bad.as", 0, 1)}));
    EXPECT_EXIT(demo_.load("main.demo", "", nullptr), testing::ExitedWithCode(255),
                "Error compiling scene \\(broken\\) - Abort");
}

TEST_F(DemoTest, IncludesMapTimeLayersNamesAndFolders) {
    scriplet("top.as");
    scriplet("parts\\fx.as", "float depth = 0;");
    // The included file is 40 s long; its layer 1 lands one layer below the include scene.
    write("parts\\show.demo",
          description(5,
                      {sceneBlock("intro", "fx.as", 0, 10),
                       sceneBlock("late", "fx.as", 20, 40, {"depth 7"}) +
                           sceneBlock("view", "cam", 0, 40, {}, 1, 0,
                                      "2 0 0 1 0 0 0 0 0 0 0 1 0 1 100 0 8 1 0 0 0 0 0 0 0 1 0 1 "
                                      "100\n") +
                           sceneBlock("bend", "x", 0, 40, {}, 0, 1, "1 0\n")},
                      "drop 20\n"));
    write("tiny.demo", description(5, {sceneBlock("t", "fx.as", 0, 0.5f)}));
    std::string printed;
    ASSERT_TRUE(load(description(5, {sceneBlock("top", "top.as", 0, 30),
                                     sceneBlock("parts\\show.demo", "INCLUDE:parts\\show.demo", 10,
                                                20, {"script_pos_x 4"}) +
                                         sceneBlock("tiny.demo", "INCLUDE:tiny.demo", 100, 102) +
                                         sceneBlock("tiny.demo", "INCLUDE:tiny.demo", 110, 112)}),
                     &printed))
        << printed;
    EXPECT_EQ(printed, "");

    const Scene& include = demo_.findScene("parts\\show.demo");
    EXPECT_TRUE(include.isPlaceholder);
    EXPECT_EQ(include.includePath, "INCLUDE");
    EXPECT_EQ(include.scriplet, "INCLUDE:parts\\show.demo");
    EXPECT_EQ(include.includeLength, 40.0f);
    EXPECT_EQ(include.includeDuration, 10.0f);
    EXPECT_EQ(param("parts\\show.demo", "script_pos_x"), "4");

    // [0, 40] of the included file onto [10, 20]: 20..40 becomes 15..20.
    const Scene& late = demo_.findScene("parts\\show.demo_late");
    EXPECT_EQ(late.start, 15.0f);
    EXPECT_EQ(late.end, 20.0f);
    EXPECT_EQ(late.includePath, "parts\\show.demo");
    EXPECT_TRUE(late.compiled); // read from the included file's folder
    EXPECT_EQ(param("parts\\show.demo_late", "depth"), "7");
    EXPECT_EQ(demo_.findScene("parts\\show.demo_intro").end, 12.5f);
    // The second include of the same file is renamed; each include's scenes follow it.
    // The includes sit in layer 1, so the included layers 0 and 1 land in layers 1 and 2.
    ASSERT_EQ(demo_.layers().size(), 3u);
    EXPECT_EQ(names(demo_.layers()[1]), "parts\\show.demo parts\\show.demo_intro tiny.demo "
                                        "tiny.demo_t tiny.demo_1 tiny.demo_t");
    EXPECT_EQ(names(demo_.layers()[2]), "parts\\show.demo_view bend parts\\show.demo_late");
    EXPECT_EQ(demo_.findScene("tiny.demo_1").start, 110.0f);
    EXPECT_TRUE(demo_.findScene("tiny.demo_1").isPlaceholder);
    // An included file whose scenes end before 1 s counts as 1 s long.
    EXPECT_EQ(demo_.findScene("tiny.demo").includeLength, 1.0f);
    EXPECT_EQ(demo_.layers()[1][3].end, 101.0f);
    EXPECT_EQ(demo_.layers()[1][5].end, 111.0f);

    // Camera scenes get the prefix and a path stretched over their span; curves do not.
    const Scene& view = demo_.findScene("parts\\show.demo_view");
    EXPECT_TRUE(view.isCamera);
    EXPECT_EQ(view.cameraPath.duration(), 10.0f);
    EXPECT_TRUE(demo_.findScene("bend").isCurve);
    EXPECT_EQ(demo_.findScene("bend").includePath, "parts\\show.demo");

    // Tags of an included file are mapped too.
    EXPECT_EQ(demo_.timeTags().at("drop"), 15.0f);
}

// What the player compiles ahead is what loading compiles: the script scenes of the file and of
// every include instance (not cameras, curves or paths), named and placed as loading does.
TEST_F(DemoTest, ScriptScenesAreWhatLoadingCompiles) {
    scriplet("top.as");
    scriplet("parts\\fx.as");
    write("parts\\show.demo",
          description(5, {sceneBlock("intro", "fx.as", 0, 10),
                          sceneBlock("late", "fx.as", 20, 40) +
                              sceneBlock("view", "cam", 0, 40, {}, 1, 0,
                                         "2 0 0 1 0 0 0 0 0 0 0 1 0 1 100 0 8 1 0 0 0 0 0 0 0 1 "
                                         "0 1 100\n") +
                              sceneBlock("bend", "x", 0, 40, {}, 0, 1, "1 0\n")}));
    ASSERT_TRUE(
        load(description(5, {sceneBlock("top", "top.as", 0, 30, {"a 1", "b 2"}),
                             sceneBlock("parts\\show.demo", "INCLUDE:parts\\show.demo", 10, 20) +
                                 sceneBlock("again", "INCLUDE:parts\\show.demo", 20, 30) +
                                 sceneBlock("top2", "top.as", 0, 5)})));
    std::multiset<std::string> compiled;
    for (const Layer& layer : demo_.layers())
        for (const Scene& scene : layer)
            if (scene.isScript() && !scene.isPlaceholder && scene.compiled)
                compiled.insert(scene.name + " " + scene.scriplet);
    EXPECT_EQ(compiled.size(), 6u);
    std::multiset<std::string> listed;
    for (const Demo::ScriptScene& scene : Demo::scriptScenes("main.demo"))
        listed.insert(scene.name + " " + scene.scriplet);
    EXPECT_EQ(listed, compiled);

    // Neither a file including itself nor a missing or older-format one stops the count.
    // Including itself twice would visit 2^65 files: the count stops after 256 visits.
    write("self.demo", description(5, {sceneBlock("self.demo", "INCLUDE:self.demo", 0, 2) +
                                       sceneBlock("s", "top.as", 0, 2) +
                                       sceneBlock("x", "INCLUDE:self.demo", 0, 2)}));
    EXPECT_EQ(Demo::scriptScenes("self.demo").size(), 256u);
    EXPECT_TRUE(Demo::scriptScenes("absent.demo").empty());
    write("old.demo", "4\n1\nscene top.as 0 10 0 0 0\n");
    EXPECT_TRUE(Demo::scriptScenes("old.demo").empty());
}

// Counts the reads of each name on their way to the real source.
class CountingSource final : public ZebDatabase {
public:
    explicit CountingSource(ZebDatabase& inner) : inner_(inner) {}
    bool isLoaded(const std::string& name) override { return inner_.isLoaded(name); }
    bool loadResource(const std::string& name, ZebDataHandler& handler,
                      ZebSmartPointerAbstract& handle, unsigned flags,
                      std::string& error) override {
        ++reads[name];
        return inner_.loadResource(name, handler, handle, flags, error);
    }
    int32_t getDataSize(const std::string& name) override { return inner_.getDataSize(name); }
    std::map<std::string, int> reads;

private:
    ZebDatabase& inner_;
};

// Files that include the next one twice, `levels` deep, all at time 0 (an include of an included
// file must start there); the last holds `leaf`. Answers the top-level text.
std::string doubleIncludes(const std::function<void(const std::string&, const std::string&)>& write,
                           int levels, const std::string& leaf) {
    write("l" + std::to_string(levels) + ".demo", description(5, {leaf}));
    for (int i = levels - 1; i >= 0; --i) {
        const std::string next = "INCLUDE:l" + std::to_string(i + 1) + ".demo";
        const std::string text =
            description(5, {sceneBlock("inc", next, 0, 10) + sceneBlock("inc", next, 0, 10)});
        if (i == 0)
            return text;
        write("l" + std::to_string(i) + ".demo", text);
    }
    return {};
}

// A file included twice at every level is read once per load, yet every include still gets its
// own renamed placeholder and its own copies of the included scenes, in reading order.
TEST_F(DemoTest, DoubleIncludesReadEachFileOnceAndKeepEveryCopy) {
    scriplet("a.as");
    const std::string top =
        doubleIncludes([&](auto& n, auto& t) { write(n, t); }, 2, sceneBlock("s", "a.as", 0, 10));
    CountingSource counting(source_);
    setCurrentDataSource(&counting);
    std::string printed;
    ASSERT_TRUE(load(top, &printed)) << printed;
    ASSERT_EQ(demo_.layers().size(), 1u);
    EXPECT_EQ(names(demo_.layers()[0]), "inc inc_1 l2.demo_s inc_2 l2.demo_s "
                                        "inc_3 inc_4 l2.demo_s inc_5 l2.demo_s");
    EXPECT_EQ(counting.reads["main.demo"], 1);
    EXPECT_EQ(counting.reads["l1.demo"], 1);
    EXPECT_EQ(counting.reads["l2.demo"], 1);

    // Listing the scenes to compile ahead reads each file once too.
    counting.reads.clear();
    EXPECT_EQ(Demo::scriptScenes("main.demo").size(), 4u);
    EXPECT_EQ(counting.reads["l1.demo"], 1);
    EXPECT_EQ(counting.reads["l2.demo"], 1);
}

// A scriplet the script budget could not compile is refused unread (a hostile one of a gigabyte
// used to be read and copied several times first), with the reason, as compiling it would.
TEST_F(DemoTest, AScripletTooLargeForTheScriptBudgetIsRefusedUnread) {
    struct Stop {};
    struct Throwing final : tavik::core::FatalErrors {
        [[noreturn]] void fatal(const std::string&) override { throw Stop{}; }
        [[noreturn]] void engineFatal(const std::string&) override { throw Stop{}; }
    } throwing;
    services_.services.fatal = &throwing;
    using namespace tavik::script::types;
    setScriptMemoryBudget(scriptMemoryUsed() + (4 << 20));
    scriplet("big.as", std::string(2 << 20, ' '));
    CountingSource counting(source_);
    setCurrentDataSource(&counting);
    write("main.demo", description(5, {sceneBlock("big", "big.as", 0, 1)}));
    EXPECT_THROW(demo_.load("main.demo", "", nullptr), Stop);
    setScriptMemoryBudget(kDefaultScriptMemoryMiB << 20);
    EXPECT_EQ(counting.reads["big.as"], 0);
    EXPECT_EQ(takeLog(), "Scene \"big\": Out of script memory: the scriplet's 2097177 bytes would "
                         "not compile within the script memory budget (--script-memory)\n");
}

// The timeline places a scene with "%f" reads of these values, which take "1,5" as 1 and "left"
// as nothing: each such value is said once, at its line of the description.
TEST_F(DemoTest, PlacementValuesThatAreNotNumbersAreNamedAtTheirLine) {
    services_.services.log->setDiagnostics(true);
    scriplet("a.as");
    scriplet("b.as");
    ASSERT_TRUE(load(description(
        5, {sceneBlock("a", "a.as", 0, 5,
                       {"script_pos_x 1,5", "script_pos_y 2", "script_scal_z left",
                        "script_pos_x 1,5", "speed fast"}) +
            sceneBlock("b", "b.as", 0, 5, {"script_rot_y 0.5 ", "script_dir_x 1e0"})})));
    EXPECT_EQ(takeLog(),
              "diagnostics: main.demo line 5: scene \"a\": script_pos_x = \"1,5\" is not a number; "
              "only its start is read, as 1\n"
              "diagnostics: main.demo line 7: scene \"a\": script_scal_z = \"left\" is not a "
              "number; the scene keeps the default for it\n");
    EXPECT_EQ(param("a", "script_pos_x"), "1,5");

    services_.services.log->setDiagnostics(false);
    ASSERT_TRUE(load(description(5, {sceneBlock("c", "a.as", 0, 5, {"script_pos_z x"})})));
    EXPECT_EQ(takeLog(), "");
}

// The log names the author's line and column only: the compiler's own block counts the
// preprocessed text, where an extern line joins the next, so its line is one short.
TEST_F(DemoTest, ACompileErrorIsLoggedAtTheAuthorsLineOnly) {
    struct Stop {};
    struct Throwing final : tavik::core::FatalErrors {
        [[noreturn]] void fatal(const std::string&) override { throw Stop{}; }
        [[noreturn]] void engineFatal(const std::string&) override { throw Stop{}; }
    } throwing;
    services_.services.fatal = &throwing;
    write("ring.as", "extern float speed = 1;\nvoid render(float t)\n{\n    fade(t);\n}\n");
    write("main.demo", description(5, {sceneBlock("ring", "ring.as", 0, 1)}));
    EXPECT_THROW(demo_.load("main.demo", "", nullptr), Stop);
    tavik::core::FatalErrors::setDetail({});
    EXPECT_EQ(takeLog(), "Scene \"ring\": ring.as line 4, column 5: No matching symbol 'fade'\n");
}

// A load that would go on for minutes stops at its first exhausted total, with the reason, having
// read each file once.
TEST_F(DemoTest, LoadsPastTheirTotalsStopWithTheReason) {
    CountingSource counting(source_);
    setCurrentDataSource(&counting);
    const std::string curve = sceneBlock("c", "x", 0, 1, {}, 0, 1, "1 0\n");
    // 16 levels of double includes would be 131,070 includes; the first path down reads all
    // 17 files.
    EXPECT_FALSE(load(doubleIncludes([&](auto& n, auto& t) { write(n, t); }, 16, curve)));
    EXPECT_NE(demo_.loadError().find(": description load stopped: more than 1024 includes read "
                                     "(in the include at "),
              std::string::npos)
        << demo_.loadError();
    for (int i = 1; i <= 16; ++i)
        EXPECT_EQ(counting.reads["l" + std::to_string(i) + ".demo"], 1) << i;

    // One 100 KB file included 700 times is 70 MB to read through.
    write("big.demo", description(5, {curve}) + std::string(100000, ' '));
    std::string includes;
    for (int i = 0; i < 700; ++i)
        includes += sceneBlock("big", "INCLUDE:big.demo", 0, 10);
    EXPECT_FALSE(load(description(5, {includes})));
    EXPECT_EQ(demo_.loadError().rfind("big.demo: description load stopped: more than 64 MiB of "
                                      "description text read (each include counts again) (in "
                                      "the include at main.demo line ",
                                      0),
              0u)
        << demo_.loadError();
    EXPECT_EQ(counting.reads["big.demo"], 1);

    std::string scenes;
    for (int i = 0; i < 100001; ++i)
        scenes += curve;
    EXPECT_FALSE(load(description(5, {scenes})));
    // The scene past the limit is refused at its header line.
    EXPECT_EQ(demo_.loadError(), "main.demo line 400004: description load stopped: more than "
                                 "100000 scenes");
}

// A stop request ends a load at its next read, and the listing of scenes to compile ahead.
TEST_F(DemoTest, AStopRequestEndsTheLoad) {
    scriplet("a.as");
    const std::string top =
        doubleIncludes([&](auto& n, auto& t) { write(n, t); }, 3, sceneBlock("s", "a.as", 0, 10));
    platform::requestStop();
    const bool loaded = load(top);
    const size_t listed = Demo::scriptScenes("main.demo").size();
    platform::clearStopRequest();
    EXPECT_FALSE(loaded);
    EXPECT_EQ(demo_.loadError(), "main.demo line 1: loading stopped: a stop was requested");
    EXPECT_EQ(listed, 0u);
    EXPECT_TRUE(load(top));
    EXPECT_EQ(Demo::scriptScenes("main.demo").size(), 8u);
}

TEST_F(DemoTest, RecursiveIncludesAreRefused) {
    scriplet("a.as");
    write("inner.demo", description(5, {sceneBlock("x", "a.as", 0, 2) +
                                        sceneBlock("deep.demo", "INCLUDE:deep.demo", 1, 2)}));
    write("deep.demo", description(5, {sceneBlock("d", "a.as", 0, 2)}));
    write("self.demo", description(5, {sceneBlock("self.demo", "INCLUDE:self.demo", 0, 2)}));
    std::string printed;
    EXPECT_FALSE(
        load(description(5, {sceneBlock("inner.demo", "INCLUDE:inner.demo", 5, 10)}), &printed));
    EXPECT_EQ(printed, "Dont event think of recursive demo inclusions !  Abort\n"
                       "Error loading include inner.demo\n");
    // An include starting at 0 passes the offset test; including itself must still stop.
    EXPECT_FALSE(
        load(description(5, {sceneBlock("self.demo", "INCLUDE:self.demo", 0, 10)}), &printed));
    EXPECT_EQ(printed, "Dont event think of recursive demo inclusions !  Abort\n"
                       "Error loading include self.demo\n");
}

// Distinct files nested 64 deep load; one more is refused like a recursion, instead of the
// stack running out on a chain of thousands.
TEST_F(DemoTest, IncludeDepthIsBoundedAt64) {
    scriplet("a.as");
    auto chain = [&](int depth) {
        write("n" + std::to_string(depth) + ".demo",
              description(5, {sceneBlock("leaf", "a.as", 0, 2)}));
        for (int i = depth - 1; i >= 1; --i) {
            const std::string next = "n" + std::to_string(i + 1) + ".demo";
            write("n" + std::to_string(i) + ".demo",
                  description(5, {sceneBlock(next, "INCLUDE:" + next, 0, 2)}));
        }
        return description(5, {sceneBlock("n1.demo", "INCLUDE:n1.demo", 0, 2)});
    };
    std::string printed;
    EXPECT_TRUE(load(chain(64), &printed)) << printed;
    EXPECT_FALSE(load(chain(65), &printed));
    EXPECT_EQ(printed.rfind("Dont event think of recursive demo inclusions !  Abort\n", 0), 0u)
        << printed;
}

// The name index follows every insert without a rebuild: scenes arriving out of start order
// shift the ones after them, and a name used twice names the last scene in layer order.
TEST_F(DemoTest, SceneIndexFollowsInsertsInAnyOrder) {
    std::mt19937 rng(7);
    for (int i = 0; i < 600; ++i) {
        Scene scene;
        scene.name = "s" + std::to_string(rng() % 400);
        scene.start = static_cast<float>(rng() % 50);
        demo_.insertScene(rng() % 4, scene);
    }
    std::map<std::string, const Scene*> last;
    for (const Layer& layer : demo_.layers())
        for (const Scene& scene : layer)
            last[scene.name] = &scene;
    for (const auto& [name, scene] : last)
        EXPECT_EQ(&demo_.findScene(name), scene) << name;
}

TEST_F(DemoTest, OldFormatsReadTokensOnly) {
    scriplet("a.as");
    // Version 1 has no kind token; 3 adds tags; 4 adds the pool and light schemes.
    ASSERT_TRUE(load("1 2\n1 a a.as 0 5 1 0 speed 2\n1 b a.as 1 2 0 0\n"));
    EXPECT_EQ(names(demo_.layers()[0]), "a");
    EXPECT_EQ(names(demo_.layers()[1]), "b");
    EXPECT_EQ(param("a", "speed"), "2");

    ASSERT_TRUE(load("3 1 2 c x 0 5 0 0 1  1 2 0 1 1 1 3 1\n"
                     "cam cam 1 2 0 1 0  1 1 0 1 3 3 3 0 0 0 0 1 0 1 100\n 2 start 1 stop 4.5\n"));
    EXPECT_TRUE(demo_.findScene("c").isCurve);
    EXPECT_EQ(demo_.findScene("cam").cameraPath.keys[0].position.x, 3.0f);
    EXPECT_EQ(demo_.timeTags().at("stop"), 4.5f);
    EXPECT_FALSE(demo_.hasScene("a"));

    prtPool_.entries.clear();
    const std::string v4 = "4 1 1 a a.as 0 5 0 0 0\n0\n2\n"
                           "p\nm.x\n\n\n512 1 0 4 3 0\n0 0\n"
                           "p\nm.x\n\n\n256 1 0 4 3 0\n0 0\n"
                           "1 cool 0 1 0 1 1 1 1 0 0 1 0.5\n";
    ASSERT_TRUE(load(v4));
    // A repeated entry that differs replaces the first.
    EXPECT_EQ(prtPool_.entries["p"]->numRays, 256);
    EXPECT_EQ(renderStates_.lightSchemes()["cool"].entries.size(), 1u);
    ASSERT_FALSE(load("4 1 1 a a.as 0 5 0 0 0\n0\n1\np\nm.x\n\n\n512 1 0 4"));
}

TEST_F(DemoTest, ScanModeReadsOnlyTheLargestEndAsWritten) {
    write("part.demo", description(5, {sceneBlock("a", "none.as", 3, 12.5f) +
                                       sceneBlock("c", "x", 1, 30, {}, 0, 1, "1 0\n")}));
    float length = 0.0f;
    ASSERT_TRUE(demo_.load("part.demo", "", &length));
    EXPECT_EQ(length, 30.0f);
    // Nothing was created.
    EXPECT_EQ(names(demo_.layers()[0]), "DemoPath");
}

} // namespace

namespace {

TEST_F(DemoTest, PoolEntriesOfAnIncludeReadTheirFilesFromItsFolder) {
    write("parts\\rock.demo",
          description(6, {}, "",
                      "{PRTPOOL\nrock\nrock.x\n\naux.dat\nsun\n256 3 0 4 3 1\n"
                      "1 5 1 6 0 7 0.5 0.001 ignored\nbake notes\n8 9\n}PRTPOOL\n"));
    std::string printed;
    ASSERT_TRUE(
        load(description(6, {sceneBlock("parts\\rock.demo", "INCLUDE:parts\\rock.demo", 0, 5)}),
             &printed))
        << printed;
    ASSERT_EQ(prtPool_.entries.count("rock"), 1u);
    const PRTData& rock = *prtPool_.entries["rock"].get();
    EXPECT_EQ(rock.directory, "parts\\");
    EXPECT_EQ(rock.meshFile, "parts\\rock.x");
    EXPECT_EQ(rock.blockerFile, "parts\\");
    EXPECT_FALSE(rock.hasBlocker());
    EXPECT_EQ(rock.auxiliaryFile, "parts\\aux.dat");
    EXPECT_EQ(rock.lightSchemeName, "sun");
    EXPECT_EQ(rock.numRays, 256);
    EXPECT_EQ(rock.numBounces, 3);
    EXPECT_EQ(rock.order, 4);
    EXPECT_TRUE(rock.refine);
    EXPECT_EQ(rock.refineMaxSubdivisions, 5);
    EXPECT_TRUE(rock.adaptiveDirect);
    EXPECT_EQ(rock.adaptiveMaxSubdivisions, 6);
    EXPECT_FALSE(rock.adaptiveBounce);
    EXPECT_EQ(rock.adaptiveBounceMaxSubdivisions, 7);
    EXPECT_EQ(rock.minEdgeLength, 0.5f);
    EXPECT_EQ(rock.adaptiveThreshold, 0.001f);
    EXPECT_EQ(rock.auxiliaryText, "bake notes");
    EXPECT_EQ(rock.extraInt1, 8);
    EXPECT_EQ(rock.extraInt2, 9);
}

} // namespace
