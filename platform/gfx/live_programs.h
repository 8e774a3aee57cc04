#pragma once
// How many effect programs exist right now, on any device: tests check that replaced effects
// give theirs back.

#include <atomic>

namespace platform {

inline std::atomic<long> g_livePrograms{0};

inline long livePrograms() {
    return g_livePrograms.load();
}

// Counts an object for as long as it lives.
struct LiveProgramCount {
    LiveProgramCount() { ++g_livePrograms; }
    LiveProgramCount(const LiveProgramCount&) = delete;
    LiveProgramCount& operator=(const LiveProgramCount&) = delete;
    ~LiveProgramCount() { --g_livePrograms; }
};

} // namespace platform
