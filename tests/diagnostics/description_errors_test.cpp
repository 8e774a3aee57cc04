// Why a description failed to load, at the line of the file where the reader gave up.

#include "tests/timeline/demo_test_support.h"

namespace {

using DescriptionErrors = DemoTest;

std::string bars(const std::string& tail) {
    return "6\n{LAYER\n{SCENE\nbars bars.as 0 10 3 0 0\nspeed 1\nsize 2\ncolor 3\n" + tail;
}

TEST_F(DescriptionErrors, EachFailureNamesFileLineAndReason) {
    scriplet("bars.as");
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"7\n{LAYER\n",
         "main.demo line 1: format version 7 is newer than this player reads (1 to 6)"},
        {"\xEF\xBB\xBF"
         "6\n{LAYER\n",
         "main.demo line 1: starts with a UTF-8 byte-order mark; save it without one, so that the "
         "format version comes first"},
        {"six\n", "main.demo line 1: expected the format version (1 to 6) first, found \"six\""},
        {"6\n\nLAYER\n", "main.demo line 2: expected {LAYER on the line after the version"},
        // The reader takes one line after the parameters and a second when the first does not
        // begin with "}": the second is the one that lacks the keyword.
        {bars("extra 4\nmore\n}LAYER\n"),
         "main.demo line 9: expected }SCENE after 3 parameter lines of scene \"bars\""},
        {"6\n{LAYER\n{SCENE\nbars bars.as zero 10 0 0 0\n}SCENE\n",
         "main.demo line 4: expected the start time (seconds) of scene \"bars\", found \"zero\""},
        {"6\n{LAYER\n{SCENE\nbars bars.as 0 10 0 0\n}SCENE\n",
         "main.demo line 5: expected the kind (0 script, 1 curve, 2 path) of scene \"bars\", found "
         "\"}SCENE\""},
        {"6\r\n{LAYER\r\n{SCENE\r\nbars bars.as 0 10 3 0 0\r\nspeed 1\r\n",
         "main.demo line 6: expected parameter line 2 of 3 of scene \"bars\", found the end of "
         "the file"},
        {bars("}SCENE\n{SCEN\n"), "main.demo line 9: expected {SCENE or }LAYER in layer 0"},
        {bars("}SCENE\n}LAYER\nTIMETAGS\n"),
         "main.demo line 10: expected {TIMETAGS after the last }LAYER"},
        {bars("}SCENE\n}LAYER\n{TIMETAGS\nintro 3\n"),
         "main.demo line 12: expected }TIMETAGS before the end of the file"},
        {bars("}SCENE\n}LAYER\n{TIMETAGS\n}TIMETAGS\n{LIGHTS\n}LIGHTS\n"),
         "main.demo line 13: expected {LIGHTS; exactly one line (or a {PRTPOOL section) comes "
         "between }TIMETAGS and {LIGHTS"},
        {"6\n{LAYER\n{SCENE\ncam x 0 10 0 1 0\n2 0 0\n}SCENE\n",
         "main.demo line 5: the path of scene \"cam\" (from this line on) does not parse"},
        {"6\n" + std::string(1100, '-') + "\n{LAYER\n",
         "main.demo line 2: line longer than 1023 characters"},
    };
    // All cases share one fixture, so each failing load has to replace the previous reason, not
    // add to it.
    for (const Case& c : cases) {
        EXPECT_FALSE(load(c.text)) << c.text;
        EXPECT_EQ(demo_.loadError(), c.error) << c.text;
    }
    // A load that succeeds clears the reason.
    EXPECT_TRUE(load(description(6, {sceneBlock("bars", "bars.as", 0, 10)})));
    EXPECT_EQ(demo_.loadError(), "");
}

TEST_F(DescriptionErrors, ABadRadianceTransferPoolEntrySaysWhatWasExpected) {
    scriplet("bars.as");
    const std::string tail = "}SCENE\n}LAYER\n{TIMETAGS\n}TIMETAGS\n{PRTPOOL\n";
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {bars(tail + "statue\nmesh.x\nblock.x\n\nsun\nmany 2 36 6 3 0\n0 0\n}PRTPOOL\n"),
         "main.demo line 13: PRT pool entry \"statue\": expected five numbers: rays, bounces, "
         "coefficients, order, channels"},
        {bars(tail + "statue\nmesh.x\nblock.x\n\nsun\n1024 2 36 6 3 yes\n0 0\n}PRTPOOL\n"),
         "main.demo line 13: PRT pool entry \"statue\": expected the advanced-settings flag (0 "
         "or 1)"},
        {bars(tail + "statue\nmesh.x\nblock.x\n\nsun\n1024 2 36 6 3 1\n1 2 0 3\n"),
         "main.demo line 13: PRT pool entry \"statue\": the file ends before eight advanced "
         "settings: refine, its subdivisions, adaptive direct, its subdivisions, adaptive "
         "bounce, its subdivisions, minimum edge length, threshold"},
        {bars(tail + "statue\nmesh.x\n"),
         "main.demo line 13: PRT pool entry \"statue\": the file ends before the blocker file "
         "name"},
        {bars(tail + "statue\nmesh.x\n" + std::string(1100, 'b') + "\n"),
         "main.demo line 13: PRT pool entry \"statue\": the blocker file name is on a line "
         "longer than 1023 characters"},
        {bars(tail + "statue\nmesh.x\nblock.x\n\nsun\n1024 2 36 6 3 0\n0\n}PRTPOOL\n"),
         "main.demo line 13: PRT pool entry \"statue\": expected the two closing numbers of the "
         "entry"},
        {bars(tail + "statue\nmesh.x\nblock.x\n\nsun\n1024 2 36 6 3 0\n0 0\n"),
         "main.demo line 20: expected }PRTPOOL or the next entry after PRT pool entry "
         "\"statue\""},
        {bars(tail), "main.demo line 13: expected }PRTPOOL or the first entry after {PRTPOOL"},
        // The old format lists the entries after the time tags.
        {"4\n0\n0\n1\nrock\nrock.x\n\n\n64 1 0 two 3 0\n0 0\n",
         "main.demo line 5: PRT pool entry \"rock\": expected five numbers: rays, bounces, "
         "coefficients, order, channels"},
        {"4\n0\n0\nmany\n", "main.demo line 4: expected the PRT pool entry count, found "
                            "\"many\""},
        {"4\n0\n0\n2\nrock\nrock.x\n\n\n64 1 0 2 3 0\n0 0\n",
         "main.demo line 11: expected the name of PRT pool entry 2 of 2, found the end of the "
         "file"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(load(c.text)) << c.text;
        EXPECT_EQ(demo_.loadError(), c.error) << c.text;
    }
}

TEST_F(DescriptionErrors, FixedMessagesStayAndAnIncludeNamesBothFiles) {
    write("part.demo", "6\n{LAYER\n{SCENE\nbroken\n");
    std::string printed;
    EXPECT_FALSE(load(description(6, {sceneBlock("part", "INCLUDE:part.demo", 0, 10)}), &printed));
    // The printed message stays fixed; only loadError carries the file, line and reason.
    EXPECT_EQ(printed, "Error loading include part\n");
    EXPECT_EQ(demo_.loadError(), "part.demo line 5: expected the scriplet of scene \"broken\", "
                                 "found the end of the file (in the include at main.demo line 4)");

    // A description that cannot be opened gives its name and "no such file", with no line.
    EXPECT_FALSE(demo_.load("absent.demo", "", nullptr));
    EXPECT_EQ(demo_.loadError(), "absent.demo: no such file");
}

TEST_F(DescriptionErrors, TheReasonReachesTheLogOnlyWithDiagnostics) {
    EXPECT_FALSE(load("7\n"));
    EXPECT_EQ(takeLog(), "");
    // The reason is recorded either way; only with diagnostics switched on is it also logged, with
    // its own prefix.
    services_.log.setDiagnostics(true);
    EXPECT_FALSE(load("7\n"));
    EXPECT_EQ(takeLog(), "diagnostics: the description cannot be loaded: main.demo line 1: format "
                         "version 7 is newer than this player reads (1 to 6)\n");
}

} // namespace
