#pragma once
// Transport keys while playing in a window: Space pauses and resumes, Left/Right move one
// second, Page Up/Down ten, Home goes back to the start. The music follows every move.

#include "platform/window.h"

#include <functional>
#include <optional>

namespace tavik::shell {

// What the transport does to the music; any member may be empty (no music system).
struct TransportMusic {
    std::function<double()> position; // seconds heard now; negative when none plays
    std::function<void(double)> seek;
    std::function<void(bool)> pause;
};

class Transport {
public:
    explicit Transport(TransportMusic music = {}) : music_(std::move(music)) {}

    // Applies a key pressed at demo time `seconds`; answers the demo time to go on from.
    double press(platform::Key key, double seconds);
    bool paused() const { return paused_; }

    // Called when Home goes back to the start, so the demo can begin its scenes again.
    std::function<void()> restarted;

private:
    void moveMusic(double from, double to);

    TransportMusic music_;
    bool paused_ = false;
    // Demo time minus music position when the music was last heard, so that a move after the
    // music ended can still find its place.
    std::optional<double> musicOffset_;
};

} // namespace tavik::shell
