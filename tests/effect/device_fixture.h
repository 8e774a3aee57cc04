/*
 * Gives effect and procedural tests a Direct3D 9 device on a chosen backend, headless OpenGL at 64
 * x 64 unless a subclass asks for another, with helpers that read the back buffer, build and read
 * A8R8G8B8 textures and compare colours channel by channel. SetUp creates the TestDevice and
 * switches lighting and culling off before any test code runs. TearDown checks the device's
 * reference count before dropping the owner, so a test must release every texture, declaration or
 * effect it made before it ends.
 */
#pragma once
// A device on the recording or headless OpenGL backend for effect and procedural tests, with
// helpers to draw and read pixels.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gfx/direct3d.h"
#include "tests/support/test_device.h"

class DeviceFixture : public ::testing::Test {
protected:
    explicit DeviceFixture(GraphicsBackend backend = GraphicsBackend::OpenGLHeadless,
                           UINT width = 64, UINT height = 64)
        : backend_(backend), width_(width), height_(height) {}

    void SetUp() override {
        // A TestDevice that tests false fails the test here, before device is set, so TearDown
        // finds it null and skips its reference check.
        owner_ = std::make_unique<TestDevice>(backend_, width_, height_);
        ASSERT_TRUE(*owner_) << "no device for this backend";
        device = owner_->get();
        // Lighting off and no culling let an unlit quad of either winding draw its plain vertex or
        // texture colour.
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }

    void TearDown() override {
        if (device) {
            // Every object the test made has let go of the device.
            device->AddRef();
            EXPECT_EQ(device->Release(), 1u);
        }
        owner_.reset();
    }

    // The back buffer as 0xAARRGGBB values, top row first.
    std::vector<uint32_t> pixels() {
        std::vector<uint8_t> bgra;
        UINT w = 0, h = 0;
        EXPECT_TRUE(readBackBuffer(device, bgra, w, h));
        // Each pixel's B, G, R, A bytes, read as one little-endian 32-bit value, give 0xAARRGGBB,
        // so the bytes are copied as they stand.
        std::vector<uint32_t> out(static_cast<size_t>(w) * h);
        std::memcpy(out.data(), bgra.data(), out.size() * 4);
        return out;
    }
    // Reads the whole back buffer on every call and indexes rows width_ pixels long, the size
    // given at construction.
    uint32_t pixel(UINT x, UINT y) { return pixels()[static_cast<size_t>(y) * width_ + x]; }

    // A texture of one level whose texels are the given 0xAARRGGBB values.
    IDirect3DTexture9* makeTexture(UINT w, UINT h, const std::vector<uint32_t>& texels,
                                   UINT levels = 1) {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(
            device->CreateTexture(w, h, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3D_OK);
        D3DLOCKED_RECT r{};
        EXPECT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
        // Rows are copied one at a time because Pitch may be longer than w * 4; only level 0 is
        // filled, whatever levels says, and texels must hold w * h values.
        for (UINT y = 0; y < h; ++y) {
            std::memcpy(static_cast<uint8_t*>(r.pBits) + y * r.Pitch, &texels[y * w], w * 4);
        }
        t->UnlockRect(0);
        return t;
    }

    std::vector<uint32_t> texels(IDirect3DTexture9* t, UINT level = 0) {
        D3DSURFACE_DESC desc{};
        t->GetLevelDesc(level, &desc);
        D3DLOCKED_RECT r{};
        EXPECT_EQ(t->LockRect(level, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<uint32_t> out(static_cast<size_t>(desc.Width) * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y) {
            std::memcpy(&out[y * desc.Width], static_cast<uint8_t*>(r.pBits) + y * r.Pitch,
                        desc.Width * 4);
        }
        t->UnlockRect(level);
        return out;
    }

    GraphicsBackend backend_;
    UINT width_, height_;
    std::unique_ptr<TestDevice> owner_;
    IDirect3DDevice9* device = nullptr;
};

// Channel-wise comparison with a tolerance of `steps` per channel.
inline ::testing::AssertionResult colourNear(uint32_t actual, uint32_t expected, int steps = 1) {
    // Alpha is compared too. With steps 1, 0xFF7F0080 is near 0xFF80007F; a gap of two in any byte
    // fails, and the message names both values.
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((actual >> shift) & 0xFF);
        const int e = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - e) > steps) {
            char text[96];
            std::snprintf(text, sizeof text, "0x%08X is not within %d of 0x%08X", actual, steps,
                          expected);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}
