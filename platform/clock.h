#pragma once
#include <cstdint>

namespace platform {
// Milliseconds since an arbitrary start, monotonic during a run; wraps like a 32-bit count.
uint32_t milliseconds();
} // namespace platform
