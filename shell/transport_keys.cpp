/*
 * Turns transport keys into a new demo time and keeps the music aligned. press computes and clamps
 * the target, then moveMusic seeks the music using the remembered gap between demo time and music
 * time.
 */
#include "shell/transport_keys.h"

#include <algorithm>

namespace tavik::shell {

double Transport::press(platform::Key key, double seconds) {
    double to = seconds;
    switch (key) {
    case platform::Key::Space:
        paused_ = !paused_;
        if (music_.pause)
            music_.pause(paused_);
        return seconds;
    case platform::Key::Left:
        to = seconds - 1.0;
        break;
    case platform::Key::Right:
        to = seconds + 1.0;
        break;
    case platform::Key::PageDown:
        to = seconds - 10.0;
        break;
    case platform::Key::PageUp:
        to = seconds + 10.0;
        break;
    case platform::Key::Home:
        to = 0.0;
        if (restarted)
            restarted();
        break;
    }
    // Moves before the start land at 0: Left at 0.4 s gives 0, not -0.6.
    to = std::max(to, 0.0);
    moveMusic(seconds, to);
    return to;
}

void Transport::moveMusic(double from, double to) {
    const double heard = music_.position ? music_.position() : -1.0;
    // Example: demo at 30 s while 25 s is heard gives offset 5, so Right then seeks the music to
    // 26 s.
    if (heard >= 0.0)
        musicOffset_ = from - heard;
    if (!musicOffset_ || !music_.seek)
        return;
    // Before the music's own start it plays from its beginning.
    music_.seek(std::max(to - *musicOffset_, 0.0));
}

} // namespace tavik::shell
