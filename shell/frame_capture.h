#pragma once
// --capture: every presented frame becomes DIR/frame_NNNNN.png, encoded on worker threads.
// Files are created exclusively, so two players never silently share a folder, and every
// write is checked.

#include "shell/work_queue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavik::shell {

// "frame_00042.png"; numbers past 99999 take more digits.
std::string captureFrameName(long number);

// The number of the first frame: with a fixed step, the absolute index of the start time
// (start 30 s at 60 fps: 1800), so ranges rendered by separate runs join into one sequence.
// Without one, frames count from 0.
long firstCaptureNumber(double startSeconds, double fps);

struct FolderCheck {
    int exitCode = 0; // 0: ready; 2: refused; 1: the folder cannot be made
    std::string message;
};

// Makes the folder if needed. Unless `overwrite`, refuses one already holding a frame this run
// would write: numbers from `first`, `count` of them (0: no end).
FolderCheck prepareCaptureFolder(const std::string& dir, long first, long count, bool overwrite);

// Writes all of `size` bytes to a new file (an existing one is an error when `exclusive`,
// replaced otherwise). Empty on success, else "PATH: reason".
std::string writeNewFile(const std::string& path, const uint8_t* data, size_t size, bool exclusive);

class FrameCapture {
public:
    FrameCapture(std::string dir, bool overwrite, unsigned workers = 2, size_t backlog = 4);

    // Top-row-first B, G, R, A pixels, as the back buffer reads back; `opaque`: the A bytes
    // are padding. Waits while the backlog is full.
    void submit(long number, std::vector<uint8_t> bgra, uint32_t width, uint32_t height,
                bool opaque = false);
    // The first failure ("PATH: reason"), empty while all is well.
    std::string error() const { return queue_.error(); }
    // Writes every frame submitted; answers the first failure.
    std::string finish() { return queue_.finish(); }

private:
    std::string dir_;
    bool overwrite_;
    WorkQueue queue_;
};

} // namespace tavik::shell
