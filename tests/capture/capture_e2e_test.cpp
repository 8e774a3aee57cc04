// Runs the player on the example demo as a user would: capture numbering and refusal, write
// failures under a file-size limit, an orderly stop on SIGTERM, and --video.

#include "../storage/temp_dir.h"

#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A file that is missing reads as an empty string, so the failure messages stay readable.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// With the error_code overload, a folder that is missing gives an empty set instead of an
// exception. Names come back sorted and without the folder.
std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        names.insert(e.path().filename().string());
    return names;
}

// Brace initialisation fills the fields in order, so {60} sets only the limit and {RLIM_INFINITY,
// ""} also clears PATH.
struct Launch {
    rlim_t maxFileBytes = RLIM_INFINITY;
    const char* path = nullptr; // PATH for the player; null: ours
    bool exampleArchive = true; // the archive to play comes last
};

// The read end of a limited player's stderr, which exitCodeOf copies into stderr.txt.
int stderrPipe = -1;

// Starts the player on the example archive with stdout and stderr going to files. Under a
// file-size limit stderr goes through a pipe, which the limit does not cut short.
pid_t start(std::vector<std::string> args, const Launch& launch = {}) {
    // The player executable goes first, and the example archive is appended after every other
    // argument.
    args.insert(args.begin(), TAVIK_PLAYER);
    if (launch.exampleArchive)
        args.push_back(TAVIK_EXAMPLE_ARCHIVE);
    int fds[2] = {-1, -1};
    // A pipe is made only under a limit; if it fails, -1 is returned and no player starts.
    if (launch.maxFileBytes != RLIM_INFINITY && pipe(fds) != 0)
        return -1;
    const pid_t child = fork();
    // The output files are created in the child's working directory, the test folder.
    if (child == 0) {
        const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err =
            fds[1] >= 0 ? fds[1] : open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        // The child keeps only the write end of the pipe.
        if (fds[0] >= 0)
            close(fds[0]);
        if (launch.maxFileBytes != RLIM_INFINITY) {
            // With SIGXFSZ ignored, a write past the limit fails with EFBIG ("File too large")
            // instead of killing the player, so the player can report it.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{launch.maxFileBytes, launch.maxFileBytes};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // An empty PATH names no folder at all, so no ffmpeg can be found on it.
        if (launch.path)
            setenv("PATH", launch.path, 1);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // execv does no PATH search. If it fails, the child exits with 127.
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (fds[1] >= 0) {
        // The parent closes its write end, so reading the pipe reaches end of file once the
        // player's copies close.
        close(fds[1]);
        stderrPipe = fds[0];
    }
    return child;
}

// The pipe is drained before waitpid: a player that fills the pipe buffer would otherwise block,
// and the wait would never end. A death by signal maps to 128 plus the signal, as a shell does, so
// SIGTERM gives 143.
int exitCodeOf(pid_t child) {
    if (stderrPipe >= 0) {
        std::ofstream err("stderr.txt", std::ios::binary);
        char buffer[4096];
        for (ssize_t n; (n = read(stderrPipe, buffer, sizeof buffer)) > 0;)
            err.write(buffer, n);
        close(stderrPipe);
        stderrPipe = -1;
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int play(std::vector<std::string> args, const Launch& launch = {}) {
    return exitCodeOf(start(std::move(args), launch));
}

// Every run is headless at a 64 by 48 mode.
std::vector<std::string> headless(std::vector<std::string> more) {
    std::vector<std::string> args = {"--headless", "--mode", "64x48", "--no-prt-cache"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// --start 1 at 30 fps numbers the first frame 30, and two frames give 30 and 31. The same range
// again is refused with exit code 2. The range starting at 2 writes frame_00060, which clashes
// with nothing, so the folder then holds three frames.
TEST(CaptureRun, FramesAreNumberedFromTheStartAndNeverOverwrittenUnasked) {
    ScopedWorkDir dir;
    const auto args =
        headless({"--start", "1", "--fps", "30", "--frames", "2", "--capture", "cap"});
    ASSERT_EQ(play(args), 0) << readFile("stderr.txt");
    EXPECT_EQ(filesIn("cap"), (std::set<std::string>{"frame_00030.png", "frame_00031.png"}));
    const std::string first = readFile("cap/frame_00030.png");

    EXPECT_EQ(play(args), 2);
    EXPECT_EQ(readFile("stderr.txt"), "tavik: --capture " + (dir.path() / "cap").string() +
                                          " already holds frame_00030.png and 1 more of the "
                                          "frames this run writes; empty it, pick another folder "
                                          "or add --overwrite\n");
    // The next range joins the same folder; --overwrite replaces, with the same pixels.
    EXPECT_EQ(play(headless({"--start", "2", "--fps", "30", "--frames", "1", "--capture", "cap"})),
              0);
    auto again = args;
    again.push_back("--overwrite");
    EXPECT_EQ(play(again), 0) << readFile("stderr.txt");
    EXPECT_EQ(filesIn("cap").size(), 3u);
    EXPECT_EQ(readFile("cap/frame_00030.png"), first);
}

// The scripts log to stderr too: the player's own message is the last line.
std::string lastLine(const std::string& text) {
    // end leaves out one trailing newline and begin finds the newline before the last line. For
    // "a\nb\n", end is 3, begin is 1, and "b\n" is returned. Empty text gives "", and a single
    // line comes back whole.
    const size_t end = text.size() - (text.empty() || text.back() != '\n' ? 0 : 1);
    const size_t begin = text.rfind('\n', end ? end - 1 : 0);
    return text.substr(begin == std::string::npos || end == 0 ? 0 : begin + 1);
}

// Under a 60-byte limit the first PNG fails, the player exits with 1 and names the system error,
// and no partial frame is left behind.
TEST(CaptureRun, AFailedWriteStopsThePlayerAndSaysWhy) {
    ScopedWorkDir dir;
    const std::string root = dir.path().string();
    // Any PNG of the frame is larger than 60 bytes.
    EXPECT_EQ(play(headless({"--fps", "30", "--frames", "5", "--capture", "cap"}), {60}), 1);
    EXPECT_EQ(lastLine(readFile("stderr.txt")),
              "tavik: cannot write " + root + "/cap/frame_00000.png: File too large\n");
    EXPECT_TRUE(filesIn("cap").empty());

    // A second of sound is 176,400 bytes.
    EXPECT_EQ(play(headless({"--fps", "30", "--frames", "60", "--audio", "s.wav"}), {100000}), 1);
    EXPECT_EQ(lastLine(readFile("stderr.txt")),
              "tavik: cannot write " + root + "/s.wav: File too large\n");

    // A folder that does not exist fails with no size limit at all.
    EXPECT_EQ(play(headless({"--fps", "30", "--frames", "1", "--audio", "no/such/s.wav"})), 1);
    EXPECT_EQ(lastLine(readFile("stderr.txt")),
              "tavik: cannot write " + root + "/no/such/s.wav: No such file or directory\n");
}

// Reads a little-endian 32-bit field from the WAV header.
uint32_t le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

// Without --frames the player runs until signalled, and the test waits up to 120 s for five
// frames. The highest name, padded to five digits, must be count − 1, so frames 0 to count − 1 are
// all there. The header sizes must match the file: RIFF is size − 8, data is size − 44.
TEST(CaptureRun, SigtermEndsTheRunAtTheNextFrameWithEverythingWritten) {
    ScopedWorkDir dir;
    const pid_t player =
        start(headless({"--fps", "30", "--capture", "cap", "--audio", "sound.wav"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (filesIn("cap").size() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(filesIn("cap").size(), 5u) << readFile("stderr.txt");
    kill(player, SIGTERM);
    EXPECT_EQ(exitCodeOf(player), 0) << readFile("stderr.txt");

    // Every presented frame was written, numbered without a gap, and the sound holds exactly
    // those frames' time: 44100 / 30 stereo 16-bit samples a frame.
    const std::set<std::string> frames = filesIn("cap");
    const size_t count = frames.size();
    EXPECT_EQ(*frames.rbegin(), "frame_" + std::string(5 - std::to_string(count - 1).size(), '0') +
                                    std::to_string(count - 1) + ".png");
    const std::string wav = readFile("sound.wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    // 44100 / 30 = 1470 stereo frames of 4 bytes for each captured picture.
    EXPECT_EQ(wav.size() - 44, count * 1470 * 4);
}

// A stop signal while the demo loads ends the run at the next progress step, as Escape does
// (exit code 1), with the sound file closed: its header counts what it holds.
TEST(CaptureRun, SigtermWhileLoadingEndsTheRunWithTheSoundFileClosed) {
    // The start-up pictures are written in the working directory, beside demo/main.demo. The demo
    // has two scenes, the first of which blocks in init.
    ScopedWorkDir dir;
    const uint8_t grey[4 * 4 * 4] = {};
    for (const char* picture : {"splash.jpg", "loader.jpg", "loader_bar.jpg"})
        ASSERT_TRUE(stbi_write_png(picture, 4, 4, 4, grey, 16));
    dir.write("demo/main.demo", "6\n{LAYER\n{SCENE\nslow slow.as 0 -1 0 0 0\n}SCENE\n"
                                "{SCENE\nafter after.as 0 -1 0 0 0\n}SCENE\n}LAYER\n"
                                "{TIMETAGS\n}TIMETAGS\n\n{LIGHTS\n}LIGHTS\n");
    // The first init waits until the test has sent the signal.
    dir.write("demo/slow.as", "void init() { logPrint('loading\\n'); string go;\n"
                              "  while (strlen(go) == 0) loadStringFromFile('go.txt', go); }\n"
                              "void render(float t) {}\n");
    dir.write("demo/after.as", "void render(float t) {}\n");
    Launch launch;
    launch.exampleArchive = false;
    const pid_t player = start(
        {"--headless", "--fps", "30", "--audio", "sound.wav", "--log", "log.txt", "demo/main.demo"},
        launch);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // "loading" in the log means the first init has started and is now waiting.
    while (readFile("log.txt").find("loading") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(readFile("log.txt").find("loading"), std::string::npos) << readFile("stderr.txt");
    // The signal is sent before go.txt exists, so it arrives while the demo is still loading.
    // Writing the file then lets init return and the run reach its next progress step.
    kill(player, SIGTERM);
    dir.write("demo/go.txt", "go");
    EXPECT_EQ(exitCodeOf(player), 1) << readFile("stderr.txt");
    const std::string wav = readFile("sound.wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
}

TEST(VideoRun, WithoutFfmpegOnPathTheMessageSaysSo) {
    ScopedWorkDir dir;
    // With PATH empty, ffmpeg cannot be found: the run ends with exit code 2 and no video file is
    // made.
    EXPECT_EQ(play(headless({"--video", "v.mp4"}), {RLIM_INFINITY, ""}), 2);
    EXPECT_EQ(readFile("stderr.txt"),
              "tavik: --video needs ffmpeg, and there is no ffmpeg on PATH; install it (Debian: "
              "apt-get install ffmpeg) or capture PNG frames with --capture\n");
    EXPECT_FALSE(std::filesystem::exists("v.mp4"));

    // An existing video is kept unless --overwrite.
    dir.write("bin/ffmpeg", "#!/bin/sh\nexit 1\n");
    chmod("bin/ffmpeg", 0755);
    dir.write("old.mp4", "mine");
    const std::string bin = (dir.path() / "bin").string();
    EXPECT_EQ(play(headless({"--video", "old.mp4"}), {RLIM_INFINITY, bin.c_str()}), 2);
    EXPECT_NE(readFile("stderr.txt").find("old.mp4 already exists"), std::string::npos);
    EXPECT_EQ(readFile("old.mp4"), "mine");
}

// Asks the shell whether both ffmpeg and ffprobe can be found on the test's own PATH.
bool ffmpegInstalled() {
    return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") ==
           0;
}

// 45 frames at 30 fps are 1.5 s of picture.
TEST(VideoRun, EncodesH264Yuv420pWithTheSoundInStep) {
    if (!ffmpegInstalled())
        GTEST_SKIP() << "ffmpeg is not installed";
    ScopedWorkDir dir;
    ASSERT_EQ(play(headless({"--fps", "30", "--frames", "45", "--video", "v.mp4"})), 0)
        << readFile("stderr.txt");
    // Only the video and the two redirected outputs remain, so no temporary file is left over.
    EXPECT_EQ(filesIn("."), (std::set<std::string>{"stderr.txt", "stdout.txt", "v.mp4"}));
    ASSERT_EQ(std::system("ffprobe -v error -show_entries "
                          "stream=codec_type,codec_name,pix_fmt,width,height,nb_frames,r_frame_rate"
                          ",duration -of default=nw=1 v.mp4 > probe.txt"),
              0);
    const std::string probe = readFile("probe.txt");
    for (const char* line :
         {"codec_name=h264\ncodec_type=video\nwidth=64\nheight=48\npix_fmt=yuv420p\n",
          "r_frame_rate=30/1\n", "nb_frames=45\n", "codec_name=aac\ncodec_type=audio\n"})
        EXPECT_NE(probe.find(line), std::string::npos) << line << " in\n" << probe;
    // The picture lasts 1.5 s and so does the sound, within one AAC frame.
    const size_t audio = probe.find("codec_type=audio");
    // The search starts at the audio stream, so the video's duration is not taken. The 9 skips
    // "duration=".
    const size_t duration = probe.find("duration=", audio);
    ASSERT_NE(duration, std::string::npos) << probe;
    EXPECT_NEAR(std::stod(probe.substr(duration + 9)), 1.5, 0.03) << probe;
}

// Loose files that fail to load: the three start-up pictures and a description with no layers.
void writeDemoWithoutLayers(const ScopedWorkDir& dir) {
    const unsigned char grey[4 * 4 * 3] = {128};
    for (const char* name : {"splash.jpg", "loader.jpg", "loader_bar.jpg"})
        ASSERT_TRUE(stbi_write_jpg(name, 4, 4, 3, grey, 90));
    dir.write("main.demo", "6\n");
}

// Loading fails after the video has been set up with an ffmpeg that only fails. No file whose name
// contains v.mp4 may remain.
TEST(VideoRun, ARunThatEndsEarlyLeavesNoTemporaryFiles) {
    ScopedWorkDir dir;
    writeDemoWithoutLayers(dir);
    dir.write("bin/ffmpeg", "#!/bin/sh\nexit 1\n");
    chmod("bin/ffmpeg", 0755);
    const std::string bin = (dir.path() / "bin").string();
    Launch loose;
    loose.exampleArchive = false;
    loose.path = bin.c_str();
    EXPECT_EQ(play({"--headless", "--video", "v.mp4", "main.demo"}, loose), 1);
    for (const std::string& name : filesIn("."))
        EXPECT_EQ(name.find("v.mp4"), std::string::npos) << name;
}

// The loading warning must appear on stdout and, word for word, in the log file.
TEST(LogFile, ReceivesTheWarningsPrintedOnStandardOutput) {
    ScopedWorkDir dir;
    writeDemoWithoutLayers(dir);
    Launch loose;
    loose.exampleArchive = false;
    EXPECT_EQ(play({"--headless", "--log", "log.txt", "main.demo"}, loose), 1);
    EXPECT_EQ(readFile("stdout.txt"), "Error searching for {LAYER\n");
    EXPECT_EQ(readFile("log.txt"), "Error searching for {LAYER\n");
}

} // namespace
