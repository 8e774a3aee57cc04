// A --watch run of the player: the test rewrites the scene's scriplet while it plays.
#include "tests/storage/temp_dir.h"
#include "tests/watch/demo_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

TEST(WatchRun, ChangedScripletShowsAndAHalfWrittenOneKeepsTheOld) {
    ScopedWorkDir dir;
    // Read from the folder the player starts in.
    demo_files::writeStartPictures(dir.path());
    dir.write("demo/main.demo", "6\n{LAYER\n{SCENE\nsky sky.as 0 -1 0 0 0\n}SCENE\n}LAYER\n"
                                "{TIMETAGS\n}TIMETAGS\n\n{LIGHTS\n}LIGHTS\n");
    dir.write("demo/sky.as", scriplet("0, 0, 1")); // blue
    const fs::path shots = dir.path() / "shots";
    const std::string log = (dir.path() / "log.txt").string();

    std::vector<std::string> args = {TAVIK_PLAYER,   "--headless", "--audio",  "none",
                                     "--fps",        "30",         "--frames", "100000",
                                     "--mode",       "64x48",      "--watch",  "--capture",
                                     shots.string(), "--log",      log,        "demo/main.demo"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, TAVIK_PLAYER, nullptr, nullptr, argv.data(), environ), 0);
    struct Reaper {
        pid_t pid;
        bool done = false;
        ~Reaper() {
            if (!done) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid};

    auto newest = [&] {
        const long n = frameCount(shots);
        return n >= 2 ? centre(shots, n - 2) : std::nullopt;
    };
    int status = 0;
    bool ended = false;
    ASSERT_TRUE(waitFor([&] {
        ended = ended || waitpid(pid, &status, WNOHANG) == pid;
        return ended || frameCount(shots) >= 10;
    }));
    reaper.done = ended;
    ASSERT_FALSE(ended) << "the demo does not play";
    dir.write("demo/sky.as", scriplet("1, 0, 0")); // red
    ASSERT_TRUE(waitFor([&] { return newest() == 0xFF0000u; })) << "the change never showed";

    // An editor half way through saving: the file ends in the middle of a call.
    const std::string green = scriplet("0, 1, 0");
    dir.write("demo/sky.as", green.substr(0, green.size() / 2));
    const long before = frameCount(shots);
    const auto written = std::chrono::steady_clock::now();
    // Several scans later, with frames drawn in between.
    ASSERT_TRUE(waitFor([&] {
        return std::chrono::steady_clock::now() - written > std::chrono::milliseconds(1000) &&
               frameCount(shots) > before + 10;
    }));
    // The finished file: white, and the demo ends itself.
    dir.write("demo/sky.as", scriplet("1, 1, 1", "    endDemo();\n"));
    ASSERT_TRUE(waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }))
        << "the last version never ended the demo";
    reaper.done = true;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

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

TEST(WatchRun, AnArchivePlaysWithoutWatchingAndSaysSo) {
    ScopedWorkDir dir;
    demo_files::writeStartPictures(dir.path() / "demo");
    dir.write("demo/main.demo", "6\n{LAYER\n{SCENE\nsky sky.as 0 -1 0 0 0\n}SCENE\n}LAYER\n"
                                "{TIMETAGS\n}TIMETAGS\n\n{LIGHTS\n}LIGHTS\n");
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
