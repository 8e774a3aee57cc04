// The draw on the recording device (call sequence, transform restored) and on the headless
// OpenGL device (pixels: the glyph's upper texels land at the top of the screen).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fonts/font_renderer.h"
#include "platform/gfx/device_base.h"
#include "platform/gfx/direct3d.h"

namespace {

using tavik::fonts::FontRenderer;
using tavik::fonts::FontView;
using tavik::fonts::GlyphTable;
using tavik::fonts::TextLayout;
using ::testing::StartsWith;

constexpr UINT kSize = 64;

IDirect3DDevice9* createDevice(IDirect3D9* d3d) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = kSize;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* device = nullptr;
    if (d3d)
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                          &device);
    return device;
}

// 'A' covers a 2x2 texture; baseSize 2 and yOffset 2 make it two units square, its top edge
// one unit above the line.
GlyphTable twoTexelFont() {
    GlyphTable t;
    t.baseSize = 2;
    t.textureWidth = t.textureHeight = 2;
    t.glyphs['A'].present = true;
    t.glyphs['A'].width = t.glyphs['A'].height = 2;
    t.glyphs['A'].yOffset = 2;
    return t;
}

// At the origin looking along +z: font x is world x, font y is world -y.
FontView frontView() {
    FontView v;
    v.camera = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    return v;
}

bool sameMatrix(const D3DMATRIX& a, const D3DMATRIX& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(FontDraw, CallsRestoreTheWorldTransformAndSplitLongTexts) {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::Recording);
    IDirect3DDevice9* device = createDevice(d3d);
    ASSERT_NE(device, nullptr);
    auto* base = static_cast<tavik::gfx::DeviceBase*>(device);
    D3DMATRIX before{};
    before._11 = 3.0f;
    before._22 = before._33 = before._44 = 1.0f;
    device->SetTransform(D3DTS_WORLD, &before);
    base->clearCalls();

    FontRenderer renderer;
    const GlyphTable font = twoTexelFont();
    const FontView view = frontView();
    renderer.drawText(*device, font, nullptr, view, {0, 0, 1}, 1.0f, TextLayout::line(), "AAA");
    ASSERT_EQ(base->calls().size(), 5u);
    EXPECT_THAT(base->calls()[0], StartsWith("SetTransform("));
    EXPECT_THAT(base->calls()[1], StartsWith("SetTexture(0,"));
    EXPECT_THAT(base->calls()[2], StartsWith("SetFVF(258)"));
    EXPECT_THAT(base->calls()[3], StartsWith("DrawIndexedPrimitiveUP(4,0,12,6,"));
    EXPECT_THAT(base->calls()[4], StartsWith("SetTransform("));
    D3DMATRIX after;
    device->GetTransform(D3DTS_WORLD, &after);
    EXPECT_TRUE(sameMatrix(before, after));

    // Texts longer than one call's buffer go in several calls.
    base->clearCalls();
    const std::string longText(FontRenderer::kQuadsPerCall + 5, 'A');
    renderer.drawText(*device, font, nullptr, view, {0, 0, 1}, 1.0f, TextLayout::line(), longText);
    int draws = 0;
    for (const std::string& c : base->calls())
        draws += c.rfind("DrawIndexedPrimitiveUP", 0) == 0;
    EXPECT_EQ(draws, 2);

    // Nothing to draw, nothing sent: no glyph, empty text, a zero or NaN scale.
    base->clearCalls();
    renderer.drawText(*device, font, nullptr, view, {0, 0, 1}, 1.0f, TextLayout::line(), "xyz");
    renderer.drawCharacter(*device, font, nullptr, view, {0, 0, 1}, 1.0f, "");
    renderer.drawCharacter(*device, font, nullptr, view, {0, 0, 1}, 1.0f, "B");
    renderer.drawText(*device, font, nullptr, view, {0, 0, 1}, 0.0f,
                      TextLayout::onCircle(0.0f, 1.0f, 0.0f), "AAA");
    renderer.drawCharacter(*device, font, nullptr, view, {0, 0, 1}, NAN, "A");
    EXPECT_TRUE(base->calls().empty());

    EXPECT_EQ(device->Release(), 0u);
    d3d->Release();
}

TEST(FontDraw, WorldTransformFacesTheCameraAndTiltsOnlyLayouts) {
    FontView view = frontView();
    Matrix4 m = tavik::fonts::fontWorldTransform(view, true, {5, 6, 7}, 2.0f);
    Vector3 p = vec3TransformPoint({1, 1, 0}, m);
    EXPECT_NEAR(p.x, 7.0f, 1e-5);
    EXPECT_NEAR(p.y, 4.0f, 1e-5);
    EXPECT_NEAR(p.z, 7.0f, 1e-5);

    // The first angle turns the quads about the camera's up axis; a character ignores it.
    view.angles.a = static_cast<float>(M_PI / 2);
    p = vec3TransformPoint({1, 0, 0}, tavik::fonts::fontWorldTransform(view, true, {}, 1.0f));
    EXPECT_NEAR(std::fabs(p.z), 1.0f, 1e-5);
    EXPECT_NEAR(p.x, 0.0f, 1e-5);
    p = vec3TransformPoint({1, 0, 0}, tavik::fonts::fontWorldTransform(view, false, {}, 1.0f));
    EXPECT_NEAR(p.x, 1.0f, 1e-5);

    // The second angle turns about the camera's right axis: font y leans into z.
    view.angles = {0.0f, static_cast<float>(M_PI / 2)};
    p = vec3TransformPoint({0, 1, 0}, tavik::fonts::fontWorldTransform(view, true, {}, 1.0f));
    EXPECT_NEAR(p.y, 0.0f, 1e-5);
    EXPECT_NEAR(std::fabs(p.z), 1.0f, 1e-5);
}

TEST(FontDraw, GlyphTopTexelsDrawAtTheTopOfTheScreen) {
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::OpenGLHeadless);
    ASSERT_NE(d3d, nullptr) << "no headless OpenGL";
    IDirect3DDevice9* device = createDevice(d3d);
    ASSERT_NE(device, nullptr);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

    // Top row red, bottom row green (B, G, R, A bytes).
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    const uint32_t rows[2] = {0xFFFF0000u, 0xFF00FF00u};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &rows[y],
                        4);
    texture->UnlockRect(0);

    // Identity view and projection: world x and y are clip coordinates.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    device->BeginScene();
    FontRenderer renderer;
    // Not centred: x from 0 to 0.5, y from +0.25 (top) to -0.25.
    renderer.drawCharacter(*device, twoTexelFont(), texture, frontView(), {0, 0, 0.5f}, 0.25f, "A");
    device->EndScene();

    std::vector<uint8_t> bgra;
    UINT w = 0, h = 0;
    ASSERT_TRUE(readBackBuffer(device, bgra, w, h));
    auto pixel = [&](int x, int y) {
        uint32_t p;
        std::memcpy(&p, &bgra[(static_cast<size_t>(y) * w + x) * 4], 4);
        return p & 0xFFFFFFu;
    };
    EXPECT_EQ(pixel(40, 26), 0xFF0000u); // upper half of the quad: the texture's top row
    EXPECT_EQ(pixel(40, 37), 0x00FF00u);
    EXPECT_EQ(pixel(20, 26), 0u); // left of the quad's start
    EXPECT_EQ(pixel(40, 20), 0u); // above it

    texture->Release();
    EXPECT_EQ(device->Release(), 0u);
    d3d->Release();
}

} // namespace
