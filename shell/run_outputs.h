#pragma once
// What a run writes besides the screen: captured frames, the video and the sound file. Every
// write is checked; the first failure ends the run with a message naming the file and why.

#include "shell/frame_capture.h"
#include "shell/options.h"
#include "shell/video_encoder.h"

#include <memory>
#include <string>

class IDirect3DDevice9;

namespace tavik::shell {

class RunOutputs {
public:
    // Paths are made absolute now: the player later changes into the demo's folder.
    explicit RunOutputs(const PlayerOptions& options);
    ~RunOutputs();

    // Before anything loads: makes the capture folder, refuses one holding frames this run
    // would write and an existing video (unless --overwrite), and finds ffmpeg. A refusal or a
    // missing ffmpeg is exit code 2, a folder that cannot be made 1.
    FolderCheck prepare();
    // The audio mode to configure: with --video the sound goes to a WAV file to mux in.
    const std::string& audioMode() const { return audioMode_; }

    // After each presented frame (index from 0). Empty while all is well, else the failure.
    std::string frame(IDirect3DDevice9* device, long index);
    // After the sound output is shut down: writes what is queued, finishes the video.
    std::string finish();
    // After `failure`: stops the workers and the encoder without waiting for more, and answers
    // the failure to report, the earliest frame's when a frame written meanwhile failed first.
    std::string abandon(std::string failure = {});

private:
    // On any exit, a fatal error's too: the queued frames are written and no temporary file is
    // left behind.
    static void atExit();

    std::string captureDir_, video_, audioMode_, temporaryWav_;
    long firstNumber_ = 0, frames_ = 0;
    double fps_ = 0.0;
    bool overwrite_ = false;
    std::unique_ptr<FrameCapture> capture_;
    std::unique_ptr<VideoEncoder> encoder_;
};

} // namespace tavik::shell
