#pragma once
// Values the player publishes process-wide: the chosen display settings and the requests that
// scripts and the music make of the run loop.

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
};

RunState& runState();
