#pragma once
// One way for every test to create a graphics device: the recording backend (call sequences,
// no GPU) or the OpenGL backend headless through EGL on Mesa's software rasteriser.
//
//     TestDevice device;                                              // recording, 64x48
//     TestDevice gl(GraphicsBackend::OpenGLHeadless, 32, 32);
//     ASSERT_TRUE(gl) << "no device";
//     gl->SetRenderState(D3DRS_LIGHTING, FALSE);

#include "platform/gfx/device_base.h"
#include "platform/gfx/direct3d.h"

#include <cstdlib>

class TestDevice {
public:
    explicit TestDevice(GraphicsBackend backend = GraphicsBackend::Recording, UINT width = 64,
                        UINT height = 48) {
        if (backend != GraphicsBackend::Recording) {
            // Headless and software, whatever the machine has.
            setenv("EGL_PLATFORM", "surfaceless", 0);
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        }
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION, backend);
        if (!d3d_)
            return;
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = width;
        pp.BackBufferHeight = height;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (FAILED(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                      D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device_)))
            device_ = nullptr;
    }
    ~TestDevice() {
        if (device_)
            device_->Release();
        if (d3d_)
            d3d_->Release();
    }
    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;

    explicit operator bool() const { return device_ != nullptr; }
    IDirect3DDevice9* get() const { return device_; }
    IDirect3DDevice9* operator->() const { return device_; }
    // The backend-independent part: the recording backend's call log lives here.
    tavik::gfx::DeviceBase* base() const { return static_cast<tavik::gfx::DeviceBase*>(device_); }

private:
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
};
