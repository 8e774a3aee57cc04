// Plays the example demo's mesh window (6 s to 9 s) headless and checks its pixels: the lit,
// textured box, the extruded text and the swaying tentacle, from the numbers in meshes.as.

#include "../storage/temp_dir.h"

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include "example_picture.h"

#include <cstdlib>
#include <sys/wait.h>

namespace {

// Lit by one white light along +z with no ambient: a surface shows its colour times the cosine
// between its normal and -z.
constexpr Rgb kBadge{255, 200, 0};
Rgb lit(const Rgb& c, double cosine) {
    auto f = [&](int v) { return static_cast<int>(v * cosine + 0.5); };
    return {f(c.r), f(c.g), f(c.b)};
}
constexpr Rgb kText{51, 153, 255};    // 0.2, 0.6, 1 from the scriplet's material
constexpr Rgb kTentacle{51, 230, 77}; // 0.2, 0.9, 0.3 from the file's material

class MeshExample : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScopedWorkDir;
        const std::string command =
            std::string(TAVIK_PLAYER) +
            " --headless --mode 320x240 --start 6 --fps 30 --frames 31 --capture cap"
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
ScopedWorkDir* MeshExample::dir_ = nullptr;
int MeshExample::exitCode_ = -1;

TEST_F(MeshExample, BoxTextAndTentacleShowWhereTheSceneSaysTheyAre) {
    ASSERT_EQ(exitCode_, 0) << readFile("stderr.txt");
    const std::string log = readFile("log.txt");
    EXPECT_NE(log.find("meshes 24 "), std::string::npos) << log; // the box's 24 vertices
    EXPECT_NE(log.find("DejaVuSans"), std::string::npos) << log;
    const Picture first("cap/frame_00180.png"), later("cap/frame_00210.png");
    ASSERT_EQ(first.w, 320);
    ASSERT_EQ(later.w, 320);

    // The box at (-3, 1.2, 0) turned 30 degrees about y: its front face centre projects to
    // (49, 82) and is lit by cos 30, its +x face centre to (95, 83), lit by sin 30.
    EXPECT_TRUE(first.at(49, 82).near(lit(kBadge, std::cos(0.5236)))) << first.at(49, 82);
    EXPECT_TRUE(first.at(95, 83).near(lit(kBadge, 0.5))) << first.at(95, 83);

    // "MESH", 1.2 units per em from (0.6, 1.6): every front-face pixel lies inside its box on
    // the screen, and the letters fill a good part of it.
    const int inside = first.count(kText, 170, 40, 290, 82);
    EXPECT_GT(inside, 600);
    EXPECT_EQ(first.count(kText, 0, 0, 320, 240), inside);

    // The tentacle's base (rows 0 and 1, bound to the root) stays; at 7 s the swing is at its
    // widest and the tip has left the place it held at 6 s, its rest pose.
    for (const Picture* p : {&first, &later})
        EXPECT_TRUE(p->at(232, 200).near(kTentacle)) << p->at(232, 200);
    EXPECT_TRUE(first.at(232, 147).near(kTentacle)) << first.at(232, 147);
    EXPECT_FALSE(later.at(232, 147).near(kTentacle)) << later.at(232, 147);
    EXPECT_GT(later.count(kTentacle, 180, 130, 232, 170), 100); // bent to the left
    EXPECT_EQ(first.count(kTentacle, 180, 130, 220, 170), 0);
}

} // namespace
