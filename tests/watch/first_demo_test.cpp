// The demo of docs/first-demo.md, played as the tutorial plays it: loose files, then packed.
#include "tests/storage/temp_dir.h"
#include "tests/watch/demo_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using demo_files::pixel;
using demo_files::putLittle;
using demo_files::readFile;

// The tutorial asks for a music file of the author's own; a 440 Hz tone stands in for it.
std::string toneWav(double seconds) {
    const auto frames = static_cast<uint32_t>(seconds * 44100);
    std::string out = "RIFF";
    putLittle(out, 36 + frames * 2, 4);
    out += "WAVEfmt ";
    putLittle(out, 16, 4);
    putLittle(out, 1, 2);
    putLittle(out, 1, 2);
    putLittle(out, 44100, 4);
    putLittle(out, 88200, 4);
    putLittle(out, 2, 2);
    putLittle(out, 16, 2);
    out += "data";
    putLittle(out, frames * 2, 4);
    for (uint32_t i = 0; i < frames; ++i)
        putLittle(out, static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 0.0627))), 2);
    return out;
}

int run(const std::string& command) {
    const int status = std::system((command + " >out.txt 2>err.txt </dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

platform::Image frame(const fs::path& shots, int index) {
    auto image = demo_files::readFrame(shots, index);
    EXPECT_TRUE(image) << demo_files::frameFile(shots, index);
    return image ? *image : platform::Image{};
}

// Within one step per channel.
bool near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) -
                     static_cast<int>((b >> shift) & 0xFF)) > 1)
            return false;
    return true;
}

TEST(FirstDemo, TheTutorialDemoPlaysAsTheTutorialSays) {
    ScopedWorkDir dir;
    const fs::path demo = dir.path() / "first-demo";
    fs::create_directories(demo);
    for (const auto& entry :
         fs::directory_iterator(fs::path(TAVIK_SOURCE_ROOT) / "docs/first-demo"))
        fs::copy_file(entry.path(), demo / entry.path().filename());
    demo_files::writeStartPictures(demo);
    dir.write("first-demo/music.wav", toneWav(15.0));

    const std::string player = TAVIK_PLAYER;
    ASSERT_EQ(run("cd first-demo && " + player +
                  " --headless --mode 160x120 --fps 10 --frames 121 --capture ../shots"
                  " --audio ../heard.wav main.demo"),
              0)
        << readFile("err.txt");

    // t = 0: the sky's colour (red from the curve, 0; green 0.1; blue 0.5 from main.demo) and
    // the cube's front face, lit straight on: the material's orange.
    const platform::Image first = frame("shots", 0);
    EXPECT_EQ(pixel(first, 2, 2), 0x00197Fu);
    EXPECT_TRUE(near(pixel(first, 80, 60), 0xFF7F00u)) << std::hex << pixel(first, 80, 60);
    // t = 5: the curve is half way, the red is 0.5 x 0.5.
    EXPECT_EQ(pixel(frame("shots", 50), 2, 2), 0x3F197Fu);
    // t = 10, the curve scene's end: a curve answers 0 from there on. The camera path holds its
    // last key, so two seconds later the picture has not moved.
    const platform::Image end = frame("shots", 100);
    EXPECT_EQ(pixel(end, 2, 2), 0x00197Fu);
    EXPECT_EQ(end.rgba, frame("shots", 120).rgba);
    EXPECT_NE(end.rgba, first.rgba) << "the camera did not move";

    // The music started with the demo: the mixed sound is not silent after one second.
    const std::string heard = readFile("heard.wav");
    ASSERT_GT(heard.size(), 44u + 4 * 44100 * 2);
    const char* second = heard.data() + 44 + 4 * 44100;
    EXPECT_TRUE(std::any_of(second, second + 4 * 1000, [](char c) { return c != 0; }));

    // Packed, it plays the same first frame.
    ASSERT_EQ(run(std::string(TAVIK_PACK) + " first-demo demo.dat"), 0) << readFile("err.txt");
    ASSERT_EQ(run(player + " --headless --mode 160x120 --fps 10 --frames 1 --capture packed"), 0)
        << readFile("err.txt");
    EXPECT_EQ(frame("packed", 0).rgba, first.rgba);
}

} // namespace
