/*
 * Each case runs its body as a script function through ScriptTest::run and compares everything
 * logged with the expected text. The cases pin down literals, byte-order comparisons,
 * number-to-text conversions, letter and deep copies.
 */
#include "script_test_support.h"

namespace {

// The fixture supplies the script host and its log; WithParamInterface lets GetParam hand each
// case in.
class StringCases : public ScriptTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(StringCases, LogsExpectedText) {
    EXPECT_EQ(run(GetParam().body), GetParam().expected);
}

// Floats print with six significant digits in the style of %g, so 3.0 logs 3 and 1234567.0 logs
// 1.23457e+06. A letter index outside the string gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Script, StringCases,
    ::testing::Values(
        // Literals end at an embedded NUL byte.
        ScriptCase{R"(string s = "ab\0cd"; logPrint(s + "|" + s.length());)", "ab|2"},
        // Byte order, prefixes first.
        ScriptCase{R"(if ("a" < "ab" && "ab" < "b" && "B" < "a" && "b" > "ab") logPrint("ok");)",
                   "ok"},
        ScriptCase{R"(if ("ab" <= "ab" && "ab" >= "ab" && !("ab" != "ab")) logPrint("ok");)", "ok"},
        ScriptCase{R"(if ("abc" == "abc" && "abc" != "abd") logPrint("ok");)", "ok"},
        // Number forms, both sides.
        ScriptCase{R"(logPrint("x=" + 3);)", "x=3"}, ScriptCase{R"(logPrint(3 + "");)", "3"},
        ScriptCase{R"(logPrint("p" + 0.1);)", "p0.1"}, ScriptCase{R"(logPrint("p" + -7);)", "p-7"},
        ScriptCase{R"(logPrint(0.5 + "|" + 3.0 + "|" + 1234567.0);)", "0.5|3|1.23457e+06"},
        ScriptCase{R"(uint u = 4000000000; logPrint("" + u);)", "4000000000"},
        ScriptCase{R"(string s; s = 2.5; s += 1; s += "z"; s += 0.25; logPrint(s);)", "2.51z0.25"},
        ScriptCase{R"(string s = "q"; s = 12; logPrint(s);)", "12"},
        // letter hands out the shared one-byte buffer.
        ScriptCase{R"(string s = "abc"; logPrint(s.letter(2) + "|" + s.letter(3) + "|");)", "c||"},
        ScriptCase{R"(string s = "abc"; logPrint(s.letter(-1) + "|" + s.letter(9) + "|");)", "||"},
        // Copies are deep; an &in operand is never changed.
        ScriptCase{
            R"(string a = "x"; string b = a; b += "y"; string c = a + b; logPrint(a + b + c);)",
            "xxyxxy"}));

} // namespace
