/*
 * Names, checks and writes the PNG frames of a capture run. prepareCaptureFolder makes the folder
 * and, unless overwriting, looks for files this run would produce. FrameCapture::submit builds
 * each frame's path on the calling thread and hands the pixels to the work queue, whose task
 * encodes a PNG and writes it with writeNewFile; failures come back as text through the queue.
 */
#include "shell/frame_capture.h"

#include "platform/gfx/png_writer.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace tavik::shell {

std::string captureFrameName(long number) {
    char name[40];
    std::snprintf(name, sizeof name, "frame_%05ld.png", number);
    return name;
}

// lround rounds halves away from zero: 30 s at 60 fps gives 1800, and 0.5 s at 25 fps (12.5) gives
// 13. A rate of zero or below means no fixed step.
long firstCaptureNumber(double startSeconds, double fps) {
    if (fps <= 0.0)
        return 0;
    return std::lround(startSeconds * fps);
}

FolderCheck prepareCaptureFolder(const std::string& dir, long first, long count, bool overwrite) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir, ec);
    // A path that exists but is not a folder leaves ec clear, so the message falls back to the
    // ENOTDIR text.
    if (ec || !fs::is_directory(dir, ec))
        return {1, "cannot make the capture folder " + dir + ": " +
                       (ec ? ec.message() : std::string(std::strerror(ENOTDIR)))};
    if (overwrite)
        return {};
    long clashes = 0;
    std::string firstClash;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // "frame_" plus five digits is 11 characters, the shortest name captureFrameName makes.
        if (name.size() < 11 || name.compare(0, 6, "frame_") != 0)
            continue;
        char* end = nullptr;
        errno = 0;
        const long number = std::strtol(name.c_str() + 6, &end, 10);
        // Rebuilding the name from the parsed number rejects anything captureFrameName would not
        // write, such as frame_42.png or frame_01800.jpg. With first 1800 and count 100, only 1800
        // to 1899 count.
        if (errno || end == name.c_str() + 6 || number < first ||
            (count > 0 && number - first >= count) || captureFrameName(number) != name)
            continue;
        // Keeps the alphabetically smallest clash for the message.
        if (clashes++ == 0 || name < firstClash)
            firstClash = name;
    }
    if (ec)
        return {1, "cannot read the capture folder " + dir + ": " + ec.message()};
    if (clashes == 0)
        return {};
    return {2, "--capture " + dir + " already holds " + firstClash +
                   (clashes > 1 ? " and " + std::to_string(clashes - 1) + " more" : "") +
                   " of the frames this run writes; empty it, pick another folder or add "
                   "--overwrite"};
}

std::string writeNewFile(const std::string& path, const uint8_t* data, size_t size,
                         bool exclusive) {
    // With O_EXCL, open fails with EEXIST if the file is already there; otherwise O_TRUNC empties
    // an existing one.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0)
        return path + ": " + std::strerror(errno);
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop advances by n until all are written;
        // an interrupted call is retried.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A half-written file is removed, so it is never taken for a whole frame.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(path.c_str());
            return path + ": " + std::strerror(error);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        return path + ": " + std::strerror(errno);
    return {};
}

FrameCapture::FrameCapture(std::string dir, bool overwrite, unsigned workers, size_t backlog)
    : dir_(std::move(dir)), overwrite_(overwrite), queue_(workers, backlog) {}

void FrameCapture::submit(long number, std::vector<uint8_t> bgra, uint32_t width, uint32_t height,
                          bool opaque) {
    std::string path = (std::filesystem::path(dir_) / captureFrameName(number)).string();
    // The pixels are moved into the task, so the caller's buffer is handed over; the task returns
    // an empty string or "PATH: reason".
    queue_.submit([path = std::move(path), pixels = std::move(bgra), width, height, opaque,
                   exclusive = !overwrite_]() -> std::string {
        std::vector<uint8_t> png;
        if (!gfx::encodePng({pixels.data(), width, height, 0, gfx::PixelOrder::Bgra, opaque}, true,
                            png))
            return path + ": the frame could not be encoded";
        return writeNewFile(path, png.data(), png.size(), exclusive);
    });
}

} // namespace tavik::shell
