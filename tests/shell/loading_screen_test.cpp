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
    LoadingScreenTest() : TextureTest(GraphicsBackend::OpenGLHeadless, 64, 48) {}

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
    LoadingScreen screen(device, *textures);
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
    LoadingScreen screen(device, *textures);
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
