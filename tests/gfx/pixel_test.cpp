// Pixel tests on the headless OpenGL backend; expectations follow Direct3D 9's rules with one
// step of tolerance per channel.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gfx/direct3d.h"

namespace {

constexpr UINT kWidth = 64;
constexpr UINT kHeight = 64;

struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
    float u, v;
};
constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
};

[[maybe_unused]] DWORD bitsOf(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

[[maybe_unused]] D3DMATRIX identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

class PixelTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::OpenGLHeadless);
        ASSERT_NE(d3d, nullptr) << "no headless OpenGL 4.5";
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = kWidth;
        pp.BackBufferHeight = kHeight;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                    &pp, &device),
                  D3D_OK);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }

    void TearDown() override {
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d) {
            d3d->Release();
        }
    }

    // The back buffer as 0xAARRGGBB values, top row first.
    std::vector<uint32_t> pixels() {
        std::vector<uint8_t> bgra;
        UINT w = 0, h = 0;
        EXPECT_TRUE(readBackBuffer(device, bgra, w, h));
        std::vector<uint32_t> out(static_cast<size_t>(w) * h);
        std::memcpy(out.data(), bgra.data(), bgra.size());
        return out;
    }

    uint32_t pixel(int x, int y) { return pixels()[static_cast<size_t>(y) * kWidth + x]; }

    void quad(float x0, float y0, float x1, float y1, D3DCOLOR colour, float u0 = 0.0f,
              float v0 = 0.0f, float u1 = 1.0f, float v1 = 1.0f, float z = 0.5f) {
        const ScreenVertex v[4] = {{x0, y0, z, 1.0f, colour, u0, v0},
                                   {x1, y0, z, 1.0f, colour, u1, v0},
                                   {x0, y1, z, 1.0f, colour, u0, v1},
                                   {x1, y1, z, 1.0f, colour, u1, v1}};
        device->SetFVF(kScreenFvf);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
    }

    IDirect3DTexture9* makeTexture(UINT w, UINT h, const std::vector<uint32_t>& argb,
                                   D3DFORMAT format = D3DFMT_A8R8G8B8) {
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(device->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr),
                  D3D_OK);
        D3DLOCKED_RECT locked;
        texture->LockRect(0, &locked, nullptr, 0);
        for (UINT y = 0; y < h; ++y) {
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &argb[y * w],
                        w * 4);
        }
        texture->UnlockRect(0);
        return texture;
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
};

int channel(uint32_t c, int shift) {
    return static_cast<int>((c >> shift) & 0xFF);
}

::testing::AssertionResult near(uint32_t actual, uint32_t expected, bool alpha = false) {
    for (int shift = 0; shift < (alpha ? 32 : 24); shift += 8) {
        if (std::abs(channel(actual, shift) - channel(expected, shift)) > 1) {
            char buffer[96];
            std::snprintf(buffer, sizeof buffer, "got %08X, expected %08X", actual, expected);
            return ::testing::AssertionFailure() << buffer;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(PixelTest, ClearFillsTheTargetAndCaptureWritesIt) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699, 1.0f, 0),
              D3D_OK);
    EXPECT_TRUE(near(pixel(0, 0), 0xFF336699, true));
    EXPECT_TRUE(near(pixel(63, 63), 0xFF336699, true));
    const D3DRECT rect = {10, 20, 12, 23};
    device->Clear(1, &rect, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    const auto px = pixels();
    EXPECT_EQ(px[20 * kWidth + 10], 0xFFFF0000u);
    EXPECT_EQ(px[22 * kWidth + 11], 0xFFFF0000u);
    EXPECT_EQ(px[23 * kWidth + 11], 0xFF336699u);
    EXPECT_EQ(px[20 * kWidth + 12], 0xFF336699u);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    const std::string path = ::testing::TempDir() + "tavik_capture.png";
    EXPECT_TRUE(captureBackBufferPng(device, path));
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char header[8] = {};
    EXPECT_EQ(std::fread(header, 1, 8, f), 8u);
    std::fclose(f);
    EXPECT_EQ(header[1], 'P');
    EXPECT_EQ(header[2], 'N');
    std::remove(path.c_str());
}

TEST_F(PixelTest, PretransformedQuadCoversExactlyItsPixels) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    // Integer corners: pixel centres on the left and top edges are inside, right and bottom not.
    quad(2, 3, 6, 5, 0xFFFFFFFF);
    // Half-pixel corners, the texel-aligned way of drawing in Direct3D 9.
    quad(9.5f, 9.5f, 12.5f, 11.5f, 0xFF00FF00);
    const auto px = pixels();
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            uint32_t expected = 0xFF000000;
            if (x >= 2 && x < 6 && y >= 3 && y < 5) {
                expected = 0xFFFFFFFF;
            }
            if (x >= 10 && x < 13 && y >= 10 && y < 12) {
                expected = 0xFF00FF00;
            }
            EXPECT_EQ(px[y * kWidth + x], expected) << "pixel " << x << "," << y;
        }
    }
}

} // namespace
