#pragma once
// --video FILE.mp4: frames go as raw pixels through a pipe to ffmpeg, which encodes H.264 in
// yuv420p at the run's frame rate; the mixed sound, written to a WAV file during the run, is
// muxed in at the end without encoding the picture again. Frames and sound come from the same
// fixed-step clock, so they stay in sync.

#include "shell/work_queue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavik::shell {

// The full path of an executable found on PATH, empty when there is none.
std::string findOnPath(const std::string& program);

class VideoEncoder {
public:
    // `ffmpeg`: the program to run; `soundWav`: the WAV to mux in at the end, empty for none.
    VideoEncoder(std::string ffmpeg, std::string output, double fps, std::string soundWav);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Top-row-first B, G, R, A pixels (the A bytes are not used). The encoder starts with the
    // first frame, whose size every later frame must have.
    void submit(std::vector<uint8_t> bgra, uint32_t width, uint32_t height);
    // The first failure, empty while all is well.
    std::string error() const { return queue_.error(); }
    // Ends the picture stream, waits for ffmpeg and muxes the sound. Empty on success.
    std::string finish();
    // Stops ffmpeg without finishing the file (after a failure elsewhere).
    void abandon();

private:
    std::string start(uint32_t width, uint32_t height);
    std::string closePipe();

    std::string ffmpeg_, output_, soundWav_, pictureFile_;
    double fps_;
    uint32_t width_ = 0, height_ = 0;
    int pipe_ = -1;
    pid_t pid_ = -1;
    bool finished_ = false;
    WorkQueue queue_{1, 3}; // one worker keeps the frames in order
};

} // namespace tavik::shell
