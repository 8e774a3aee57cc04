// Frame capture, the video pipe, the sound file and the log: what they write, and that every
// failed write is reported with the file's name and the reason.

#include "audio/wav_writer.h"
#include "core/log.h"
#include "platform/gfx/png_writer.h"
#include "shell/frame_capture.h"
#include "shell/stop_signals.h"
#include "shell/video_encoder.h"
#include "shell/work_queue.h"

#include "../storage/temp_dir.h"

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tavik::shell;

namespace {

// Reads the whole file as bytes; if the file cannot be opened the stream yields nothing and the
// answer is an empty string, which no expected content below equals.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes a PNG file to R, G, B, A bytes.
std::vector<uint8_t> decodeRgba(const std::string& bytes, int& w, int& h) {
    // Requesting 4 channels makes stb expand an RGB PNG to R, G, B, A with alpha 255, so opaque
    // frames and RGBA frames compare the same way.
    int channels = 0;
    stbi_uc* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                          static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    // A PNG that stb cannot decode gives an empty vector, which never equals a non-empty test
    // frame.
    if (!data)
        return {};
    // The pixels are copied out before stb's buffer is freed.
    std::vector<uint8_t> out(data, data + size_t(w) * h * 4);
    stbi_image_free(data);
    return out;
}

// B, G, R, A pixels with every value different, as a frame reads back.
std::vector<uint8_t> testFrame(uint32_t w, uint32_t h, bool opaque, uint8_t seed = 0) {
    // The i / 13 term shifts the sequence by one every 13 bytes and `seed` shifts whole frames, so
    // neighbouring bytes, pixels and frames differ and a channel swap or row shift fails the
    // comparison.
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    for (size_t i = 0; i < bgra.size(); ++i)
        bgra[i] = static_cast<uint8_t>(i * 7 + seed + i / 13);
    // Opaque frames set every fourth byte, the alpha, to 255; other frames keep the varying values
    // there.
    if (opaque)
        for (size_t i = 3; i < bgra.size(); i += 4)
            bgra[i] = 255;
    return bgra;
}

// Swaps bytes 0 and 2 of every 4-byte pixel, turning B, G, R, A into the R, G, B, A order that
// decodeRgba answers.
std::vector<uint8_t> swapRedBlue(std::vector<uint8_t> p) {
    for (size_t i = 0; i < p.size(); i += 4)
        std::swap(p[i], p[i + 2]);
    return p;
}

// Runs `body` in a child whose files may grow to `maxBytes` at most; a write past that fails
// with EFBIG instead of killing the child. Answers what the child printed to the pipe.
template <typename Body> std::string withFileSizeLimit(rlim_t maxBytes, Body body) {
    int fds[2];
    // The child writes its answer into fds[1] and the parent reads it from fds[0].
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE returns EFBIG instead of the signal
        // ending the child.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits are both set, so the body cannot raise the limit again.
        const rlimit limit{maxBytes, maxBytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string said = body();
        (void)!write(fds[1], said.data(), said.size());
        // _exit leaves the forked copy without running gtest's or static destructors a second
        // time.
        _exit(0);
    }
    // The parent must close its write end, or read below would never see end of file once the
    // child exits.
    close(fds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A crash or a non-zero exit inside `body` fails the test here rather than passing with an
    // empty answer.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return said;
}

TEST(PngEncoding, FramesReadBackByteExact) {
    // Each case picks the size, whether alpha is all 255, the encoder's fast flag, the byte order
    // and the colour type expected in the header.
    struct Case {
        uint32_t w, h;
        bool opaque, fast;
        tavik::gfx::PixelOrder order;
        int colourType; // 2: RGB, 6: RGB and alpha
    };
    using tavik::gfx::PixelOrder;
    const Case cases[] = {
        {1, 1, true, true, PixelOrder::Bgra, 2},   {37, 5, true, true, PixelOrder::Bgra, 2},
        {37, 5, false, true, PixelOrder::Bgra, 6}, {16, 9, false, false, PixelOrder::Rgba, 6},
        {16, 9, true, false, PixelOrder::Rgba, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " opaque " << c.opaque);
        const std::vector<uint8_t> pixels = testFrame(c.w, c.h, c.opaque);
        std::vector<uint8_t> png;
        ASSERT_TRUE(tavik::gfx::encodePng({pixels.data(), c.w, c.h, 0, c.order}, c.fast, png));
        // Byte 25 is the IHDR colour type: it follows the 8-byte signature, the chunk's 4-byte
        // length and 4-byte type, 4 bytes of width, 4 of height and 1 of bit depth.
        EXPECT_EQ(png[25], c.colourType);
        int w = 0, h = 0;
        const auto rgba = decodeRgba(std::string(png.begin(), png.end()), w, h);
        EXPECT_EQ(w, int(c.w));
        EXPECT_EQ(h, int(c.h));
        // Bgra input must come back with red and blue exchanged; Rgba input must come back
        // unchanged.
        EXPECT_EQ(rgba, c.order == PixelOrder::Bgra ? swapRedBlue(pixels) : pixels);
    }
}

TEST(PngEncoding, PaddingBytesOfAnOpaqueSurfaceAreNotLookedAt) {
    // The trailing true in the image description marks the fourth bytes as padding, so although
    // they vary the encoder must write RGB.
    const std::vector<uint8_t> bgrx = testFrame(9, 3, false); // the fourth bytes vary
    std::vector<uint8_t> png;
    ASSERT_TRUE(tavik::gfx::encodePng({bgrx.data(), 9, 3, 0, tavik::gfx::PixelOrder::Bgra, true},
                                      true, png));
    EXPECT_EQ(png[25], 2); // RGB
    int w = 0, h = 0;
    std::vector<uint8_t> expected = swapRedBlue(bgrx);
    // The decoder fills the missing alpha with 255, so the expectation does the same.
    for (size_t i = 3; i < expected.size(); i += 4)
        expected[i] = 255;
    EXPECT_EQ(decodeRgba(std::string(png.begin(), png.end()), w, h), expected);
}

TEST(PngEncoding, RowsWithPaddingAndBadImages) {
    // Rows 3 pixels wide stored 5 apart: the padding must not leak into the picture.
    std::vector<uint8_t> padded = testFrame(5, 2, true);
    std::vector<uint8_t> png;
    // A stride of 20 bytes is 5 pixels of 4 bytes, while only 3 pixels, 12 bytes, of each row
    // belong to the image.
    ASSERT_TRUE(
        tavik::gfx::encodePng({padded.data(), 3, 2, 20, tavik::gfx::PixelOrder::Rgba}, true, png));
    int w = 0, h = 0;
    const auto rgba = decodeRgba(std::string(png.begin(), png.end()), w, h);
    // 3 pixels × 2 rows × 4 bytes = 24.
    ASSERT_EQ(rgba.size(), 24u);
    EXPECT_TRUE(std::equal(rgba.begin(), rgba.begin() + 12, padded.begin()));
    // Row 1 must come from byte 20, the stride, not from byte 12 where a packed row would start.
    EXPECT_TRUE(std::equal(rgba.begin() + 12, rgba.end(), padded.begin() + 20));

    // Zero width and null pixels are refused, as is a stride of 8 bytes, shorter than the 12 that
    // a 3-pixel row needs.
    EXPECT_FALSE(tavik::gfx::encodePng({padded.data(), 0, 2, 0, {}}, true, png));
    EXPECT_FALSE(tavik::gfx::encodePng({nullptr, 3, 2, 0, {}}, true, png));
    EXPECT_FALSE(tavik::gfx::encodePng({padded.data(), 3, 2, 8, {}}, true, png)); // stride short
}

TEST(FrameNumbers, WithAFixedStepFramesCountFromTheStartTimesIndex) {
    struct Case {
        double start, fps;
        long first;
    };
    // Traced: 30 s × 60 = 1800 and 9 × 30 = 270; 0.5 × 25 = 12.5 gives 13 and 1/3 × 30 gives 10,
    // so the product is rounded rather than cut off; a rate of 0 gives frame 0.
    const Case cases[] = {{30, 60, 1800}, {0, 60, 0},    {9, 30, 270},
                          {12.5, 0, 0},   {0.5, 25, 13}, {1.0 / 3, 30, 10}};
    for (const Case& c : cases)
        EXPECT_EQ(firstCaptureNumber(c.start, c.fps), c.first) << c.start << " s at " << c.fps;
    // Numbers are zero-padded to five digits; wider numbers are written whole.
    EXPECT_EQ(captureFrameName(1800), "frame_01800.png");
    EXPECT_EQ(captureFrameName(123456), "frame_123456.png");
}

TEST(CaptureFolder, RefusesOnlyFramesThisRunWouldWrite) {
    ScopedWorkDir dir;
    // Only frame_01800.png has this run's name form; frame_1700.png lacks the padding, and the
    // .part and .txt files are not frame names, so neither blocks a run.
    for (const char* name : {"shots/frame_01800.png", "shots/frame_1700.png",
                             "shots/frame_01750.png.part", "shots/notes.txt"})
        dir.write(name, "x");
    struct Case {
        long first, count;
        bool overwrite;
        int exitCode;
    };
    // Exit code 0 allows the run, 2 refuses a collision with an existing frame, 1 reports another
    // problem with the folder.
    const Case cases[] = {
        {1800, 0, false, 2},   // open-ended from the held frame
        {0, 0, false, 2},      // open-ended from before it
        {1801, 0, false, 0},   // after it
        {1700, 100, false, 0}, // 1700 to 1799: frame_1700.png is not one of ours
        {1700, 101, false, 2}, // reaches 1800
        {1800, 1, true, 0},    // --overwrite
    };
    for (const Case& c : cases) {
        // A count of 0 means the run has no last frame, so any held frame from `first` onward
        // collides.
        const FolderCheck check = prepareCaptureFolder("shots", c.first, c.count, c.overwrite);
        EXPECT_EQ(check.exitCode, c.exitCode) << c.first << "+" << c.count << " " << check.message;
        if (c.exitCode == 2) {
            EXPECT_NE(check.message.find("frame_01800.png"), std::string::npos) << check.message;
            EXPECT_NE(check.message.find("--overwrite"), std::string::npos) << check.message;
        }
    }
    // A folder to be made, and a name taken by a file.
    EXPECT_EQ(prepareCaptureFolder("new/deeper", 0, 0, false).exitCode, 0);
    EXPECT_TRUE(std::filesystem::is_directory("new/deeper"));
    const FolderCheck taken = prepareCaptureFolder("shots/notes.txt", 0, 0, false);
    // A path held by a regular file cannot be used as the folder and is reported by name with code
    // 1.
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_NE(taken.message.find("shots/notes.txt"), std::string::npos) << taken.message;
}

TEST(FrameCapture, EveryFrameIsWrittenBeforeFinishAnswers) {
    ScopedWorkDir dir;
    std::filesystem::create_directory("cap");
    {
        FrameCapture capture("cap", false, 2, 2);
        // Twelve frames numbered 100 to 111, each with its own seed, so a frame written under the
        // wrong number fails its comparison.
        for (long n = 0; n < 12; ++n)
            capture.submit(100 + n, testFrame(8, 4, true, static_cast<uint8_t>(n)), 8, 4);
        // An empty answer from finish means no frame failed; the files are read only after it
        // returns.
        EXPECT_EQ(capture.finish(), "");
    }
    for (long n = 0; n < 12; ++n) {
        int w = 0, h = 0;
        const auto rgba = decodeRgba(readFile("cap/" + captureFrameName(100 + n)), w, h);
        EXPECT_EQ(rgba, swapRedBlue(testFrame(8, 4, true, static_cast<uint8_t>(n)))) << n;
    }
    // Exactly twelve entries: nothing else is left in the folder beside the frames.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("cap"), {}), 12);
}

// Workers finish out of order: the failure kept is the earliest job's, so a run that cannot
// write names its first frame whichever worker failed first.
TEST(FrameCapture, TheEarliestFailingFrameIsTheOneReported) {
    WorkQueue queue(2, 4);
    std::promise<void> laterFailed;
    std::shared_future<void> laterHasFailed = laterFailed.get_future().share();
    // The first job waits until the second has already answered its failure, then sleeps, so it
    // finishes last while being first in submission order.
    queue.submit([laterHasFailed] {
        laterHasFailed.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::string("frame 0");
    });
    queue.submit([&laterFailed] {
        laterFailed.set_value();
        return std::string("frame 1");
    });
    // An empty string from a job counts as success and is not reported.
    queue.submit([] { return std::string(); });
    EXPECT_EQ(queue.finish(), "frame 0");
}

TEST(FrameCapture, AFrameAnotherRunCreatedIsAnErrorUnlessOverwriting) {
    ScopedWorkDir dir;
    // A file held under frame 3's name before the capture starts.
    dir.write("cap/frame_00003.png", "theirs");
    FrameCapture exclusive("cap", false, 1, 1);
    for (long n = 0; n < 6; ++n)
        exclusive.submit(n, testFrame(2, 2, true), 2, 2);
    const std::string failure = exclusive.finish();
    // Without overwrite the frame file must be created new, so the held one fails with EEXIST,
    // reported with the file's name.
    EXPECT_NE(failure.find("frame_00003.png: File exists"), std::string::npos) << failure;
    // The held file keeps its contents.
    EXPECT_EQ(readFile("cap/frame_00003.png"), "theirs");
    // Frames after the failure are not written.
    EXPECT_FALSE(std::filesystem::exists("cap/frame_00005.png"));

    FrameCapture replacing("cap", true, 1, 1);
    replacing.submit(3, testFrame(2, 2, true), 2, 2);
    EXPECT_EQ(replacing.finish(), "");
    // With overwrite on, frame 3 replaces the held file.
    EXPECT_NE(readFile("cap/frame_00003.png"), "theirs");
}

TEST(WriteFailures, NameTheFileAndTheReason) {
    ScopedWorkDir dir;
    std::filesystem::create_directory("cap");
    // A frame larger than the limit: the capture fails, and leaves no truncated frame behind.
    const std::string capture = withFileSizeLimit(1000, [] {
        FrameCapture c("cap", false);
        std::vector<uint8_t> noise(64 * 64 * 4);
        uint32_t state = 1;
        for (uint8_t& byte : noise)
            byte = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
        c.submit(0, std::move(noise), 64, 64);
        return c.finish();
    });
    // The reason is strerror of EFBIG and the name carries the folder as it was given.
    EXPECT_NE(capture.find("cap/frame_00000.png: File too large"), std::string::npos) << capture;
    EXPECT_FALSE(std::filesystem::exists("cap/frame_00000.png"));

    // Sound: the failure stops the writing and is kept; the header stays consistent with what
    // reached the file.
    const std::string sound = withFileSizeLimit(10000, [] {
        WavWriter wav;
        if (!wav.open("sound.wav", 44100))
            return std::string("open failed: ") + wav.error();
        // 88200 samples of 0.25 give the writes enough data; each call takes a count of how much
        // of it to write.
        const std::vector<float> second(44100 * 2, 0.25f);
        std::string said = wav.write(second.data(), 1000) ? "first ok;" : "first failed;";
        said += wav.write(second.data(), 44100) ? "second ok;" : "second failed;";
        said += wav.write(second.data(), 10) ? "third ok;" : "third failed;";
        said += wav.close() ? "closed ok;" : "close failed;";
        return said + wav.error();
    });
    // Once a write fails, every later write and close also fail, and error() keeps the first
    // reason with the file's name.
    EXPECT_EQ(sound, "first ok;second failed;third failed;close failed;sound.wav: File too large");

    WavWriter full;
    // Opening /dev/full succeeds and only writing to it fails with ENOSPC, so open must be writing
    // to the file already to report the failure.
    EXPECT_FALSE(full.open("/dev/full", 44100));
    EXPECT_EQ(full.error(), "/dev/full: No space left on device");
    WavWriter missing;
    EXPECT_FALSE(missing.open("no/such/folder/sound.wav", 44100));
    // A missing folder fails at the open itself, with ENOENT.
    EXPECT_EQ(missing.error(), "no/such/folder/sound.wav: No such file or directory");
}

TEST(WriteFailures, TheLogSaysSoOnceOnStderr) {
    tavik::core::Log log;
    std::string error;
    // The open succeeds because /dev/full accepts opens; the failure only appears on writing.
    ASSERT_TRUE(log.openFile("/dev/full", error));
    testing::internal::CaptureStderr();
    log.write("one\n");
    log.write("two\n");
    // Two failed writes give a single line on stderr.
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "tavik: cannot write the log /dev/full: No space left on device\n");
    EXPECT_FALSE(log.openFile("no/such/folder/log.txt", error));
    // openFile's error holds only the reason, without the path, unlike WavWriter::error.
    EXPECT_EQ(error, "No such file or directory");
}

TEST(Warnings, GoToStdoutAndToTheLogFile) {
    ScopedWorkDir dir;
    tavik::core::Log log;
    std::string error;
    ASSERT_TRUE(log.openFile("log.txt", error));
    log.write("script line\n");
    testing::internal::CaptureStdout();
    // Before setWarningCopy, a warning reaches stdout only.
    tavik::core::printWarning("before the copy\n");
    tavik::core::setWarningCopy(&log);
    tavik::core::printWarning("Failed to load font texture\n");
    // The copy is cleared again so the global setting does not keep pointing at `log`, a local of
    // this test.
    tavik::core::setWarningCopy(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "before the copy\nFailed to load font texture\n");
    // The log holds its own line and the copied warning, not the warning printed before the copy
    // was set.
    EXPECT_EQ(readFile("log.txt"), "script line\nFailed to load font texture\n");
}

TEST(StopSignals, TheFirstAsksTheSecondEnds) {
    // Each signal runs in its own forked child, since the second signal is expected to end the
    // process.
    for (int signal : {SIGINT, SIGTERM}) {
        const pid_t child = fork();
        if (child == 0) {
            installStopSignals();
            if (stopRequested())
                _exit(10);
            raise(signal);
            if (!stopRequested())
                _exit(11);
            raise(signal);
            _exit(12); // still alive after the second
        }
        int status = 0;
        waitpid(child, &status, 0);
        // The child must die from the same signal it raised, not exit with a code.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << "signal " << signal << " status " << status;
    }
}

// A stand-in for ffmpeg: records its arguments and the bytes it receives, or fails.
void writeFakeFfmpeg(const std::string& path, int exitCode) {
    // The script appends its arguments to args.txt beside itself, copies its input to stdin.raw,
    // writes "made" into its last argument, the output file, and exits with `exitCode`; "for last;
    // do :; done" leaves the last argument in $last.
    std::ofstream(path) << "#!/bin/sh\n"
                           "echo \"$@\" >> \"$(dirname \"$0\")/args.txt\"\n"
                           "cat > \"$(dirname \"$0\")/stdin.raw\"\n"
                           "for last; do :; done\n"
                           "echo made > \"$last\"\n"
                           "exit "
                        << exitCode << "\n";
    chmod(path.c_str(), 0755);
}

TEST(VideoEncoder, PipesRawFramesToFfmpegAndMuxesTheSound) {
    ScopedWorkDir dir;
    const std::string ffmpeg = (dir.path() / "bin/ffmpeg").string();
    std::filesystem::create_directory("bin");
    writeFakeFfmpeg(ffmpeg, 0);
    dir.write("sound.wav", "RIFF");
    {
        // With a sound file, the encoder runs the script twice: once for the picture, once to join
        // picture and sound.
        VideoEncoder encoder(ffmpeg, "out.mp4", 30, "sound.wav");
        for (int n = 0; n < 3; ++n)
            encoder.submit(testFrame(4, 2, true, static_cast<uint8_t>(n)), 4, 2);
        EXPECT_EQ(encoder.finish(), "");
    }
    std::string expected;
    for (int n = 0; n < 3; ++n) {
        const auto f = testFrame(4, 2, true, static_cast<uint8_t>(n));
        expected.append(f.begin(), f.end());
    }
    // stdin.raw is rewritten by each run, so after the joining run, which gets empty input, it
    // holds no bytes.
    EXPECT_EQ(readFile("bin/stdin.raw").size(), 0u); // the mux reads no input
    const std::string args = readFile("bin/args.txt");
    // Frames go through the pipe as raw bgr0 pixels; the pad filter rounds odd sizes up to even
    // ones, which yuv420p needs.
    EXPECT_NE(args.find("-f rawvideo -pix_fmt bgr0 -s 4x2 -framerate 30 -i pipe:0 -vf "
                        "pad=ceil(iw/2)*2:ceil(ih/2)*2 -c:v libx264 -pix_fmt yuv420p "
                        "out.mp4.tavik-picture.mp4\n"),
              std::string::npos)
        << args;
    EXPECT_NE(args.find("-i out.mp4.tavik-picture.mp4 -i sound.wav -map 0:v -map 1:a -c:v copy"),
              std::string::npos)
        << args;
    // The intermediate picture file is removed after the join, and the final file is the one the
    // script wrote.
    EXPECT_FALSE(std::filesystem::exists("out.mp4.tavik-picture.mp4"));
    EXPECT_EQ(readFile("out.mp4"), "made\n");

    // Without sound the picture goes straight to the file; the frames arrive whole and in order.
    std::filesystem::remove("bin/args.txt");
    VideoEncoder silent(ffmpeg, "silent.mp4", 59.94, "");
    for (int n = 0; n < 3; ++n)
        silent.submit(testFrame(4, 2, true, static_cast<uint8_t>(n)), 4, 2);
    EXPECT_EQ(silent.finish(), "");
    // With one run only, stdin.raw holds the three frames' bytes back to back in submission order.
    EXPECT_EQ(readFile("bin/stdin.raw"), expected);
    // The frame rate is passed as written, fractional part included.
    EXPECT_NE(readFile("bin/args.txt").find("-framerate 59.94 -i pipe:0"), std::string::npos);
}

TEST(VideoEncoder, FailuresAreReported) {
    ScopedWorkDir dir;
    std::filesystem::create_directory("bin");
    const std::string failing = (dir.path() / "bin/ffmpeg").string();
    writeFakeFfmpeg(failing, 3);
    VideoEncoder broken(failing, "out.mp4", 30, "");
    broken.submit(testFrame(4, 2, true), 4, 2);
    // A non-zero exit of ffmpeg is reported with the output name and the status.
    EXPECT_EQ(broken.finish(), "out.mp4: ffmpeg failed (exit status 3)");

    VideoEncoder resized(failing, "out.mp4", 30, "");
    resized.submit(testFrame(4, 2, true), 4, 2);
    resized.submit(testFrame(2, 2, true), 2, 2);
    // The frame size is fixed by the first frame; a later frame of another size fails the run.
    EXPECT_EQ(resized.finish(), "out.mp4: the frame size changed during the run");

    VideoEncoder empty(failing, "out.mp4", 30, "");
    // Finishing with no frame submitted is an error, not an empty file.
    EXPECT_EQ(empty.finish(), "out.mp4: no frame was presented, so there is no video");

    // An encoder that stops reading: the writes fail with EPIPE, the player lives on.
    std::ofstream("bin/quitter") << "#!/bin/sh\nexit 0\n";
    chmod("bin/quitter", 0755);
    VideoEncoder quitter((dir.path() / "bin/quitter").string(), "out.mp4", 30, "");
    // 40 frames of 256 × 256 × 4 = 262144 bytes each, about 10 MB, far more than a pipe buffer
    // holds, so writes reach the pipe after the script has exited.
    for (int n = 0; n < 40; ++n)
        quitter.submit(testFrame(256, 256, true), 256, 256);
    // The write fails with EPIPE and is reported, and the test process is still alive to check it.
    EXPECT_EQ(quitter.finish(), "out.mp4: writing to ffmpeg: Broken pipe");
}

TEST(VideoEncoder, FfmpegIsLookedUpOnPath) {
    ScopedWorkDir dir;
    dir.write("a/ffmpeg", "not executable");
    std::filesystem::create_directories("b/ffmpeg"); // a folder
    dir.write("c/ffmpeg", "#!/bin/sh\n");
    chmod("c/ffmpeg", 0755);
    // PATH is kept so it can be restored after the cases change it.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::string root = dir.path().string();
    struct Case {
        std::string path, found;
    };
    // An empty PATH finds nothing; a non-executable file and a folder named ffmpeg are skipped; an
    // empty entry, read as the current folder, holds no ffmpeg; a relative entry is resolved
    // against the working folder and the answer is absolute.
    const Case cases[] = {
        {"", ""},
        {root + "/a:" + root + "/b", ""},
        {root + "/a::" + root + "/b:" + root + "/c", root + "/c/ffmpeg"},
        {"c", root + "/c/ffmpeg"}, // against the current folder, as a shell reads it
    };
    for (const Case& c : cases) {
        setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(findOnPath("ffmpeg"), c.found) << c.path;
    }
    setenv("PATH", saved.c_str(), 1);
}

} // namespace
