/*
 * Runs script snippets against the scene and utility functions and compares the text they log.
 * Parameterised cases cover the math, conversion, string and random helpers with no timeline
 * attached. TimelineFunctions lends the host a FakeTimeline and fills its scene state, then checks
 * the answers, the include-transform resets, prepared engines, quality settings and the end
 * request. The remaining tests, on the plain fixture, cover the clock, file loading through the
 * current data source and output printed to stdout.
 */
#include "core/run_state.h"
#include "script/scene_functions.h"
#include "script/types/script_memory.h"
#include "script_test_support.h"
#include "storage/zeb_database_filesystem.h"

#include <cstdio>
#include <fstream>

using tavik::core::RunState;
using tavik::core::runState;

namespace {

class UtilityCases : public ScriptTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(UtilityCases, LogsExpectedText) {
    EXPECT_EQ(run(GetParam().body), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Script, UtilityCases,
    ::testing::Values(
        ScriptCase{"logPrint('a'); logPrint('b\\n'); logPrint1f('f', 1.5f); logPrint1v('v', "
                   "vector3(1,2,3));",
                   "ab\nf 1.500000v 1.000000 2.000000 3.000000"},
        ScriptCase{"logPrint(step(1,1) + ' ' + step(1,2) + ' ' + smoothstep(0,1,0.5f) + ' ' + "
                   "smoothstep(0,1,-1) + ' ' + smoothstep(0,1,2) + ' ' + smoothstep(0,2,0.5f));",
                   "0 1 0.5 0 1 0.15625"},
        ScriptCase{"logPrint(clamp(5,0,1) + ' ' + clamp(-5,0,1) + ' ' + clamp(0.5f,0,1) + ' ' + "
                   "mix(2,4,0.25f) + ' ' + fract(-1.25f) + ' ' + mod(-7,3) + ' ' + mod(7,-3));",
                   "1 0 0.5 2.5 0.75 -1 1"},
        ScriptCase{"logPrint(min(1,2) + ' ' + max(1,2) + ' ' + min(-0.0f, 0.0f) + ' ' + "
                   "max(0.0f, -0.0f) + ' ' + abs(-3) + ' ' + floor(-1.5f) + ' ' + ceil(-1.5f));",
                   "1 2 0 -0 3 -2 -1"},
        ScriptCase{"logPrint(sqrt(16) + ' ' + pow(2,10) + ' ' + degrees(3.14159265f) + ' ' + "
                   "radians(180) + ' ' + sin(0) + ' ' + cos(0) + ' ' + atan(1) * 4);",
                   "4 1024 180 3.14159 0 1 3.14159"},
        ScriptCase{"logPrint(floatToInt(-2.7f) + ' ' + floatToInt(2.7f) + ' ' + intToFloat(3) + "
                   "' ' + floatToInt(1e20f));",
                   "-2 2 3 2147483647"},
        ScriptCase{"string s = 'x'; intToChar(321, s); logPrint(s + '|'); intToChar(256, s); "
                   "logPrint(s + '|'); intToString(-42, s); logPrint(s + '|'); "
                   "intToStringAsHex(255, s); logPrint(s + '|'); intToStringAsHex(-1, s); "
                   "logPrint(s + '|');",
                   "A||-42|FF|FFFFFFFF|"},
        ScriptCase{"string s; intToStringAsBinary(5, s); logPrint(s + '|'); "
                   "intToStringAsBinary(-2147483648, s); logPrint(s);",
                   "00000000000000000000000000000101|10000000000000000000000000000000"},
        ScriptCase{"string s; floatToString(2.5f, s); logPrint(s + '|' + strlen('abc') + '|');",
                   "2.500000|3|"},
        ScriptCase{"string s; substr('abcdef', 2, 3, s); logPrint(s + '|'); substr('abcdef', 2, "
                   "-1, s); logPrint(s + '|'); substr('abc', 5, 1, s); logPrint(s + '|'); "
                   "substr('abc', 1, 10, s); logPrint(s + '|');",
                   "cde|cdef||bc|"},
        ScriptCase{"bool ok = true; for (int i = 0; i < 2000; ++i) { float f = randf(); int n = "
                   "rand(7); ok = ok && f >= 0 && f <= 1 && n >= 0 && n < 7; } if (ok) "
                   "logPrint('true' + rand(0));",
                   "true0"},
        ScriptCase{"logPrint(getTimeTag('none') + ' ' + getCurveData('x') + ' ' + "
                   "getCurveDataValue('x', 0.5f) + ' ' + getPathData('p').x + ' ' + "
                   "getPathDataValue('p', 1).y);",
                   "-1 0 0 0 0"}));

// Answers only for a few fixed names; curveValueAt and pathPositionAt write their out argument
// even when they report a miss.
class FakeTimeline : public ScriptTimeline {
public:
    bool hasScene(const std::string& name) const override { return name == "probe"; }
    bool timeTag(const std::string& name, float& time) const override {
        if (name == "zero")
            time = 0.0f;
        else if (name == "drop")
            time = 12.5f;
        else
            return false;
        return true;
    }
    float curveValue(const std::string& name) const override { return name == "c" ? 0.75f : 0; }
    bool curveValueAt(const std::string& name, float position, float& value) const override {
        value = position * 2;
        return name == "c";
    }
    Vector3 pathValue(const std::string& name) const override {
        return name == "p" ? Vector3{1, 2, 3} : Vector3{0, 0, 0};
    }
    bool pathPositionAt(const std::string& name, float fraction, Vector3& out) const override {
        out = {fraction, 0, 9};
        return name == "p";
    }
    // Counted so the tests can see how often the host restarts the include space.
    void resetIncludeTransform() override { ++resets; }
    int resets = 0;
};

class TimelineFunctions : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        host_.setTimeline(&timeline_);
    }
    // The run state is the process's one.
    void TearDown() override { runState() = RunState(); }
    FakeTimeline timeline_;
};

TEST_F(TimelineFunctions, AnswerFromTheTimelineAndTheSceneState) {
    ScriptSceneState& state = host_.sceneState();
    state.start = 2;
    state.end = 6;
    state.progress = 0.25f;
    state.pos = {1, 2, 3};
    state.scale = {4, 5, 6};
    state.rot = {7, 8, 9};
    state.dir = {1, 0, 0};
    state.up = {0, 1, 0};
    // The second line joins pos.z 3, scale.y 5, rot.x 7, dir.x 1 and up.y 1 with no separators,
    // giving 35711.
    EXPECT_EQ(run("logPrint(getSceneStart() + ' ' + getSceneEnd() + ' ' + getSceneProgress());"
                  "logPrint(' ' + getScenePos().z + getSceneScale().y + getSceneRot().x + "
                  "getSceneDir().x + getSceneUp().y);"),
              "2 6 0.25 35711");
    EXPECT_EQ(run("logPrint(getTimeTag('zero') + ' ' + getTimeTag('drop') + ' ' + "
                  "getTimeTag('nope'));"),
              "0 12.5 -1");
    // getCurveDataValue('d') and getPathDataValue('q').z read 0 although the fake wrote 0.5 and 9,
    // because it reported a miss.
    EXPECT_EQ(run("logPrint(getCurveData('c') + ' ' + getCurveDataValue('c', 0.25f) + ' ' + "
                  "getCurveDataValue('d', 0.25f) + ' ' + getPathData('p').y + ' ' + "
                  "getPathDataValue('p', 1).z + ' ' + getPathDataValue('q', 1).z);"),
              "0.75 0.5 0 2 9 0");
    EXPECT_GT(timeline_.resets, 0); // every registration resets the include transform
}

// Engines made ahead of the scriplets that take them restart what a new engine restarts when
// they are taken, not when they are made: each scriplet draws the seeded sequence from its
// start and starts from the untransformed include space.
TEST_F(TimelineFunctions, PreparedEnginesRestartRandomAndIncludeSpaceWhenTaken) {
    // A fixed seed makes the three runs below comparable.
    services_.services.run->scriptSeed = 7;
    ASSERT_TRUE(host_.prepareEngine());
    ASSERT_TRUE(host_.prepareEngine());
    EXPECT_EQ(host_.preparedEngineCount(), 2u);
    // Preparing an engine neither resets the include transform nor starts the random sequence;
    // both happen when a run takes the engine.
    EXPECT_EQ(timeline_.resets, 0);

    const std::string first = run("logPrint(rand(1000000) + ' ' + rand(1000000));");
    EXPECT_EQ(host_.preparedEngineCount(), 1u);
    EXPECT_EQ(timeline_.resets, 1);
    // Drawn from the same seed without a restart in between, this would differ.
    EXPECT_EQ(run("logPrint(rand(1000000) + ' ' + rand(1000000));"), first);
    EXPECT_EQ(host_.preparedEngineCount(), 0u);
    EXPECT_EQ(timeline_.resets, 2);
    // With none left, the host makes its own.
    EXPECT_EQ(run("logPrint(rand(1000000) + ' ' + rand(1000000));"), first);
    // The third run, on an engine the host made itself, matches too, so a fresh engine and a
    // prepared one start the seeded sequence alike.
    EXPECT_EQ(timeline_.resets, 3);

    // Each prepared engine is charged to script memory, and releasing the unused ones gives all of
    // it back.
    const size_t before = tavik::script::types::scriptMemoryUsed();
    ASSERT_TRUE(host_.prepareEngine());
    EXPECT_GT(tavik::script::types::scriptMemoryUsed(), before);
    host_.releasePreparedEngines();
    EXPECT_EQ(host_.preparedEngineCount(), 0u);
    EXPECT_EQ(tavik::script::types::scriptMemoryUsed(), before);
}

TEST_F(TimelineFunctions, QualitySettingsAndEndRequest) {
    runState().reduceLOD = 1;
    runState().pixShaders = 0;
    // Indices -1 to 4 print one digit each, 010110, with reduceLOD 1 and pixShaders 0 set above;
    // the second line reads those two settings back as 1 and 0.
    EXPECT_EQ(run("for (int i = -1; i <= 4; ++i) logPrint('' + engineGetQualitySettings(i));"
                  "logPrint(' ' + engineGetQualitySettings_ReduceLOD() + "
                  "engineGetQualitySettings_PixShaders());"),
              "010110 10");
    EXPECT_FALSE(runState().endRequested);
    run("endDemo();");
    EXPECT_TRUE(runState().endRequested);
}

TEST_F(TimelineFunctions, ExecSceneFuncNeedsASceneOfTheDemo) {
    // "probe" is the only scene the timeline knows; "other" has a scriplet but no scene.
    std::string error;
    ASSERT_TRUE(host_.compileScriplet("other",
                                      "void f() { logPrint('other'); }\n"
                                      "void render(float t) {}",
                                      error));
    // Only 'probe' is a scene of the timeline, so the call on 'other' logs nothing although its
    // scriplet compiled with f, while the call on 'probe' reaches g from the globals passed to
    // run.
    EXPECT_EQ(run("execSceneFunc('other', 'f'); execSceneFunc('probe', 'g'); logPrint('|');",
                  "void g() { logPrint('g'); }"),
              "g|");
}

TEST_F(ScriptTest, AbsoluteTimeFollowsTheSystemClock) {
    // Busy-waits until the clock has advanced 0.02 seconds; true is logged only if b moved
    // strictly past a.
    const std::string text = run("float a = getAbsoluteTime(); float b = a; while (b - a < "
                                 "0.02f) b = getAbsoluteTime(); if (b > a) logPrint('true');");
    EXPECT_EQ(text, "true");
}

TEST_F(ScriptTest, LoadStringFromFileReadsThroughTheDataSource) {
    ZebDatabaseFilesystem source;
    setCurrentDataSource(&source);
    {
        std::ofstream out("script_text_probe.txt", std::ios::binary);
        out << "hello file";
    }
    // The missing file leaves s holding the previous text, so the second line repeats 'hello
    // file'.
    EXPECT_EQ(run("string s = 'keep'; loadStringFromFile('script_text_probe.txt', s); "
                  "logPrint(s + '|'); loadStringFromFile('missing_probe.txt', s); logPrint(s);"),
              "hello file|hello file");
    setCurrentDataSource(nullptr);
    std::remove("script_text_probe.txt");
}

TEST_F(ScriptTest, CustomFuncPrintsTheTwoFixedAxes) {
    // customFunc1 writes to stdout rather than to the script log, so gtest's capture collects it.
    testing::internal::CaptureStdout();
    run("customFunc1();");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "axis1: -0.669779 0.000000 0.000000 = 4.815364\n"
                   "axis2: 0.646124 0.000000 0.000000 = 1.404992\n");
}

} // namespace
