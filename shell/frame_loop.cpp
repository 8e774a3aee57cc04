/*
 * Runs the player's frame loop against an injected clock: each pass optionally applies transport
 * keys, clears, publishes the demo time, draws, presents and tells the clock the frame is done.
 * Demo time is the clock reading minus start, so pausing, seeking, a start offset and clock
 * corrections all work by moving start. The loop ends after maxFrames presented frames, or when an
 * end is requested or escape is down, and returns 0.
 */
#include "shell/frame_loop.h"

#include "platform/clock.h"

#include "core/run_state.h"
#include <cmath>

using tavik::core::RunState;

double MillisecondClock::nowMs() {
    return platform::milliseconds();
}

namespace {
// The elapsed milliseconds as the original computed them: a signed 32-bit difference of
// unsigned 32-bit clock readings. Fractional readings of the fixed-step clock pass through.
double elapsedMs(double now, double start) {
    // For example, now 1000.75 and start 200.5 give whole 800 and wrapped 800, plus 0.25, so
    // 800.25. A whole difference of 3000000000 wraps to -1294967296, as a 32-bit subtraction
    // would.
    const double whole = std::floor(now) - std::floor(start);
    const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(
        static_cast<int64_t>(std::floor(now)) - static_cast<int64_t>(std::floor(start))));
    return wrapped + ((now - start) - whole);
}
} // namespace

int runFrameLoop(FrameClock& clock, RunState& state, const FrameLoopHooks& hooks,
                 const FrameLoopLimits& limits) {
    // A start of 30 s moves start back 30000 ms, so the first frame already reads 30 s.
    double start = clock.nowMs() - std::trunc(limits.startSeconds * 1000.0);
    if (hooks.escapeDown && hooks.escapeDown())
        return 0;
    long presented = 0;
    double pausedMs = 0.0;
    for (;;) {
        if (hooks.betweenFrames)
            hooks.betweenFrames();
        if (hooks.transport && hooks.transportKeys) {
            const double now = clock.nowMs();
            const bool wasPaused = hooks.transport->paused();
            // While paused, the time stays at pausedMs, the value recorded on the previous pass.
            // The transport's keys work in seconds.
            double demoMs = wasPaused ? pausedMs : elapsedMs(now, start);
            for (const platform::Key key : hooks.transportKeys())
                demoMs = hooks.transport->press(key, demoMs / 1000.0) * 1000.0;
            // Paused, the clock stands still; a move takes effect at once.
            if (hooks.transport->paused() || wasPaused || demoMs != elapsedMs(now, start))
                start = now - demoMs;
            // Recorded on every pass, so a pause freezes the time last shown.
            pausedMs = demoMs;
        }
        if (hooks.clear)
            hooks.clear();
        hooks.publishTime(static_cast<float>(elapsedMs(clock.nowMs(), start) / 1000.0));
        if (hooks.frame)
            hooks.frame();
        if (state.seekRequested) {
            // Rebased so that the next reading equals the seek target; the clock correction is
            // skipped on this pass.
            start = clock.nowMs() - std::trunc(static_cast<double>(state.seekTarget) * 1000.0);
            pausedMs = std::trunc(static_cast<double>(state.seekTarget) * 1000.0);
            state.seekRequested = false;
        } else if (hooks.clockCorrectionMs) {
            start -= hooks.clockCorrectionMs();
        }
        if (hooks.present)
            hooks.present();
        if (hooks.afterPresent)
            hooks.afterPresent(presented);
        clock.frameDone();
        ++presented;
        // A maxFrames of 0 or less means no limit. After the first check, escape is tested again
        // only once a frame has been presented.
        if (limits.maxFrames > 0 && presented >= limits.maxFrames)
            break;
        if (state.endRequested || (hooks.escapeDown && hooks.escapeDown()))
            break;
    }
    return 0;
}
