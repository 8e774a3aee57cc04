/*
 * These tests cover three functions. parsePlayerOptions turns an argument list into a result whose
 * options are empty and whose error holds one line when an argument is bad. reportOptionError
 * prints that error with a usage hint and returns exit code 2. splitDescriptionPath divides a
 * description path into folder and file. The cases cover each option's value, defaults, ranges,
 * how headless and video change audio and rate, and the text of failures.
 */
#include "shell/options.h"

#include <gtest/gtest.h>

#include <cstdio>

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

TEST(PlayerOptions, ModeDesktopAsksForTheDesktopsResolution) {
    const auto desktop = parsePlayerOptions({"--mode", "desktop", "demo.dat"});
    ASSERT_TRUE(desktop.options) << desktop.error;
    EXPECT_TRUE(desktop.options->desktopMode);
    EXPECT_EQ(desktop.options->width, 0);
    // A later --mode replaces an earlier one and clears desktopMode. The word desktop is matched
    // case-sensitively, so Desktop fails.
    const auto sized = parsePlayerOptions({"--mode", "desktop", "--mode", "800x600"});
    ASSERT_TRUE(sized.options) << sized.error;
    EXPECT_FALSE(sized.options->desktopMode);
    EXPECT_EQ(sized.options->width, 800);
    EXPECT_FALSE(parsePlayerOptions({"--mode", "Desktop"}).options);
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

// Headless sets audio to none only when no --audio is given, whichever of the two comes first.
// --no-dialog alone leaves the default auto.
TEST(PlayerOptions, HeadlessMeansNoSoundUnlessAudioIsGiven) {
    EXPECT_EQ(parsePlayerOptions({"--headless"}).options->audio, "none");
    EXPECT_EQ(parsePlayerOptions({"--headless", "--audio", "auto"}).options->audio, "auto");
    EXPECT_EQ(parsePlayerOptions({"--audio", "out.wav", "--headless"}).options->audio, "out.wav");
    EXPECT_EQ(parsePlayerOptions({"--no-dialog"}).options->audio, "auto");
}

TEST(PlayerOptions, EveryBadValueIsOneLineNamingItThenTheHintAndExitCode2) {
    struct Case {
        std::vector<std::string> args;
        const char* named; // the option and value the message must quote
    };
    // Each message must be one line starting with the option, its value if one was given, and a
    // colon, then a reason. A missing value leaves just the option before the colon, as in
    // "--mode: ".
    const Case cases[] = {
        {{"--mode", "99999x99999"}, "--mode 99999x99999: "},
        {{"--mode", "0x0"}, "--mode 0x0: "},
        {{"--mode", "800"}, "--mode 800: "},
        {{"--mode"}, "--mode: "},
        {{"--fps", "0"}, "--fps 0: "},
        {{"--fps", "-3"}, "--fps -3: "},
        {{"--fps", "nan"}, "--fps nan: "},
        {{"--frames", "-1"}, "--frames -1: "},
        {{"--frames", "ten"}, "--frames ten: "},
        {{"--seed", "x"}, "--seed x: "},
        {{"--seed", "-1"}, "--seed -1: "},
        {{"--seed", "4294967296"}, "--seed 4294967296: "},
        {{"--script-time-limit", "0"}, "--script-time-limit 0: "},
        {{"--script-time-limit", "soon"}, "--script-time-limit soon: "},
        {{"--script-time-limit"}, "--script-time-limit: "},
        {{"--script-memory", "8"}, "--script-memory 8: "},
        {{"--script-memory", "1.5"}, "--script-memory 1.5: "},
        {{"--texture-memory", "0"}, "--texture-memory 0: "},
        {{"--texture-memory", "2097152"}, "--texture-memory 2097152: "},
        {{"--mesh-memory", "lots"}, "--mesh-memory lots: "},
        {{"--mesh-memory"}, "--mesh-memory: "},
        {{"--start", "nan"}, "--start nan: "},
        {{"--start", "-2"}, "--start -2: "},
        {{"--audio", "loud"}, "--audio loud: "},
        {{"--capture"}, "--capture: "},
        {{"--bake-dir"}, "--bake-dir: "},
        {{"--bake-dir", "/nonexistent/tavik-bake"}, "--bake-dir /nonexistent/tavik-bake: "},
        {{"--bake-dir", "/dev/null"}, "--bake-dir /dev/null: "}, // not a folder
        {{"--bogus"}, "--bogus: "},
    };
    for (const Case& c : cases) {
        const auto r = parsePlayerOptions(c.args);
        ASSERT_FALSE(r.options) << c.named;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
        EXPECT_EQ(r.error.rfind(c.named, 0), 0u) << r.error;
        // The ten-character margin checks that a real reason follows the quoted option.
        EXPECT_GT(r.error.size(), std::string(c.named).size() + 10) << "no reason: " << r.error;

        // A temporary file captures what reportOptionError prints: exactly two lines, the error
        // after a "tavik: " prefix and then a usage hint naming --help. The function must return
        // 2.
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(reportOptionError(r.error, f), 2);
        std::rewind(f);
        // rest only has to show that a third fgets finds nothing.
        char line1[512] = {}, line2[512] = {}, rest[8] = {};
        ASSERT_NE(std::fgets(line1, sizeof line1, f), nullptr);
        ASSERT_NE(std::fgets(line2, sizeof line2, f), nullptr);
        EXPECT_EQ(std::fgets(rest, sizeof rest, f), nullptr) << "more than two lines";
        std::fclose(f);
        EXPECT_EQ(std::string(line1), "tavik: " + r.error + "\n");
        EXPECT_NE(std::string(line2).find("usage: tavik"), std::string::npos);
        EXPECT_NE(std::string(line2).find("--help"), std::string::npos);
    }
}

TEST(PlayerOptions, BakeDirTakesAnExistingFolder) {
    const auto r = parsePlayerOptions({"--bake-dir", "."});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->bakeDir, ".");
}

// The seed is absent unless given and accepts 0 through 4294967295, the 32-bit unsigned range;
// 4294967296 and negatives fail.
TEST(PlayerOptions, SeedTakesTheWholeUnsignedRange) {
    EXPECT_FALSE(parsePlayerOptions({}).options->seed);
    EXPECT_EQ(parsePlayerOptions({"--seed", "0"}).options->seed, 0u);
    EXPECT_EQ(parsePlayerOptions({"--seed", "4294967295"}).options->seed, 4294967295u);
}

// The defaults are a 30-second script time limit and 1024 MiB of script memory. 0.2 seconds and 16
// MiB are accepted, while 8 MiB, a fractional size and a zero limit fail.
TEST(PlayerOptions, ScriptLimitsHaveDefaultsAndTakeTheirRange) {
    const auto none = parsePlayerOptions({});
    EXPECT_DOUBLE_EQ(none.options->scriptTimeLimit, 30.0);
    EXPECT_EQ(none.options->scriptMemoryMiB, 1024);
    const auto given =
        parsePlayerOptions({"--script-time-limit", "0.2", "--script-memory", "16", "d.dat"});
    ASSERT_TRUE(given.options) << given.error;
    EXPECT_DOUBLE_EQ(given.options->scriptTimeLimit, 0.2);
    EXPECT_EQ(given.options->scriptMemoryMiB, 16);
    EXPECT_EQ(given.options->path, "d.dat");
}

// Texture memory defaults to 2048 MiB and mesh memory to 1024 MiB. Values of 1 and 1048576 are
// accepted, while texture values of 0 and 2097152 fail.
TEST(PlayerOptions, MemoryBudgetsDefaultAndAreGivenInMegabytes) {
    const auto none = parsePlayerOptions({});
    ASSERT_TRUE(none.options);
    EXPECT_EQ(none.options->textureMemoryMiB, 2048);
    EXPECT_EQ(none.options->meshMemoryMiB, 1024);
    const auto given = parsePlayerOptions({"--texture-memory", "1", "--mesh-memory", "1048576"});
    ASSERT_TRUE(given.options) << given.error;
    EXPECT_EQ(given.options->textureMemoryMiB, 1);
    EXPECT_EQ(given.options->meshMemoryMiB, 1048576);
}

TEST(PlayerOptions, VideoTakesASteadyRateAndTheSound) {
    struct Case {
        std::vector<std::string> args;
        double fps;
        std::string audio;
    };
    // With --video and no --fps the rate becomes 60, and audio stays auto even with --headless.
    // Without --video, headless leaves fps at 0 and audio at none.
    const Case cases[] = {
        {{"--headless", "--video", "v.mp4"}, 60.0, "auto"},
        {{"--headless", "--video", "v.mp4", "--fps", "25", "--audio", "none"}, 25.0, "none"},
        {{"--video", "v.mp4", "--audio", "s.wav"}, 60.0, "s.wav"},
        {{"--headless", "--capture", "shots"}, 0.0, "none"}, // no video: as before
    };
    for (const Case& c : cases) {
        const auto r = parsePlayerOptions(c.args);
        ASSERT_TRUE(r.options) << r.error;
        EXPECT_DOUBLE_EQ(r.options->fps, c.fps) << c.args[1];
        EXPECT_EQ(r.options->audio, c.audio) << c.args[1];
        EXPECT_FALSE(r.options->overwrite);
    }
    const auto over = parsePlayerOptions({"--overwrite", "--video", "v.mp4"});
    ASSERT_TRUE(over.options);
    EXPECT_TRUE(over.options->overwrite);
    EXPECT_EQ(over.options->videoFile, "v.mp4");
    EXPECT_EQ(parsePlayerOptions({"--video"}).error,
              "--video: needs a file name, for example demo.mp4");
}

TEST(DescriptionPath, SplitsAtTheLastSeparatorAfterTheFirstCharacter) {
    struct Case {
        const char* line;
        const char* dir;
        const char* file;
    };
    // The split is at the last slash of either kind. A separator at the first character is not
    // used, so \main.demo keeps it in the file name and the folder stays empty.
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

TEST(PlayerOptions, PhysicsContactsHasADefaultAndARange) {
    EXPECT_EQ(parsePlayerOptions({}).options->physicsContacts, 16384);
    EXPECT_EQ(parsePlayerOptions({"--physics-contacts", "64"}).options->physicsContacts, 64);
    // Contacts default to 16384 and 64 is accepted. 15, 1048577, words, negatives and a missing
    // value fail, quoting the option and value.
    for (const char* bad : {"15", "1048577", "many", "-1"}) {
        const auto r = parsePlayerOptions({"--physics-contacts", bad});
        EXPECT_FALSE(r.options) << bad;
        EXPECT_EQ(r.error.rfind(std::string("--physics-contacts ") + bad + ": ", 0), 0u) << r.error;
    }
    EXPECT_FALSE(parsePlayerOptions({"--physics-contacts"}).options);
}

} // namespace

TEST(PlayerOptions, CacheSizeHasADefaultAndTakesItsRange) {
    EXPECT_EQ(parsePlayerOptions({}).options->cacheSizeMiB, 256);
    EXPECT_EQ(parsePlayerOptions({"--cache-size", "1"}).options->cacheSizeMiB, 1);
    EXPECT_EQ(parsePlayerOptions({"--cache-size", "1048576"}).options->cacheSizeMiB, 1048576);
    // The cache takes whole megabytes from 1 to 1048576 and defaults to 256. Every bad value gets
    // the same range message, while a missing value gets its own.
    for (const char* bad : {"0", "-5", "1048577", "lots", "1.5"}) {
        const auto r = parsePlayerOptions({"--cache-size", bad});
        EXPECT_FALSE(r.options) << bad;
        EXPECT_EQ(r.error, "--cache-size " + std::string(bad) +
                               ": the cache size must be from 1 to 1048576 MB");
    }
    EXPECT_EQ(parsePlayerOptions({"--cache-size"}).error,
              "--cache-size: needs a number of megabytes");
}
