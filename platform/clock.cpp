/*
 * Steady-clock milliseconds cut to 32 bits, so the count wraps after 2^32 ms, about 49.7 days.
 */
#include "platform/clock.h"

#include <chrono>

namespace platform {
uint32_t milliseconds() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
}
} // namespace platform
