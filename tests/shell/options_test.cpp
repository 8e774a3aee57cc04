#include "shell/options.h"

#include <gtest/gtest.h>

namespace {

TEST(PlayerOptions, ParsesEveryOption) {
    const auto r =
        parsePlayerOptions({"--headless", "--mode", "800x600", "--windowed", "--no-vsync",
                            "--frames", "12", "--fps", "30", "--start", "2.5", "--capture", "shots",
                            "--log", "log.txt", "--audio", "out.wav", "intro\\main.demo"});
    ASSERT_TRUE(r.options) << r.error;
    const PlayerOptions& o = *r.options;
    EXPECT_TRUE(o.headless);
    EXPECT_TRUE(o.noDialog); // headless implies it
    EXPECT_EQ(o.width, 800);
    EXPECT_EQ(o.height, 600);
    EXPECT_TRUE(o.windowed);
    EXPECT_TRUE(o.noVsync);
    EXPECT_EQ(o.frames, 12);
    EXPECT_DOUBLE_EQ(o.fps, 30.0);
    EXPECT_DOUBLE_EQ(o.startSeconds, 2.5);
    EXPECT_EQ(o.captureDir, "shots");
    EXPECT_EQ(o.logFile, "log.txt");
    EXPECT_EQ(o.audio, "out.wav");
    EXPECT_EQ(o.path, "intro\\main.demo");
}

TEST(PlayerOptions, DefaultsAndThePathAsOneText) {
    const auto none = parsePlayerOptions({});
    ASSERT_TRUE(none.options);
    EXPECT_EQ(none.options->path, "");
    EXPECT_EQ(none.options->audio, "auto");
    EXPECT_EQ(none.options->logFile, "-");
    EXPECT_FALSE(none.options->noDialog);
    // The original took the command line whole, spaces included.
    const auto spaced = parsePlayerOptions({"my", "demo.dat", "--", "--odd"});
    ASSERT_TRUE(spaced.options);
    EXPECT_EQ(spaced.options->path, "my demo.dat --odd");
}

TEST(PlayerOptions, RejectsBadValues) {
    const std::vector<std::vector<std::string>> bad = {
        {"--mode", "800"},   {"--mode", "0x600"}, {"--mode"},       {"--frames", "0"},
        {"--frames", "ten"}, {"--fps", "-1"},     {"--fps", "nan"}, {"--start", "-2"},
        {"--audio", "loud"}, {"--capture"},       {"--bogus"},
    };
    for (const auto& args : bad) {
        const auto r = parsePlayerOptions(args);
        EXPECT_FALSE(r.options) << args[0];
        EXPECT_FALSE(r.error.empty());
    }
}

TEST(DescriptionPath, SplitsAtTheLastSeparatorAfterTheFirstCharacter) {
    struct Case {
        const char* line;
        const char* dir;
        const char* file;
    };
    const Case cases[] = {
        {"intro\\main.demo", "intro", "main.demo"},
        {"a\\b\\c.demo", "a\\b", "c.demo"},
        {"a/b/c.demo", "a/b", "c.demo"},
        {"main.demo", "", "main.demo"},
        {"\\main.demo", "", "\\main.demo"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const auto where = splitDescriptionPath(c.line);
        EXPECT_EQ(where.directory, c.dir) << c.line;
        EXPECT_EQ(where.fileName, c.file) << c.line;
    }
}

} // namespace
