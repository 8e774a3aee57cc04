/*
 * Owns the run's file outputs: numbered frame captures and a video encoded by ffmpeg. The
 * constructor makes paths absolute and chooses where the sound goes. prepare must run before any
 * frame: it registers one instance for an exit hook and refuses missing tools or existing outputs.
 * Then frame is called after each present, and finally finish or abandon. If the process exits
 * another way, the hook abandons the outputs and removes the temporary sound file.
 */
#include "shell/run_outputs.h"

#include "audio/audio_system.h"
#include "platform/gfx/direct3d.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tavik::shell {

namespace {

// An empty path stays empty, so "no capture" or "no video" survives the conversion. If the
// conversion fails, the path is returned as given.
std::string absolute(const std::string& path) {
    if (path.empty())
        return path;
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    return ec ? path : full.string();
}

// An X8R8G8B8 back buffer is already B, G, R and padding in memory: its rows are copied as they
// are, and the conversion is left to the encoders' threads. False for any other format.
bool readBackBgrx(IDirect3DDevice9* device, std::vector<uint8_t>& bgrx, UINT& width, UINT& height) {
    IDirect3DSurface9* back = nullptr;
    if (FAILED(device->GetBackBuffer(0, 0, 0, &back)))
        return false;
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    bool ok = false;
    if (SUCCEEDED(back->GetDesc(&desc)) && desc.Format == D3DFMT_X8R8G8B8 &&
        SUCCEEDED(back->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        width = desc.Width;
        height = desc.Height;
        // Four bytes per pixel: for example, a width of 640 gives a row of 2560 bytes.
        const size_t row = size_t(width) * 4;
        bgrx.resize(row * height);
        const auto* from = static_cast<const uint8_t*>(locked.pBits);
        // A pitch wider than the row (say 2816 against 2560) leaves padding at each row's end, so
        // rows are copied one at a time without it.
        if (size_t(locked.Pitch) == row) {
            std::memcpy(bgrx.data(), from, bgrx.size());
        } else {
            for (UINT y = 0; y < height; ++y)
                std::memcpy(bgrx.data() + y * row, from + size_t(y) * size_t(locked.Pitch), row);
        }
        back->UnlockRect();
        ok = true;
    }
    back->Release();
    return ok;
}

// The instance the exit hook cleans up: the first one to call prepare.
RunOutputs* active = nullptr;

// The name needs at least one character before ".wav"; ".wav" alone is a mode, not a file.
bool isWavMode(const std::string& mode) {
    return mode.size() > 4 && mode.compare(mode.size() - 4, 4, ".wav") == 0;
}

} // namespace

RunOutputs::RunOutputs(const PlayerOptions& options)
    : captureDir_(absolute(options.captureDir)), video_(absolute(options.videoFile)),
      audioMode_(isWavMode(options.audio) ? absolute(options.audio) : options.audio),
      firstNumber_(firstCaptureNumber(options.startSeconds, options.fps)), frames_(options.frames),
      fps_(options.fps), overwrite_(options.overwrite) {
    // The video's sound is mixed into a WAV file: the user's, or one beside the video that is
    // removed once muxed.
    if (!video_.empty() && audioMode_ != "none" && !isWavMode(audioMode_)) {
        // For example, out.mp4 becomes out.mp4.tavik-sound.wav.
        temporaryWav_ = video_ + ".tavik-sound.wav";
        audioMode_ = temporaryWav_;
    }
}

RunOutputs::~RunOutputs() {
    abandon();
    if (active == this)
        active = nullptr;
}

void RunOutputs::atExit() {
    if (!active)
        return;
    active->abandon();
    if (!active->temporaryWav_.empty())
        std::remove(active->temporaryWav_.c_str());
}

FolderCheck RunOutputs::prepare() {
    if (!active) {
        active = this;
        // Registered only once, even if prepare runs again.
        std::atexit(atExit);
    }
    if (!video_.empty()) {
        const std::string ffmpeg = findOnPath("ffmpeg");
        if (ffmpeg.empty())
            return {2, "--video needs ffmpeg, and there is no ffmpeg on PATH; install it "
                       "(Debian: apt-get install ffmpeg) or capture PNG frames with --capture"};
        std::error_code ec;
        // symlink_status makes a dangling link count as existing too; --overwrite skips this test.
        if (!overwrite_ && std::filesystem::exists(std::filesystem::symlink_status(video_, ec)))
            return {2,
                    "--video " + video_ + " already exists; pick another name or add --overwrite"};
        encoder_ = std::make_unique<VideoEncoder>(ffmpeg, video_, fps_,
                                                  audioMode_ == "none" ? "" : audioMode_);
    }
    if (!captureDir_.empty()) {
        // A refused folder returns its exit code and message unchanged, and no capture is made.
        FolderCheck check = prepareCaptureFolder(captureDir_, firstNumber_, frames_, overwrite_);
        if (check.exitCode != 0)
            return check;
        capture_ = std::make_unique<FrameCapture>(captureDir_, overwrite_);
    }
    return {};
}

std::string RunOutputs::frame(IDirect3DDevice9* device, long index) {
    if (capture_ || encoder_) {
        std::vector<uint8_t> pixels;
        UINT width = 0, height = 0;
        bool opaque = true;
        // Other back-buffer formats go through readBackBuffer; opaque tells the capture which of
        // the two reads supplied the pixels.
        if (!readBackBgrx(device, pixels, width, height)) {
            opaque = false;
            if (!readBackBuffer(device, pixels, width, height))
                return "cannot read the frame back from the device";
        }
        // With both outputs active, the encoder gets a copy so the capture can still take the
        // pixels by move.
        if (capture_ && encoder_)
            encoder_->submit(pixels, width, height);
        else if (encoder_)
            encoder_->submit(std::move(pixels), width, height);
        if (capture_)
            capture_->submit(firstNumber_ + index, std::move(pixels), width, height, opaque);
    }
    // The writers report failures that may stem from earlier frames. They are checked in order:
    // capture, then encoder, then sound. The first failure found ends the run.
    if (capture_)
        if (std::string failure = capture_->error(); !failure.empty())
            return failure;
    if (encoder_)
        if (std::string failure = encoder_->error(); !failure.empty())
            return failure;
    return audioWriteError();
}

std::string RunOutputs::finish() {
    // A sound failure outranks a capture failure. Once any failure is known, the encoder is
    // abandoned instead of finished.
    std::string failure = audioWriteError();
    if (capture_) {
        std::string captured = capture_->finish();
        if (failure.empty())
            failure = captured;
    }
    if (encoder_) {
        if (failure.empty())
            failure = encoder_->finish();
        else
            encoder_->abandon();
    }
    // The temporary WAV is removed whether the run succeeded or not.
    if (!temporaryWav_.empty())
        std::remove(temporaryWav_.c_str());
    return failure;
}

// The capture is still finished, and any failure it reports replaces the one passed in; the
// encoder is only abandoned.
std::string RunOutputs::abandon(std::string failure) {
    if (capture_)
        if (std::string captured = capture_->finish(); !captured.empty())
            failure = std::move(captured);
    if (encoder_)
        encoder_->abandon();
    return failure;
}

} // namespace tavik::shell
