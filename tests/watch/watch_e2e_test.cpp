// --watch runs of the player: the test rewrites the scene's scriplet or texture while it plays.
#include "tests/storage/temp_dir.h"
#include "tests/watch/demo_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using demo_files::frameFile;
using demo_files::readFile;

// 0xRRGGBB at the centre of a captured frame; empty while the file is not complete.
std::optional<uint32_t> centre(const fs::path& shots, long index) {
    const auto image = demo_files::readFrame(shots, index);
    if (!image)
        return std::nullopt;
    return demo_files::pixel(*image, image->width / 2, image->height / 2);
}

// Frames written so far (the last one may still be being written).
long frameCount(const fs::path& shots) {
    long n = 0;
    while (fs::exists(frameFile(shots, n)))
        ++n;
    return n;
}

// Waits for a condition, checking every 20 ms; false after the time limit.
template <typename F> bool waitFor(F done, double seconds = 60.0) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string scriplet(const char* colour, const char* extra = "") {
    return std::string("void render(float t)\n{\n    clearColorBuffer(color(") + colour +
           ", 1));\n" + extra + "}\n";
}

// The player as a child process, killed when the test ends unless it ended by itself.
class Player {
public:
    explicit Player(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, TAVIK_PLAYER, nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
    }
    ~Player() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    bool started() const { return pid_ > 0; }
    bool ended() {
        ended_ = ended_ || waitpid(pid_, &status_, WNOHANG) == pid_;
        return ended_;
    }
    int status() const { return status_; }
    // As the user's Ctrl+C: the player finishes its files and ends.
    void stop() const { kill(pid_, SIGTERM); }

private:
    pid_t pid_ = 0;
    bool ended_ = false;
    int status_ = 0;
};

const char* const kOneScene = "6\n{LAYER\n{SCENE\nsky sky.as 0 -1 0 0 0\n}SCENE\n}LAYER\n"
                              "{TIMETAGS\n}TIMETAGS\n\n{LIGHTS\n}LIGHTS\n";

// A one-scene demo in demo/ played with --watch at 30 frames a second, capturing every frame.
class WatchedDemo : public ::testing::Test {
protected:
    WatchedDemo() {
        // Read from the folder the player starts in.
        demo_files::writeStartPictures(dir.path());
        dir.write("demo/main.demo", kOneScene);
    }

    // Starts the player on the files written so far; returns once it has drawn ten frames.
    void play() {
        player_ = std::make_unique<Player>(
            std::vector<std::string>{TAVIK_PLAYER, "--headless", "--audio", "none", "--fps", "30",
                                     "--frames", "100000", "--mode", "64x48", "--watch",
                                     "--capture", shots.string(), "--log", log, "demo/main.demo"});
        ASSERT_TRUE(player_->started());
        ASSERT_TRUE(waitFor([&] { return player_->ended() || frameCount(shots) >= 10; }));
        ASSERT_FALSE(player_->ended()) << "the demo does not play";
    }
    Player& player() { return *player_; }

    // The centre of the last complete frame.
    std::optional<uint32_t> newest() const {
        const long n = frameCount(shots);
        return n >= 2 ? centre(shots, n - 2) : std::nullopt;
    }
    // Writes the start of a file, as an editor saving in two steps leaves it for a moment, and
    // waits for several scans with frames drawn in between.
    void writeStart(const std::string& name, const std::string& text, size_t bytes) {
        dir.write(name, text.substr(0, bytes));
        const long before = frameCount(shots);
        const auto written = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitFor([&] {
            return std::chrono::steady_clock::now() - written > std::chrono::milliseconds(1000) &&
                   frameCount(shots) > before + 10;
        }));
    }

    ScopedWorkDir dir;
    const fs::path shots = dir.path() / "shots";
    const std::string log = (dir.path() / "log.txt").string();

private:
    std::unique_ptr<Player> player_;
};

TEST_F(WatchedDemo, ChangedScripletShowsAndAHalfWrittenOneKeepsTheOld) {
    dir.write("demo/sky.as", scriplet("0, 0, 1")); // blue
    play();
    dir.write("demo/sky.as", scriplet("1, 0, 0")); // red
    ASSERT_TRUE(waitFor([&] { return newest() == 0xFF0000u; })) << "the change never showed";
    // The file ends in the middle of a call.
    const std::string green = scriplet("0, 1, 0");
    writeStart("demo/sky.as", green, green.size() / 2);
    // The finished file: white, and the demo ends itself.
    dir.write("demo/sky.as", scriplet("1, 1, 1", "    endDemo();\n"));
    ASSERT_TRUE(waitFor([&] { return player().ended(); }))
        << "the last version never ended the demo";
    ASSERT_TRUE(WIFEXITED(player().status()));
    EXPECT_EQ(WEXITSTATUS(player().status()), 0);

    // Blue, then red, then white: never green, and nothing between the versions.
    const long frames = frameCount(shots);
    const uint32_t order[] = {0x0000FFu, 0xFF0000u, 0xFFFFFFu};
    size_t stage = 0;
    long red = 0;
    for (long i = 0; i < frames; ++i) {
        const auto c = centre(shots, i);
        ASSERT_TRUE(c) << "frame " << i;
        while (stage < 3 && *c != order[stage])
            ++stage;
        ASSERT_LT(stage, 3u) << "frame " << i << " has colour " << std::hex << *c;
        red += *c == 0xFF0000u;
    }
    EXPECT_EQ(stage, 2u) << "the demo did not end on the last version";
    EXPECT_GT(red, 10);

    const std::string text = readFile(log);
    EXPECT_NE(text.find("tavik: reloaded sky.as\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tavik: sky.as not reloaded, the previous version plays on: sky.as line "),
              std::string::npos)
        << text;
}

TEST_F(WatchedDemo, ARewrittenTextureShowsThroughTheHandleTheSceneHolds) {
    using demo_files::solidBmp;
    // Loaded once as the scene starts, drawn over the whole frame.
    dir.write("demo/sky.as",
              "texture picture;\n"
              "void init()\n{\n    picture = createTextureFromFile(\"pic.bmp\");\n}\n"
              "void render(float t)\n{\n    picture.renderOverlay(0, 0);\n}\n");
    dir.write("demo/pic.bmp", solidBmp(255, 0, 0));
    play();
    EXPECT_EQ(newest(), 0xFF0000u);
    dir.write("demo/pic.bmp", solidBmp(0, 255, 0));
    ASSERT_TRUE(waitFor([&] { return newest() == 0x00FF00u; })) << "the new picture never showed";
    writeStart("demo/pic.bmp", solidBmp(0, 0, 255), 40); // inside the header
    player().stop();
    ASSERT_TRUE(waitFor([&] { return player().ended(); }));

    // Red, then green to the end.
    const long frames = frameCount(shots);
    long green = 0;
    for (long i = 0; i < frames; ++i) {
        const auto c = centre(shots, i);
        ASSERT_TRUE(c) << "frame " << i;
        if (green == 0 && *c == 0xFF0000u)
            continue;
        ASSERT_EQ(*c, 0x00FF00u) << "frame " << i;
        ++green;
    }
    EXPECT_GT(green, 10);
    const std::string text = readFile(log);
    EXPECT_NE(text.find("tavik: reloaded pic.bmp\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tavik: pic.bmp not reloaded, the previous version plays on: pic.bmp: "),
              std::string::npos)
        << text;
}

TEST(WatchRun, AnArchivePlaysWithoutWatchingAndSaysSo) {
    ScopedWorkDir dir;
    demo_files::writeStartPictures(dir.path() / "demo");
    dir.write("demo/main.demo", kOneScene);
    dir.write("demo/sky.as", scriplet("0, 0, 1"));
    ASSERT_EQ(std::system((std::string(TAVIK_PACK) + " demo demo.dat >/dev/null 2>&1").c_str()), 0);
    const int status =
        std::system((std::string(TAVIK_PLAYER) +
                     " --headless --mode 64x48 --frames 2 --watch demo.dat >out.txt 2>err.txt")
                        .c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile("err.txt"), "tavik: --watch reloads a folder of loose files (name its "
                                   "main.demo); an archive plays without it\n");
}

} // namespace
