/*
 * Compares demo time with music position against an offset taken at the start or after a jump, and
 * answers a small per-frame correction that starts beyond one frame of drift and stops below half
 * a frame.
 */
#include "audio/clock_drift.h"

#include <algorithm>
#include <cmath>

double ClockDrift::update(double demoSeconds, double musicSeconds, double framePeriod) {
    if (musicSeconds < 0.0) {
        anchored_ = false;
        pulling_ = false;
        drift_ = 0.0;
        return 0.0;
    }
    // When demo and music advanced by amounts differing over 0.1 s since the last call, the offset
    // is retaken.
    const bool jumped = anchored_ && std::abs((demoSeconds - lastDemo_) -
                                              (musicSeconds - lastMusic_)) > kJumpSeconds;
    lastDemo_ = demoSeconds;
    lastMusic_ = musicSeconds;
    if (!anchored_ || jumped) {
        anchored_ = true;
        offset_ = demoSeconds - musicSeconds;
        pulling_ = false;
        drift_ = 0.0;
        return 0.0;
    }
    drift_ = (demoSeconds - musicSeconds) - offset_;
    maxAbsDrift_ = std::max(maxAbsDrift_, std::abs(drift_));
    if (std::abs(drift_) > framePeriod)
        pulling_ = true;
    else if (std::abs(drift_) < 0.5 * framePeriod)
        pulling_ = false;
    if (!pulling_)
        return 0.0;
    // 5% of the drift, capped at 2 ms; e.g. drift 0.03 s gives -0.0015, drift 0.1 s gives -0.002.
    return std::clamp(-drift_ * kPullRate, -kMaxPullSeconds, kMaxPullSeconds);
}
