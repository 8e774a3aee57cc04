// The player as a demo author meets it: start-up errors that name the real file, --diagnostics
// through --log, --seed and --fps giving repeatable random numbers, and --start with music.

#include "storage/archive_writer.h"
#include "tests/audio/audio_fixtures.h"
#include "tests/storage/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <sys/wait.h>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PlayerRun {
    int exitCode = -1;
    std::string err;
};

PlayerRun runTavik(const std::string& args) {
    const std::string command =
        std::string(TAVIK_PLAYER) + " " + args + " >stdout.txt 2>stderr.txt </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile("stderr.txt")};
}

std::string picture(const char* name) {
    return readFile(std::string(TAVIK_BUILD_ROOT) + "/examples/feature-test/" + name);
}

// The three start-up pictures, in the start folder.
void writePictures(const ScopedWorkDir& dir) {
    for (const char* name : {"splash.jpg", "loader.jpg", "loader_bar.jpg"})
        dir.write(name, picture(name));
}

// A description of one script scene from start to 100 s.
std::string oneScene(const std::string& scriplet, float start = 0.0f) {
    return "6\n{LAYER\n{SCENE\nmain " + scriplet + " " + std::to_string(start) +
           " 100 0 0 0\n}SCENE\n}LAYER\n{TIMETAGS\n}TIMETAGS\n\n{LIGHTS\n}LIGHTS\n";
}

TEST(PlayerDiagnostics, StartUpErrorsGiveTheRealPathAndReasonOnASecondLine) {
    ScopedWorkDir dir;
    const std::string here = dir.path().string();
    dir.write("notes.dat.old", "not an archive");
    std::vector<uint8_t> stream;
    std::vector<archive::WrittenEntry> written;
    std::string error;
    ASSERT_TRUE(
        archive::buildArchive({{"main.demo", {'6'}}}, {true, false}, stream, written, error));
    ASSERT_TRUE(archive::writeArchiveFile("nosplash.dat", stream, false, error));
    dir.write("bare/main.demo", oneScene("s.as"));
    struct Case {
        std::string args;
        int exitCode;
        std::string err;
    };
    const Case cases[] = {
        {"--headless", 1,
         "Exiting Demo (Failure): Error reading demo.dat\n" + here + "/demo.dat: no such file\n"},
        {"--headless notes.dat.old", 1,
         "Exiting Demo (Failure): Error reading demo.dat\n" + here +
             "/notes.dat.old: not an archive (bad magic)\n"},
        {"--headless nosplash.dat", 1,
         "Exiting Demo (Failure): Error loading demo.dat (splash)\n" + here +
             "/nosplash.dat: holds no splash.jpg\n"},
        {"--headless bare/main.demo", 1,
         "Exiting Demo (Failure): Error loading demo.dat (splash)\n" + here +
             "/splash.jpg: no such file; the start-up pictures splash.jpg, loader.jpg and "
             "loader_bar.jpg are read from the start folder, not from the demo's folder\n"},
    };
    for (const Case& c : cases) {
        const PlayerRun run = runTavik(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
        EXPECT_EQ(run.err, c.err) << c.args;
    }

    dir.write("splash.jpg", picture("splash.jpg"));
    const PlayerRun noLoader = runTavik("--headless --mode 64x48 bare/main.demo");
    EXPECT_EQ(noLoader.exitCode, 255);
    EXPECT_NE(noLoader.err.find("Tavik: Error loading texture (loader.jpg) - Abort\n" + here +
                                "/loader.jpg: no such file; the start-up pictures"),
              std::string::npos)
        << noLoader.err;
}

TEST(PlayerDiagnostics, DescriptionAndScripletFailuresNameTheirLine) {
    ScopedWorkDir dir;
    const std::string here = dir.path().string();
    writePictures(dir);
    dir.write("intro/main.demo", "6\n{LAYER\n{SCENE\nbars bars.as 0 10 3 0 0\na 1\nb 2\nc 3\nd 4\n"
                                 "e 5\n}LAYER\n");
    PlayerRun run = runTavik("--headless --mode 64x48 intro/main.demo");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Error: Error loading demo\n" + here +
                           "/intro/main.demo line 9: expected }SCENE after 3 parameter lines of "
                           "scene \"bars\"\n"),
              std::string::npos)
        << run.err;

    dir.write("intro/main.demo", oneScene("bars.as"));
    dir.write("intro/bars.as", "extern float speed = 1;\nvoid render(float t) {\n  fade(t);\n}\n");
    run = runTavik("--headless --mode 64x48 --diagnostics --log log.txt intro/main.demo");
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_NE(run.err.find("Tavik: Error compiling scene (main) - Abort\n" + here +
                           "/intro/bars.as line 3: No matching symbol 'fade'\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(readFile("log.txt").find("diagnostics: bars.as line 3, column 3: error: "),
              std::string::npos)
        << readFile("log.txt");
}

// Frame k of a capture: the scene clears to a colour of three random numbers drawn that frame.
std::string capturedFrames(const std::string& options) {
    std::filesystem::remove_all("shots");
    const PlayerRun run =
        runTavik("--headless --mode 32x24 --frames 3 --capture shots " + options + " main.demo");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string all;
    for (const char* name : {"frame_00000.png", "frame_00001.png", "frame_00002.png"})
        all += readFile("shots/" + std::string(name));
    EXPECT_FALSE(all.empty());
    return all;
}

TEST(PlayerDiagnostics, SeedAndFixedStepMakeRandomColoursRepeatable) {
    ScopedWorkDir dir;
    writePictures(dir);
    dir.write("main.demo", oneScene("dice.as"));
    dir.write("dice.as", "void render(float t) { setClearColor(color(randf(), randf(), "
                         "randf(), 1)); }\n");
    const std::string seeded = capturedFrames("--seed 12");
    EXPECT_EQ(capturedFrames("--seed 12"), seeded);
    EXPECT_NE(capturedFrames("--seed 13"), seeded);
    const std::string fixed = capturedFrames("--fps 30");
    EXPECT_EQ(capturedFrames("--fps 30"), fixed);
    EXPECT_NE(capturedFrames("--fps 30 --seed 13"), fixed);

    const PlayerRun bad = runTavik("--seed x");
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err.rfind("tavik: --seed x: ", 0), 0u) << bad.err;
}

// A scene beginning at 0.5 s starts the music; a run from 1.5 s hears it from 1 s on, sample for
// sample what a run from 0 hears at 1.5 s.
TEST(PlayerDiagnostics, StartPlaysTheMusicFromWhereItWouldBe) {
    ScopedWorkDir dir;
    writePictures(dir);
    const std::vector<uint8_t> song = audio_fixtures::makeNoiseWav(44100 * 4);
    dir.write("song.wav", std::string(song.begin(), song.end()));
    dir.write("main.demo", oneScene("music.as", 0.5f));
    dir.write("music.as", "void begin() { startMusic(\"song.wav\"); }\nvoid render(float t) {}\n");
    const std::string common = "--headless --mode 32x24 --fps 50 --audio ";
    PlayerRun run = runTavik(common + "whole.wav --frames 150 main.demo");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = runTavik(common + "late.wav --frames 50 --start 1.5 main.demo");
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::string whole = readFile("whole.wav"), late = readFile("late.wav");
    constexpr size_t kFrameBytes = 882 * 4; // 1/50 s of 16-bit stereo at 44.1 kHz
    ASSERT_EQ(late.size(), 44 + 50 * kFrameBytes);
    ASSERT_EQ(whole.size(), 44 + 150 * kFrameBytes);
    // Both hear the music from the frame after the one that started it.
    const std::string heardLate = late.substr(44 + kFrameBytes);
    EXPECT_EQ(heardLate, whole.substr(44 + 76 * kFrameBytes, heardLate.size()));
    EXPECT_EQ(heardLate.substr(0, 64),
              std::string(song.begin() + 44 + 44100 * 4, song.begin() + 44 + 44100 * 4 + 64));
}

} // namespace
