// Present into a drawable of another size: the picture keeps its aspect ratio between black bars.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gfx/gl_device.h"
#include "tests/support/test_device.h"

using tavik::gfx::letterboxRect;
using tavik::gfx::PresentRect;

namespace {

TEST(Letterbox, FitsTheDrawableKeepingTheAspectRatio) {
    struct Case {
        int sw, sh, w, h;
        PresentRect expected;
    };
    const Case cases[] = {
        {320, 240, 320, 240, {0, 0, 320, 240}},     // same size: the whole drawable
        {640, 480, 1280, 960, {0, 0, 1280, 960}},   // HiDPI: doubled, no bars
        {320, 240, 800, 400, {133, 0, 533, 400}},   // wider: bars left and right
        {320, 240, 400, 800, {0, 250, 400, 300}},   // taller: bars above and below
        {1280, 720, 1024, 768, {0, 96, 1024, 576}}, // 16:9 on 4:3
        {320, 240, 0, 0, {0, 0, 0, 0}},             // minimised window
    };
    for (const Case& c : cases) {
        const PresentRect r = letterboxRect(c.sw, c.sh, c.w, c.h);
        EXPECT_EQ(r.x, c.expected.x) << c.w << "x" << c.h;
        EXPECT_EQ(r.y, c.expected.y) << c.w << "x" << c.h;
        EXPECT_EQ(r.width, c.expected.width) << c.w << "x" << c.h;
        EXPECT_EQ(r.height, c.expected.height) << c.w << "x" << c.h;
    }
}

// Four coloured quadrants on the back buffer, so a flip, a shift or a stretch shows.
void drawQuadrants(IDirect3DDevice9* device, int w, int h) {
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &back), D3D_OK);
    const RECT quads[4] = {
        {0, 0, w / 2, h / 2}, {w / 2, 0, w, h / 2}, {0, h / 2, w / 2, h}, {w / 2, h / 2, w, h}};
    const D3DCOLOR colours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(device->ColorFill(back, &quads[i], colours[i]), D3D_OK);
    back->Release();
}

uint32_t pixel(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    const uint8_t* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

struct Presented {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
};

Presented presentInto(int drawableWidth, int drawableHeight) {
    Presented out;
    TestDevice device(GraphicsBackend::OpenGLHeadless, 320, 240);
    EXPECT_TRUE(device) << "no headless OpenGL 4.5";
    if (!device)
        return out;
    EXPECT_TRUE(tavik::gfx::useFakeDrawable(device.get(), drawableWidth, drawableHeight));
    drawQuadrants(device.get(), 320, 240);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_TRUE(tavik::gfx::readWindowPixels(device.get(), out.rgba, out.width, out.height));
    return out;
}

TEST(LetterboxedPresent, WideDrawableGetsBarsAtTheSides) {
    const Presented p = presentInto(800, 400);
    ASSERT_EQ(p.width, 800);
    ASSERT_EQ(p.height, 400);
    for (int y : {0, 200, 399}) {
        for (int x : {0, 60, 132, 667, 740, 799})
            EXPECT_EQ(pixel(p.rgba, 800, x, y), 0u) << x << "," << y;
    }
    // Quadrant centres of the picture, which spans x 133..665 and the full height.
    EXPECT_EQ(pixel(p.rgba, 800, 266, 100), 0xFF0000u);
    EXPECT_EQ(pixel(p.rgba, 800, 533, 100), 0x00FF00u);
    EXPECT_EQ(pixel(p.rgba, 800, 266, 300), 0x0000FFu);
    EXPECT_EQ(pixel(p.rgba, 800, 533, 300), 0xFFFFFFu);
    // The picture reaches its edges: no bar inside it.
    EXPECT_EQ(pixel(p.rgba, 800, 134, 2), 0xFF0000u);
    EXPECT_EQ(pixel(p.rgba, 800, 664, 397), 0xFFFFFFu);
}

TEST(LetterboxedPresent, SameSizeIsACopyOfTheBackBuffer) {
    const Presented p = presentInto(320, 240);
    ASSERT_EQ(p.width, 320);
    for (int y = 0; y < 240; y += 7) {
        for (int x = 0; x < 320; x += 7) {
            const uint32_t expected =
                y < 120 ? (x < 160 ? 0xFF0000u : 0x00FF00u) : (x < 160 ? 0x0000FFu : 0xFFFFFFu);
            ASSERT_EQ(pixel(p.rgba, 320, x, y), expected) << x << "," << y;
        }
    }
}

} // namespace
