#pragma once
// The logs that let a scene change fixed-function state freely: every logged set remembers the
// value it replaced, the timeline marks the logs before a script callback and unwinds them
// after it, so one scene's settings never leak into the next. Render states have one log, each
// of the texture stages 0..3 its own, and the enabled lights 0..7 a stack of bit sets.
//
// Every function acts on the process's one device (scriptDevice()); without a device the logs
// are still kept but no device call is made.

#include <cstdint>

// Run by the first render-state registration; before it the stacks are not initialised.
void createRenderStateLogs();

// Reads every render state and the stage states of stages 0..3 back from the device and resets
// the light stack (all eight lights off). Does nothing before the logs exist.
void initRenderStateStacks();
// Marks every log (render states, stages 0..3, lights): before a callback.
void renderStateMark();
// Unwinds every log to its last mark: after the callback.
void renderStateUnwind();

// The logged setters other subsystems use when they change fixed-function state for a script.
void loggedSetRenderState(uint32_t state, uint32_t value);
// Stages outside 0..3 have no log; such calls are ignored.
void loggedSetTextureStageState(int stage, uint32_t state, uint32_t value);
// Indices outside 0..7 are ignored.
void loggedLightEnable(int index, bool enable);

// Mark or unwind one log alone (the script's push/pop functions, post-processes).
void markRenderStateLog();
void unwindRenderStateLog();
void markTextureStageLog(int stage);
void unwindTextureStageLog(int stage);

// What the logs believe the device holds.
uint32_t loggedRenderState(uint32_t state);
uint32_t loggedTextureStageState(int stage, uint32_t state);
uint8_t enabledLightBits();
