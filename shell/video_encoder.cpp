/*
 * Streams frames to an ffmpeg child process over a pipe and, when a WAV is given, muxes it in
 * afterwards. submit queues each frame on the WorkQueue, whose single worker starts ffmpeg on the
 * first frame and writes raw pixels to its standard input. finish drains the queue, closes the
 * pipe so ffmpeg sees end of input, waits for it, and with sound runs a second ffmpeg that copies
 * the picture file's video and encodes the WAV as AAC. abandon and the destructor terminate ffmpeg
 * instead and delete the intermediate picture file.
 */
#include "shell/video_encoder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavik::shell {

namespace {

// %.9g keeps fractional rates without trailing zeros: 60 gives "60", 29.97 gives "29.97".
std::string formatFps(double fps) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", fps);
    return text;
}

// Starts `args` with its standard input from `stdinFd` (-1: /dev/null) in a process group of
// its own, so that Ctrl-C in the terminal reaches only the player, which then ends the video
// properly. Answers the process id, or -1 with errno set.
pid_t spawn(const std::vector<std::string>& args, int stdinFd) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The player ignores SIGPIPE and handles SIGINT and SIGTERM; an ignored signal would carry
    // over into ffmpeg, so all three are reset to their defaults in the child.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 makes the child leader of a new group numbered by its own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a usable path, as findOnPath supplies.
    const int result = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        // posix_spawn reports its error as the return value, not through errno, so it is copied
        // there for callers.
        errno = result;
        return -1;
    }
    return pid;
}

// Empty when the process ended with status 0.
std::string waitFor(pid_t pid, const std::string& what) {
    int status = 0;
    // A signal arriving during the wait interrupts waitpid with EINTR; the wait is simply
    // repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return what + ": " + std::strerror(errno);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    if (WIFSIGNALED(status))
        return what + ": ffmpeg was killed by signal " + std::to_string(WTERMSIG(status));
    return what + ": ffmpeg failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
}

} // namespace

std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path || !*path)
        return {};
    const std::string dirs = path;
    size_t begin = 0;
    // The <= lets a trailing colon yield one more, empty entry: "/usr/bin:" searches /usr/bin,
    // then ".".
    while (begin <= dirs.size()) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos)
            end = dirs.size();
        // As a shell reads PATH: an empty entry is the current folder. The answer is made
        // absolute, since the player changes folders before it runs the program.
        const std::string dir = end > begin ? dirs.substr(begin, end - begin) : ".";
        const std::string candidate = dir + "/" + program;
        struct stat info {};
        // Only regular files the process may execute count; a directory named like the program is
        // skipped.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            std::error_code ec;
            const auto full = std::filesystem::absolute(candidate, ec).lexically_normal();
            // If absolute() fails, the relative candidate is returned as found.
            return ec ? candidate : full.string();
        }
        begin = end + 1;
    }
    return {};
}

// pictureFile_ reads output_ and soundWav_, which the header declares before it, so they are
// already set here; with sound, ffmpeg first writes to OUTPUT.tavik-picture.mp4.
VideoEncoder::VideoEncoder(std::string ffmpeg, std::string output, double fps, std::string soundWav)
    : ffmpeg_(std::move(ffmpeg)), output_(std::move(output)), soundWav_(std::move(soundWav)),
      pictureFile_(soundWav_.empty() ? output_ : output_ + ".tavik-picture.mp4"), fps_(fps) {}

VideoEncoder::~VideoEncoder() {
    // An encoder never finished is abandoned, so ffmpeg is stopped and the picture file removed.
    if (!finished_)
        abandon();
}

std::string VideoEncoder::start(uint32_t width, uint32_t height) {
    int fds[2];
    // O_CLOEXEC keeps the write end out of ffmpeg; if ffmpeg held it, closing our copy would never
    // give it end of input.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return output_ + ": " + std::strerror(errno);
    // A write to an encoder that has died must fail with EPIPE, not end the player.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // yuv420p halves the colour resolution, so it needs even sides: an odd side gets one black
    // line.
    const std::vector<std::string> args = {ffmpeg_,      "-hide_banner",
                                           "-loglevel",  "error",
                                           "-nostats",   "-y",
                                           "-f",         "rawvideo",
                                           "-pix_fmt",   "bgr0",
                                           "-s",         size,
                                           "-framerate", formatFps(fps_),
                                           "-i",         "pipe:0",
                                           "-vf",        "pad=ceil(iw/2)*2:ceil(ih/2)*2",
                                           "-c:v",       "libx264",
                                           "-pix_fmt",   "yuv420p",
                                           pictureFile_};
    pid_ = spawn(args, fds[0]);
    // errno is saved before close(), which may change it.
    const int spawnError = errno;
    ::close(fds[0]);
    if (pid_ < 0) {
        ::close(fds[1]);
        return output_ + ": cannot start " + ffmpeg_ + ": " + std::strerror(spawnError);
    }
    pipe_ = fds[1];
    width_ = width;
    height_ = height;
    return {};
}

void VideoEncoder::submit(std::vector<uint8_t> bgra, uint32_t width, uint32_t height) {
    // The frame runs on the queue's worker; ffmpeg is started there on the first frame, so its
    // size comes from real pixels.
    queue_.submit([this, pixels = std::move(bgra), width, height]() -> std::string {
        if (pid_ < 0) {
            if (std::string failure = start(width, height); !failure.empty())
                return failure;
        }
        if (width != width_ || height != height_)
            return output_ + ": the frame size changed during the run";
        const uint8_t* data = pixels.data();
        // Four bytes per pixel: 640x480 means 1,228,800 bytes per frame.
        size_t left = static_cast<size_t>(width) * height * 4;
        while (left > 0) {
            const ssize_t n = ::write(pipe_, data, left);
            if (n < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes has no errno, so it is reported as EIO.
            if (n <= 0)
                return output_ + ": writing to ffmpeg: " + std::strerror(n < 0 ? errno : EIO);
            data += n;
            left -= static_cast<size_t>(n);
        }
        return {};
    });
}

std::string VideoEncoder::closePipe() {
    // pipe_ is set to -1 on both paths, so a second call does nothing.
    if (pipe_ >= 0 && ::close(pipe_) != 0) {
        pipe_ = -1;
        return output_ + ": writing to ffmpeg: " + std::strerror(errno);
    }
    pipe_ = -1;
    return {};
}

std::string VideoEncoder::finish() {
    // Set first so the destructor does not also abandon after this call.
    finished_ = true;
    std::string failure = queue_.finish();
    // A failed frame leaves the video incomplete; ffmpeg is stopped rather than allowed to finish
    // the file.
    if (!failure.empty()) {
        abandon();
        return failure;
    }
    // pid_ still negative means no job ever started ffmpeg.
    if (pid_ < 0)
        return output_ + ": no frame was presented, so there is no video";
    // Closing the pipe is what lets ffmpeg finish; a failure to close is reported ahead of
    // ffmpeg's own exit status.
    failure = closePipe();
    std::string ended = waitFor(pid_, output_);
    pid_ = -1;
    if (failure.empty())
        failure = ended;
    // Without sound, ffmpeg wrote straight to output_ and the run ends here.
    if (!failure.empty() || soundWav_.empty())
        return failure;
    // Standard input is /dev/null and -nostdin is given; the video is copied, only the sound is
    // encoded.
    const pid_t mux =
        spawn({ffmpeg_,      "-hide_banner", "-loglevel", "error", "-nostdin", "-y",   "-i",
               pictureFile_, "-i",           soundWav_,   "-map",  "0:v",      "-map", "1:a",
               "-c:v",       "copy",         "-c:a",      "aac",   "-b:a",     "192k", output_},
              -1);
    if (mux < 0)
        return output_ + ": cannot start " + ffmpeg_ + ": " + std::strerror(errno);
    failure = waitFor(mux, output_);
    // The intermediate picture is removed only when the mux succeeded.
    if (failure.empty())
        std::remove(pictureFile_.c_str());
    return failure;
}

void VideoEncoder::abandon() {
    finished_ = true;
    // Waits for the worker to stop before the pipe it writes to is closed.
    queue_.finish();
    closePipe();
    // The child is reaped after SIGTERM so no zombie process remains.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitFor(pid_, output_);
        pid_ = -1;
    }
    // Without sound, pictureFile_ equals output_, and the output is left in place.
    if (pictureFile_ != output_)
        std::remove(pictureFile_.c_str());
}

} // namespace tavik::shell
