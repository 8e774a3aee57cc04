// Scripts stay within bounds: size caps on what a script sizes, one memory budget for all
// scripts, and an engine that cannot be made failing the compilation instead of the process.

#include "script/script_registry.h"
#include "script/types/registrar.h"
#include "script/types/script_memory.h"
#include "tests/script/script_test_support.h"

#include "core/fatal_errors.h"
#include "platform/stop_request.h"

#include <gmock/gmock.h>

#include <angelscript.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

using namespace tavik::script::types;

class ScriptLimitsTest : public ScriptTest {
protected:
    void TearDown() override { setScriptMemoryBudget(kDefaultScriptMemoryMiB << 20); }

    // Runs body as a function of a fresh scriplet; the script exception's text, or "" for none.
    std::string exceptionOf(const std::string& body) {
        std::string error;
        const std::string source = "void render(float t) {}\nvoid run() {\n" + body + "\n}\n";
        if (!host_.compileScriplet("probe", source, error))
            return "<compile error> " + error;
        const Scriplet* s = host_.scriplet("probe");
        asIScriptContext* context = s->engine->CreateContext();
        context->Prepare(s->module->GetFunctionByName("run"));
        const int result = context->Execute();
        const std::string text = result == asEXECUTION_EXCEPTION && context->GetExceptionString()
                                     ? context->GetExceptionString()
                                     : "";
        context->Release();
        return text;
    }
};

TEST_F(ScriptLimitsTest, RequestsPastACapRaiseAnExceptionInsteadOfAllocating) {
    const struct {
        const char* body;
        const char* exception;
    } cases[] = {
        {"vectorN v(2000000000); logPrint('reached');", "vectorN too large"},
        {"vectorN v(67108865); logPrint('reached');", "vectorN too large"},
        {"string s = 'x'; for (int i = 0; i < 40; ++i) s += s; logPrint('reached');",
         "string too large"},
        {"string s = 'x'; for (int i = 0; i < 40; ++i) s = s + s; logPrint('reached');",
         "string too large"},
        {"string s = 'x'; for (int i = 0; i < 26; ++i) s += s;\n"
         "for (int i = 0; i < 100000000; ++i) s += 1.5; logPrint('reached');",
         "string too large"},
    };
    for (const auto& c : cases) {
        log_.str("");
        EXPECT_EQ(exceptionOf(c.body), c.exception) << c.body;
        EXPECT_EQ(takeLog(), "") << c.body;
    }
    // Below the caps the same requests succeed.
    EXPECT_EQ(exceptionOf("vectorN v(1000); string s = 'x'; for (int i = 0; i < 10; ++i) "
                          "s += s; logPrint('' + v.size() + ' ' + s.length());"),
              "");
    EXPECT_EQ(takeLog(), "1000 1024");
}

TEST_F(ScriptLimitsTest, TypedArraysPastTheCapStayEmpty) {
    using Array = HandleArray<int>;
    alignas(Array) unsigned char raw[sizeof(Array)];
    auto* array = reinterpret_cast<Array*>(raw);
    for (int count : {2000000000, static_cast<int>(kMaxArrayElements) + 1}) {
        Array::constructSized(count, array);
        EXPECT_TRUE(array->items.empty()) << count;
        array->~Array();
    }
    Array::constructSized(3, array);
    EXPECT_EQ(array->items.size(), 3u);
    EXPECT_EQ(array->charge.bytes(), 3 * sizeof(int));
    // Hostile indexes are ignored both ways: nothing written, the out value left alone.
    for (int i : {-1, 3, INT_MAX, INT_MIN}) {
        Array::setByValue(i, 9, array);
        int out = 7;
        Array::get(i, out, array);
        EXPECT_EQ(out, 7) << i;
    }
    EXPECT_EQ(array->items, (std::vector<int>{0, 0, 0}));
    array->~Array();
}

// Every script's containers and the engines' own memory count against one budget; a request
// past it raises "Out of script memory" in the script that asked, and what the script held is
// given back when its values are destroyed.
TEST_F(ScriptLimitsTest, TheBudgetIsSharedAndGivenBack) {
    ASSERT_TRUE(scriptMemoryAccounted());
    EXPECT_EQ(exceptionOf(""), ""); // the probe's engine exists before the baseline
    const size_t base = scriptMemoryUsed();
    setScriptMemoryBudget(base + (16 << 20));
    const char* overBudget[] = {
        "vectorN a(1000000); vectorN b(1000000); vectorN c(1000000); vectorN d(1000000);\n"
        "vectorN e(1000000); logPrint('reached');",
        // Copies charge like new lists.
        "vectorN a(1500000); vectorN b(a); vectorN c = b; logPrint('reached');",
        "vectorN a; for (int i = 0; i < 5000000; ++i) a.push_back(i); logPrint('reached');",
    };
    for (const char* body : overBudget) {
        EXPECT_EQ(exceptionOf(body), "Out of script memory") << body;
        EXPECT_EQ(takeLog(), "") << body;
        // A fresh probe engine replaced the last one: compare with some slack for it.
        EXPECT_LT(scriptMemoryUsed(), base + (1 << 20)) << body;
    }
    EXPECT_EQ(exceptionOf("vectorN a(1000000); vectorN b(a); logPrint('fits');"), "");
    EXPECT_EQ(takeLog(), "fits");
}

TEST_F(ScriptLimitsTest, AnEngineThatCannotBeMadeFailsTheCompilation) {
    std::string error;
    setScriptMemoryBudget(scriptMemoryUsed());
    EXPECT_FALSE(host_.compileScriplet("s", "void render(float t) {}", error));
    EXPECT_EQ(error, "The script engine could not be created: the script memory budget is spent "
                     "(--script-memory)");
    EXPECT_FALSE(host_.hasScriplet("s"));

    setScriptMemoryBudget(kDefaultScriptMemoryMiB << 20);
    error.clear();
    EXPECT_TRUE(host_.compileScriplet("s", "void render(float t) {}", error)) << error;

    // A registration the engine refuses (here a broken declaration; out of memory alike).
    interface_.add(tavik::script::Slot::Audio,
                   [](Registrar& reg) { reg.function("void broken(", asFUNCTION(+[] {})); });
    error.clear();
    EXPECT_FALSE(host_.compileScriplet("t", "void render(float t) {}", error));
    EXPECT_EQ(error, "The script engine could not be created: the script library refused the "
                     "interface");
    EXPECT_EQ(host_.createEngine(), nullptr);
}

// What a callback holds when the time limit or an exception ends an endless loop is destroyed
// and given back, the largest list a script may make included.
TEST_F(ScriptLimitsTest, ValuesHeldWhenALoopIsCutShortAreGivenBack) {
    host_.setCallbackTimeLimit(0.2);
    setScriptMemoryBudget(scriptMemoryUsed() + (400u << 20));
    const char* renders[] = {
        "void render(float t) { vectorN v(67108864); while (true) {} }",
        "void render(float t) { vectorN v(1000000); while (true) { vectorN w(2000000000); } }",
        "void render(float t) { vectorN v(1000000); for (;;) { v.set(0, 1); } }",
        "void render(float t) { string s = 'x'; for (int i = 0; i < 22; ++i) s += s; "
        "while (true) {} }",
        "void render(float t) { vectorN big(67108864); vectorN v; while (true) v.push_back(1); }",
    };
    int k = 0;
    for (const char* render : renders) {
        std::string error;
        const std::string name = "loop" + std::to_string(k++);
        ASSERT_TRUE(host_.compileScriplet(name, render, error)) << error;
        const size_t before = scriptMemoryUsed();
        host_.runCallback(name, kCallbackRender);
        // Only the context's stack, a few kilobytes, stays.
        EXPECT_LT(scriptMemoryUsed(), before + (64 << 10)) << render;
    }
}

// Strings are charged like containers once they are large: copies a script keeps (locals down
// a recursion, results of joins) raise "Out of script memory" past the budget, and everything is
// given back when the values go.
TEST_F(ScriptLimitsTest, LargeStringsAndTheirCopiesCountAgainstTheBudget) {
    EXPECT_EQ(exceptionOf(""), "");
    const size_t base = scriptMemoryUsed();
    setScriptMemoryBudget(base + (16 << 20));
    const std::string megabytes = "string s = 'x'; for (int i = 0; i < 22; ++i) s += s;\n";
    const char* overBudget[] = {
        "string a = s; string b = a; string c(b); string d = c; logPrint('reached');",
        "string a = s + s; string b = a + s; logPrint('reached');",
        "string a; a = s; string b; b = s; string c; c = s + 1; logPrint('reached');",
        "string a = s; a += s; a += s; logPrint('reached');",
        "string a; substr(s, 1, -1, a); string b; substr(s, 0, -1, b);\n"
        "string c = b; string d = c; logPrint('reached');",
    };
    for (const char* body : overBudget) {
        EXPECT_EQ(exceptionOf(megabytes + body), "Out of script memory") << body;
        EXPECT_EQ(takeLog(), "") << body;
        EXPECT_LT(scriptMemoryUsed(), base + (1 << 20)) << body;
    }
    // Recursion holding a copy at every level is stopped by the budget too.
    std::string error;
    ASSERT_TRUE(host_.compileScriplet("deep",
                                      "void render(float t) {}\n"
                                      "void keep(string s, int n) { string c = s; if (n > 0) "
                                      "keep(c, n - 1); }\n"
                                      "void run() { string s = 'x'; for (int i = 0; i < 20; ++i) "
                                      "s += s; keep(s, 300); logPrint('reached'); }",
                                      error))
        << error;
    host_.execSceneFunc("deep", "run");
    EXPECT_EQ(takeLog(), "");
    EXPECT_LT(scriptMemoryUsed(), base + (2 << 20));
    EXPECT_EQ(exceptionOf(megabytes + "string a = s; logPrint('' + a.length());"), "");
    EXPECT_EQ(takeLog(), "4194304");
}

// Over the budget with no script running (an engine's allocation on a helper thread, whose first
// question for the active context itself allocates) nothing is raised and nothing recurses.
TEST_F(ScriptLimitsTest, OverTheBudgetOnAThreadWithoutAScriptNothingRecurses) {
    setScriptMemoryBudget(0);
    asIScriptContext* seen = reinterpret_cast<asIScriptContext*>(1);
    std::thread([&seen] {
        raiseScriptException("Out of script memory");
        seen = asGetActiveContext();
        asThreadCleanup();
    }).join();
    EXPECT_EQ(seen, nullptr);
}

// A scriplet whose text the budget cannot compile is refused before the compiler sees it, and
// one whose build went past the budget fails with the same reason: the scene's compilation
// fails, the process goes on.
TEST_F(ScriptLimitsTest, AScripletTooLargeForTheBudgetFailsItsCompilation) {
    std::string error;
    EXPECT_TRUE(host_.compileScriplet("fits", "void render(float t) {}", error)) << error;
    setScriptMemoryBudget(scriptMemoryUsed() + (16 << 20));
    std::string text = "void render(float t) {}\n";
    while (text.size() < (24 << 20))
        text += "float f" + std::to_string(text.size()) + "() { return 1; }\n";
    EXPECT_FALSE(host_.compileScriplet("huge", text, error));
    EXPECT_THAT(error, ::testing::HasSubstr("Out of script memory"));
    EXPECT_FALSE(host_.hasScriplet("huge"));

    // Text that passes the first check but whose compiled form does not fit.
    setScriptMemoryBudget(scriptMemoryUsed() + (3 << 20));
    text = "void render(float t) {}\n";
    while (text.size() < (600 << 10))
        text += "float g" + std::to_string(text.size()) + "(float a) { return a * 2 + 1; }\n";
    error.clear();
    EXPECT_FALSE(host_.compileScriplet("built", text, error));
    EXPECT_THAT(error, ::testing::HasSubstr("Out of script memory"));
    setScriptMemoryBudget(kDefaultScriptMemoryMiB << 20);
    error.clear();
    EXPECT_TRUE(host_.compileScriplet("after", "void render(float t) {}", error)) << error;
}

// A stop the user asked for ends a running callback (here an endless loop under a time limit far
// away) without blaming the scene: it is not marked as stopped.
TEST_F(ScriptLimitsTest, AStopRequestEndsARunningCallback) {
    std::string error;
    host_.setCallbackTimeLimit(100000);
    ASSERT_TRUE(host_.compileScriplet("spin",
                                      "int turns = 0;\n"
                                      "void render(float t) { turns++; if (turns == 1) { "
                                      "while (true) {} } logPrint('again'); }",
                                      error))
        << error;
    platform::requestStop();
    host_.runCallback("spin", kCallbackRender);
    platform::clearStopRequest();
    EXPECT_EQ(takeLog(), "");
    host_.runCallback("spin", kCallbackRender);
    EXPECT_EQ(takeLog(), "again");
}

size_t usedBeforeTheStop = 0;

// A fatal error raised inside a callback (here through a nested scene call) unwinds every script
// on the way out, destroying the values they held, before the process ends with the error's code.
TEST_F(ScriptLimitsTest, AFatalErrorInsideACallbackReleasesItsValuesBeforeTheExit) {
    interface_.add(tavik::script::Slot::Audio, [](Registrar& reg) {
        reg.function("void stopHere()", asFUNCTION(+[] {
                         tavik::core::FatalErrors().engineFatal("Error loading music (x) - Abort");
                     }));
    });
    std::string error;
    ASSERT_TRUE(host_.compileScriplet("inner",
                                      "void render(float t) {}\n"
                                      "void deeper() { vectorN more(500000); stopHere(); }",
                                      error))
        << error;
    ASSERT_TRUE(host_.compileScriplet("outer",
                                      "void render(float t) {\n"
                                      "    vectorN held(1000000);\n"
                                      "    execSceneFunc('inner', 'deeper');\n"
                                      "    logPrint('not reached');\n"
                                      "}",
                                      error))
        << error;
    EXPECT_EXIT(
        {
            usedBeforeTheStop = scriptMemoryUsed();
            std::atexit(+[] {
                // Six megabytes were held when the error was raised.
                std::fprintf(stderr, scriptMemoryUsed() < usedBeforeTheStop + (1 << 20)
                                         ? "values released\n"
                                         : "values alive\n");
            });
            host_.runCallback("outer", kCallbackRender);
            std::fprintf(stderr, "returned\n");
        },
        testing::ExitedWithCode(255), "Error loading music \\(x\\) - Abort(.|\n)*values released");
}

} // namespace
