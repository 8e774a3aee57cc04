/*
 * Empties the recorded call list after the logs and stacks are set up, so the calls they made
 * never reach a test body. takeCalls hands over the calls recorded since the last clear and
 * empties the list, which lets a test drop setup calls and then check one exact sequence. The
 * other helpers read state back through the device getters and start from 0 or a zeroed matrix,
 * which is what they return if a getter writes nothing.
 */
#pragma once
// A recording device in the services of a fresh RenderStates, with the state logs initialised
// from it and an 800x600 screen.

#include "core/services.h"
#include "render/render_states.h"
#include "tests/support/test_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tavik::render;

class RecordingFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testDevice_);
        device_ = testDevice_.get();
        base_ = testDevice_.base();
        services_.services.device = device_;
        tavik::core::runState().screenWidth = 800;
        tavik::core::runState().screenHeight = 600;
        states_.createLogs();
        states_.initStacks();
        base_->clearCalls();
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

    TestDevice testDevice_;
    tavik::core::RunServices services_;
    RenderStates states_{services_.services};
    IDirect3DDevice9* device_ = nullptr;
    tavik::gfx::DeviceBase* base_ = nullptr;
};

// Bit pattern of a float, for comparing float render states such as the depth bias, which the
// device holds as a DWORD.
inline DWORD floatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

// Compares raw bytes, so the two matrix layouts must agree element for element.
inline bool sameMatrix(const D3DMATRIX& a, const Matrix4& b) {
    return std::memcmp(&a, &b, sizeof b) == 0;
}
