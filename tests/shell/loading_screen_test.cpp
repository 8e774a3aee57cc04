// The loading screen on the headless OpenGL backend: the loader picture over the whole screen,
// the bar picture cropped to the progress, the background fading from white to black.
#include "tests/textures/texture_test_support.h"

#include "platform/gfx/png_writer.h"
#include "shell/loading_screen.h"

#include <gmock/gmock.h>

#include <cstring>

namespace {

class LoadingScreenTest : public TextureTest {
protected:
    explicit LoadingScreenTest(GraphicsBackend backend = GraphicsBackend::OpenGLHeadless)
        : TextureTest(backend, 64, 48) {}

    // Every read a second later, so that each request is shown.
    static LoadingScreen::Clock everyRequestShown() {
        return [seconds = 0.0]() mutable { return seconds += 1.0; };
    }

    uint32_t pixelAt(UINT x, UINT y) {
        std::vector<uint8_t> bgra;
        UINT w = 0, h = 0;
        EXPECT_TRUE(readBackBuffer(device, bgra, w, h));
        uint32_t v = 0;
        std::memcpy(&v, &bgra[(y * w + x) * 4], 4);
        return v & 0x00FFFFFF;
    }
    // Every row the same: one R, G, B, A quadruple per column.
    static std::vector<uint8_t> solid(int width, int height, const std::vector<uint8_t>& row) {
        std::vector<uint8_t> rgba;
        for (int y = 0; y < height; ++y)
            rgba.insert(rgba.end(), row.begin(), row.begin() + 4 * width);
        return rgba;
    }
};

} // namespace

TEST_F(LoadingScreenTest, TheBarGrowsOverTheLoaderPicture) {
    // Loader: green. Bar: two yellow columns, then two red ones (already a power of two wide).
    // Pixel x samples at u = x / 64 of the full bar; probes stay clear of the column edges.
    ASSERT_TRUE(tavik::gfx::writePngRgba(
        "loader.jpg", 4, 4,
        solid(4, 4, {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255})));
    ASSERT_TRUE(tavik::gfx::writePngRgba(
        "loader_bar.jpg", 4, 4,
        solid(4, 4, {255, 255, 0, 255, 255, 255, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255})));
    LoadingScreen screen(device, *textures, everyRequestShown());
    struct Probe {
        float progress;
        UINT x;
        uint32_t expected;
    };
    const Probe probes[] = {
        {0.0f, 2, 0x00FF00},
        {0.0f, 60, 0x00FF00}, // no bar at all
        {0.5f, 12, 0xFFFF00},
        {0.5f, 20, 0xFFFF00}, // left half of the bar: yellow only
        {0.5f, 36, 0x00FF00},
        {0.5f, 60, 0x00FF00}, // loader on the right
        {1.0f, 12, 0xFFFF00},
        {1.0f, 44, 0xFF0000}, // the whole bar
        // Near the left edge the texels wrap: a quarter of the red column mixes in.
        {0.5f, 4, 0xFFBF00},
    };
    for (const Probe& p : probes) {
        screen.draw(p.progress);
        EXPECT_EQ(pixelAt(p.x, 24), p.expected) << "progress " << p.progress << " x " << p.x;
    }
}

TEST_F(LoadingScreenTest, PicturesThatDoNotDecodeShowTheFadingBackground) {
    writeFile("loader.jpg", {'n', 'o', 'p', 'e'});
    writeFile("loader_bar.jpg", {'n', 'o', 'p', 'e'});
    LoadingScreen screen(device, *textures, everyRequestShown());
    const std::pair<float, uint32_t> cases[] = {
        {0.0f, 0xFFFFFF}, {0.5f, 0x7F7F7F}, {1.0f, 0x000000}};
    for (const auto& [progress, expected] : cases) {
        screen.draw(progress);
        EXPECT_EQ(pixelAt(10, 10), expected) << progress;
    }
}

TEST_F(LoadingScreenTest, AMissingPictureIsFatal) {
    writeFile("loader.jpg", {'n', 'o', 'p', 'e'});
    EXPECT_EXIT((LoadingScreen{device, *textures}), ::testing::ExitedWithCode(255),
                ::testing::HasSubstr("Error loading texture (loader_bar.jpg) - Abort"));
}

namespace {

class LoadingScreenPacing : public LoadingScreenTest {
protected:
    LoadingScreenPacing() : LoadingScreenTest(GraphicsBackend::Recording) {}

    void SetUp() override {
        LoadingScreenTest::SetUp();
        // 64 pixels wide: the bar covers ceil(64 p) of them.
        const std::vector<uint8_t> white(4 * 4 * 4, 255);
        ASSERT_TRUE(tavik::gfx::writePngRgba("loader.jpg", 4, 4, white));
        ASSERT_TRUE(tavik::gfx::writePngRgba("loader_bar.jpg", 4, 4, white));
    }
    // The clear calls of the pictures presented since the last call.
    std::vector<std::string> presentedClears() {
        std::vector<std::string> clears;
        std::string lastClear;
        for (const std::string& call : base->calls()) {
            if (call.rfind("Clear(", 0) == 0)
                lastClear = call;
            if (call.rfind("Present(", 0) == 0)
                clears.push_back(lastClear);
        }
        base->clearCalls();
        return clears;
    }
    double now = 0.0;
    LoadingScreen::Clock clock() {
        return [this] { return now; };
    }
};

} // namespace

TEST_F(LoadingScreenPacing, APictureIsShownWhenItChangesAndTheDisplayCanShowIt) {
    LoadingScreen screen(device, *textures, clock());
    base->clearCalls();
    struct Step {
        double seconds;
        float progress;
        bool shown;
    };
    const Step steps[] = {
        {0.0, 0.0f, true},      // the first picture, always
        {0.001, 0.5f, false},   // too soon after it
        {0.010, 0.5f, false},   // still too soon
        {0.020, 0.5f, true},    // a display refresh later
        {0.100, 0.5f, false},   // nothing changed
        {0.200, 0.499f, false}, // the same bar pixels and shade
        {0.300, 0.51f, true},   // one more bar pixel, a shade darker
        {0.301, 0.75f, false},
    };
    for (const Step& step : steps) {
        now = step.seconds;
        screen.draw(step.progress);
        EXPECT_EQ(presentedClears().size(), step.shown ? 1u : 0u) << step.seconds;
    }
    // The held picture of 0.75 is shown once at the end, and only once.
    screen.finish();
    const std::vector<std::string> last = presentedClears();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_THAT(last[0], ::testing::HasSubstr(std::to_string(0xFF3F3F3Fu))) << last[0];
    screen.finish();
    EXPECT_TRUE(presentedClears().empty());
}

TEST_F(LoadingScreenPacing, AShownLastPictureNeedsNoFinish) {
    LoadingScreen screen(device, *textures, clock());
    screen.draw(0.0f);
    now = 1.0;
    screen.draw(1.0f);
    base->clearCalls();
    screen.finish();
    EXPECT_TRUE(presentedClears().empty());
}

TEST_F(LoadingScreenPacing, HeldPicturesLeaveTheStatesOfADrawnOne) {
    LoadingScreen screen(device, *textures, clock());
    screen.draw(0.0f);
    // An init function in between changes states the loading screen sets.
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    screen.draw(0.5f); // held: too soon
    DWORD filter = 0, cull = 0;
    device->GetSamplerState(0, D3DSAMP_MAGFILTER, &filter);
    device->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(filter, DWORD{D3DTEXF_LINEAR});
    EXPECT_EQ(cull, DWORD{D3DCULL_NONE});
    // The picture held until the end is drawn after the last init function: what it set stays.
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetTexture(0, nullptr);
    base->clearCalls();
    screen.finish();
    EXPECT_EQ(presentedClears().size(), 1u);
    IDirect3DBaseTexture9* bound = nullptr;
    device->GetTexture(0, &bound);
    device->GetSamplerState(0, D3DSAMP_MAGFILTER, &filter);
    EXPECT_EQ(filter, DWORD{D3DTEXF_POINT});
    EXPECT_EQ(bound, nullptr);
    if (bound)
        bound->Release();
}
