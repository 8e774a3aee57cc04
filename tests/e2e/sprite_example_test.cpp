// Plays the example demo's sprite window (12 s to 15 s) headless and checks its pixels: the
// particle row, the ribbon, the trail, the screen line and the three kinds of text, from the
// numbers in sprites.as.

#include "../storage/temp_dir.h"

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include "example_picture.h"

#include <cmath>
#include <cstdlib>
#include <sys/wait.h>

namespace {

// Font texels: white coverage, the same in every channel.
bool isGlyph(const Rgb& c) {
    return c.r > 96 && c.r == c.g && c.g == c.b;
}
// The timeline camera has come to rest at (0, 0, -5) looking at the origin with a 60 degree
// field of view: on the z = 0 plane one unit is 120 / (5 tan 30°) pixels.
const double kPixelsPerUnit = 120.0 / (5.0 * std::tan(M_PI / 6));
int px(double x) {
    return static_cast<int>(std::lround(160 + x * kPixelsPerUnit));
}
int py(double y) {
    return static_cast<int>(std::lround(120 - y * kPixelsPerUnit));
}

constexpr Rgb kBadge{255, 200, 0};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGreen{0, 255, 0};

class SpriteExample : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScopedWorkDir;
        const std::string command =
            std::string(TAVIK_PLAYER) +
            " --headless --mode 320x240 --start 12 --fps 30 --frames 31 --capture cap"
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
ScopedWorkDir* SpriteExample::dir_ = nullptr;
int SpriteExample::exitCode_ = -1;

TEST_F(SpriteExample, ParticlesRibbonTrailAndLineShowWhereTheSceneSaysTheyAre) {
    ASSERT_EQ(exitCode_, 0) << readFile("stderr.txt");
    EXPECT_EQ(readFile("stdout.txt").find("Failed to load font texture"), std::string::npos);
    // Frame 0 (12 s exactly) still belongs to the window before; frame 1 is the first of ours.
    const Picture first("cap/frame_00361.png"), later("cap/frame_00390.png");
    ASSERT_EQ(first.w, 320);
    ASSERT_EQ(later.w, 320);

    // Four particles 0.8 apart from (-3, 2), each 0.3 to either side, with black between.
    for (int i = 0; i < 4; ++i) {
        const double x = -3 + 0.8 * i;
        EXPECT_TRUE(later.at(px(x), py(2)).near(kBadge)) << i << later.at(px(x), py(2));
        EXPECT_TRUE(later.at(px(x + 0.4), py(2)).near(kBlack)) << i;
        EXPECT_TRUE(later.at(px(x), py(2.4)).near(kBlack)) << i;
    }
    // The ribbon from x = -3 to -1 along y = -0.5, 0.15 to either side.
    EXPECT_TRUE(later.at(px(-2), py(-0.5)).near(kBadge)) << later.at(px(-2), py(-0.5));
    EXPECT_TRUE(later.at(px(-2), py(-0.75)).near(kBlack));
    EXPECT_TRUE(later.at(px(-0.8), py(-0.5)).near(kBlack));
    // The trail: at 13 s the point is at x = -2 and has moved right for a second, so the tube
    // is widest just behind it and narrows toward x = -3; nothing lies ahead of the point.
    EXPECT_TRUE(later.at(px(-2.1), py(-1.5)).near(kBadge)) << later.at(px(-2.1), py(-1.5));
    EXPECT_TRUE(later.at(px(-2.1), py(-1.62)).near(kBadge));
    EXPECT_TRUE(later.at(px(-2.9), py(-1.62)).near(kBlack));
    EXPECT_TRUE(later.at(px(-1.7), py(-1.5)).near(kBlack));
    // The green line five pixels wide along y = -2.2, opaque in its middle.
    EXPECT_TRUE(later.at(px(-2), py(-2.2)).near(kGreen)) << later.at(px(-2), py(-2.2));
    EXPECT_TRUE(later.at(px(-2), py(-2.2) + 1).near(kGreen));
    EXPECT_TRUE(later.at(px(-2), py(-2.2) + 5).near(kBlack));
    EXPECT_TRUE(first.at(px(-2), py(-2.2)).near(kGreen));
    // A thirtieth of a second in, the trail is still a short stub at x = -3.
    EXPECT_TRUE(first.at(px(-2.1), py(-1.5)).near(kBlack)) << first.at(px(-2.1), py(-1.5));
}

TEST_F(SpriteExample, TextDrawsOnALineInABlockAndAroundACircle) {
    ASSERT_EQ(exitCode_, 0) << readFile("stderr.txt");
    const Picture p("cap/frame_00390.png");
    ASSERT_EQ(p.w, 320);
    const auto glyph = [](int, int, const Rgb& c) { return isGlyph(c); };

    // "SPRITES" from (0.3, 2.4) at scale 0.15: one line of glyphs, 0.3 units high.
    EXPECT_GT(p.count(glyph, px(0.3), py(2.5), px(2.0), py(2.1)), 60);
    // The block from (0.3, 1.5) at scale 0.1: three lines 0.2 apart, then it stops.
    for (int line = 0; line < 3; ++line) {
        const double top = 1.55 - 0.2 * line;
        EXPECT_GT(p.count(glyph, px(0.3), py(top), px(2.3), py(top - 0.2)), 30) << line;
    }
    EXPECT_EQ(p.count(glyph, px(0.2), py(0.95), px(2.3), py(0.4)), 0);
    // The circle of radius 1 around (2.3, -1.2): glyphs on the ring, none inside it.
    const int cx = px(2.3), cy = py(-1.2);
    const auto ring = [&](double from, double to) {
        return [=](int x, int y, const Rgb& c) {
            const double r = std::hypot(x - cx, y - cy) / kPixelsPerUnit;
            return r >= from && r < to && isGlyph(c);
        };
    };
    EXPECT_GT(p.count(ring(0.85, 1.15), cx - 60, cy - 60, cx + 60, cy + 60), 300);
    EXPECT_EQ(p.count(ring(0.0, 0.7), cx - 60, cy - 60, cx + 60, cy + 60), 0);
    // Everything else stays black: nothing is drawn between the text and the particles.
    EXPECT_EQ(p.count(glyph, px(-0.5), 0, px(0.2), 240), 0);
}

} // namespace
