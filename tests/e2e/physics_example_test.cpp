// Plays the example demo's physics window (18 s to 24 s) headless, twice: the cubes dropped by
// physics.as come to rest on the terrain and on each other (logged positions and pixels), and
// two runs with a fixed frame rate give byte-identical frames.

#include "../storage/temp_dir.h"

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include "example_picture.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>

namespace {

// The scene's camera: eye (0, 4, -12) looking at (0, 1, 0), 45 degrees vertically, aspect 4:3,
// on a 320 x 240 frame. Left-handed look-at and perspective as the scene builds them.
void project(double x, double y, double z, int& sx, int& sy) {
    const double ex = 0, ey = 4, ez = -12;
    double fx = 0 - ex, fy = 1 - ey, fz = 0 - ez;
    const double fl = std::sqrt(fx * fx + fy * fy + fz * fz);
    fx /= fl, fy /= fl, fz /= fl;
    // right = up x forward, up' = forward x right
    double rx = 1 * fz - 0 * fy, ry = 0 * fx - 0 * fz, rz = 0 * fy - 1 * fx;
    const double rl = std::sqrt(rx * rx + ry * ry + rz * rz);
    rx /= rl, ry /= rl, rz /= rl;
    const double ux = fy * rz - fz * ry, uy = fz * rx - fx * rz, uz = fx * ry - fy * rx;
    const double px = x - ex, py = y - ey, pz = z - ez;
    const double cx = px * rx + py * ry + pz * rz, cy = px * ux + py * uy + pz * uz,
                 cz = px * fx + py * fy + pz * fz;
    const double yScale = 1 / std::tan(0.785398 / 2), xScale = yScale / 1.333333;
    sx = static_cast<int>(std::lround((cx * xScale / cz + 1) * 160));
    sy = static_cast<int>(std::lround((1 - cy * yScale / cz) * 120));
}

int run(const std::string& capture) {
    const std::string command = std::string(TAVIK_PLAYER) +
                                " --headless --mode 320x240 --start 18 --fps 30 --frames 150"
                                " --capture " +
                                capture + " --log " + capture +
                                ".txt --audio none " TAVIK_EXAMPLE_ARCHIVE
                                " >stdout.txt 2>stderr.txt </dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PhysicsExample : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScopedWorkDir;
        exitCodes_[0] = run("a");
        exitCodes_[1] = run("b");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static ScopedWorkDir* dir_;
    static int exitCodes_[2];
};
ScopedWorkDir* PhysicsExample::dir_ = nullptr;
int PhysicsExample::exitCodes_[2] = {-1, -1};

TEST_F(PhysicsExample, CubesComeToRestOnTheTerrainAndOnEachOther) {
    ASSERT_EQ(exitCodes_[0], 0) << readFile("stderr.txt");
    // Dropped at x = -2, -2, 0, 0, 2: unit cubes rest with their centres 0.5 above the terrain
    // (y = 0) or 1.5 on another cube. Bullet's contact margin lets a resting cube sink by a few
    // thousandths; a cube that slid off its stack would be a whole unit away.
    const double expected[5][2] = {{-2, 0.5}, {-2, 1.5}, {0, 0.5}, {0, 1.5}, {2, 0.5}};
    std::istringstream log(readFile("a.txt"));
    std::string line;
    int seen = 0;
    while (std::getline(log, line)) {
        int i = -1;
        double x = 0, y = 0, z = 0;
        if (std::sscanf(line.c_str(), "physics rest %d %lf %lf %lf", &i, &x, &y, &z) != 4)
            continue;
        ASSERT_TRUE(i >= 0 && i < 5) << line;
        EXPECT_NEAR(x, expected[i][0], 0.1) << line;
        EXPECT_NEAR(y, expected[i][1], 0.02) << line;
        EXPECT_NEAR(z, 0, 0.1) << line;
        ++seen;
    }
    EXPECT_EQ(seen, 5);

    // At the end the cubes show the badge where they rest; the terrain beside them keeps its
    // own colour, and where the upper cube of the middle stack started (y = 4.5) no cube is.
    const Picture last("a/frame_00689.png");
    ASSERT_EQ(last.w, 320);
    int gx = 0, gy = 0;
    project(-5, 0, -2, gx, gy);
    const Rgb ground = last.at(gx, gy);
    for (const auto& e : expected) {
        int sx = 0, sy = 0;
        project(e[0], e[1], -0.5, sx, sy); // the front face's centre
        const Rgb c = last.at(sx, sy);
        EXPECT_GT(c.r, ground.r + 40) << sx << "," << sy;
        EXPECT_GT(c.r, c.b + 40) << sx << "," << sy; // the badge's yellow, not grey or cyan
    }
    int sx = 0, sy = 0;
    project(0, 4.5, -0.5, sx, sy);
    const Rgb above = last.at(sx, sy);
    EXPECT_FALSE(above.r > above.b + 40 && above.g < 200) << sx << "," << sy;
}

TEST_F(PhysicsExample, TwoRunsWithAFixedFrameRateGiveIdenticalFrames) {
    ASSERT_EQ(exitCodes_[0], 0);
    ASSERT_EQ(exitCodes_[1], 0);
    for (int k = 0; k < 150; k += 7) {
        char name[32];
        // Numbered from the start time's frame index, 18 s x 30 fps.
        std::snprintf(name, sizeof name, "/frame_%05d.png", 540 + k);
        const std::string a = readFile(std::string("a") + name);
        ASSERT_FALSE(a.empty()) << name;
        EXPECT_EQ(a, readFile(std::string("b") + name)) << name;
    }
    EXPECT_EQ(readFile("a/frame_00689.png"), readFile("b/frame_00689.png"));
}

} // namespace
