#pragma once
// A stop the user asked for (SIGINT, SIGTERM). Long work polls it, loaders, preprocessors,
// precomputation and running scripts, so the player answers within a moment wherever it is.

#include <atomic>

namespace platform {

// One per process: the signal handler sets it and any thread may read it (lock-free, so safe
// in a handler).
inline std::atomic<bool> g_stopRequested{false};

inline bool stopRequested() {
    return g_stopRequested.load(std::memory_order_relaxed);
}
inline void requestStop() {
    g_stopRequested.store(true, std::memory_order_relaxed);
}
// For tests that request a stop and then go on.
inline void clearStopRequest() {
    g_stopRequested.store(false, std::memory_order_relaxed);
}

} // namespace platform
