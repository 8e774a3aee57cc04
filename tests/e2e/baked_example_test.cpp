// Plays the example demo's baked window (24 s to 30 s) headless, twice: a checker picture on a
// wall of 8 x 8 cubes (baked.as) is whole until the recording's impact at 25 s, then cubes move
// apart with green trails behind them; the corner coordinates the scene logs through
// getObjectCoords say where each cube is. Also records the sequence again with --bake-dir and
// compares it with the file the example ships.

#include "../storage/temp_dir.h"
#include "physics/baked.h"

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include "example_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <sys/wait.h>

namespace {

constexpr int kWidth = 320, kHeight = 240, kCubes = 64;

// The checker's two colours (make_example_art: ember and night, through JPEG), the background
// the scene clears to and the trails' green glow.
bool ember(const Rgb& c) {
    return c.r > 200 && c.g > 110 && c.g < 200 && c.b < 100;
}
bool night(const Rgb& c) {
    return c.r < 45 && c.g < 45 && c.b >= 28 && c.b < 90;
}
bool green(const Rgb& c) {
    return c.g > 200 && c.r < 90 && c.b < 120;
}
// Any blend of ember and night, as a turned cube's faces show them: blue stays near 40 to 46
// while red and green rise together.
bool checker(const Rgb& c) {
    return c.b >= 25 && c.b <= 75 && c.r + 8 >= c.g && c.g < 200;
}

// A cube on screen from its 16 logged corner coordinates: the eight corners in pixels.
struct Cube {
    double x[8] = {}, y[8] = {};
    double centreX() const { return (x[0] + x[1] + x[2] + x[3] + x[4] + x[5] + x[6] + x[7]) / 8; }
    double centreY() const { return (y[0] + y[1] + y[2] + y[3] + y[4] + y[5] + y[6] + y[7]) / 8; }
    // The middle of the face towards the camera (corners 0..3).
    double frontX() const { return (x[0] + x[1] + x[2] + x[3]) / 4; }
    double frontY() const { return (y[0] + y[1] + y[2] + y[3]) / 4; }
    bool covers(double px, double py) const {
        const auto [x0, x1] = std::minmax_element(x, x + 8);
        const auto [y0, y1] = std::minmax_element(y, y + 8);
        return px >= *x0 - 2 && px <= *x1 + 2 && py >= *y0 - 2 && py <= *y1 + 2;
    }
};

// "breakup <what> <cube> <16 numbers>" lines of the log, by what and cube, and the times of
// "breakup <what> time <t>".
std::map<std::string, std::vector<Cube>> loggedCubes(const std::string& log,
                                                     std::map<std::string, double>& times) {
    std::map<std::string, std::vector<Cube>> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag, what;
        if (!(words >> tag >> what) || tag != "breakup")
            continue;
        std::string word;
        words >> word;
        if (word == "time") {
            words >> times[what];
            continue;
        }
        const int index = std::atoi(word.c_str());
        if (index < 0 || index >= kCubes)
            continue;
        std::vector<Cube>& cubes = out[what];
        cubes.resize(kCubes);
        for (int k = 0; k < 8; ++k) {
            words >> cubes[index].x[k] >> cubes[index].y[k];
            cubes[index].x[k] *= kWidth;
            cubes[index].y[k] *= kHeight;
        }
    }
    return out;
}

int run(const std::string& capture) {
    const std::string command = std::string(TAVIK_PLAYER) +
                                " --headless --mode 320x240 --start 24 --fps 30 --frames 180"
                                " --capture " +
                                capture + " --log " + capture +
                                ".txt --audio none " TAVIK_EXAMPLE_ARCHIVE
                                " >stdout.txt 2>stderr.txt </dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The captured frames of a run, in order.
std::vector<std::string> frames(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        out.push_back(entry.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

class BakedExample : public ::testing::Test {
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
ScopedWorkDir* BakedExample::dir_ = nullptr;
int BakedExample::exitCodes_[2] = {-1, -1};

// Frame k of a run at 30 frames per second from 24 s is at 24 + k / 30 s; the scene logs on
// its first frames at or after 24.5 s ("whole") and 26.5 s ("apart").
int frameAt(double t) {
    return static_cast<int>(std::lround((t - 24) * 30));
}

TEST_F(BakedExample, TheWallShowsThePictureUntilTheImpact) {
    ASSERT_EQ(exitCodes_[0], 0) << readFile("stderr.txt");
    std::map<std::string, double> times;
    auto cubes = loggedCubes(readFile("a.txt"), times);
    ASSERT_EQ(cubes["whole"].size(), size_t(kCubes));
    const std::vector<std::string> shots = frames("a");
    ASSERT_EQ(shots.size(), 180u);
    ASSERT_NEAR(times["whole"], 24.5, 0.04);
    const Picture whole(shots[frameAt(times["whole"])]);
    ASSERT_EQ(whole.w, kWidth);
    // Cube (row r, column c) took one square of the 8 x 8 checker: ember where r + c is odd.
    for (int i = 0; i < kCubes; ++i) {
        const Cube& cube = cubes["whole"][i];
        const Rgb c = whole.at(cube.frontX(), cube.frontY());
        const bool odd = (i / 8 + i % 8) % 2 == 1;
        EXPECT_TRUE(odd ? ember(c) : night(c))
            << "cube " << i << " at " << cube.frontX() << "," << cube.frontY() << ": " << c.r << " "
            << c.g << " " << c.b;
    }
    // Beside the wall only the background.
    const Rgb outside = whole.at(cubes["whole"][0].centreX() - 30, cubes["whole"][0].centreY());
    EXPECT_FALSE(ember(outside) || night(outside) || green(outside));
}

TEST_F(BakedExample, CubesMoveApartWithTrailsBehindThem) {
    ASSERT_EQ(exitCodes_[0], 0) << readFile("stderr.txt");
    std::map<std::string, double> times;
    auto cubes = loggedCubes(readFile("a.txt"), times);
    const std::vector<Cube>& before = cubes["whole"];
    const std::vector<Cube>& after = cubes["apart"];
    const std::vector<Cube>& trail = cubes["trail"];
    ASSERT_EQ(after.size(), size_t(kCubes));
    ASSERT_EQ(trail.size(), size_t(kCubes));
    const std::vector<std::string> shots = frames("a");
    ASSERT_EQ(shots.size(), 180u);
    ASSERT_NEAR(times["apart"], 26.5, 0.04);
    EXPECT_NEAR(times["trail"], times["apart"] - 0.6, 1e-4);
    const Picture apart(shots[frameAt(times["apart"])]);

    int moved = 0, still = 0, trails = 0;
    for (int i = 0; i < kCubes; ++i) {
        const double dx = after[i].centreX() - before[i].centreX();
        const double dy = after[i].centreY() - before[i].centreY();
        const double distance = std::hypot(dx, dy);
        if (distance < 0.5) {
            ++still;
            continue;
        }
        if (distance < 10)
            continue;
        ++moved;
        // Knocked away from the camera's left: to the right on screen.
        EXPECT_GT(dx, 0) << "cube " << i;
        // Where the cube is now, it shows a square of the picture, unless a trail crosses it.
        const Rgb now = apart.at(after[i].frontX(), after[i].frontY());
        EXPECT_TRUE(checker(now) || green(now))
            << "cube " << i << ": " << now.r << " " << now.g << " " << now.b;
        // Where it was 0.6 s before, the trail passes, unless a cube stands there now.
        const double tx = trail[i].centreX(), ty = trail[i].centreY();
        if (std::any_of(after.begin(), after.end(),
                        [&](const Cube& c) { return c.covers(tx, ty); }))
            continue;
        const Rgb t = apart.at(tx, ty);
        EXPECT_TRUE(green(t)) << "trail of cube " << i << " at " << tx << "," << ty << ": " << t.r
                              << " " << t.g << " " << t.b;
        ++trails;
    }
    // The impact hits the middle rows; the wall's left part stays where it was.
    EXPECT_GE(moved, 8);
    EXPECT_GE(still, 16);
    EXPECT_GE(trails, 2);
}

TEST_F(BakedExample, TwoRunsWithAFixedFrameRateGiveIdenticalFrames) {
    ASSERT_EQ(exitCodes_[0], 0);
    ASSERT_EQ(exitCodes_[1], 0);
    const std::vector<std::string> a = frames("a"), b = frames("b");
    ASSERT_EQ(a.size(), 180u);
    ASSERT_EQ(b.size(), 180u);
    for (size_t k = 0; k < a.size(); k += 7) {
        const std::string bytes = readFile(a[k]);
        ASSERT_FALSE(bytes.empty()) << a[k];
        EXPECT_EQ(bytes, readFile(b[k])) << a[k];
    }
    EXPECT_EQ(readFile(a.back()), readFile(b.back()));
}

// The recording demo the build uses, played again with --bake-dir: the player writes
// DIR/breakup.baked, the reader takes it for the scene's 65 objects (the invisible one without
// an entry), and it is the file the example ships.
TEST(BakedRecording, BakeDirWritesTheRecordingTheExampleShips) {
    const std::filesystem::path examples =
        std::filesystem::path(TAVIK_EXAMPLE_ARCHIVE).parent_path();
    const std::filesystem::path demo = examples / "feature-test-bake";
    ASSERT_TRUE(std::filesystem::exists(demo / "main.demo"));
    ScopedWorkDir dir;
    const std::filesystem::path out = std::filesystem::current_path() / "out";
    std::filesystem::create_directory(out);
    const std::string command = "cd " + demo.string() + " && " + TAVIK_PLAYER +
                                " --headless --mode 64x64 --frames 1 --log - --bake-dir " +
                                out.string() + " main.demo >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string written = readFile((out / "breakup.baked").string());
    ASSERT_FALSE(written.empty());

    std::vector<bool> visible(kCubes + 1, true);
    visible.back() = false;
    std::vector<tavik::physics::BakedTrack> tracks;
    std::vector<std::string> complaints;
    ASSERT_EQ(tavik::physics::readBaked(written, visible, tracks,
                                        [&](const std::string& s) { complaints.push_back(s); }),
              tavik::physics::BakedStatus::Loaded);
    EXPECT_TRUE(complaints.empty()) << complaints.front();
    ASSERT_EQ(tracks.size(), size_t(kCubes + 1));
    EXPECT_TRUE(tracks.back().empty());
    for (int i = 0; i < kCubes; ++i) {
        ASSERT_FALSE(tracks[i].empty()) << i;
        EXPECT_FLOAT_EQ(tracks[i].times.front(), 24.0f) << i;
    }
    EXPECT_EQ(written, readFile((examples / "breakup.baked").string()));
}

} // namespace
