#pragma once
// A recording device for the mesh tests, fuzzing and benchmarks: no window and no OpenGL.

#include "platform/gfx/direct3d.h"

namespace xfixtures {

// Null when the device cannot be made. The device holds its own reference to Direct3D.
inline IDirect3DDevice9* createRecordingDevice() {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::Recording);
    if (!d3d) {
        return nullptr;
    }
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    IDirect3DDevice9* device = nullptr;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                      &device);
    d3d->Release();
    return device;
}

} // namespace xfixtures
