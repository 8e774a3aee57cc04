// Plays the example demo's effects window (9 s to 12 s) headless and checks its pixels: the
// blurred edge, the box lit per pixel through an effect whose transforms the player binds, and
// the noise texture, from the numbers in effects.as and effect_lit.fx.

#include "../storage/temp_dir.h"
#include "textures/procedural.h"

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include "example_picture.h"

#include <cmath>
#include <cstdlib>
#include <sys/wait.h>

namespace {

// The effect's colour: tint x (ambient + (1 - ambient) x cosine), ambient 0.1.
Rgb litTint(double cosine) {
    const double f = 0.1 + 0.9 * cosine;
    auto c = [&](double v) { return static_cast<int>(v * f * 255.0 + 0.5); };
    return {c(1.0), c(0.5), c(0.2)};
}

class EffectExample : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScopedWorkDir;
        const std::string command =
            std::string(TAVIK_PLAYER) +
            " --headless --mode 320x240 --start 9 --fps 30 --frames 31 --capture cap"
            " --log log.txt --audio none " TAVIK_EXAMPLE_ARCHIVE
            " >stdout.txt 2>stderr.txt </dev/null";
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
ScopedWorkDir* EffectExample::dir_ = nullptr;
int EffectExample::exitCode_ = -1;

TEST_F(EffectExample, BlurredEdgeLitBoxAndNoiseShowWhereTheSceneSaysTheyAre) {
    ASSERT_EQ(exitCode_, 0) << readFile("stderr.txt");
    EXPECT_EQ(readFile("log.txt").find("effect not loaded: effect_lit.fx"), std::string::npos);
    for (const char* name : {"cap/frame_00271.png", "cap/frame_00300.png"}) {
        SCOPED_TRACE(name);
        const Picture frame(name);
        ASSERT_EQ(frame.w, 320);

        // The edge between the white left half and the black right half (x = 160) is spread
        // by the blur's offsets of up to 6 K = 24 pixels a pass: at row 200 the values fall
        // steadily across it instead of jumping.
        EXPECT_GT(frame.at(60, 200).r, 200) << frame.at(60, 200);
        EXPECT_LT(frame.at(300, 200).r, 5) << frame.at(300, 200);
        for (int x = 120; x < 210; ++x)
            EXPECT_GE(frame.at(x, 200).r + 1, frame.at(x + 1, 200).r) << "column " << x;
        for (int x : {145, 160, 175})
            EXPECT_TRUE(frame.at(x, 200).r > 20 && frame.at(x, 200).r < 235)
                << "column " << x << " " << frame.at(x, 200);

        // The box at (-3, 1.2, 0) turned 30 degrees about y, seen from (0, 0, -10) with the
        // light along +z: its front face centre projects to (49, 82) and faces the light by
        // cos 30, its +x face centre to (95, 83) by sin 30.
        EXPECT_TRUE(frame.at(49, 82).near(litTint(std::cos(0.5236)))) << frame.at(49, 82);
        EXPECT_TRUE(frame.at(95, 83).near(litTint(0.5))) << frame.at(95, 83);

        // The 64 x 64 noise (scale 4, 3 octaves) at pixels 224..287 x 24..87: each pixel is
        // its texel, or the mean of the four texels around the sample point when the overlay
        // samples between texel centres.
        const std::vector<float> noise = tavik::textures::noiseValues(64, 64, 4.0f, 3.0f);
        auto texel = [&](int c, int r) {
            return static_cast<double>(static_cast<int>(std::fabs(noise[r * 64 + c] * 255.0f)));
        };
        for (int r = 8; r < 64; r += 12)
            for (int c = 8; c < 64; c += 12) {
                const double exact = texel(c, r);
                const double mean =
                    (texel(c - 1, r - 1) + texel(c, r - 1) + texel(c - 1, r) + texel(c, r)) / 4;
                const int seen = frame.at(224 + c, 24 + r).g;
                EXPECT_LE(std::min(std::fabs(seen - exact), std::fabs(seen - mean)), 3.0)
                    << "texel " << c << "," << r << " seen " << seen << " texel " << exact;
            }
    }
}

} // namespace
