/*
 * Exercises the script host through its public calls: compiling scriplets per scene name and
 * reporting why a compile fails, running callbacks by slot number with the clock's frame time,
 * carrying description parameters into script globals before callbacks and reading them back
 * after, calling functions of other scenes by name, and containing assertions, exceptions, deep
 * recursion and overrunning callbacks. Probe functions registered into the script interface record
 * the base directory and trace position seen inside a call. The precompile tests compare a
 * scriplet compiled ahead with one compiled on request, field by field through CompileOutcome.
 */
#include "platform/d3dx/math3d.h"
#include "script/script_registry.h"
#include "script/types/script_memory.h"
#include "script_test_support.h"
#include "storage/zeb_database.h"

#include <angelscript.h>

namespace {

class ScriptHostTest : public ScriptTest {
protected:
    // Clearing error_ first leaves it holding only this compile's reason.
    bool compile(const std::string& scene, const std::string& source) {
        error_.clear();
        return host_.compileScriplet(scene, source, error_);
    }
    std::string param(const std::string& scene, const std::string& key) {
        // The sentinel comes back only when getParameterText leaves value unwritten, which the
        // tests read as no such parameter.
        std::string value = "<absent>";
        host_.getParameterText(scene, key, value);
        return value;
    }
    std::string error_;
};

TEST_F(ScriptHostTest, CompileFailuresReportTheirReason) {
    EXPECT_FALSE(compile("s", "void init() {}\n"));
    EXPECT_EQ(error_, "No render() function");
    // A failed compile leaves no scriplet registered under the scene name.
    EXPECT_FALSE(host_.hasScriplet("s"));

    EXPECT_FALSE(compile("s", "extern float x\nvoid render(float t) {}\n"));
    EXPECT_EQ(error_, "Syntax error on extern statement.  Missing semicolon");

    // The last diagnostic, its line of the processed text and a caret under the column.
    EXPECT_FALSE(compile("s", "int a = b;\nvoid render(float t) { }\n"));
    // Column 9 of "int a = b;" is the b, so the caret line is eight spaces and a caret; lines of
    // the processed text end in \r\n.
    EXPECT_EQ(error_, "Syntax error in script\nsection (1, 9) : Error   : No matching symbol 'b'\n"
                      "int a = b;\r\n        ^\r\n");

    // Empty text, unbalanced braces, an unterminated call, stray control bytes and a malformed
    // extern enum must each fail rather than compile; the text is streamed on failure.
    for (const char* garbage : {"", "}}}{{{", "void render(float t) { render(", "\x01\xff\"",
                                "extern enum e = ;\nvoid render(float) {}"})
        EXPECT_FALSE(compile("g", garbage)) << garbage;
}

TEST_F(ScriptHostTest, EveryTruncationOfAScripletCompilesOrSaysWhy) {
    const std::string full = "extern float speed = 2.5f;\n"
                             "extern enum mode = slow:0,fast:1;\n"
                             "extern global vector3 offset = 1 2 3;\n"
                             "string name = 'x';\n"
                             "void render(float t) {\n"
                             "  ZEB_ASSERT(t >= 0, 'negative');\n"
                             "  vector3 v = offset * speed;\n"
                             "  execSceneFunc(@other);\n"
                             "  name += t;\n"
                             "}\n"
                             "void other() { logPrint(name); }\n";
    int compiled = 0;
    // Every prefix is tried, from the empty text at length 0 to the whole text, so each partial
    // extern line and unclosed body is hit once.
    for (size_t length = 0; length <= full.size(); ++length) {
        const std::string source = full.substr(0, length);
        if (compile("cut", source)) {
            ++compiled;
            // Running every slot on each compiled prefix checks that a partial scriplet, lacking
            // every callback but render, still runs through all slots.
            for (int which = 0; which < kCallbackCount; ++which)
                host_.runCallback("cut", which);
            continue;
        }
        // rfind with position 0 is a starts-with test: any reason beginning "Syntax error" counts
        // as known.
        const bool known = error_.rfind("Syntax error", 0) == 0 || error_ == "No render() function";
        EXPECT_TRUE(known) << "length " << length << ": " << error_;
    }
    EXPECT_GE(compiled, 2); // the whole text, and the text without its final line end
}

TEST_F(ScriptHostTest, CallbacksRunInTheirSlotsWithTheFrameTime) {
    ASSERT_TRUE(compile("s", R"(
        void initGlobals() { logPrint("g"); }
        void init() { logPrint("i"); }
        void begin() { logPrint("b"); }
        void preRender(float t) { logPrint("p" + t); }
        void render(float t) { logPrint("r" + t); }
        void postRender(float t) { logPrint("q" + t); }
        void end() { logPrint("e"); }
        void died() { logPrint("d"); }
    )")) << error_;
    // The clock's 1.5 s becomes t for preRender, render and postRender, logged as "1.5".
    services_.clock.seconds = 1.5f;
    // The nine slots log nine letters, "g" twice, so by the expected log the first two slots both
    // run initGlobals.
    for (int which = 0; which <= 8; ++which)
        host_.runCallback("s", which);
    // A scene name with no scriplet adds nothing to the log.
    host_.runCallback("unknown", 4);
    EXPECT_EQ(takeLog(), "ggibp1.5r1.5q1.5ed");

    // Missing callbacks are skipped; render is the only one required.
    ASSERT_TRUE(compile("m", "void render(float t) { logPrint('r'); }"));
    // A scriplet with only render logs a single "r" across slots 0 to 7.
    for (int which = 0; which <= 7; ++which)
        host_.runCallback("m", which);
    EXPECT_EQ(takeLog(), "r");
}

TEST_F(ScriptHostTest, PendingParametersReachTheScriptBeforeInitGlobals) {
    // Set before any scriplet exists, these are held as pending parameters and are already
    // readable as text.
    host_.setParameter("s", "speed", "2.5");
    host_.setParameter("s", "tint", "0.25 0.5 1");
    // A default parameter for script_pos_x, of type float and value 3, which the scriplet never
    // declares.
    host_.setDefaultParameter("float", "3", "s", "script_pos_x");
    EXPECT_EQ(param("s", "speed"), "2.5");
    ASSERT_TRUE(compile("s", R"(
extern float speed;
extern color tint = 1 1 1;
extern vector3 where = 1 2 3;
extern string label = intro;
extern enum mode = slow:3,fast:7;
extern float rate = 4f;
        void initGlobals() {
            logPrint(speed + " " + tint.r + " " + tint.b + " " + where.z + " " + label + " " +
                     mode + " " + rate);
        }
        void render(float t) { speed = 0.125f; tint.g = 0.3333f; where.x = 9; label = "outro";
                               mode = 3; rate = 4.00000001f; }
        void end() { logPrint(label + mode); }
    )")) << error_;
    // Pending values replace the declared defaults, so speed 2.5 and tint 0.25 0.5 1 print;
    // where.z 3, label intro, mode 7 and rate 4 come from the declarations.
    EXPECT_EQ(takeLog(), "2.5 0.25 1 3 intro 7 4");
    // A description parameter without a declaration is kept as built-in, never bound.
    EXPECT_EQ(param("s", "script_pos_x"), "3");
    // Compiling consumed the pending list, so none remains for the scene.
    EXPECT_EQ(host_.pendingParameters("s"), nullptr);

    host_.runCallback("s", kCallbackRender);
    // After render the globals read back as text: float with six decimals, colour channels with
    // three (0.3333 shows as 0.333), vector3 with six each, and the enum value 3 as its name slow.
    EXPECT_EQ(param("s", "speed"), "0.125000");
    EXPECT_EQ(param("s", "tint"), "0.250 0.333 1.000");
    EXPECT_EQ(param("s", "where"), "9.000000 2.000000 3.000000");
    EXPECT_EQ(param("s", "label"), "outro");
    EXPECT_EQ(param("s", "mode"), "slow");
    EXPECT_EQ(param("s", "rate"), "4");
    float speed = 0;
    EXPECT_TRUE(host_.getParameterFloat("s", "speed", speed));
    EXPECT_EQ(speed, 0.125f);
    EXPECT_FALSE(host_.getParameterFloat("s", "nothing", speed));

    // New values from the description are written before the next callback; a parameter that
    // names no script variable is dropped at that synchronisation.
    host_.setParameter("s", "label", "again");
    host_.setParameter("s", "mode", "fast");
    host_.setParameter("s", "ghost", "1");
    EXPECT_EQ(param("s", "ghost"), "1");
    // Before end() runs, label becomes "again" and mode "fast" becomes its value 7, giving
    // "again7".
    host_.runCallback("s", kCallbackEnd);
    EXPECT_EQ(takeLog(), "again7");
    EXPECT_EQ(param("s", "ghost"), "<absent>");
    EXPECT_EQ(param("s", "script_pos_x"), "3");
}

TEST_F(ScriptHostTest, ParametersOfAnotherTypeThanTheVariableAreDropped) {
    ASSERT_TRUE(compile("s", "string count = 'x'; void render(float t) { logPrint(count); }"));
    // "7" for a string global is a type mismatch: the global keeps 'x' and the parameter is
    // removed.
    host_.setParameter("s", "count", "7");
    host_.runCallback("s", kCallbackRender);
    EXPECT_EQ(takeLog(), "x");
    EXPECT_EQ(param("s", "count"), "<absent>");
}

TEST_F(ScriptHostTest, ExportedParametersReachImportersOfActiveScenes) {
    // extern global exports level from scene a; import extern in scene b reads it once the two are
    // linked.
    ASSERT_TRUE(compile("a", "extern global float level = 1;\n"
                             "void render(float t) { level = t; }"));
    ASSERT_TRUE(compile("b", "import extern float level;\n"
                             "void render(float t) { logPrint('' + level); }"));
    services_.clock.seconds = 6.0f;
    host_.runCallback("a", kCallbackRender);
    host_.linkParameters({"b"}); // the exporter is not active
    host_.runCallback("b", kCallbackRender);
    host_.linkParameters({"a", "b"});
    host_.runCallback("b", kCallbackRender);
    // Log "06": with only b active, b's level stays 0; once a is active too, b sees a's level, set
    // to t = 6 by a's render.
    EXPECT_EQ(takeLog(), "06");
}

TEST_F(ScriptHostTest, ReadBackDoesNotRoundTheScriptsOwnValue) {
    ASSERT_TRUE(compile("s", "extern float t = 0;\nextern color c = 0 0 0;\n"
                             "void render(float) { t += 0.0000001f; c.r += 0.0001f; }\n"
                             "void end() { logPrint(t + ' ' + c.r); }"));
    // Ten renders add 1e-7 to t and 1e-4 to c.r. Rounded through text each time (six decimals for
    // floats, three for colours), the increments would read back as zero, and the sums would never
    // reach 1e-06 and 0.001.
    for (int i = 0; i < 10; ++i)
        host_.runCallback("s", kCallbackRender);
    host_.runCallback("s", kCallbackEnd);
    EXPECT_EQ(takeLog(), "1e-06 0.001");
}

TEST_F(ScriptHostTest, FunctionsOfOtherScenesRunByName) {
    ASSERT_TRUE(compile("other", R"(
        void hello() { logPrint("hello"); }
        void one(float x) { logPrint("one" + x); }
        void two(float x, int i) { logPrint("two" + x + i); }
        void obj(int a, int b, vector3 &in v) { logPrint("obj" + a + b + v.y); }
        void render(float t) {}
    )"));
    ASSERT_TRUE(compile("caller", R"(
        void render(float t) {
            traceScriptInit("caller"); traceScript(12);
            execSceneFunc("other", "hello");
            execSceneFunc1Float("other", "one", 0.5f);
            execSceneFunc1Float1Int("other", "two", 1.5f, 7);
            execSceneFunc("other", "missing");
            execSceneFunc("nobody", "hello");
            execSceneFunc1Float("other", "hello", 1);
            logPrint("|");
        }
    )"));
    // Only the three calls that match by name and signature log; a missing function, an unknown
    // scene and hello called with a float add nothing. "two1.57" is x 1.5 and i 7, then the "|"
    // marker.
    host_.runCallback("caller", kCallbackRender);
    EXPECT_EQ(takeLog(), "helloone0.5two1.57|");
    EXPECT_EQ(host_.tracePosition().line, -1); // cleared after the callback
    Vector3 v{1, 2, 3};
    host_.execSceneFunc2Int1Object("other", "obj", 4, 5, &v);
    // A null object argument runs nothing; only the call with v logs "obj452", its v.y being 2.
    host_.execSceneFunc2Int1Object("other", "obj", 4, 5, nullptr);
    EXPECT_EQ(takeLog(), "obj452");
}

TEST_F(ScriptHostTest, FailedAssertionsAndExceptionsEndOnlyThatCallback) {
    ASSERT_TRUE(compile("s", "void render(float t) {\n"
                             "  logPrint('a');\n"
                             "  ZEB_ASSERT(t > 1, 'small');\n"
                             "  logPrint('b');\n"
                             "}\n"
                             "void end() { int z = 0; logPrint('c'); int y = 1 / z; "
                             "logPrint('d'); }\n"));
    host_.runCallback("s", kCallbackRender);
    EXPECT_FALSE(host_.abortRequested);
    std::string log = takeLog();
    EXPECT_EQ(log.substr(0, 1), "a");
    EXPECT_NE(log.find("Assertion failed in s line 3: small"), std::string::npos) << log;
    EXPECT_EQ(log.find('b'), std::string::npos);
    // With t = 2 the assertion holds, so both letters log.
    services_.clock.seconds = 2.0f;
    host_.runCallback("s", kCallbackRender);
    EXPECT_EQ(takeLog(), "ab");
    // Division by zero ends end() after "c"; the second run behaves the same, so an exception does
    // not disable the scene.
    host_.runCallback("s", kCallbackEnd);
    host_.runCallback("s", kCallbackEnd);
    EXPECT_EQ(takeLog(), "cc");
}

TEST_F(ScriptHostTest, RunawayRecursionEndsTheCallbackOnly) {
    ASSERT_TRUE(compile("s", "int depth = 0;\n"
                             "void self() { depth++; execSceneFunc(@self); }\n"
                             "int deep(int n) { return deep(n + 1) + 1; }\n"
                             "void render(float t) { deep(0); logPrint('not reached'); }\n"
                             "void end() { logPrint('' + depth); }"));
    // self calls itself through execSceneFunc until the host refuses past a nesting depth and logs
    // why; end() later prints depth 64, the number of runs allowed.
    host_.execSceneFunc("s", "self");
    std::string log = takeLog();
    EXPECT_NE(log.find("Scene \"s\": self not run: scene functions nested too deeply"),
              std::string::npos)
        << log;
    // The deep() recursion inside render is cut off, so the line after it never logs.
    host_.runCallback("s", kCallbackRender);
    EXPECT_EQ(takeLog().find("not reached"), std::string::npos);
    host_.runCallback("s", kCallbackEnd);
    EXPECT_EQ(takeLog(), "64");
}

// Unbounded recursion stops at the call-depth limit at once, long before the time limit.
TEST_F(ScriptHostTest, RunawayRecursionOverflowsAtOnce) {
    ASSERT_TRUE(compile("s", "int deep(int n) { return deep(n + 1) + 1; }\n"
                             "void render(float t) { deep(0); logPrint('not reached'); }"));
    // A 30 s limit leaves the call-depth limit as the only thing able to stop deep().
    host_.setCallbackTimeLimit(30);
    host_.runCallback("s", kCallbackRender);
    EXPECT_EQ(takeLog().find("not reached"), std::string::npos);
    // Ended by the depth limit, not the time limit, which would have stopped the scene.
    ASSERT_NE(host_.scriplet("s"), nullptr);
    EXPECT_FALSE(host_.scriplet("s")->stopped);
}

// A callback stopped at the time limit disables its scene for the rest of the run (logged
// once), instead of costing one frame per time limit for ever; other scenes go on.
TEST_F(ScriptHostTest, AScenePastTheTimeLimitIsStoppedForTheRestOfTheRun) {
    // A 0.2 s limit bounds the infinite loops below.
    host_.setCallbackTimeLimit(0.2);
    ASSERT_TRUE(compile("s", "int n = 0;\n"
                             "void render(float t) { n++; logPrint('s'); while (true) {} }\n"
                             "void end() { logPrint('end' + n); }"));
    ASSERT_TRUE(compile("other", "void render(float t) { logPrint('o'); }\n"
                                 "void spin() { for (;;) {} }"));
    // In three frames of both scenes, s runs and is stopped in the first and then skipped; other
    // logs "o" each frame.
    for (int frame = 0; frame < 3; ++frame) {
        host_.runCallback("s", kCallbackRender);
        host_.runCallback("other", kCallbackRender);
    }
    // Both the end callback and a direct call on the stopped scene log nothing.
    host_.runCallback("s", kCallbackEnd);
    host_.execSceneFunc("s", "end");
    // One "s": the render ran once, the later frames did not wait for the limit again.
    EXPECT_EQ(takeLog(), "sScene \"s\": render ran longer than 0.2 s and was stopped; the scene "
                         "is not run again\nooo");

    // A function run for another scene that never ends stops that scene the same way.
    host_.execSceneFunc("other", "spin");
    host_.runCallback("other", kCallbackRender);
    EXPECT_EQ(takeLog(), "Scene \"other\": spin ran longer than 0.2 s and was stopped; the "
                         "scene is not run again\n");
}

// Written by the probes during a script call and read by the tests after the callback returns.
std::string seenBase;
int seenTraceLine = 0;
void recordBase() {
    seenBase = baseDirectory();
}
void recordTrace() {
    // Takes the trace position of the host bound to the running script, as it is at the moment of
    // the call.
    seenTraceLine = tavik::script::types::boundObject<ScriptHost>().tracePosition().line;
}
void registerProbe(tavik::script::types::Registrar& reg) {
    reg.function("void recordBase()", asFUNCTION(recordBase));
    reg.function("void recordTrace()", asFUNCTION(recordTrace));
}

TEST_F(ScriptHostTest, IncludedScenesRunWithTheirDirectoryAsBase) {
    // Adding the probes to a slot of the interface makes recordBase and recordTrace callable from
    // the scriplets compiled here.
    interface_.add(tavik::script::Slot::Audio, registerProbe);
    const bool compiled = compile("parts\\sub\\intro", "void render(float t) { recordBase(); }");
    const bool plain = compile("plain", "void render(float t) { recordBase(); }");
    ASSERT_TRUE(compiled && plain) << error_;
    host_.runCallback("parts\\sub\\intro", kCallbackRender);
    // The scene name up to and including its last backslash is the base during the call, and the
    // base is "" again once the callback returns.
    EXPECT_EQ(seenBase, "parts\\sub\\");
    EXPECT_EQ(baseDirectory(), "");
    host_.runCallback("plain", kCallbackRender);
    EXPECT_EQ(seenBase, "");
}

TEST_F(ScriptHostTest, NestedCallsKeepTheCallersTracePosition) {
    interface_.add(tavik::script::Slot::Audio, registerProbe);
    const bool inner = compile("inner", "void f() { traceScriptInit('inner'); traceScript(99); }\n"
                                        "void render(float t) {}");
    const bool outer = compile("outer", "void render(float t) { traceScriptInit('outer'); "
                                        "traceScript(5); execSceneFunc('inner', 'f'); "
                                        "recordTrace(); }");
    ASSERT_TRUE(inner && outer) << error_;
    host_.runCallback("outer", kCallbackRender);
    EXPECT_EQ(seenTraceLine, 5);
    EXPECT_EQ(host_.tracePosition().line, -1);
    EXPECT_TRUE(host_.tracePosition().name.empty());
}

} // namespace

namespace {

// What compiling a scriplet gives: the outcome, the reason, the compiler's messages and what the
// scriplet logged meanwhile (its global initialisers run then).
struct CompileOutcome {
    bool compiled = false;
    std::string error;
    std::vector<std::string> messages;
    std::string logged;
    // Defaulted equality compares all four fields, so a precompiled outcome must match in reason,
    // messages and logged text too.
    bool operator==(const CompileOutcome&) const = default;
};

// gtest uses this overload to show outcomes in failure messages.
void PrintTo(const CompileOutcome& o, std::ostream* out) {
    *out << (o.compiled ? "compiled" : "failed: " + o.error) << "; logged \"" << o.logged << "\"";
    for (const std::string& m : o.messages)
        *out << "; " << m;
}

class PrecompileTest : public ScriptHostTest {
protected:
    CompileOutcome outcome(const std::string& scene, const std::string& text) {
        // Emptying the log first makes logged hold only what this compile's global initialisers
        // printed.
        log_.str("");
        CompileOutcome o;
        o.compiled = compile(scene, text);
        o.error = error_;
        for (const CompileMessage& m : host_.compileMessages())
            o.messages.push_back(m.kind + " " + std::to_string(m.line) + ":" +
                                 std::to_string(m.column) + " " + m.text);
        o.logged = log_.str();
        return o;
    }
};

} // namespace

// A scriplet compiled ahead compiles as one compiled when its scene asks: the same outcome,
// messages and reason, and its global initialisers run when it is taken, not ahead.
TEST_F(PrecompileTest, ScripletsCompiledAheadCompileAsWhenTheSceneAsks) {
    // The cases are an initialiser that logs, an int from a float that draws warnings, a divide by
    // zero in an initialiser, no render(), and an undefined symbol.
    const char* sources[] = {
        "int counted = count();\nint count() { logPrint('init '); return 3; }\n"
        "void render(float t) { logPrint('' + counted); }\n",
        "float f = 1.5;\nint i = f;\nvoid render(float t) {}\n", // warnings
        "int zero = 0;\nint broken = 1 / zero;\nvoid render(float t) {}\n",
        "void init() {}\n", // no render()
        "int a = b;\nvoid render(float t) {}\n",
    };
    for (const char* text : sources) {
        const CompileOutcome direct = outcome("scene", text);
        log_.str("");
        // Entries are scene, file and text; precompiling must not run initialisers, so the log
        // stays empty.
        host_.precompile({{"scene", "", text}});
        EXPECT_EQ(log_.str(), "") << text; // nothing of the scriplet ran ahead
        EXPECT_EQ(outcome("scene", text), direct) << text;
        // No ahead-compiled entry remains after the matching request, whether the text compiles or
        // not.
        EXPECT_EQ(host_.precompiledCount(), 0u) << text;
    }
    // Ahead for another scene, file or text, it is not taken.
    const std::string text = sources[0];
    // Each entry differs from the request in one key: scene, file name, or a trailing space in the
    // text. None is taken, so the count stays 3.
    host_.precompile({{"other", "", text}, {"scene", "a.as", text}, {"scene", "", text + " "}});
    EXPECT_EQ(host_.precompiledCount(), 3u);
    EXPECT_TRUE(outcome("scene", text).compiled);
    EXPECT_EQ(host_.precompiledCount(), 3u);
    const size_t before = tavik::script::types::scriptMemoryUsed();
    // Releasing discards all three entries and must hand back script memory.
    host_.releasePreparedEngines();
    EXPECT_EQ(host_.precompiledCount(), 0u);
    EXPECT_LT(tavik::script::types::scriptMemoryUsed(), before);
}
