// The window backend on SDL's offscreen video driver: no display needed.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gfx/direct3d.h"
#include "platform/window.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

TEST(WindowDevice, DrawsAndPresentsOnTheWindowContext) {
#if defined(__SANITIZE_ADDRESS__)
    // The offscreen driver unloads its OpenGL driver at exit, leaving blocks LSan can only
    // attribute to an unknown module; the device itself is leak-checked by the pixel tests.
    __lsan::ScopedDisabler driverAllocations;
#endif
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    auto window = platform::Window::create(32, 16, false);
    if (!window) {
        GTEST_SKIP() << "no offscreen OpenGL window: " << platform::lastWindowError();
    }
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::OpenGLWindow);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 32;
    pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_R5G6B5;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window.get();
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    IDirect3DDevice9* device = nullptr;
    const HRESULT hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, window.get(),
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    if (FAILED(hr)) {
        d3d->Release();
        GTEST_SKIP() << "no OpenGL 4.5 on the offscreen driver: " << DXGetErrorString(hr);
    }
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    std::vector<uint8_t> bgra;
    UINT w = 0, h = 0;
    ASSERT_TRUE(readBackBuffer(device, bgra, w, h));
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 16u);
    // R5G6B5 back buffer: pure red survives exactly.
    EXPECT_EQ(bgra[2], 255);
    EXPECT_EQ(bgra[1], 0);
    EXPECT_EQ(device->Release(), 0u);
    d3d->Release();
}

} // namespace
