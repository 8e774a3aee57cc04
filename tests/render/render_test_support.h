#pragma once
// A recording device published as the script device, with the state logs initialised from it,
// an 800x600 screen and a fresh camera.

#include "platform/gfx/device_base.h"
#include "platform/gfx/direct3d.h"
#include "render/camera.h"
#include "render/state_logs.h"
#include "script/types/script_device.h"
#include "shell/run_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

class RecordingFixture : public ::testing::Test {
protected:
    void SetUp() override {
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::Recording);
        ASSERT_NE(d3d_, nullptr);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 48;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device_),
                  D3D_OK);
        base_ = static_cast<tavik::gfx::DeviceBase*>(device_);
        setScriptDevice(device_);
        runState().screenWidth = 800;
        runState().screenHeight = 600;
        cameraState() = CameraState{};
        createRenderStateLogs();
        initRenderStateStacks();
        base_->clearCalls();
    }

    void TearDown() override {
        setScriptDevice(nullptr);
        if (device_)
            device_->Release();
        if (d3d_)
            d3d_->Release();
    }

    std::vector<std::string> takeCalls() {
        std::vector<std::string> calls = base_->calls();
        base_->clearCalls();
        return calls;
    }

    DWORD renderState(D3DRENDERSTATETYPE s) {
        DWORD v = 0;
        device_->GetRenderState(s, &v);
        return v;
    }
    DWORD stageState(DWORD stage, D3DTEXTURESTAGESTATETYPE s) {
        DWORD v = 0;
        device_->GetTextureStageState(stage, s, &v);
        return v;
    }
    bool lightEnabled(DWORD index) {
        BOOL enabled = FALSE;
        device_->GetLightEnable(index, &enabled);
        return enabled != FALSE;
    }
    D3DMATRIX transform(D3DTRANSFORMSTATETYPE which) {
        D3DMATRIX m{};
        device_->GetTransform(which, &m);
        return m;
    }

    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    tavik::gfx::DeviceBase* base_ = nullptr;
};

inline DWORD floatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

inline bool sameMatrix(const D3DMATRIX& a, const Matrix4& b) {
    return std::memcmp(&a, &b, sizeof b) == 0;
}
