/*
 * Fails when docs/script-api.md, under the source tree named by TAVIK_SOURCE_DIR, differs by a
 * single byte from what printScriptApi writes now, then requires that declarations of several
 * shapes (an operator, a reference return, a long parameter list, a by-value parameter and a
 * typedef) appear in the generated text.
 */
#include "script/script_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

TEST(ScriptApiDoc, CommittedReferenceMatchesTheRegistration) {
    const char* root = std::getenv("TAVIK_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    std::ifstream in(std::string(root) + "/docs/script-api.md", std::ios::binary);
    ASSERT_TRUE(in.good()) << "docs/script-api.md is missing; build the tavik_script_api_doc "
                              "target";
    std::stringstream committed;
    committed << in.rdbuf();
    std::ostringstream generated;
    printScriptApi(generated);
    EXPECT_EQ(committed.str(), generated.str())
        << "docs/script-api.md is out of date; build the tavik_script_api_doc target";
    for (const char* declaration :
         {"vector3 opMul(const matrix4&in) const", "string& letter(int) const",
          "void execSceneFunc1Float1Int(const string&in, const string&in, float, int)",
          "void writeToFile(string) const", "typedef uint bits"})
        EXPECT_NE(generated.str().find(declaration), std::string::npos) << declaration;
}

} // namespace
