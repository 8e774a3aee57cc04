#pragma once
// The frame loop: clear, publish the demo time, run the demo's frame, honour a seek, present,
// until Escape or the demo ends.

#include "core/run_state.h"
#include "shell/transport_keys.h"

#include <cstdint>
#include <functional>
#include <vector>

// The run loop's time source, in milliseconds.
class FrameClock {
public:
    virtual ~FrameClock() = default;
    virtual double nowMs() = 0;
    // Called once after each presented frame.
    virtual void frameDone() {}
};

// The millisecond clock of the machine; differences are taken as signed 32-bit counts, as the
// original did, so a wrapping clock still gives the right time.
class MillisecondClock final : public FrameClock {
public:
    double nowMs() override;
};

// Deterministic time: frame k reads k/fps seconds, whatever the machine's speed.
class FixedStepClock final : public FrameClock {
public:
    explicit FixedStepClock(double fps) : fps_(fps) {}
    double nowMs() override { return static_cast<double>(frame_) * 1000.0 / fps_; }
    void frameDone() override { ++frame_; }

private:
    double fps_;
    int64_t frame_ = 0;
};

struct FrameLoopHooks {
    std::function<void()> betweenFrames;    // before each frame: live reload, the window title
    std::function<void()> clear;            // clear target and depth to black
    std::function<void(float)> publishTime; // the run's demo clock
    std::function<void()> frame;            // Demo::frame
    std::function<void()> present;
    std::function<void(long)> afterPresent; // capture, audio; frame index from 0
    std::function<bool()> escapeDown;
    // Milliseconds to add to the demo clock after a frame, to stay with the music.
    std::function<double()> clockCorrectionMs;
    // Windowed play: the transport keys pressed since the last frame, and the transport they
    // drive (both needed).
    std::function<std::vector<platform::Key>()> transportKeys;
    tavik::shell::Transport* transport = nullptr;
};

struct FrameLoopLimits {
    long maxFrames = 0; // 0: unlimited
    double startSeconds = 0.0;
};

// Runs until Escape, the end request or the frame limit; answers the exit code (always 0).
int runFrameLoop(FrameClock& clock, tavik::core::RunState& state, const FrameLoopHooks& hooks,
                 const FrameLoopLimits& limits);
