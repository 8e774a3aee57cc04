/*
 * Checks that the committed script API reference in the source tree matches, byte for byte, what
 * the printer program writes with --print-script-api. It also checks that the printed text holds a
 * few specific declarations. printedReference runs the printer through a pipe and collects all of
 * its output. The test reads the committed file under TAVIK_SOURCE_DIR and compares the two.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string printedReference() {
    std::string text;
    // The printer path is a string literal, so it joins the flag by literal concatenation into one
    // command line.
    FILE* pipe = popen(TAVIK_SCRIPT_API_PRINTER " --print-script-api", "r");
    // If popen fails, the result is empty, and the comparison below then reports the mismatch.
    if (!pipe)
        return text;
    char buffer[4096];
    size_t n;
    // Reads in chunks of up to 4096 bytes until fread returns 0, which happens at the end of the
    // output or on a read error.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    pclose(pipe);
    return text;
}

TEST(ScriptApiDoc, CommittedReferenceMatchesTheRegistration) {
    const char* root = std::getenv("TAVIK_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    // Binary mode keeps line endings exactly as stored, so the equality check is byte-exact.
    std::ifstream in(std::string(root) + "/docs/script-api.md", std::ios::binary);
    ASSERT_TRUE(in.good()) << "docs/script-api.md is missing; build the script_api_doc target";
    std::stringstream committed;
    committed << in.rdbuf();
    const std::string generated = printedReference();
    EXPECT_EQ(committed.str(), generated)
        << "docs/script-api.md is out of date; build the script_api_doc target";
    for (const char* declaration :
         {"vector3 opMul(const matrix4&in) const", "string& letter(int) const",
          "void execSceneFunc1Float1Int(const string&in, const string&in, float, int)",
          "void writeToFile(string) const", "typedef uint bits"})
        EXPECT_NE(generated.find(declaration), std::string::npos) << declaration;
}

} // namespace
