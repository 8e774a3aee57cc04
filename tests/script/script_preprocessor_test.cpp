/*
 * Each test feeds a source text to preprocessScriplet through process, which rewrites the text in
 * place and fills a list of scene parameters. The tests then check the rewritten text and the
 * parameters. The cases cover extern declarations becoming plain globals, malformed externs
 * failing with the text untouched, ZEB_ASSERT lines becoming testDebug calls, and the @name
 * shorthand.
 */
#include "script/script_preprocessor.h"

#include <gtest/gtest.h>

namespace {

struct Processed {
    bool ok;
    std::string text;
    std::vector<SceneParameter> parameters;
    std::string error;
};

Processed process(const std::string& source, const std::string& scene = "scene") {
    Processed p;
    // The text starts as the source because preprocessScriplet edits it in place; the failure
    // tests rely on this to see that nothing changed.
    p.text = source;
    p.ok = preprocessScriplet(scene, p.text, p.parameters, p.error);
    return p;
}

TEST(Preprocessor, ExternDeclarationsBecomePlainGlobals) {
    const Processed p = process("extern float speed = 2.5f;\nfloat x;\n"
                                "import extern float other;\n"
                                "extern global vector3 offset;\n"
                                "extern enum mode = slow:0,fast:1;\n"
                                "extern color tint;\nextern string label = hi there;\n");
    ASSERT_TRUE(p.ok) << p.error;
    // Traced: "extern float speed = 2.5f;" plus its newline becomes "float speed ;", with the
    // initializer, the newline and the words extern, import and global removed. The plain line
    // keeps its newline, and an enum is declared as int.
    EXPECT_EQ(p.text, "float speed ;float x;\nfloat other;vector3 offset;int mode;color tint;"
                      "string label ;");
    ASSERT_EQ(p.parameters.size(), 6u);
    const SceneParameter& speed = p.parameters[0];
    EXPECT_EQ(speed.type, "float");
    EXPECT_EQ(speed.name, "speed");
    // The stored value drops the f suffix. Declarations without a value get zeros, one per
    // component: "0" for float, "0 0 0" for vector3 and "0 0 0 0" for color.
    EXPECT_EQ(speed.value, "2.5");
    EXPECT_TRUE(speed.dirty);
    EXPECT_FALSE(speed.exported || speed.imported);
    EXPECT_EQ(speed.variableIndex, -1);
    EXPECT_TRUE(p.parameters[1].imported);
    EXPECT_EQ(p.parameters[1].value, "0");
    EXPECT_TRUE(p.parameters[2].exported);
    EXPECT_EQ(p.parameters[2].type, "vector3");
    EXPECT_EQ(p.parameters[2].value, "0 0 0");
    const SceneParameter& mode = p.parameters[3];
    EXPECT_EQ(mode.value, "fast");
    // The enum's value is fast, the last name listed, and every name:number pair lands in
    // enumValues.
    EXPECT_EQ(mode.enumValues, (std::map<std::string, int>{{"slow", 0}, {"fast", 1}}));
    EXPECT_EQ(p.parameters[4].value, "0 0 0 0");
    EXPECT_EQ(p.parameters[5].value, "hi there");
}

TEST(Preprocessor, MalformedDeclarationsFailWithTheirMessageAndLeaveTheText) {
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {"int a;\nextern float;\n", "Syntax error on extern statement.  No type/name"},
        {"extern float x\n", "Syntax error on extern statement.  Missing semicolon"},
        {"extern float ;\n", "Syntax error on extern statement.  No type/name"},
        {"extern enum m = a:1,b;\n", "Syntax error in extern enum statement"},
    };
    for (const auto& c : cases) {
        const Processed p = process(c.source);
        EXPECT_FALSE(p.ok) << c.source;
        EXPECT_EQ(p.error, c.error) << c.source;
        EXPECT_EQ(p.text, c.source);
        EXPECT_TRUE(p.parameters.empty());
    }
}

TEST(Preprocessor, AssertionsBecomeDebugTestsUnlessAtColumnOneOrAfterASlash) {
    const Processed p = process("  ZEB_ASSERT(x > 1, \"too small\");  // trailing\n"
                                "//ZEB_ASSERT(a, \"b\");\n"
                                "ZEB_ASSERT(c, \"d\");\n"
                                "// ZEB_ASSERT(e, \"f\");\n",
                                "data\\intro");
    ASSERT_TRUE(p.ok);
    // The first and fourth script lines are replaced whole, including the trailing comment and the
    // "// " before the call. Each becomes testDebug with the scene path (backslashes doubled), the
    // 1-based script line number and CRLF. The forms at column one or right after a slash stay as
    // they were.
    EXPECT_EQ(p.text, "testDebug(x > 1, \"too small\",\"data\\\\intro\",1);\r\n"
                      "//ZEB_ASSERT(a, \"b\");\n"
                      "ZEB_ASSERT(c, \"d\");\n"
                      "testDebug(e, \"f\",\"data\\\\intro\",4);\r\n");
}

TEST(Preprocessor, SceneSymbolShorthandNamesSceneAndSymbol) {
    const Processed p =
        process("execSceneFunc(@fadeOut2);\nf(@a_b, @c);\nno at here\n", "data\\intro_logo");
    ASSERT_TRUE(p.ok);
    // Only the first @ on a line is rewritten, into the scene path and the name as two quoted
    // arguments. The name stops before a digit, so the 2 of fadeOut2 stays outside the quotes.
    EXPECT_EQ(p.text, "execSceneFunc(\"data\\\\intro_logo\",\"fadeOut\"2);\n"
                      "f(\"data\\\\intro_logo\",\"a_b\", @c);\nno at here\n");
}

} // namespace
