// Pixel tests on the headless OpenGL backend; expectations follow Direct3D 9's rules with one
// step of tolerance per channel.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gfx/direct3d.h"

namespace {

// These are the back buffer's size. pixel() and the index arithmetic in the tests assume rows
// kWidth pixels long.
constexpr UINT kWidth = 64;
constexpr UINT kHeight = 64;

// A pretransformed vertex: x and y are pixel coordinates and rhw is 1, so no world, view or
// projection transform applies. The field order follows kScreenFvf.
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

// Float render states take the float's bit pattern as a DWORD, copied byte for byte.
[[maybe_unused]] DWORD bitsOf(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Direct3D matrices put the translation in the fourth row (_41, _42, _43), which the tests that
// move geometry set directly.
[[maybe_unused]] D3DMATRIX identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

class PixelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The final 0 keeps any value the environment already holds, so a run can choose its own
        // platform settings.
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::OpenGLHeadless);
        // Device creation fails when no headless OpenGL 4.5 context can be had, and the failed
        // assertion shows that message.
        ASSERT_NE(d3d, nullptr) << "no headless OpenGL 4.5";
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = kWidth;
        pp.BackBufferHeight = kHeight;
        // This format stores no alpha, so near() leaves alpha out unless it is asked to compare
        // it.
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        // The automatic D16 depth buffer has no stencil bits, which is why the stencil test makes
        // its own surface.
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                    &pp, &device),
                  D3D_OK);
        // Every test starts unlit and with both windings drawn. Tests that need lighting or
        // culling turn it on themselves.
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }

    void TearDown() override {
        if (device) {
            // Release must return 0 here, so any object still holding the device shows up as a
            // failed expectation.
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d) {
            d3d->Release();
        }
    }

    // The back buffer as 0xAARRGGBB values, top row first.
    std::vector<uint32_t> pixels() {
        // readBackBuffer fills BGRA bytes along with the size. Read as little-endian 32-bit words,
        // bytes B, G, R, A become 0xAARRGGBB. The copy relies on bgra holding exactly w * h * 4
        // bytes.
        std::vector<uint8_t> bgra;
        UINT w = 0, h = 0;
        EXPECT_TRUE(readBackBuffer(device, bgra, w, h));
        std::vector<uint32_t> out(static_cast<size_t>(w) * h);
        std::memcpy(out.data(), bgra.data(), bgra.size());
        return out;
    }

    // Reads back the whole target on each call. Tests that check many pixels call pixels() once
    // instead.
    uint32_t pixel(int x, int y) { return pixels()[static_cast<size_t>(y) * kWidth + x]; }

    void quad(float x0, float y0, float x1, float y1, D3DCOLOR colour, float u0 = 0.0f,
              float v0 = 0.0f, float u1 = 1.0f, float v1 = 1.0f, float z = 0.5f) {
        // The corners are in triangle-strip order. Direct3D 9 puts pixel centres on integer
        // coordinates, so corners at -0.5 and 7.5 cover exactly pixels 0 to 7 and map one texel to
        // each pixel of an 8-wide texture.
        const ScreenVertex v[4] = {{x0, y0, z, 1.0f, colour, u0, v0},
                                   {x1, y0, z, 1.0f, colour, u1, v0},
                                   {x0, y1, z, 1.0f, colour, u0, v1},
                                   {x1, y1, z, 1.0f, colour, u1, v1}};
        device->SetFVF(kScreenFvf);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
    }

    // Creates one level in the managed pool. The source is row-major ARGB words, copied w * 4
    // bytes per row at the locked pitch, so the format must have 4 bytes per texel.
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

// Extracts one 8-bit channel: shift 0 is blue, 8 is green, 16 is red and 24 is alpha.
int channel(uint32_t c, int shift) {
    return static_cast<int>((c >> shift) & 0xFF);
}

::testing::AssertionResult near(uint32_t actual, uint32_t expected, bool alpha = false) {
    // Each channel may differ by one step, which absorbs rounding of values such as 127.5. For
    // example, 0x7F against 0x80 passes and 0x7E fails. Alpha is compared only when asked.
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
    // The right and bottom edges are exclusive, so x 10..11 and y 20..22 turn red. The four checks
    // sit just inside and just outside those edges.
    const D3DRECT rect = {10, 20, 12, 23};
    device->Clear(1, &rect, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    const auto px = pixels();
    EXPECT_EQ(px[20 * kWidth + 10], 0xFFFF0000u);
    EXPECT_EQ(px[22 * kWidth + 11], 0xFFFF0000u);
    EXPECT_EQ(px[23 * kWidth + 11], 0xFF336699u);
    EXPECT_EQ(px[20 * kWidth + 12], 0xFF336699u);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    const std::string path = ::testing::TempDir() + "tavik_capture.png";
    // The capture is written to the test temp directory. Bytes 1 and 2 of a PNG file are the
    // letters P and N of its signature, and the file is removed afterwards.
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
    // SELECTARG2 with the diffuse argument passes the vertex colour straight through, with no
    // texture involved.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    // Integer corners: pixel centres on the left and top edges are inside, right and bottom not.
    quad(2, 3, 6, 5, 0xFFFFFFFF);
    // Half-pixel corners, the texel-aligned way of drawing in Direct3D 9.
    quad(9.5f, 9.5f, 12.5f, 11.5f, 0xFF00FF00);
    const auto px = pixels();
    // The expected image is built pixel by pixel. White covers x 2..5 and y 3..4, the half-pixel
    // quad covers centres x 10..12 and y 10..11 in green, and everything else stays black.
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

// Streamed vertices pass through the device's buffer many times over, and a draw too large for
// it takes its own way: every draw still lands. Each list is one quad padded with empty
// triangles to the size wanted.
TEST_F(PixelTest, StreamedDrawsOfEverySizeLand) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetFVF(kScreenFvf);
    auto draw = [&](size_t triangles, float x, float y, D3DCOLOR colour) {
        // Every vertex after the first six stays at (0,0), so the padding triangles have no area
        // and add nothing to the image.
        std::vector<ScreenVertex> v(3 * triangles, ScreenVertex{0, 0, 0.5f, 1, 0, 0, 0});
        const ScreenVertex c[4] = {{x, y, 0.5f, 1, colour, 0, 0},
                                   {x + 4, y, 0.5f, 1, colour, 0, 0},
                                   {x, y + 4, 0.5f, 1, colour, 0, 0},
                                   {x + 4, y + 4, 0.5f, 1, colour, 0, 0}};
        // The quad is two triangles with integer corners, filling the 4x4 block of pixels from (x,
        // y) to (x+3, y+3).
        const ScreenVertex list[6] = {c[0], c[1], c[2], c[2], c[1], c[3]};
        std::copy(std::begin(list), std::end(list), v.begin());
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(triangles),
                                          v.data(), sizeof(ScreenVertex)),
                  D3D_OK);
    };
    // 20 draws of about 0.9 MB each, then one of 3.4 MB.
    for (int i = 0; i < 20; ++i)
        draw(11000, static_cast<float>(4 * (i % 16)), static_cast<float>(8 * (i / 16)),
             0xFF000000u | static_cast<D3DCOLOR>(10 * (i + 1)));
    // At 28 bytes a vertex, 11000 triangles are 33000 vertices, or 924,000 bytes, and 40000
    // triangles are 3,360,000 bytes. The large draw puts its quad over pixels 60..63.
    draw(40000, 60, 60, 0xFFFF0000u);
    const auto px = pixels();
    // Draw i sits at x = 4 * (i % 16) and y = 8 * (i / 16), with blue equal to 10 * (i + 1). Draw
    // 17, for example, is at (4, 8), is checked at (6, 10), and must be blue 180.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(px[(8 * (i / 16) + 2) * kWidth + 4 * (i % 16) + 2],
                  0xFF000000u | static_cast<D3DCOLOR>(10 * (i + 1)))
            << "draw " << i;
    EXPECT_EQ(px[62 * kWidth + 62], 0xFFFF0000u);
}

TEST_F(PixelTest, TextureFactorAlphaBlendOverWhite) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    // A factor alpha of 0x7F is about 0.498 with a black colour, so SRCALPHA/INVSRCALPHA over
    // white gives 255 * 0.502, about 128, within one step of 0x80.
    device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x7F000000);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    quad(-0.5f, -0.5f, 63.5f, 63.5f, 0xFFFFFFFF);
    EXPECT_TRUE(near(pixel(32, 32), 0xFF808080));
    // Additive blending of the same source adds nothing to white but saturates.
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    // REVSUBTRACT computes destination minus source. The destination is now the grey 0x80 left by
    // the first draw, so 0x80 - 0x20, 0x80 - 0x40 and 0x80 - 0x60 give 0x60, 0x40 and 0x20.
    device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT);
    device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF204060);
    quad(-0.5f, -0.5f, 63.5f, 63.5f, 0xFFFFFFFF);
    EXPECT_TRUE(near(pixel(5, 5), 0xFF604020)); // dest - source
}

TEST_F(PixelTest, StageOperationsCombineTheirArguments) {
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    struct Case {
        DWORD op;
        D3DCOLOR diffuse, factor;
        uint32_t expected;
    };
    // Argument 1 is the factor and argument 2 the diffuse colour, so the order matters. SUBTRACT
    // gives factor minus diffuse, 0x80 - 0x20 = 0x60. BLENDFACTORALPHA uses the factor's alpha of
    // a quarter: red is 255 * 0.75 = 0xBF and blue is 255 * 0.25 = 0x40. MODULATE2X gives 2 * 128
    // * 128 / 255, about 0x80. ADDSIGNED takes off 0.5, so a diffuse of 0x80 passes the factor
    // through. DOTPRODUCT3 maps 0xFF to 1 and 0x80 to about 0, giving 1 in every channel.
    const Case cases[] = {
        {D3DTOP_MODULATE2X, 0xFF808080, 0xFF808080, 0xFF808080},
        {D3DTOP_MODULATE, 0xFF808080, 0xFFFF4000, 0xFF802000},
        {D3DTOP_MODULATE4X, 0xFF404040, 0xFF404040, 0xFF404040},
        {D3DTOP_ADD, 0xFF102030, 0xFF010203, 0xFF112233},
        {D3DTOP_ADDSIGNED, 0xFF808080, 0xFF40C0FF, 0xFF40C0FF},
        {D3DTOP_SUBTRACT, 0xFF204080, 0xFF808080, 0xFF604000},
        {D3DTOP_SELECTARG2, 0xFF123456, 0xFF000000, 0xFF123456},
        {D3DTOP_BLENDFACTORALPHA, 0xFFFF0000, 0x400000FF, 0xFFBF0040},
        {D3DTOP_DOTPRODUCT3, 0xFFFF8080, 0xFFFF8080, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        // The target is cleared for each case, so each check sees only the current operation.
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device->SetRenderState(D3DRS_TEXTUREFACTOR, c.factor);
        device->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        quad(-0.5f, -0.5f, 7.5f, 7.5f, c.diffuse);
        EXPECT_TRUE(near(pixel(3, 3), c.expected)) << "operation " << c.op;
    }
}

TEST_F(PixelTest, TempRegisterCarriesAStageResultForward) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF00FF00);
    // Stage 0 writes the factor to TEMP, stage 1 selects the diffuse colour, stage 2 adds TEMP.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    // Writing to TEMP instead of CURRENT keeps both values alive for stage 2: 0x800000 + 0x00FF00
    // = 0x80FF00.
    device->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_ADD);
    device->SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_CURRENT);
    device->SetTextureStageState(2, D3DTSS_COLORARG2, D3DTA_TEMP);
    quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFF800000);
    EXPECT_TRUE(near(pixel(2, 2), 0xFF80FF00));
}

TEST_F(PixelTest, DirectionalLightAtSixtyDegreesHalvesTheDiffuse) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    D3DMATERIAL9 material{};
    material.Diffuse = {1, 1, 1, 1};
    device->SetMaterial(&material);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    const float s = std::sqrt(3.0f) / 2.0f;
    // Against the normal (0, 0, -1), the lit term is the dot product of the normal with the
    // reversed direction (s, 0, -0.5), which is 0.5, the cosine of sixty degrees. White diffuse
    // therefore becomes 0x80.
    light.Direction = {-s, 0.0f, 0.5f};
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    const LitVertex v[4] = {{-1, 1, 0.5f, 0, 0, -1},
                            {1, 1, 0.5f, 0, 0, -1},
                            {-1, -1, 0.5f, 0, 0, -1},
                            {1, -1, 0.5f, 0, 0, -1}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex)), D3D_OK);
    EXPECT_TRUE(near(pixel(32, 32), 0xFF808080));
    // Global ambient adds the material's ambient share.
    material.Ambient = {1, 0, 0, 1};
    device->SetMaterial(&material);
    // The red material ambient times the global ambient 0x40 adds 0x40 to red only: 0x80 + 0x40 =
    // 0xC0.
    device->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex));
    EXPECT_TRUE(near(pixel(32, 32), 0xFFC08080));
}

TEST_F(PixelTest, LinearTableFogHalfwayGivesTheHalfMix) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    // The vertices go through the default identity transforms, so z = 0.5 is the fog distance.
    // With start 0 and end 1, f = (1 - 0.5) / (1 - 0) = 0.5, half black geometry and half white
    // fog.
    device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    device->SetRenderState(D3DRS_FOGSTART, bitsOf(0.0f));
    device->SetRenderState(D3DRS_FOGEND, bitsOf(1.0f));
    device->SetRenderState(D3DRS_FOGCOLOR, 0xFFFFFFFF);
    struct Vertex {
        float x, y, z;
        D3DCOLOR c;
    };
    const Vertex v[4] = {{-1, 1, 0.5f, 0xFF000000},
                         {1, 1, 0.5f, 0xFF000000},
                         {-1, -1, 0.5f, 0xFF000000},
                         {1, -1, 0.5f, 0xFF000000}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    EXPECT_TRUE(near(pixel(20, 20), 0xFF808080));

    // Fog of black geometry at distance 0.5 towards white: the fog colour's share is 1 - f.
    struct Case {
        D3DFOGMODE table, vertex;
        float fogShare;
    };
    // EXP and EXP2 use the default density of 1, giving f = exp(-0.5) and f = exp(-0.25). The
    // vertex case sets the table mode to NONE, so only vertex fog is applied.
    const Case cases[] = {
        {D3DFOG_EXP, D3DFOG_NONE, 1.0f - std::exp(-0.5f)},
        {D3DFOG_EXP2, D3DFOG_NONE, 1.0f - std::exp(-0.25f)},
        {D3DFOG_NONE, D3DFOG_LINEAR, 0.5f},
    };
    for (const Case& c : cases) {
        device->SetRenderState(D3DRS_FOGTABLEMODE, c.table);
        device->SetRenderState(D3DRS_FOGVERTEXMODE, c.vertex);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex));
        // For EXP, 1 - exp(-0.5) is about 0.393, which rounds to 100, so the expected grey is
        // 0x646464.
        const unsigned grey = static_cast<unsigned>(std::lround(c.fogShare * 255.0f));
        EXPECT_TRUE(near(pixel(20, 20), 0xFF000000u | grey * 0x010101u))
            << "table " << c.table << " vertex " << c.vertex;
    }
}

TEST_F(PixelTest, AddressModesRepeatMirrorAndClamp) {
    // The red texel covers u 0..0.5 and the green texel covers u 0.5..1.
    IDirect3DTexture9* texture = makeTexture(2, 1, {0xFFFF0000, 0xFF00FF00});
    device->SetTexture(0, texture);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    const uint32_t R = 0xFFFF0000, G = 0xFF00FF00;
    struct Case {
        D3DTEXTUREADDRESS mode;
        uint32_t expected[8];
    };
    const Case cases[] = {
        {D3DTADDRESS_WRAP, {R, G, R, G, R, G, R, G}},
        {D3DTADDRESS_MIRROR, {R, G, G, R, R, G, G, R}},
        {D3DTADDRESS_CLAMP, {R, G, G, G, G, G, G, G}},
    };
    for (const Case& c : cases) {
        device->SetSamplerState(0, D3DSAMP_ADDRESSU, c.mode);
        // u runs from 0 to 4 across 8 pixels, so pixel x samples u = 0.5x + 0.25. Pixel 2, at
        // 1.25, wraps to red, mirrors to 0.75 (green) and clamps to the green edge texel. The
        // exact comparisons rely on the sampler's default point filtering.
        quad(-0.5f, -0.5f, 7.5f, 0.5f, 0xFFFFFFFF, 0.0f, 0.0f, 4.0f, 1.0f);
        const auto px = pixels();
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(px[x], c.expected[x]) << "mode " << c.mode << " pixel " << x;
        }
    }
    device->SetTexture(0, nullptr);
    texture->Release();
}

// Each sampler state gets an object of its own; a state animated per draw must neither pile
// them up nor leave another unit without its state when they are made afresh.
TEST_F(PixelTest, BorderColourAnimatedPerDrawIsAlwaysTheLatest) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    IDirect3DTexture9* green = makeTexture(1, 1, {0xFF00FF00});
    // Stage 0 shows the animated border, stage 1 adds the border of a still unit.
    for (DWORD stage : {0u, 1u}) {
        device->SetTexture(stage, green);
        device->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
        device->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
    }
    device->SetSamplerState(1, D3DSAMP_BORDERCOLOR, 0xFF000040);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    // kScreenFvf carries one coordinate set, so stage 1 reads set 0 as well.
    device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    for (DWORD i = 0; i < 600; ++i) {
        // Red takes the low byte of i and green takes i >> 8, so draw 99 is 0x630000 and draw 599
        // is 0x570200. Every hundredth draw is checked, and stage 1 adds its fixed blue 0x40 to
        // it.
        const D3DCOLOR border = 0xFF000000u | (i & 0xFF) << 16 | (i >> 8) << 8;
        device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, border);
        // Texture coordinates 2..3 lie wholly outside 0..1, so every pixel of the quad takes the
        // border colour. Stage 0's default modulate with white diffuse leaves that colour
        // unchanged.
        quad(0, 0, 8, 8, 0xFFFFFFFF, 2.0f, 2.0f, 3.0f, 3.0f);
        if (i % 100 == 99) {
            EXPECT_TRUE(near(pixel(4, 4), border | 0x40)) << "draw " << i;
        }
    }
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
    green->Release();
}

TEST_F(PixelTest, AlphaTestRejectsBelowTheReference) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // This is the boundary case: alpha 0x7F fails GREATEREQUAL 0x80 and leaves the left square
    // black, while exactly 0x80 passes.
    device->SetRenderState(D3DRS_ALPHAREF, 0x80);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    quad(-0.5f, -0.5f, 3.5f, 3.5f, 0x7FFFFFFF);
    quad(3.5f, -0.5f, 7.5f, 3.5f, 0x80FFFFFF);
    EXPECT_EQ(pixel(1, 1), 0xFF000000u);
    EXPECT_EQ(pixel(5, 1), 0xFFFFFFFFu);
}

TEST_F(PixelTest, CullModesAgainstBothWindings) {
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // Clockwise on screen (y grows downwards), then the same triangle counter-clockwise.
    const ScreenVertex cw[3] = {{10, 10, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                {30, 10, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                {10, 30, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
    // Swapping the last two vertices reverses the winding of the same triangle. CULL_CW discards
    // the clockwise copy and CULL_CCW the other, as the table encodes. Pixel (14,14) lies inside
    // both.
    const ScreenVertex ccw[3] = {cw[0], cw[2], cw[1]};
    struct Case {
        D3DCULL mode;
        bool clockwiseDrawn, counterClockwiseDrawn;
    };
    const Case cases[] = {
        {D3DCULL_NONE, true, true}, {D3DCULL_CW, false, true}, {D3DCULL_CCW, true, false}};
    device->SetFVF(kScreenFvf);
    for (const Case& c : cases) {
        device->SetRenderState(D3DRS_CULLMODE, c.mode);
        for (int winding = 0; winding < 2; ++winding) {
            device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
            device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, winding ? ccw : cw,
                                    sizeof(ScreenVertex));
            const bool drawn = pixel(14, 14) == 0xFFFFFFFFu;
            EXPECT_EQ(drawn, winding ? c.counterClockwiseDrawn : c.clockwiseDrawn)
                << "cull " << c.mode << " winding " << winding;
        }
    }
}

TEST_F(PixelTest, RenderTargetTextureDrawsBackTheSamePixels) {
    IDirect3DTexture9* target = nullptr;
    // A render-target texture must live in the default pool. Its level 0 surface becomes the
    // target, while the original back buffer is kept so it can be put back.
    ASSERT_EQ(device->CreateTexture(kWidth, kHeight, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                    D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    IDirect3DSurface9* surface = nullptr;
    IDirect3DSurface9* back = nullptr;
    target->GetSurfaceLevel(0, &surface);
    // GetRenderTarget and GetSurfaceLevel each add a reference. Both are released before the
    // texture, so the texture's own Release can reach 0.
    device->GetRenderTarget(0, &back);
    device->SetRenderTarget(0, surface);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040, 1.0f, 0);
    // Integer corners give orange over x 3..19 and y 5..8, and a one-pixel cyan column at x 40 for
    // rows 30..59.
    quad(3, 5, 20, 9, 0xFFFF8000);
    quad(40, 30, 41, 60, 0xFF00FFFF);
    // The target reads back top row first, like the back buffer.
    D3DLOCKED_RECT locked;
    ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<uint32_t> drawn(kWidth * kHeight);
    for (UINT y = 0; y < kHeight; ++y) {
        std::memcpy(&drawn[y * kWidth], static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch,
                    kWidth * 4);
    }
    surface->UnlockRect();
    EXPECT_EQ(drawn[5 * kWidth + 3], 0xFFFF8000u);
    EXPECT_EQ(drawn[4 * kWidth + 3], 0xFF203040u);

    device->SetRenderTarget(0, back);
    device->SetTexture(0, target);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // Corners at -0.5 and 63.5 map one texel to each pixel, so drawing the texture back must
    // reproduce the locked contents. Alpha is masked out because the back buffer stores none.
    quad(-0.5f, -0.5f, kWidth - 0.5f, kHeight - 0.5f, 0xFFFFFFFF);
    const auto px = pixels();
    int mismatches = 0;
    for (size_t i = 0; i < px.size(); ++i) {
        mismatches += (px[i] & 0xFFFFFF) != (drawn[i] & 0xFFFFFF);
    }
    EXPECT_EQ(mismatches, 0);
    device->SetTexture(0, nullptr);
    surface->Release();
    back->Release();
    EXPECT_EQ(target->Release(), 0u);
}

TEST_F(PixelTest, StretchRectLinearHalvesAndPointPicks) {
    IDirect3DSurface9* src = nullptr;
    IDirect3DSurface9* dst = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &src,
                                         nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(2, 2, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &dst,
                                         nullptr),
              D3D_OK);
    // After these fills, columns 0 and 2 are white and columns 1 and 3 are black.
    device->ColorFill(src, nullptr, 0xFF000000);
    for (LONG x = 0; x < 4; x += 2) {
        const RECT column = {x, 0, x + 1, 4};
        device->ColorFill(src, &column, 0xFFFFFFFF);
    }
    ASSERT_EQ(device->StretchRect(src, nullptr, dst, nullptr, D3DTEXF_LINEAR), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(dst->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Linear halving averages one white and one black column into each destination pixel, giving
    // about 0x80. Point sampling picks a single column, so either pure colour is accepted.
    const uint32_t linear = *static_cast<uint32_t*>(locked.pBits);
    dst->UnlockRect();
    EXPECT_TRUE(near(linear, 0xFF808080));
    ASSERT_EQ(device->StretchRect(src, nullptr, dst, nullptr, D3DTEXF_POINT), D3D_OK);
    dst->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    const uint32_t point = *static_cast<uint32_t*>(locked.pBits);
    dst->UnlockRect();
    EXPECT_TRUE(point == 0xFFFFFFFFu || point == 0xFF000000u);
    src->Release();
    dst->Release();
}

TEST_F(PixelTest, VertexBlendingMixesTwoWorldMatrices) {
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // With one weight, a vertex's position is weight * world 0 + (1 - weight) * world 1.
    device->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_1WEIGHTS);
    D3DMATRIX right = identity(), left = identity();
    right._41 = 0.5f; // a quarter of the screen: 16 pixels
    left._41 = -0.5f;
    device->SetTransform(D3DTS_WORLDMATRIX(0), &right);
    device->SetTransform(D3DTS_WORLDMATRIX(1), &left);
    struct Vertex {
        float x, y, z, weight;
        D3DCOLOR c;
    };
    device->SetFVF(D3DFVF_XYZB1 | D3DFVF_DIFFUSE);
    struct Case {
        float weight;
        int column; // expected left pixel column of a 4-pixel-wide quad
    };
    // Weight 1 uses the right matrix (+16 pixels) and weight 0 the left one (-16). Weight 0.5
    // cancels the two out. Weight 0.25 gives 0.25 * 0.5 - 0.75 * 0.5 = -0.25 in clip space, which
    // is 8 pixels left of 16.
    const Case cases[] = {{1.0f, 16 + 16}, {0.0f, 16 - 16}, {0.5f, 16}, {0.25f, 16 - 8}};
    for (const Case& c : cases) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        // Clip-space quad from x = -0.5 to -0.375 (pixels 16..19), full height.
        const float x0 = -0.5f - 1.0f / 64.0f, x1 = x0 + 0.125f;
        const Vertex v[4] = {{x0, 1, 0.5f, c.weight, 0xFFFFFFFF},
                             {x1, 1, 0.5f, c.weight, 0xFFFFFFFF},
                             {x0, -1, 0.5f, c.weight, 0xFFFFFFFF},
                             {x1, -1, 0.5f, c.weight, 0xFFFFFFFF}};
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex));
        const auto px = pixels();
        // Row 32 is mid-screen. The four checks cover the quad's first and last columns and one
        // column beyond each side.
        const size_t row = 32 * kWidth;
        EXPECT_EQ(px[row + c.column], 0xFFFFFFFFu) << "weight " << c.weight;
        EXPECT_EQ(px[row + c.column + 3], 0xFFFFFFFFu) << "weight " << c.weight;
        EXPECT_EQ(px[row + c.column - 1], 0xFF000000u) << "weight " << c.weight;
        EXPECT_EQ(px[row + c.column + 4], 0xFF000000u) << "weight " << c.weight;
    }
}

TEST_F(PixelTest, Dxt1TextureDecodesToItsColours) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked;
    texture->LockRect(0, &locked, nullptr, 0);
    // Red and blue end points; row 0 uses indices 0,1,2,3, the other rows index 1.
    const uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x55, 0x55, 0x55};
    std::memcpy(locked.pBits, block, 8);
    texture->UnlockRect(0);
    device->SetTexture(0, texture);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    quad(-0.5f, -0.5f, 3.5f, 3.5f, 0xFFFFFFFF);
    const auto px = pixels();
    // Index 2 is two thirds red plus one third blue (0xAA and 0x55), and index 3 is the reverse.
    // Rows 1 to 3 use index 1 and show pure blue.
    EXPECT_TRUE(near(px[0], 0xFFFF0000));
    EXPECT_TRUE(near(px[1], 0xFF0000FF));
    EXPECT_TRUE(near(px[2], 0xFFAA0055));
    EXPECT_TRUE(near(px[3], 0xFF5500AA));
    EXPECT_TRUE(near(px[kWidth * 2 + 1], 0xFF0000FF));
    device->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(PixelTest, ZTestKeepsTheNearerSurface) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // The default LESSEQUAL depth test keeps the red quad at 0.3 against the green one drawn after
    // it at 0.6.
    quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFFFF0000, 0, 0, 1, 1, 0.3f);
    quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFF00FF00, 0, 0, 1, 1, 0.6f);
    EXPECT_EQ(pixel(4, 4), 0xFFFF0000u);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    // With the depth test always passing and only green writable, green lands on top of the kept
    // red and gives yellow. With depth writes off, the stored depth stays at 0.3.
    device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN);
    quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFF00FF00, 0, 0, 1, 1, 0.6f);
    EXPECT_EQ(pixel(4, 4), 0xFFFFFF00u);
}

TEST_F(PixelTest, ProgrammablePathReplacesTheFixedFunction) {
    const char* vs = "#version 450 core\n"
                     "layout(location = 0) in vec4 position;\n"
                     "void main() { gl_Position = tavik_fixup(vec4(position.xyz, 1.0)); }\n";
    const char* fs = "#version 450 core\n"
                     "uniform vec4 tint;\n"
                     "out vec4 colour;\n"
                     "void main() { colour = tint; }\n";
    ITavikProgram* program = nullptr;
    ASSERT_EQ(device->CreateProgram(vs, fs, &program), D3D_OK);
    const float tint[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    ASSERT_EQ(program->SetVec4s(program->GetUniformLocation("tint"), tint, 1), D3D_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    // Draws from here on use the program in place of the fixed-function stages until it is
    // unbound.
    device->SetProgram(program);
    // Upper half of clip space is the top half of the target.
    const float v[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, 0, 0.5f}, {1, 0, 0.5f}};
    device->SetFVF(D3DFVF_XYZ);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, 12);
    device->SetProgram(nullptr);
    // Pixel (10,50) lies in the lower half, which the quad does not cover.
    EXPECT_EQ(pixel(10, 10), 0xFF0000FFu);
    EXPECT_EQ(pixel(10, 50), 0xFF000000u);
    // The device must hold no reference once the program is unbound, so this Release ends it.
    EXPECT_EQ(program->Release(), 0u);

    // Clip planes work in clip space and the alpha test follows the program's output.
    const char* fsTested = "#version 450 core\n"
                           "uniform vec4 tint;\n"
                           "out vec4 colour;\n"
                           "void main() { colour = tavik_output(tint); }\n";
    ASSERT_EQ(device->CreateProgram(vs, fsTested, &program), D3D_OK);
    // An alpha of 0.25 is about 64 of 255, below the reference 0x80 that is set further down.
    const float green[4] = {0.0f, 1.0f, 0.0f, 0.25f};
    program->SetVec4s(program->GetUniformLocation("tint"), green, 1);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->SetProgram(program);
    const float keepLeft[4] = {-1.0f, 0.0f, 0.0f, 0.0f}; // x <= 0
    device->SetClipPlane(0, keepLeft);
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, 12);
    EXPECT_EQ(pixel(10, 10), 0xFF00FF00u);
    EXPECT_EQ(pixel(50, 10), 0xFF000000u);
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAREF, 0x80);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, 12);
    EXPECT_EQ(pixel(10, 10), 0xFF000000u); // alpha 0.25 fails the test
    device->SetProgram(nullptr);
    EXPECT_EQ(program->Release(), 0u);
}

TEST_F(PixelTest, IndexedDrawsFromBuffers) {
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(ScreenVertex), D3DUSAGE_WRITEONLY, kScreenFvf,
                                         D3DPOOL_DEFAULT, &vb, nullptr),
              D3D_OK);
    // The size is six 16-bit indices, 2 bytes each.
    ASSERT_EQ(device->CreateIndexBuffer(6 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                        &ib, nullptr),
              D3D_OK);
    void* data = nullptr;
    vb->Lock(0, 0, &data, 0);
    const ScreenVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFF00FF00, 0, 0},
                               {7.5f, -0.5f, 0.5f, 1, 0xFF00FF00, 0, 0},
                               {-0.5f, 7.5f, 0.5f, 1, 0xFF00FF00, 0, 0},
                               {7.5f, 7.5f, 0.5f, 1, 0xFF00FF00, 0, 0}};
    std::memcpy(data, v, sizeof v);
    vb->Unlock();
    ib->Lock(0, 0, &data, 0);
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(data, indices, sizeof indices);
    ib->Unlock();
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetFVF(kScreenFvf);
    device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    device->SetIndices(ib);
    // The arguments are base vertex 0, lowest index 0, 4 vertices, start index 0 and 2 triangles.
    // Half-pixel corners give pixels 0..7, which are checked at both corners and one step beyond.
    ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(pixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(pixel(7, 7), 0xFF00FF00u);
    EXPECT_EQ(pixel(8, 8), 0xFF000000u);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    vb->Release();
    ib->Release();
}

// Position, normal and colour, matching D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE as set in
// fullScreenLit.
struct ClipVertex {
    float x, y, z;
    float nx, ny, nz;
    D3DCOLOR c;
};

// A quad facing the viewer at depth 0.5, centred at (cx, 0) in clip space.
void fullScreenLit(IDirect3DDevice9* device, D3DCOLOR colour = 0xFFFFFFFF, float half = 1.0f,
                   float cx = 0.0f) {
    // With the default identity transforms these positions are clip space, so half 1 fills the
    // target. The caller's LIGHTING state decides whether the vertex colour or the lit colour
    // shows; the fixture starts with lighting off.
    const ClipVertex v[4] = {{cx - half, half, 0.5f, 0, 0, -1, colour},
                             {cx + half, half, 0.5f, 0, 0, -1, colour},
                             {cx - half, -half, 0.5f, 0, 0, -1, colour},
                             {cx + half, -half, 0.5f, 0, 0, -1, colour}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ClipVertex)), D3D_OK);
}

TEST_F(PixelTest, PointAndSpotLightsAttenuate) {
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    // The quad carries a vertex colour, so the diffuse source is pinned to the material. The
    // expectations then depend on the light alone.
    device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    D3DMATERIAL9 material{};
    material.Diffuse = {1, 1, 1, 1};
    device->SetMaterial(&material);
    D3DLIGHT9 light{};
    light.Diffuse = {1, 1, 1, 1};
    light.Position = {0, 0, -0.5f}; // one unit in front of the quad's centre
    light.Range = 10;
    // Lighting is per vertex: the corners decide. A small quad straight ahead, and one off to
    // the side (0.6 to the right: outside the spot's cone).
    struct Case {
        D3DLIGHTTYPE type;
        float a0, range, half, cx;
        uint32_t expected;
    };
    // A corner of the full quad lies at (±1, ±1, 0.5), so the vector to the light is sqrt(3) long
    // and N.L is 1/sqrt(3). With Attenuation0 at 2, only the constant term applies and halves it:
    // 0.5 * 0.577 * 255 is about 74.
    const float corner = 1.0f / std::sqrt(3.0f); // N.L at the corners of the full-screen quad
    const uint8_t full = static_cast<uint8_t>(std::lround(0.5f * corner * 255.0f));
    // The small quad sees an N.L of nearly 1 at distance 1, so Attenuation0 2 gives 0x7F. A range
    // of 0.5 is shorter than that distance. Phi 0.4 gives the spot an outer half-angle of 0.2
    // radians, while the quad at 0.6 sits about 0.5 radians off the axis.
    const Case cases[] = {
        {D3DLIGHT_POINT, 2.0f, 10.0f, 0.05f, 0.0f, 0xFF7F7F7F},
        {D3DLIGHT_POINT, 2.0f, 10.0f, 1.0f, 0.0f, 0xFF000000u | full * 0x010101u},
        {D3DLIGHT_POINT, 1.0f, 0.5f, 0.05f, 0.0f, 0xFF000000}, // out of range
        {D3DLIGHT_SPOT, 1.0f, 10.0f, 0.05f, 0.0f, 0xFFFEFEFE},
        {D3DLIGHT_SPOT, 1.0f, 10.0f, 0.05f, 0.6f, 0xFF000000},
    };
    for (const Case& c : cases) {
        light.Type = c.type;
        light.Attenuation0 = c.a0;
        light.Range = c.range;
        light.Direction = {0, 0, 1};
        light.Theta = 0.2f;
        light.Phi = 0.4f;
        light.Falloff = 1.0f;
        ASSERT_EQ(device->SetLight(0, &light), D3D_OK);
        device->LightEnable(0, TRUE);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        fullScreenLit(device, 0xFFFFFFFF, c.half, c.cx);
        // Converts clip x to a pixel column: cx 0 is column 32 and cx 0.6 is column 51.
        const int x = static_cast<int>((c.cx + 1.0f) * 32.0f);
        EXPECT_TRUE(near(pixel(x, 32), c.expected)) << "light type " << c.type << " at " << c.cx;
    }
}

TEST_F(PixelTest, TextureTransformTranslatesFromTheThirdRow) {
    IDirect3DTexture9* texture = makeTexture(2, 1, {0xFFFF0000, 0xFF00FF00});
    device->SetTexture(0, texture);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    D3DMATRIX shift = identity();
    // For two-component coordinates the transform treats (u, v) as (u, v, 1), so the third row is
    // the translation and u gains 0.5.
    shift._31 = 0.5f;
    device->SetTransform(D3DTS_TEXTURE0, &shift);
    // Pretransformed vertices ignore texture transforms.
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    quad(-0.5f, -0.5f, 1.5f, 0.5f, 0xFFFFFFFF);
    EXPECT_EQ(pixel(0, 0), 0xFFFF0000u);
    struct Vertex {
        float x, y, z, u, v;
    };
    // Clip-space quad covering pixels 0..1 of row 0.. the top rows.
    const float x1 = -1.0f + 2.0f / 32.0f;
    const Vertex v[4] = {
        {-1, 1, 0.5f, 0, 0}, {x1, 1, 0.5f, 1, 0}, {-1, 0.9f, 0.5f, 0, 1}, {x1, 0.9f, 0.5f, 1, 1}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex));
    // Pixel 0 samples u = 0.25 + 0.5 = 0.75, which is green. Pixel 1 samples u = 0.75 + 0.5 =
    // 1.25, which wraps back to red under the default wrap mode.
    EXPECT_EQ(pixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(pixel(1, 0), 0xFFFF0000u);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex));
    EXPECT_EQ(pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(pixel(1, 0), 0xFF00FF00u);
    device->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(PixelTest, CubeTextureFacesAreAddressedByDirection) {
    IDirect3DCubeTexture9* cube = nullptr;
    // An edge of 1 with Levels 0 leaves a single level per face.
    ASSERT_EQ(device->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr),
              D3D_OK);
    const uint32_t colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    // The face index follows D3DCUBEMAP_FACES (+X, -X, +Y, -Y, +Z, -Z), the same order as the
    // directions array below.
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked;
        ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0),
                  D3D_OK);
        *static_cast<uint32_t*>(locked.pBits) = colours[face];
        cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
    }
    device->SetTexture(0, cube);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    struct Vertex {
        float x, y, z, rhw, s, t, r;
    };
    // D3DFVF_TEXCOORDSIZE3(0) makes set 0 three floats, which serve as the lookup direction.
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    const float directions[6][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                    {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    for (int face = 0; face < 6; ++face) {
        const float* d = directions[face];
        // Face f gets a 4x4 quad at x = 4f. Every vertex carries the same direction, so the whole
        // quad reads one face, checked at row 1, column 4f + 1.
        const float x = static_cast<float>(face * 4);
        const Vertex v[4] = {{x, 0, 0.5f, 1, d[0], d[1], d[2]},
                             {x + 4, 0, 0.5f, 1, d[0], d[1], d[2]},
                             {x, 4, 0.5f, 1, d[0], d[1], d[2]},
                             {x + 4, 4, 0.5f, 1, d[0], d[1], d[2]}};
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex));
    }
    const auto px = pixels();
    for (int face = 0; face < 6; ++face) {
        EXPECT_EQ(px[kWidth + face * 4 + 1], colours[face]) << "face " << face;
    }
    device->SetTexture(0, nullptr);
    EXPECT_EQ(cube->Release(), 0u);
}

TEST_F(PixelTest, AutomaticMipLevelsAverageTheTopLevel) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8,
                                    D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    // A texture with automatic mip generation reports a single level, although smaller levels are
    // still sampled below.
    EXPECT_EQ(texture->GetLevelCount(), 1u);
    D3DLOCKED_RECT locked;
    texture->LockRect(0, &locked, nullptr, 0);
    for (int y = 0; y < 4; ++y) {
        auto* row =
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch);
        for (int x = 0; x < 4; ++x) {
            // The left half is white and the right half black, so the average over the texture is
            // grey.
            row[x] = x < 2 ? 0xFFFFFFFF : 0xFF000000;
        }
    }
    texture->UnlockRect(0);
    device->SetTexture(0, texture);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    quad(-0.5f, -0.5f, 0.5f, 0.5f, 0xFFFFFFFF); // one pixel shows the whole 4x4 texture
    EXPECT_TRUE(near(pixel(0, 0), 0xFF808080));
    quad(-0.5f, -0.5f, 3.5f, 3.5f, 0xFFFFFFFF); // one texel per pixel shows level 0
    EXPECT_EQ(pixel(1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(2, 1), 0xFF000000u);
    device->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(PixelTest, FilteredLevelsAreSampledWhenMinified) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        device->CreateTexture(2, 2, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    D3DLOCKED_RECT locked;
    texture->LockRect(0, &locked, nullptr, 0);
    const uint32_t top[2] = {0xFFFF0000, 0xFF0000FF};
    for (int y = 0; y < 2; ++y) {
        // Every row is red then blue, so the filtered 1x1 level is their average.
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, top, 8);
    }
    texture->UnlockRect(0);
    ASSERT_EQ(filterTextureLevels(texture), D3D_OK);
    texture->LockRect(1, &locked, nullptr, D3DLOCK_READONLY);
    // The level is compared exactly, so (255 + 0) / 2 must come out as 0x80 in both red and blue.
    EXPECT_EQ(*static_cast<uint32_t*>(locked.pBits), 0xFF800080u);
    texture->UnlockRect(1);
    device->SetTexture(0, texture);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // One pixel covering the whole 2x2 texture selects level 1 under point mip filtering.
    quad(-0.5f, -0.5f, 0.5f, 0.5f, 0xFFFFFFFF);
    EXPECT_TRUE(near(pixel(0, 0), 0xFF800080));
    device->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(PixelTest, ClipPlaneAndScissorLimitTheDrawing) {
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    const float plane[4] = {1, 0, 0, 0}; // keeps x >= 0, the right half
    device->SetClipPlane(0, plane);
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // The fixture's lighting is off, so the quad shows its green vertex colour.
    fullScreenLit(device, 0xFF00FF00);
    EXPECT_EQ(pixel(10, 32), 0xFF000000u);
    EXPECT_EQ(pixel(50, 32), 0xFF00FF00u);
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    // The right and bottom edges are exclusive, so pixels x 8..15 and y 8..11 pass.
    const RECT scissor = {8, 8, 16, 12};
    device->SetScissorRect(&scissor);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    fullScreenLit(device, 0xFFFFFFFF);
    EXPECT_EQ(pixel(8, 8), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(15, 11), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(16, 11), 0xFF000000u);
    EXPECT_EQ(pixel(15, 12), 0xFF000000u);
    // The scissor rectangle also limits clears.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    EXPECT_EQ(pixel(8, 8), 0xFF0000FFu);
    EXPECT_EQ(pixel(7, 8), 0xFF000000u);
}

TEST_F(PixelTest, UpdateSurfaceFillsATextureFromSystemMemory) {
    IDirect3DSurface9* staging = nullptr;
    // The system-memory surface is the CPU-side source. UpdateSurface copies it into the
    // default-pool level, which the test never locks.
    ASSERT_EQ(device->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                  &staging, nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked;
    staging->LockRect(&locked, nullptr, 0);
    const uint32_t texels[4] = {0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC};
    for (int y = 0; y < 2; ++y) {
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, texels + y * 2, 8);
    }
    staging->UnlockRect();
    IDirect3DTexture9* texture = nullptr;
    device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr);
    IDirect3DSurface9* level = nullptr;
    texture->GetSurfaceLevel(0, &level);
    ASSERT_EQ(device->UpdateSurface(staging, nullptr, level, nullptr), D3D_OK);
    device->SetTexture(0, texture);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // Half-pixel corners give one texel per pixel over pixels 0..1 in both directions.
    quad(-0.5f, -0.5f, 1.5f, 1.5f, 0xFFFFFFFF);
    const auto px = pixels();
    EXPECT_EQ(px[0], texels[0]);
    EXPECT_EQ(px[1], texels[1]);
    EXPECT_EQ(px[kWidth], texels[2]);
    EXPECT_EQ(px[kWidth + 1], texels[3]);
    device->SetTexture(0, nullptr);
    // GetSurfaceLevel added a reference, which is dropped before the texture is released.
    level->Release();
    texture->Release();
    staging->Release();
}

TEST_F(PixelTest, EveryPrimitiveTypeDrawsFromMemoryAndFromIndices) {
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetFVF(kScreenFvf);
    const D3DCOLOR w = 0xFFFFFFFF;
    // Points and lines at pixel centres; the fan is a square from (20,20) to (28,28).
    const ScreenVertex points[2] = {{3, 3, 0.5f, 1, w, 0, 0}, {5, 3, 0.5f, 1, w, 0, 0}};
    const ScreenVertex line[3] = {
        {2, 10, 0.5f, 1, w, 0, 0}, {12, 10, 0.5f, 1, w, 0, 0}, {12, 16, 0.5f, 1, w, 0, 0}};
    const ScreenVertex fan[4] = {{20, 20, 0.5f, 1, w, 0, 0},
                                 {28, 20, 0.5f, 1, w, 0, 0},
                                 {28, 28, 0.5f, 1, w, 0, 0},
                                 {20, 28, 0.5f, 1, w, 0, 0}};
    struct Case {
        D3DPRIMITIVETYPE type;
        UINT count;
        const ScreenVertex* vertices;
        UINT vertexCount;
        int onX, onY, offX, offY;
    };
    // Each case names one pixel the primitive covers and one it misses: the points at x 3 and 5
    // with x 4 between them, the line along row 10 against row 12, the strip's second segment down
    // x 12 against column 10, and the fan's square against x 30.
    const Case cases[] = {
        {D3DPT_POINTLIST, 2, points, 2, 5, 3, 4, 3},
        {D3DPT_LINELIST, 1, line, 2, 7, 10, 7, 12},
        {D3DPT_LINESTRIP, 2, line, 3, 12, 13, 10, 13},
        {D3DPT_TRIANGLEFAN, 2, fan, 4, 24, 24, 30, 24},
    };
    // Indices 0..3 in order make each indexed draw read the same vertices as its non-indexed twin.
    const uint16_t indices[4] = {0, 1, 2, 3};
    for (int indexed = 0; indexed < 2; ++indexed) {
        for (const Case& c : cases) {
            device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
            if (indexed) {
                ASSERT_EQ(device->DrawIndexedPrimitiveUP(c.type, 0, c.vertexCount, c.count, indices,
                                                         D3DFMT_INDEX16, c.vertices,
                                                         sizeof(ScreenVertex)),
                          D3D_OK);
            } else {
                ASSERT_EQ(
                    device->DrawPrimitiveUP(c.type, c.count, c.vertices, sizeof(ScreenVertex)),
                    D3D_OK);
            }
            EXPECT_EQ(pixel(c.onX, c.onY), 0xFFFFFFFFu) << "type " << c.type << " " << indexed;
            EXPECT_EQ(pixel(c.offX, c.offY), 0xFF000000u) << "type " << c.type << " " << indexed;
        }
    }
}

TEST_F(PixelTest, VertexDeclarationsFeedTheFixedFunction) {
    // POSITIONT declares pretransformed positions, as D3DFVF_XYZRHW does. Offset 16 skips the four
    // position floats to reach the colour.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
        {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    UINT count = 0;
    // Passing null asks only for the count, which includes the D3DDECL_END terminator, giving 3.
    decl->GetDeclaration(nullptr, &count);
    EXPECT_EQ(count, 3u);
    device->SetVertexDeclaration(decl);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR c;
    };
    const Vertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFF123456},
                         {3.5f, -0.5f, 0.5f, 1, 0xFF123456},
                         {-0.5f, 3.5f, 0.5f, 1, 0xFF123456},
                         {3.5f, 3.5f, 0.5f, 1, 0xFF123456}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    EXPECT_EQ(pixel(2, 2), 0xFF123456u);
    device->SetVertexDeclaration(nullptr);
    EXPECT_EQ(decl->Release(), 0u);
}

TEST_F(PixelTest, VolumeTextureSlicesAreSampledByDepth) {
    IDirect3DVolumeTexture9* volume = nullptr;
    ASSERT_EQ(device->CreateVolumeTexture(1, 1, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume,
                                          nullptr),
              D3D_OK);
    D3DLOCKED_BOX box;
    volume->LockBox(0, &box, nullptr, 0);
    *static_cast<uint32_t*>(box.pBits) = 0xFFFF0000;
    *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.pBits) + box.SlicePitch) = 0xFF0000FF;
    volume->UnlockBox(0);
    device->SetTexture(0, volume);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    struct Vertex {
        float x, y, z, rhw, s, t, r;
    };
    for (int slice = 0; slice < 2; ++slice) {
        // With two slices, r = 0.25 and r = 0.75 fall on the slice centres, so each quad reads a
        // single slice without blending.
        const float r = slice ? 0.75f : 0.25f;
        const float x = slice * 4.0f;
        const Vertex v[4] = {{x, 0, 0.5f, 1, 0, 0, r},
                             {x + 4, 0, 0.5f, 1, 1, 0, r},
                             {x, 4, 0.5f, 1, 0, 1, r},
                             {x + 4, 4, 0.5f, 1, 1, 1, r}};
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex));
    }
    EXPECT_EQ(pixel(1, 1), 0xFFFF0000u);
    EXPECT_EQ(pixel(5, 1), 0xFF0000FFu);
    device->SetTexture(0, nullptr);
    volume->Release();
}

TEST_F(PixelTest, StencilMasksASecondPass) {
    IDirect3DSurface9* depth = nullptr;
    // The automatic D16 buffer has no stencil bits, so a D24S8 surface is made here, and the
    // previous surface is put back at the end.
    ASSERT_EQ(device->CreateDepthStencilSurface(kWidth, kHeight, D3DFMT_D24S8, D3DMULTISAMPLE_NONE,
                                                0, TRUE, &depth, nullptr),
              D3D_OK);
    IDirect3DSurface9* previous = nullptr;
    device->GetDepthStencilSurface(&previous);
    device->SetDepthStencilSurface(depth);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000,
                  1.0f, 0);
    // Depth testing is off, but the stencil test still runs.
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_STENCILREF, 1);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    // Colour writes are off, so the first pass only writes reference 1 into the stencil for pixels
    // 0..3.
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    quad(-0.5f, -0.5f, 3.5f, 3.5f, 0xFFFFFFFF); // marks a 4x4 square
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    // Only pixels whose stencil equals 1 pass: (3,3) inside the marked square turns green, while
    // (4,4) outside it stays black.
    quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFF00FF00);
    EXPECT_EQ(pixel(3, 3), 0xFF00FF00u);
    EXPECT_EQ(pixel(4, 4), 0xFF000000u);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    device->SetDepthStencilSurface(previous);
    // GetDepthStencilSurface added a reference, which is dropped here.
    previous->Release();
    EXPECT_EQ(depth->Release(), 0u);
}

TEST_F(PixelTest, FlatShadingTakesTheFirstVertexAndSpecularAdds) {
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    const ScreenVertex tri[3] = {{0, 0, 0.5f, 1, 0xFFFF0000, 0, 0},
                                 {32, 0, 0.5f, 1, 0xFF00FF00, 0, 0},
                                 {0, 32, 0.5f, 1, 0xFF0000FF, 0, 0}};
    device->SetFVF(kScreenFvf);
    // Flat shading takes the first vertex's colour, red, for the whole triangle.
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(ScreenVertex));
    EXPECT_EQ(pixel(10, 10), 0xFFFF0000u);
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(ScreenVertex));
    const uint32_t smooth = pixel(10, 10);
    // Gouraud shading mixes in the other vertices' colours, so green and blue are non-zero at
    // (10,10).
    EXPECT_NE(smooth & 0x00FF00, 0u);
    EXPECT_NE(smooth & 0x0000FF, 0u);

    // Vertex specular is added after the stages when SPECULARENABLE is set.
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR diffuse, specular;
    };
    const Vertex v[4] = {{40, 40, 0.5f, 1, 0xFF400000, 0xFF002000},
                         {48, 40, 0.5f, 1, 0xFF400000, 0xFF002000},
                         {40, 48, 0.5f, 1, 0xFF400000, 0xFF002000},
                         {48, 48, 0.5f, 1, 0xFF400000, 0xFF002000}};
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex));
    EXPECT_EQ(pixel(44, 44), 0xFF400000u);
    device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex));
    // Specular is added to diffuse: 0x400000 + 0x002000 = 0x402000.
    EXPECT_EQ(pixel(44, 44), 0xFF402000u);
}

TEST_F(PixelTest, DrawsFromMemoryLargerThanTheStreamingBuffer) {
    // 200,000 degenerate triangles and then one visible quad: about 17 MB of vertices.
    const size_t degenerate = 200000;
    // Zero-area triangles at (0,0) pad the list. At 28 bytes each, 600,006 vertices come to about
    // 16.8 MB.
    std::vector<ScreenVertex> v(degenerate * 3 + 6, ScreenVertex{0, 0, 0.5f, 1, 0xFFFF0000, 0, 0});
    const ScreenVertex q[6] = {
        {-0.5f, -0.5f, 0.5f, 1, 0xFF00FF00, 0, 0}, {3.5f, -0.5f, 0.5f, 1, 0xFF00FF00, 0, 0},
        {-0.5f, 3.5f, 0.5f, 1, 0xFF00FF00, 0, 0},  {3.5f, -0.5f, 0.5f, 1, 0xFF00FF00, 0, 0},
        {3.5f, 3.5f, 0.5f, 1, 0xFF00FF00, 0, 0},   {-0.5f, 3.5f, 0.5f, 1, 0xFF00FF00, 0, 0}};
    // The last six vertices form the visible quad as two triangles over pixels 0..3.
    std::copy(q, q + 6, v.end() - 6);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetFVF(kScreenFvf);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(degenerate + 2),
                                      v.data(), sizeof(ScreenVertex)),
              D3D_OK);
    EXPECT_EQ(pixel(2, 2), 0xFF00FF00u);
    // A small draw afterwards goes back to the streaming buffer.
    quad(9.5f, 9.5f, 11.5f, 11.5f, 0xFF0000FF);
    EXPECT_EQ(pixel(10, 10), 0xFF0000FFu);
    EXPECT_EQ(pixel(2, 2), 0xFF00FF00u);
}

// The fixed-function constants stream through a buffer that is written over once it wraps
// around; constants set once before must survive thousands of world matrices later.
TEST_F(PixelTest, SettingsOutliveTheConstantStreamWrappingAround) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    D3DMATERIAL9 material{};
    material.Diffuse = {1, 1, 1, 1};
    device->SetMaterial(&material);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {0.5f, 0.25f, 1.0f, 1.0f};
    light.Direction = {0, 0, 1};
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    const LitVertex v[4] = {{-1, 1, 0.5f, 0, 0, -1},
                            {1, 1, 0.5f, 0, 0, -1},
                            {-1, -1, 0.5f, 0, 0, -1},
                            {1, -1, 0.5f, 0, 0, -1}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex)), D3D_OK);
    // A light diffuse of (0.5, 0.25, 1), with a white material and N.L of 1, gives 0x80, 0x40 and
    // 0xFF. ASSERT stops the test here if the starting picture is already wrong.
    ASSERT_TRUE(near(pixel(32, 32), 0xFF8040FF));
    // About 20 MB of world matrices, each drawn outside the view.
    D3DMATRIX away = identity();
    for (int i = 0; i < 40000; ++i) {
        // Translations of 3 and more move the -1..1 quad wholly past the right edge of clip space,
        // so nothing is drawn while the matrices keep streaming.
        away._41 = 3.0f + static_cast<float>(i % 100);
        device->SetTransform(D3DTS_WORLD, &away);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex));
    }
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    const D3DMATRIX id = identity();
    device->SetTransform(D3DTS_WORLD, &id);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex));
    EXPECT_TRUE(near(pixel(32, 32), 0xFF8040FF));
}

TEST_F(PixelTest, GeneratedCoordinatesLookUpCubeMaps) {
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr),
              D3D_OK);
    // The side faces get four different dark reds, +Z is green and -Z is blue, so a pick of the
    // wrong face shows up.
    const uint32_t colours[6] = {0xFF110000, 0xFF220000, 0xFF330000,
                                 0xFF440000, 0xFF00FF00, 0xFF0000FF};
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked;
        cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0);
        *static_cast<uint32_t*>(locked.pBits) = colours[face];
        cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
    }
    device->SetTexture(0, cube);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // The quad faces the viewer: its camera-space normal and the reflected view both point
    // back at the camera, down -z.
    const DWORD modes[] = {D3DTSS_TCI_CAMERASPACENORMAL, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR};
    for (DWORD mode : modes) {
        device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, mode);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        // A small quad sits at the centre. With lighting off and stage 0 selecting the texture,
        // only the generated coordinates decide the colour.
        fullScreenLit(device, 0xFFFFFFFF, 0.1f);
        EXPECT_EQ(pixel(32, 32), colours[D3DCUBEMAP_FACE_NEGATIVE_Z]) << "mode " << mode;
    }
    // Camera-space position of the quad's centre points down +z.
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
    fullScreenLit(device, 0xFFFFFFFF, 0.1f);
    EXPECT_EQ(pixel(32, 32), colours[D3DCUBEMAP_FACE_POSITIVE_Z]);
    device->SetTexture(0, nullptr);
    cube->Release();
}

TEST_F(PixelTest, WireframeAndDepthBias) {
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    // The corners are integers 10 and 30. In wireframe mode only the edges of the two strip
    // triangles are drawn.
    quad(10, 10, 30, 30, 0xFFFFFFFF);
    EXPECT_EQ(pixel(14, 20), 0xFF000000u); // inside, off the diagonal, stays empty
    EXPECT_EQ(pixel(20, 10), 0xFFFFFFFFu); // the top edge is drawn
    device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);

    // The same depth again fails LESS; a negative bias pulls it in front.
    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    // The red quad is drawn first; the green quad that follows at the same depth fails LESS.
    quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFFFF0000);
    quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFF00FF00);
    EXPECT_EQ(pixel(3, 3), 0xFFFF0000u);
    // A bias of -0.001 moves the green quad's depth below the stored one, so LESS passes.
    device->SetRenderState(D3DRS_DEPTHBIAS, bitsOf(-0.001f));
    quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFF00FF00);
    EXPECT_EQ(pixel(3, 3), 0xFF00FF00u);
    device->SetRenderState(D3DRS_DEPTHBIAS, 0);
}

TEST_F(PixelTest, MaterialSourcesAndNormalisation) {
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    D3DMATERIAL9 material{};
    material.Diffuse = {1, 1, 1, 1};
    material.Emissive = {0, 0, 0.25f, 1};
    device->SetMaterial(&material);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {0.5f, 0.5f, 0.5f, 1};
    light.Direction = {0, 0, 1}; // straight at the quad
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    struct Case {
        DWORD diffuseSource, emissiveSource;
        uint32_t expected;
    };
    // Vertex colour red; material white diffuse with a blue emissive.
    const Case cases[] = {
        {D3DMCS_COLOR1, D3DMCS_MATERIAL, 0xFF800040},
        {D3DMCS_MATERIAL, D3DMCS_MATERIAL, 0xFF8080C0},
        {D3DMCS_MATERIAL, D3DMCS_COLOR1, 0xFFFF8080},
    };
    // The light contributes half of the diffuse source: 0x80 red for the red vertex and 0x808080
    // for the white material. The blue emissive adds 0x40 to blue, while a red emissive taken from
    // the vertex adds a full red, which saturates 0x80 + 0xFF to 0xFF.
    for (const Case& c : cases) {
        device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, c.diffuseSource);
        device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, c.emissiveSource);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        fullScreenLit(device, 0xFFFF0000);
        EXPECT_TRUE(near(pixel(32, 32), c.expected)) << c.diffuseSource << "," << c.emissiveSource;
    }
    // A world scaled by 2 lengthens normals: lighting doubles unless they are normalised.
    device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
    material.Emissive = {0, 0, 0, 0};
    device->SetMaterial(&material);
    D3DMATRIX scale = identity();
    scale._11 = scale._22 = 0.5f; // shrink x and y so the quad still covers the centre
    scale._33 = 0.5f;
    device->SetTransform(D3DTS_WORLD, &scale);
    // The inverse transpose of a 0.5 scale doubles the normal.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    fullScreenLit(device);
    // A normal of length 2 doubles N.L to 2 against the 0.5 light, so the result reaches white.
    EXPECT_TRUE(near(pixel(32, 32), 0xFFFFFFFF));
    device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    fullScreenLit(device);
    // Once normalised, N.L is 1 again and the 0.5 light gives 0x80.
    EXPECT_TRUE(near(pixel(32, 32), 0xFF808080));
}

TEST_F(PixelTest, PointSpritesSpanTheTextureAcrossThePoint) {
    IDirect3DTexture9* texture = makeTexture(2, 1, {0xFFFF0000, 0xFF00FF00});
    device->SetTexture(0, texture);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // Point size is a float render state, so it is passed as its bit pattern.
    device->SetRenderState(D3DRS_POINTSIZE, bitsOf(4.0f));
    device->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    const ScreenVertex point = {10, 10, 0.5f, 1, 0xFFFFFFFF, 0, 0};
    device->SetFVF(kScreenFvf);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof point), D3D_OK);
    // A 4-pixel point centred on pixel 10 covers pixels 8..11; u runs left to right.
    EXPECT_EQ(pixel(8, 9), 0xFFFF0000u);
    EXPECT_EQ(pixel(11, 9), 0xFF00FF00u);
    EXPECT_EQ(pixel(12, 9), 0xFF000000u);
    // Triangles are unaffected by the sprite state.
    quad(20.5f, 20.5f, 22.5f, 21.5f, 0xFFFFFFFF);
    // The quad maps u 0..1 over pixels 21 and 22, whose centres sample u 0.25 and 0.75: red, then
    // green.
    EXPECT_EQ(pixel(21, 21), 0xFFFF0000u);
    EXPECT_EQ(pixel(22, 21), 0xFF00FF00u);
    device->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(PixelTest, CubeRenderTargetFacesAreDrawnAndSampled) {
    IDirect3DCubeTexture9* cube = nullptr;
    // An edge of 8 with Levels 0 and automatic mip generation; level 0 of each face can be a
    // render target.
    ASSERT_EQ(device->CreateCubeTexture(8, 0, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP,
                                        D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube, nullptr),
              D3D_OK);
    IDirect3DSurface9* back = nullptr;
    device->GetRenderTarget(0, &back);
    const D3DCOLOR colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    for (int face = 0; face < 6; ++face) {
        IDirect3DSurface9* target = nullptr;
        ASSERT_EQ(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &target), D3D_OK);
        ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
        // Each face is cleared to its own colour through its level 0 surface, and the reference
        // GetCubeMapSurface added is dropped right away.
        device->Clear(0, nullptr, D3DCLEAR_TARGET, colours[face], 1.0f, 0);
        target->Release();
    }
    // The back buffer is made the target again before the cube is bound as a texture, so the cube
    // is never both target and texture.
    device->SetRenderTarget(0, back);
    back->Release();
    device->SetTexture(0, cube);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    struct Vertex {
        float x, y, z, rhw, s, t, r;
    };
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    const float directions[6][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                    {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    for (int face = 0; face < 6; ++face) {
        const float* d = directions[face];
        const float x = static_cast<float>(face * 4);
        const Vertex v[4] = {{x, 0, 0.5f, 1, d[0], d[1], d[2]},
                             {x + 4, 0, 0.5f, 1, d[0], d[1], d[2]},
                             {x, 4, 0.5f, 1, d[0], d[1], d[2]},
                             {x + 4, 4, 0.5f, 1, d[0], d[1], d[2]}};
        // Each quad uses one constant direction, so it reads the centre of one face, checked at
        // row 1.
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex));
    }
    const auto px = pixels();
    for (int face = 0; face < 6; ++face) {
        EXPECT_EQ(px[kWidth + face * 4 + 1], colours[face]) << "face " << face;
    }
    device->SetTexture(0, nullptr);
    // A return of 0 shows that no face surface or binding still holds the cube.
    EXPECT_EQ(cube->Release(), 0u);
}

} // namespace
