#include "shell/frame_loop.h"

#include <gtest/gtest.h>

#include "core/run_state.h"
#include <string>
#include <vector>

using tavik::core::RunState;

namespace {

// A clock the test moves by hand; every reading is logged.
class ManualClock final : public FrameClock {
public:
    double nowMs() override { return now; }
    double now = 1000.0;
};

struct Recorder {
    std::vector<std::string> calls;
    std::vector<float> times;
    FrameLoopHooks hooks(std::function<void(int)> duringFrame = {}) {
        FrameLoopHooks h;
        h.clear = [this] { calls.push_back("clear"); };
        h.publishTime = [this](float t) { times.push_back(t); };
        h.frame = [this, duringFrame] {
            calls.push_back("frame");
            if (duringFrame)
                duringFrame(static_cast<int>(times.size()) - 1);
        };
        h.present = [this] { calls.push_back("present"); };
        return h;
    }
};

TEST(FrameLoop, FixedStepClockGivesFrameOverRate) {
    FixedStepClock clock(50.0);
    RunState state;
    Recorder r;
    EXPECT_EQ(runFrameLoop(clock, state, r.hooks(), {4, 0.0}), 0);
    EXPECT_EQ(r.times, (std::vector<float>{0.0f, 0.02f, 0.04f, 0.06f}));
    EXPECT_EQ(r.calls.size(), 12u);
    EXPECT_EQ(r.calls[0], "clear");
    EXPECT_EQ(r.calls[1], "frame");
    EXPECT_EQ(r.calls[2], "present");
}

TEST(FrameLoop, StartOffsetShiftsTheClock) {
    FixedStepClock clock(10.0);
    RunState state;
    Recorder r;
    runFrameLoop(clock, state, r.hooks(), {2, 3.0});
    EXPECT_FLOAT_EQ(r.times[0], 3.0f);
    EXPECT_FLOAT_EQ(r.times[1], 3.1f);
}

// Frame n keeps its own time; frame n+1 reads the seek target plus the milliseconds between
// the re-base (after the frame, before present) and its start.
TEST(FrameLoop, SeekRebasesTheClockAfterTheFrame) {
    ManualClock clock;
    RunState state;
    Recorder r;
    FrameLoopHooks hooks = r.hooks([&](int frame) {
        if (frame == 1) {
            state.seekRequested = true;
            state.seekTarget = 20.0f;
        }
        clock.now += 5; // the frame's work takes 5 ms before the re-base
    });
    hooks.present = [&] { clock.now += 7; }; // present and the loop take 7 ms more
    runFrameLoop(clock, state, hooks, {3, 0.0});
    ASSERT_EQ(r.times.size(), 3u);
    EXPECT_FLOAT_EQ(r.times[0], 0.0f);
    EXPECT_FLOAT_EQ(r.times[1], 0.012f);
    EXPECT_FLOAT_EQ(r.times[2], 20.007f);
    EXPECT_FALSE(state.seekRequested);
}

TEST(FrameLoop, MusicCorrectionMovesTheClockButASeekWins) {
    FixedStepClock clock(10.0);
    RunState state;
    Recorder r;
    FrameLoopHooks hooks = r.hooks([&](int frame) {
        if (frame == 2) {
            state.seekRequested = true;
            state.seekTarget = 5.0f;
        }
    });
    hooks.clockCorrectionMs = [] { return 4.0; };
    runFrameLoop(clock, state, hooks, {4, 0.0});
    EXPECT_FLOAT_EQ(r.times[1], 0.104f);
    EXPECT_FLOAT_EQ(r.times[2], 0.208f);
    EXPECT_FLOAT_EQ(r.times[3], 5.1f); // the seek re-based the clock; no correction added
}

TEST(FrameLoop, EndRequestStillPresentsThatFrame) {
    FixedStepClock clock(60.0);
    RunState state;
    Recorder r;
    runFrameLoop(clock, state, r.hooks([&](int frame) { state.endRequested = frame == 2; }),
                 {0, 0.0});
    EXPECT_EQ(r.times.size(), 3u);
    EXPECT_EQ(r.calls.back(), "present");
}

TEST(FrameLoop, EscapeEndsTheLoop) {
    FixedStepClock clock(60.0);
    RunState state;
    Recorder r;
    int polls = 0;
    FrameLoopHooks hooks = r.hooks();
    hooks.escapeDown = [&] { return ++polls > 3; };
    runFrameLoop(clock, state, hooks, {0, 0.0});
    EXPECT_EQ(r.times.size(), 3u); // polled once before the loop, then after each frame

    polls = 100;
    Recorder none;
    FrameLoopHooks early = none.hooks();
    early.escapeDown = [&] { return true; };
    EXPECT_EQ(runFrameLoop(clock, state, early, {0, 0.0}), 0);
    EXPECT_TRUE(none.times.empty());
}

TEST(FrameLoop, MillisecondDifferencesWrapLikeThirtyTwoBitCounts) {
    ManualClock clock;
    clock.now = 4294967295.0 - 10; // the 32-bit clock about to wrap
    RunState state;
    Recorder r;
    FrameLoopHooks hooks = r.hooks();
    hooks.present = [&] { clock.now = 15; }; // 26 ms later, after the wrap
    runFrameLoop(clock, state, hooks, {2, 0.0});
    EXPECT_FLOAT_EQ(r.times[1], 0.026f);
}

} // namespace
