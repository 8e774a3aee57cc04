// The OpenGL 4 core backend of the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gfx/d3d9.h"

namespace tavik::gfx {

// Creates a device drawing through OpenGL: on the SDL window of `window` (a platform::Window*)
// or, with `headless`, on an EGL context of its own. Null with `result` set on failure.
IDirect3DDevice9* createOpenGLDevice(IDirect3D9* d3d, const D3DPRESENT_PARAMETERS& params,
                                     DWORD behaviorFlags, void* window, bool headless,
                                     HRESULT& result);

// True when an OpenGL 4.5 context can be made for the backend (probed once per process).
bool openGLAvailable(bool headless);
// --diagnostics: say each distinct OpenGL error of devices made from now on, once, on stderr.
void setGlDiagnostics(bool on);
// Starts the headless probe on a helper thread; openGLAvailable(true) waits for its answer.
void startHeadlessProbe();
bool headlessProbeRunning();

} // namespace tavik::gfx

namespace tavik::gfx {
// Fixed-function programs generated so far by an OpenGL device (0 for other backends).
size_t fixedFunctionProgramCount(IDirect3DDevice9* device);
} // namespace tavik::gfx

namespace tavik::gfx {
// Makes an OpenGL device's context current again after other OpenGL work on this thread.
void makeDeviceCurrent(IDirect3DDevice9* device);
} // namespace tavik::gfx

namespace tavik::gfx {
// Where Present puts a back buffer in a drawable of another size: as large as fits with the
// aspect ratio kept, centred; the rest is black. Top row first; empty for an empty size.
struct PresentRect {
    int x = 0, y = 0, width = 0, height = 0;
};
PresentRect letterboxRect(int sourceWidth, int sourceHeight, int width, int height);

// Tests of a headless device: Present then draws into an offscreen stand-in for a window whose
// drawable has this size, which readWindowPixels reads back (RGBA, top row first).
bool useFakeDrawable(IDirect3DDevice9* device, int width, int height);
bool readWindowPixels(IDirect3DDevice9* device, std::vector<uint8_t>& rgba, int& width,
                      int& height);
} // namespace tavik::gfx
