#pragma once
// Keeps the demo clock with the music. The offset between demo time and music position is
// taken when the music starts (or either side jumps); afterwards any change of it is drift.
// Beyond one frame, the demo clock is pulled back a little every frame, never by a jump, until
// the drift is below half a frame again.

class ClockDrift {
public:
    // Called once per frame with the demo time and the music position heard now (negative
    // when no music plays). Answers the seconds to add to the demo clock.
    double update(double demoSeconds, double musicSeconds, double framePeriod);
    // Demo time minus music position, less the offset taken at the start.
    double drift() const { return drift_; }
    double maxAbsDrift() const { return maxAbsDrift_; }

    // Part of the drift removed per frame, and the most removed in one frame.
    static constexpr double kPullRate = 0.05;
    static constexpr double kMaxPullSeconds = 0.002;
    // A change larger than this between two frames is a seek, not drift.
    static constexpr double kJumpSeconds = 0.1;

private:
    bool anchored_ = false;
    bool pulling_ = false;
    double offset_ = 0.0;
    double lastDemo_ = 0.0;
    double lastMusic_ = 0.0;
    double drift_ = 0.0;
    double maxAbsDrift_ = 0.0;
};
