/*
 * Gives the geometry tests a Direct3D 9 device: open creates the Direct3D object for the chosen
 * backend, then a windowed X8R8G8B8 device with a D16 depth buffer. It keeps a DeviceBase view of
 * that device so tests can read and clear its call log. TearDown releases the device and then the
 * Direct3D object. RecordingGeometryTest opens a 64 by 64 recording device and starts each test
 * with an empty log.
 */
#pragma once
// Devices for the geometry tests: the recording backend for call sequences, the headless
// OpenGL backend for pixels.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gfx/device_base.h"
#include "platform/gfx/direct3d.h"

class GeometryDeviceTest : public ::testing::Test {
protected:
    // Backends other than Recording ask EGL for a surfaceless platform and GL for software
    // rendering; the overwrite flag 0 keeps values the caller already set. The ASSERTs only leave
    // this void helper, so a failed creation leaves device null and TearDown skips it.
    void open(GraphicsBackend backend, UINT width, UINT height) {
        if (backend != GraphicsBackend::Recording) {
            setenv("EGL_PLATFORM", "surfaceless", 0);
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        }
        d3d = Direct3DCreate9(D3D_SDK_VERSION, backend);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = width;
        pp.BackBufferHeight = height;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                    &pp, &device),
                  D3D_OK);
        base = static_cast<tavik::gfx::DeviceBase*>(device);
    }

    // The device must drop to zero references, which fails any test that left something holding
    // it; the Direct3D object is released after it.
    void TearDown() override {
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d) {
            d3d->Release();
        }
    }

    // The calls logged since the last look, then forgotten.
    std::vector<std::string> takeCalls() {
        std::vector<std::string> calls = base->calls();
        base->clearCalls();
        return calls;
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    tavik::gfx::DeviceBase* base = nullptr;
};

class RecordingGeometryTest : public GeometryDeviceTest {
protected:
    void SetUp() override {
        open(GraphicsBackend::Recording, 64, 64);
        // Drops the calls made while creating the device, so each test sees only its own calls.
        base->clearCalls();
    }
};
