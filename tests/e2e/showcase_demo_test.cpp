// Plays the showcase demo headless with a fixed frame rate: once whole at one frame a second
// (it must end by itself right after the music, and each part must look unlike the one before),
// and twice over a window of the hall's main beat at 25 frames a second (the kicks light the
// picture up, and both runs give the same frames and the same sound, byte for byte).

#include "../storage/temp_dir.h"

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include "example_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <vector>

namespace {

struct Stats {
    bool loaded = false;
    double r = 0, g = 0, b = 0; // mean of each channel, 0..255
    double variance = 0;        // of the grey level over the frame
    double luma() const { return (r + g + b) / 3; }
};

Stats frameStats(const std::string& png) {
    Stats s;
    int w = 0, h = 0, n = 0;
    unsigned char* data = stbi_load(png.c_str(), &w, &h, &n, 3);
    if (!data)
        return s;
    double sum[3] = {0, 0, 0}, squares = 0;
    const size_t count = size_t(w) * h;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = data + i * 3;
        const double grey = (p[0] + p[1] + p[2]) / 3.0;
        sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
        squares += grey * grey;
    }
    stbi_image_free(data);
    s.loaded = true;
    s.r = sum[0] / count, s.g = sum[1] / count, s.b = sum[2] / count;
    s.variance = squares / count - s.luma() * s.luma();
    return s;
}

// A run's captured frames in order. Frames are counted from the first one written, whatever
// number the player gave it (a run with --start may number them from the start time on).
std::vector<std::string> framesOf(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".png")
            names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

int play(const std::string& arguments) {
    // A demo that never ended would hang the run without --frames: timeout ends it instead.
    const std::string command = "timeout 300 " + std::string(TAVIK_PLAYER) +
                                " --headless --mode 320x240 " + arguments +
                                " " TAVIK_SHOWCASE_ARCHIVE " >>stdout.txt 2>>stderr.txt </dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The beat window: 24.8 s to 26.4 s, with kicks at 24.96, 25.44 and 25.92 s.
constexpr double kWindowStart = 24.8, kWindowFps = 25;
constexpr int kWindowFrames = 40;

// ctest runs every case in a process of its own, so each plays only the runs it reads, once.
class ShowcaseDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new ScopedWorkDir; }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static int whole() {
        static const int code = play("--fps 1 --capture whole --log whole.txt --audio none");
        return code;
    }
    // Run "a" or "b" of the beat window, with its sound.
    static int window(char run) {
        static int codes[2] = {-2, -2};
        int& code = codes[run - 'a'];
        if (code == -2)
            code = play("--start 24.8 --fps 25 --frames 40 --capture " + std::string(1, run) +
                        " --audio " + run + ".wav --log " + run + ".txt");
        return code;
    }
    static ScopedWorkDir* dir_;
};
ScopedWorkDir* ShowcaseDemo::dir_ = nullptr;

TEST_F(ShowcaseDemo, EndsByItselfRightAfterTheMusicInBlack) {
    ASSERT_EQ(whole(), 0) << readFile("stderr.txt");
    // Frame k shows k seconds; the music ends at 74.88 s and the demo ends the frame after.
    const std::vector<std::string> frames = framesOf("whole");
    const int last = static_cast<int>(frames.size()) - 1;
    EXPECT_GE(last, 75);
    EXPECT_LE(last, 76);
    ASSERT_GE(last, 4);
    const Stats end = frameStats(frames[last]);
    ASSERT_TRUE(end.loaded);
    EXPECT_LT(end.luma(), 3.0) << "the fade to black";
    // Four seconds earlier the credits still show.
    EXPECT_GT(frameStats(frames[last - 4]).luma(), 8.0);
}

TEST_F(ShowcaseDemo, EachPartLooksUnlikeTheOneBefore) {
    ASSERT_EQ(whole(), 0) << readFile("stderr.txt");
    // Intro, hall, creature, breakdown, finale, credits: a second well inside each.
    const int seconds[] = {10, 22, 38, 52, 64, 71};
    const std::vector<std::string> frames = framesOf("whole");
    ASSERT_GT(frames.size(), 71u);
    Stats previous;
    for (int t : seconds) {
        const Stats s = frameStats(frames[t]);
        ASSERT_TRUE(s.loaded) << t;
        EXPECT_GT(s.luma(), 8.0) << t << " s is not black";
        EXPECT_GT(s.variance, 20.0) << t << " s is not flat";
        if (previous.loaded) {
            const double colour = std::abs(s.r - previous.r) + std::abs(s.g - previous.g) +
                                  std::abs(s.b - previous.b);
            const double spread = std::abs(std::sqrt(s.variance) - std::sqrt(previous.variance));
            EXPECT_TRUE(colour > 12.0 || spread > 6.0)
                << t << " s: colour moved by " << colour << ", spread by " << spread;
        }
        previous = s;
    }
}

TEST_F(ShowcaseDemo, KicksLightUpThePicture) {
    ASSERT_EQ(window('a'), 0) << readFile("stderr.txt");
    const std::vector<std::string> frames = framesOf("a");
    ASSERT_EQ(frames.size(), size_t(kWindowFrames));
    for (double kick : {24.96, 25.44, 25.92}) {
        // The hit is heard from the frame after the one whose time it falls in.
        const int at = static_cast<int>(std::lround((kick - kWindowStart) * kWindowFps)) + 1;
        ASSERT_LT(at + 6, kWindowFrames);
        const double hit = frameStats(frames[at]).luma();
        const double before = frameStats(frames[at - 3]).luma();
        const double after = frameStats(frames[at + 6]).luma();
        EXPECT_GT(hit, before + 15) << "kick at " << kick << " s";
        EXPECT_GT(hit, after + 15) << "kick at " << kick << " s";
    }
}

TEST_F(ShowcaseDemo, TwoRunsGiveTheSameFramesAndSound) {
    ASSERT_EQ(window('a'), 0) << readFile("stderr.txt");
    ASSERT_EQ(window('b'), 0) << readFile("stderr.txt");
    const std::vector<std::string> a = framesOf("a"), b = framesOf("b");
    ASSERT_EQ(a.size(), size_t(kWindowFrames));
    ASSERT_EQ(b.size(), a.size());
    for (size_t k = 0; k < a.size(); k += 3) {
        const std::string picture = readFile(a[k]);
        ASSERT_FALSE(picture.empty()) << a[k];
        EXPECT_EQ(picture, readFile(b[k])) << a[k];
    }
    const std::string sound = readFile("a.wav");
    // 40 frames at 25 a second: 1.6 s of 16-bit stereo at 44.1 kHz after the header.
    EXPECT_EQ(sound.size(), 44u + 70560u * 4u);
    EXPECT_EQ(sound, readFile("b.wav"));
}

} // namespace
