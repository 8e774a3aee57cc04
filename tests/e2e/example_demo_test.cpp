// Plays the example demo headless at a fixed frame rate and checks its log and captured frames
// against what its scriplets and description imply.

#include "../storage/temp_dir.h"

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include "example_picture.h"

#include <cstdlib>
#include <sys/wait.h>

namespace {

// One pixel of a captured frame; -1 in every channel when it is missing.
Rgb pixel(const std::string& png, int x, int y) {
    return Picture(png).at(x, y);
}

std::string frame(int k) {
    char name[32];
    std::snprintf(name, sizeof name, "cap/frame_%05d.png", k);
    return name;
}

class ExampleDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScopedWorkDir;
        const std::string command =
            std::string(TAVIK_PLAYER) +
            " --headless --mode 320x240 --fps 30 --frames 180 --capture cap --log log.txt"
            " --audio none " TAVIK_EXAMPLE_ARCHIVE " >stdout.txt 2>stderr.txt </dev/null";
        const int status = std::system(command.c_str());
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static ScopedWorkDir* dir_;
    static int exitCode_;
};
ScopedWorkDir* ExampleDemo::dir_ = nullptr;
int ExampleDemo::exitCode_ = -1;

TEST_F(ExampleDemo, PlaysToTheLastFrameAndLogsWhatItsScenesSee) {
    EXPECT_EQ(exitCode_, 0) << readFile("stderr.txt");
    EXPECT_TRUE(std::ifstream(frame(179)).good());
    EXPECT_FALSE(std::ifstream(frame(180)).good());
    // Inits in layer and start order. The included scene (4..8 s of an 8 s file) is mapped onto
    // the include's 2..4 s and placed by the include's x of 10. At 3 s the meter sees the level
    // the sky shared in the frame before (2.9667 s / 8), the camera 3/8 of its way from z -10 to
    // -5, and the orbit path three quarters of the way from (4,0,0) to (0,4,0). The marker runs
    // from tag to tag. A light loaded from the "warm" scheme keeps its last entry.
    EXPECT_EQ(readFile("log.txt"), "init sky\n"
                                   "init marker\n"
                                   "init beat\n"
                                   "init meter\n"
                                   "warm light red 0.900000 direction 1.000000 0.000000 "
                                   "0.000000\n"
                                   "init panel\n"
                                   "beat 3.000000 to 4.000000 at 10.000000 0.000000 0.000000\n"
                                   "meter level 0.370833 camera z -8.125000 orbit 1.000000 "
                                   "3.000000 0.000000\n"
                                   "marker begins 5.000000 ends 5.500000 tag 5.000000\n"
                                   "marker done\n");
}

TEST_F(ExampleDemo, TheBackdropFollowsTheGlowCurve) {
    // Red is the curve's value (t / 8) as a device byte, green 0.25 and blue the description's
    // 0.75: trunc(c * 255). The top half of the screen belongs to the panel.
    struct Expect {
        int frame;
        Rgb colour;
    };
    for (const Expect& e : {Expect{0, {0, 63, 191}}, Expect{60, {63, 63, 191}},
                            Expect{120, {127, 63, 191}}, Expect{179, {190, 63, 191}}})
        EXPECT_EQ(pixel(frame(e.frame), 200, 200), e.colour) << "frame " << e.frame;
}

TEST_F(ExampleDemo, ThePanelShowsItsRenderTargetPlainAndAdded) {
    // The 64 x 64 target is cleared to (0, 0.5, 0) and gets the badge (255, 200, 0) on its right
    // half; it covers the top-left quarter of the 320 x 240 screen as it is, and the top-right
    // quarter added to the backdrop (63, 63, 191 at frame 60), saturating.
    const std::string shot = frame(60);
    EXPECT_EQ(pixel(shot, 40, 60), (Rgb{0, 127, 0}));
    EXPECT_EQ(pixel(shot, 120, 60), (Rgb{255, 200, 0}));
    EXPECT_EQ(pixel(shot, 200, 60), (Rgb{63, 190, 191}));
    EXPECT_EQ(pixel(shot, 280, 60), (Rgb{255, 255, 191}));
}

} // namespace
