// The blur post-process: its quads, the device calls of one application, and its pixels.
#include "effect_script_support.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>

namespace {

using tavik::effects::makeBlurQuads;

std::vector<std::string> callsStartingWith(const std::vector<std::string>& calls,
                                           const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

TEST(BlurQuads, OffsetsScaleWithTheWidthOnBothAxes) {
    // Width 256, radius 0.5: K = 1 pixel whatever the height.
    const auto quads = makeBlurQuads(256, 100, 0.5);
    ASSERT_EQ(quads.vertices.size(), 17u * 4 * 7);
    const float dx[17] = {0, 2, -2, 4, -4, 3, -3, 6, -6, 0, 0, 0, 0, 0, 0, 0, 0};
    const float dy[17] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, -2, 4, -4, 3, -3, 6, -6};
    const float corners[4][4] = {{0, 0, 0, 0}, {256, 0, 1, 0}, {0, 100, 0, 1}, {256, 100, 1, 1}};
    for (int q = 0; q < 17; ++q)
        for (int v = 0; v < 4; ++v) {
            const float* vertex = &quads.vertices[static_cast<size_t>((q * 4 + v) * 7)];
            EXPECT_EQ(vertex[0], corners[v][0] + dx[q]) << q;
            EXPECT_EQ(vertex[1], corners[v][1] + dy[q]) << q;
            EXPECT_EQ(vertex[2], 0.0f);
            EXPECT_EQ(vertex[3], 1.0f);
            EXPECT_EQ(vertex[5], corners[v][2]); // texture coordinates never move
            EXPECT_EQ(vertex[6], corners[v][3]);
        }
    EXPECT_EQ(quads.codes,
              (std::vector<int>{0, 0, 0, -1, 0, -2, 0, -2, 0, -1, 0, -2, 0, -2, 0, -1, 0}));
}

class PostProcessCallsTest : public EffectScriptTest {};

TEST_F(PostProcessCallsTest, PassesWeightsTargetSwitchesAndRestoredStates) {
    scene("main", R"(
        texture a, b;
        postProcess blur;
        postProcess none;
        void make() { a = createRenderTarget(64, 48); b = createRenderTarget(64, 48);
                      blur = createBlur(64, 48, 1.0); }
        void once() { blur.executePostProcess(a, b, 1.0f); }
        void twice() { blur.executePostProcess(a, b, 2.0f); }
        void empty() { none.executePostProcess(a, b, 1.0f); texture n;
                       blur.executePostProcess(n, b, 1.0f); })");
    run("main", "make");
    states->loggedSetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    states->loggedSetRenderState(D3DRS_TEXTUREFACTOR, 0x12345678);
    states->loggedSetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    base->clearCalls();
    run("main", "once");

    const auto& calls = base->calls();
    std::vector<std::string> factors;
    for (const std::string& c : callsStartingWith(calls, "SetRenderState(D3DRS_TEXTUREFACTOR,"))
        factors.push_back(c.substr(c.find(',') + 1));
    const std::string a76 = std::to_string(76u << 24) + ")",
                      a153 = std::to_string(153u << 24) + ")",
                      a114 = std::to_string(114u << 24) + ")";
    // The logged white first, 17 quads, then the unwind to the old value.
    EXPECT_THAT(factors, ::testing::ElementsAre("4294967295)", a76, a153, a153, a114, a114, a153,
                                                a153, a114, a114, a153, a153, a114, a114, a153,
                                                a153, a114, a114, "305419896)"));
    EXPECT_EQ(callsStartingWith(calls, "DrawPrimitive(").size(), 17u);
    EXPECT_EQ(callsStartingWith(calls, "DrawPrimitive(5,64,2)").size(), 1u);
    // The first switch, seven switches by code, and the old target back.
    EXPECT_EQ(callsStartingWith(calls, "SetRenderTarget(0,").size(), 9u);
    // The picture copy only: the last switch went to the first texture.
    EXPECT_EQ(callsStartingWith(calls, "StretchRect(").size(), 1u);
    EXPECT_EQ(states->loggedRenderState(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(states->loggedTextureStageState(0, D3DTSS_ALPHAOP),
              static_cast<uint32_t>(D3DTOP_MODULATE));
    DWORD value = 0;
    device->GetRenderState(D3DRS_ZWRITEENABLE, &value);
    EXPECT_EQ(value, 1u);
    device->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
    EXPECT_EQ(value, 0u);

    // Strength 2: 0.6 x 2 x 255 = 306, whose low byte is 50.
    base->clearCalls();
    run("main", "twice");
    EXPECT_EQ(callsStartingWith(base->calls(), "SetRenderState(D3DRS_TEXTUREFACTOR,")[2],
              "SetRenderState(D3DRS_TEXTUREFACTOR," + std::to_string(50u << 24) + ")");

    base->clearCalls();
    run("main", "empty");
    EXPECT_TRUE(callsStartingWith(base->calls(), "DrawPrimitive(").empty());
}

// The blur on the OpenGL backend against the same passes worked out on the processor.
class PostProcessPixelTest : public EffectScriptTest {
protected:
    PostProcessPixelTest() : EffectScriptTest(GraphicsBackend::OpenGLHeadless, 64, 48) {}

    // The red channel of row 24 of the first texture after the post-process.
    std::vector<int> blurredRow(float strength) {
        // Left half white, right half black.
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        const D3DRECT left{0, 0, 32, 48};
        device->Clear(1, &left, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
        device->BeginScene();
        run("main", strength == 0 ? "none" : "full");
        TextureHandle first = textures->getSharedTexture("first");
        IDirect3DSurface9* from = nullptr;
        IDirect3DSurface9* backBuffer = nullptr;
        first->GetSurfaceLevel(0, &from);
        device->GetRenderTarget(0, &backBuffer);
        device->StretchRect(from, nullptr, backBuffer, nullptr, D3DTEXF_NONE);
        from->Release();
        backBuffer->Release();
        device->EndScene();
        const std::vector<uint32_t> pixels = backBufferPixels(device);
        std::vector<int> row;
        for (int x = 0; x < 64; ++x)
            row.push_back(static_cast<int>((pixels[24 * 64 + x] >> 16) & 0xFF));
        return row;
    }
};

// The 17 blended passes on one row of a picture that is constant down its columns.
std::vector<int> simulatedBlur(std::vector<int> picture, float strength, double radius) {
    const int w = static_cast<int>(picture.size());
    std::vector<double> t1(picture.begin(), picture.end()), t2(picture.size(), 0.0);
    const auto quads = makeBlurQuads(w, 48, radius);
    std::vector<double>* target = &t2;
    std::vector<double>* source = &t1;
    for (int q = 0; q < 17; ++q) {
        if (quads.codes[q] == -1) {
            target = &t1;
            source = &t2;
        } else if (quads.codes[q] == -2) {
            target = &t2;
            source = &t1;
        }
        const int offset = static_cast<int>(quads.vertices[static_cast<size_t>(q * 28)]);
        const double alpha =
            static_cast<double>(static_cast<int>(quads.weights[q] * strength * 255.0f) & 0xFF) /
            255.0;
        std::vector<double> next = *target;
        // A shifted quad leaves the columns it moved away from undrawn.
        for (int x = std::max(0, offset); x < std::min(w, w + offset); ++x) {
            // Pixel x samples at u = x / width, midway between two texel centres, as the
            // device's pixel convention has it: linear filtering averages the two.
            const double s = 0.5 * ((*source)[std::max(0, x - offset - 1)] + (*source)[x - offset]);
            next[x] = std::round(s * alpha + (*target)[x] * (1 - alpha));
        }
        *target = next;
    }
    return std::vector<int>(t1.begin(), t1.end());
}

TEST_F(PostProcessPixelTest, BlurSpreadsAnEdgeAsThePassesPredictAndStrengthZeroCopies) {
    scene("main", R"(
        texture a, b;
        postProcess blur;
        void init() { a = createRenderTarget(64, 48); b = createRenderTarget(64, 48);
                      setSharedTexture("first", a); blur = createBlur(64, 48, 2.0); }
        void none() { blur.executePostProcess(a, b, 0.0f); }
        void full() { blur.executePostProcess(a, b, 1.0f); })");
    run("main", "init");
    std::vector<int> picture(64, 0);
    std::fill(picture.begin(), picture.begin() + 32, 255);

    EXPECT_EQ(blurredRow(0.0f), picture);
    const std::vector<int> row = blurredRow(1.0f);
    const std::vector<int> expected = simulatedBlur(picture, 1.0f, 2.0);
    for (int x = 0; x < 64; ++x)
        EXPECT_NEAR(row[x], expected[x], 3) << "column " << x;
    // The edge is spread over several pixels on each side.
    EXPECT_LT(row[29], 255);
    EXPECT_GT(row[34], 0);
}

} // namespace

namespace {

// A glow: the blurred picture added on top of the sharp one brightens the dark surroundings of
// a bright square and leaves the square saturated.
TEST_F(PostProcessPixelTest, BlurAddedOnTopGlowsAroundABrightSquare) {
    scene("main", R"(
        texture a, b;
        postProcess blur;
        void init() { a = createRenderTarget(64, 48); b = createRenderTarget(64, 48);
                      blur = createBlur(64, 48, 2.0); }
        void glow() { blur.executePostProcess(a, b, 1.0f);
                      blendOp_additiveBlending(); a.renderOverlay(0, 0); })");
    run("main", "init");
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    const D3DRECT square{24, 16, 40, 32};
    device->Clear(1, &square, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
    device->BeginScene();
    run("main", "glow");
    device->EndScene();
    const std::vector<uint32_t> pixels = backBufferPixels(device);
    auto red = [&](int x, int y) { return static_cast<int>((pixels[y * 64 + x] >> 16) & 0xFF); };
    EXPECT_EQ(red(32, 24), 255);         // the square stays white
    EXPECT_GT(red(21, 24), 20);          // glow left of it
    EXPECT_GT(red(43, 24), 20);          // right of it
    EXPECT_GT(red(32, 13), 20);          // above
    EXPECT_GT(red(32, 35), 20);          // below
    EXPECT_LT(red(21, 24), red(23, 24)); // fading away from the square
    EXPECT_EQ(red(2, 2), 0);             // far corners stay black
    EXPECT_EQ(red(61, 45), 0);
}

} // namespace
