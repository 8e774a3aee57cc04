// The player run as a user runs it, headless, with music: what it writes with --audio FILE.wav,
// what scripts read back, and how a bad music file stops it.

#include "tests/audio/audio_fixtures.h"
#include "tests/storage/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <sstream>
#include <sys/wait.h>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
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

// A demo of one scene running script, from 0 to 100 seconds.
void writeDemo(const ScopedWorkDir& dir, const std::string& script) {
    // The splash and the loading screen's two pictures every demo carries.
    for (const char* picture : {"splash.jpg", "loader.jpg", "loader_bar.jpg"})
        dir.write(picture,
                  readFile(std::string(TAVIK_BUILD_ROOT) + "/examples/feature-test/" + picture));
    dir.write("main.demo", "6\n{LAYER\n{SCENE\nmusic music.as 0 100 0 0 0\n}SCENE\n}LAYER\n"
                           "{TIMETAGS\n}TIMETAGS\n\n{LIGHTS\n}LIGHTS\n");
    dir.write("music.as", script);
}

TEST(AudioEndToEnd, CapturedSoundHoldsTheMusicAndScriptsSeeItsSpectrum) {
    ScopedWorkDir dir;
    // A full-scale sine on bin 100 of the spectrum: band 1 of 16 reads sqrt(0.5).
    dir.write("song.wav", text(audio_fixtures::makeSineWav(44100 * 3, 100.0 * 44100 / 2048)));
    writeDemo(dir, "bool told = false;\n"
                   "void begin() { startMusic(\"song.wav\"); }\n"
                   "void render(float t) {\n"
                   "  if (!told && t >= 1.0) {\n"
                   "    told = true;\n"
                   "    logPrint(\"band \" + musicGetSpectrumInfo(1, 16));\n"
                   "  }\n"
                   "}\n");
    const PlayerRun run = runTavik("--headless --fps 60 --frames 120 --audio out.wav --log log.txt "
                                   "main.demo");
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::string out = readFile("out.wav");
    const std::string song = readFile("song.wav");
    ASSERT_EQ(out.size(), 44u + 120u * 735u * 4u); // exactly two seconds at 60 frames a second
    // The music starts with the frame after the one that started it, byte for byte.
    EXPECT_EQ(out.substr(44, 735 * 4), std::string(735 * 4, '\0'));
    EXPECT_EQ(out.substr(44 + 735 * 4), song.substr(44, 119 * 735 * 4));

    std::istringstream log(readFile("log.txt"));
    std::string word;
    float band = 0.0f;
    log >> word >> band;
    EXPECT_EQ(word, "band");
    EXPECT_NEAR(band, 0.7071f, 0.01f);
}

TEST(AudioEndToEnd, ScriptsHearWatchedNotesOnTheirRow) {
    ScopedWorkDir dir;
    dir.write("tune.mod", text(audio_fixtures::makeSyncMod()));
    writeDemo(dir, "bool told = false;\n"
                   "void begin() { startMusic(\"tune.mod\"); musicSyncChannel(2); }\n"
                   "void render(float t) {\n"
                   "  float s = 0, n = 0, v = 0;\n"
                   "  if (!told && musicChannelGetinfo(2, s, n, v) == 1) {\n"
                   "    told = true;\n"
                   "    logPrint(\"heard \" + t + \" \" + n + \" \" + v);\n"
                   "  }\n"
                   "}\n");
    const PlayerRun run = runTavik("--headless --fps 100 --frames 60 --audio none --log log.txt "
                                   "main.demo");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream log(readFile("log.txt"));
    std::string word;
    float time = 0.0f, note = 0.0f, volume = 0.0f;
    log >> word >> time >> note >> volume;
    ASSERT_EQ(word, "heard");
    // Row 4 begins 0.48 s into the music.
    EXPECT_GE(time, 0.48f - 0.011f);
    EXPECT_LE(time, 0.48f + 0.011f);
    EXPECT_EQ(note, 72.0f);
    EXPECT_EQ(volume, 32.0f);
}

TEST(AudioEndToEnd, MusicThatIsNeitherStreamNorModuleStopsThePlayer) {
    ScopedWorkDir dir;
    dir.write("notes.txt", "plain text, not music\n");
    writeDemo(dir, "void begin() { startMusic(\"notes.txt\"); }\nvoid render(float t) {}\n");
    const PlayerRun run = runTavik("--headless --fps 60 --frames 10 --audio none main.demo");
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.err, "Tavik: Error loading music (notes.txt) - Abort\n");
}

} // namespace
