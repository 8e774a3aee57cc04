#pragma once
// The values the design makes process-wide: the chosen display settings and the requests that
// scripts and the music make of the run loop. The run owns one; subsystems reach it through
// their services.

#include <cstdint>
#include <optional>

namespace tavik::core {

struct DisplaySettings {
    int bitsPerPixel = 32; // 32 gives an X8R8G8B8 back buffer, anything else R5G6B5
    int width = 640;
    int height = 480;
    bool pixShaders = true;
    bool vsync = true;
    bool fullscreen = true;
    bool fullDetail = true;
};

struct RunState {
    DisplaySettings display;
    // Derived once after the setup dialog closes.
    int reduceLOD = 0;
    int pixShaders = 1;
    int screenWidth = 640;
    int screenHeight = 480;
    // Run-loop requests, consumed by the frame loop.
    bool seekRequested = false;
    float seekTarget = 0.0f;
    bool endRequested = false;
    // Seed of the script random numbers, given to every new script engine; empty: the clock.
    std::optional<uint32_t> scriptSeed;
    // The --start time until the run's first frame is done, so music started by then plays
    // from where it would be at that time; negative otherwise.
    float resumeSeconds = -1.0f;
    // The start of the scene whose callback runs (0 in init functions): music it starts during
    // a resumed first frame plays from resumeSeconds minus this.
    float callbackSceneStart = 0.0f;
};

// The process's one run state: the design makes it process-wide (the run loop, the scripts and
// the music all read and write it).
RunState& runState();

// The demo time of the frame in seconds, written by the run loop before the frame.
struct DemoClock {
    float seconds = 0.0f;
};

} // namespace tavik::core
