// Render targets, surfaces, overlays and copies drawn by the headless OpenGL backend; the
// expected pixels follow Direct3D 9's rasterisation rules.
#include "texture_test_support.h"

#include "script/types/script_containers.h"

#include <cmath>
#include <cstring>

namespace {

class RenderTargetPixelTest : public TextureTest {
protected:
    // A 64 x 48 back buffer, so half the display is 32 x 24 pixels in the expectations below.
    RenderTargetPixelTest() : TextureTest(GraphicsBackend::OpenGLHeadless, 64, 48) {}

    void SetUp() override {
        TextureTest::SetUp();
        // A fatal failure in the base SetUp, such as having no device, stops here before any file
        // or scene is written.
        if (HasFatalFailure())
            return;
        // Four texels: red, green / blue, white.
        writeFile("quad.dds", argbDds(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}));
        writeFile("red.dds", argbDds(1, 1, {0xFFFF0000}));
        // The painter's overlay lands on the top-left quarter of whatever it draws into: pixels 0
        // to 31 across and 0 to 23 down on 64 x 48, as the probes below check.
        scene("painter", R"(
            void paint() {
                texture r = createTextureFromFile("red.dds");
                r.renderScaledOverlay(-0.25f, -0.25f, 0.5f, 0.5f);
            })");
    }

    uint32_t backBufferAt(UINT x, UINT y) {
        std::vector<uint8_t> bgra;
        UINT w = 0, h = 0;
        EXPECT_TRUE(readBackBuffer(device, bgra, w, h));
        uint32_t v = 0;
        // The four BGRA bytes are copied into one uint32_t, so on a little-endian machine the
        // value reads as 0xAARRGGBB.
        std::memcpy(&v, &bgra[(y * w + x) * 4], 4);
        return v & 0x00FFFFFF; // the back buffer has no alpha
    }
    uint32_t texelAt(const TextureHandle& t, int x, int y) {
        VectorN values;
        int w = 0, h = 0;
        // Returns four channels per texel as floats from 0 to 1. Each channel is scaled to 0-255,
        // rounded, and shifted into v in the order it comes.
        textures->getTextureData(t, 4, values, w, h);
        const int i = 4 * (y * w + x);
        // A probe outside the returned data gives a value that no expected texel equals, so the
        // check fails instead of reading past the end.
        if (i + 3 >= values.size())
            return 0xDEADBEEF;
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v = v << 8 | static_cast<uint32_t>(std::lround(values.get(i + k) * 255.0f));
        return v;
    }
    void clearBackBuffer(D3DCOLOR colour) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, 1.0f, 0);
    }
};

} // namespace

TEST_F(RenderTargetPixelTest, RenderToTextureClearsAndDrawsTheOtherScene) {
    scene("main", R"(
        void go() {
            texture t = createRenderTarget(64, 48);
            t.renderToTexture("painter", "paint", color(1, 0.5f, 0, 0.25f));
            setSharedTexture("rt", t);
            texture plain = createRenderTarget(16, 16);
            plain.renderToTexture("nobody", "nothing");
            setSharedTexture("plain", plain);
        })");
    clearBackBuffer(0xFF102030);
    device->BeginScene();
    run("main", "go");
    device->EndScene();
    const TextureHandle rt = textures->getSharedTexture("rt");
    // The clear colour's 0.25 alpha is not kept: the texel reads fully opaque.
    EXPECT_EQ(texelAt(rt, 40, 30), 0xFFFF7F00u); // clear colour, alpha ignored
    EXPECT_EQ(texelAt(rt, 8, 8), 0xFFFF0000u);   // the painter's quadrant
    // (31, 23) is the last pixel of the painter's quarter and (32, 24) the first one outside it,
    // so both sides of the edge are checked.
    EXPECT_EQ(texelAt(rt, 31, 23), 0xFFFF0000u);
    EXPECT_EQ(texelAt(rt, 32, 24), 0xFFFF7F00u);
    // This target is rendered without a clear colour, through a scene and function this test never
    // defines, and it reads opaque black.
    EXPECT_EQ(texelAt(textures->getSharedTexture("plain"), 3, 3), 0xFF000000u);
    // The back buffer is render target 0 again and untouched.
    EXPECT_EQ(backBufferAt(8, 8), 0x102030u);
}

TEST_F(RenderTargetPixelTest, SurfacesRenderRepeatedlyAndCopyIntoTextures) {
    scene("main", R"(
        void go() {
            surface s = createSurfaceRenderTarget(64, 48);
            s.renderToSurface("painter", "paint");
            s.renderToSurface("painter", "paint");
            texture t = createRenderTarget(64, 48);
            s.copyToTexture(t);
            setSharedTexture("copy", t);
        })");
    run("main", "go");
    const TextureHandle copy = textures->getSharedTexture("copy");
    EXPECT_EQ(texelAt(copy, 4, 4), 0xFFFF0000u);
    // Outside the painter's quarter the surface holds opaque black, so rendering twice leaves no
    // other colour behind.
    EXPECT_EQ(texelAt(copy, 50, 40), 0xFF000000u);
}

TEST_F(RenderTargetPixelTest, OverlaysLandWhereTheRulesPlaceThem) {
    scene("main", R"(
        void screen() {
            texture q = createTextureFromFile("quad.dds");
            q.setSamplerState(0, 0);
            q.renderOverlay(8, 4);
        }
        void scaled() {
            texture r = createTextureFromFile("red.dds");
            r.renderScaledOverlay(0, 0, 0.5f, 0.5f);
        }
        void clip() {
            texture q = createTextureFromFile("quad.dds");
            q.setSamplerState(0, 0);
            q.renderOverlayForVertexShader(0, 0);
        })");
    struct Probe {
        UINT x, y;
        uint32_t expected;
    };
    struct Case {
        const char* function;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // The whole render target's size, from (8, 4).
        {"screen",
         {{7, 3, 0x000040},
          {8, 4, 0xFF0000},
          {39, 27, 0xFF0000},
          {40, 28, 0xFFFFFF},
          {63, 47, 0xFFFFFF},
          {60, 10, 0x00FF00}}},
        // Half the display, centred: (16, 12) to (48, 36).
        {"scaled",
         {{15, 12, 0x000040},
          {16, 11, 0x000040},
          {16, 12, 0xFF0000},
          {47, 35, 0xFF0000},
          {48, 35, 0x000040},
          {47, 36, 0x000040}}},
        // Clip space through identity transforms: the whole target, top row first.
        {"clip", {{0, 0, 0xFF0000}, {63, 0, 0x00FF00}, {0, 47, 0x0000FF}, {63, 47, 0xFFFFFF}}},
    };
    // Each case starts from a fresh clear, so a probe outside its overlay reads 0x000040, the
    // clear colour without alpha. For "screen", each of the four texels covers 32 x 24 pixels, so
    // green starts at x 40; for "scaled", the right and bottom edges at 48 and 36 stay clear.
    for (const Case& c : cases) {
        clearBackBuffer(0xFF000040);
        device->BeginScene();
        run("main", c.function);
        device->EndScene();
        for (const Probe& p : c.probes)
            EXPECT_EQ(backBufferAt(p.x, p.y), p.expected)
                << c.function << " at " << p.x << "," << p.y;
    }
    // After every overlay has run, depth writes are back on.
    DWORD zwrite = 0;
    device->GetRenderState(D3DRS_ZWRITEENABLE, &zwrite);
    EXPECT_EQ(zwrite, TRUE);
}

TEST_F(RenderTargetPixelTest, CopyFromBackBufferTakesTheTexturesSizeFromTheCorner) {
    scene("main", R"(
        void go() {
            texture r = createTextureFromFile("red.dds");
            r.renderScaledOverlay(-0.25f, -0.25f, 0.5f, 0.5f);
            texture t = createRenderTarget(40, 30);
            t.copyFromBackBuffer();
            setSharedTexture("grab", t);
        })");
    // Green clear and a red quarter from 0 to 31 across and 0 to 23 down: texel (5, 5) lies inside
    // the red quarter and (35, 25) outside it.
    clearBackBuffer(0xFF00FF00);
    device->BeginScene();
    run("main", "go");
    device->EndScene();
    const TextureHandle grab = textures->getSharedTexture("grab");
    // The 40 x 30 texture takes the back buffer's top-left 40 x 30 pixels, so texel coordinates
    // equal back-buffer coordinates.
    EXPECT_EQ(texelAt(grab, 5, 5), 0xFFFF0000u);
    EXPECT_EQ(texelAt(grab, 35, 25), 0xFF00FF00u);
}
