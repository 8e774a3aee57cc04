// Billboards, lines and trails drawn on the headless OpenGL backend.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "geometry/billboards.h"
#include "geometry/device_matrix.h"
#include "geometry/screen_line.h"
#include "geometry/trails.h"
#include "geometry_test_support.h"

using namespace tavik::geometry;

namespace {

constexpr UINT kSize = 128;
constexpr D3DCOLOR kClear = 0xFF000040u;

// At (0, 0, -10) looking at the origin; the view spans 4 world units across (2 either side),
// so one world unit is 32 pixels and the origin is the centre of the picture.
const CameraVectors kCamera{{0, 0, -10}, {0, 0, 0}, {0, 1, 0}};

class GeometryPixelTest : public GeometryDeviceTest {
protected:
    void SetUp() override {
        open(GraphicsBackend::OpenGLHeadless, kSize, kSize);
        if (HasFatalFailure()) {
            return;
        }
        camera.vectors = kCamera;
        camera.view = matrixLookAtLH(kCamera.position, kCamera.target, kCamera.up);
        camera.projection = matrixPerspectiveFovLH(2 * std::atan(0.2f), 1, 1, 100);
        const D3DMATRIX view = toDevice(camera.view), projection = toDevice(camera.projection);
        device->SetTransform(D3DTS_VIEW, &view);
        device->SetTransform(D3DTS_PROJECTION, &projection);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
        device->BeginScene();
    }

    std::vector<uint32_t> picture() {
        device->EndScene();
        std::vector<uint8_t> bgra;
        UINT w = 0, h = 0;
        EXPECT_TRUE(readBackBuffer(device, bgra, w, h));
        std::vector<uint32_t> out(static_cast<size_t>(w) * h);
        std::memcpy(out.data(), bgra.data(), bgra.size());
        return out;
    }

    static uint32_t at(const std::vector<uint32_t>& p, int x, int y) {
        return p[static_cast<size_t>(y) * kSize + static_cast<size_t>(x)] & 0xFFFFFF;
    }

    // Equal within one step per channel, the rasteriser's interpolation precision.
    static ::testing::AssertionResult near(uint32_t actual, uint32_t expected) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int a = static_cast<int>((actual >> shift) & 0xFF);
            const int e = static_cast<int>((expected >> shift) & 0xFF);
            if (std::abs(a - e) > 1) {
                return ::testing::AssertionFailure()
                       << std::hex << "got " << actual << ", expected " << expected;
            }
        }
        return ::testing::AssertionSuccess();
    }

    LineCamera camera;
};

TEST_F(GeometryPixelTest, BillboardShowsItsAtlasCellFacingTheCamera) {
    // A 2 x 2 texture with four colours; cell 3 of the four-cell atlas is the bottom right.
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    D3DLOCKED_RECT locked;
    texture->LockRect(0, &locked, nullptr, 0);
    const uint32_t texels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u};
    for (int y = 0; y < 2; ++y) {
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &texels[y * 2], 8);
    }
    texture->UnlockRect(0);
    device->SetTexture(0, texture);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);

    // Default culling stays on: the quads must face the camera to be seen.
    const std::vector<float> points = {0, 0, 0};
    const std::vector<float> cells = {3};
    BillboardBuilder builder;
    drawBillboards(device, builder, {points, 0.5f, true, 4, cells}, kCamera, {});
    const auto p = picture();
    // Half a world unit either side of the centre: pixels 48 to 80.
    EXPECT_EQ(at(p, 64, 64), 0xFFFF00u);
    EXPECT_EQ(at(p, 50, 50), 0xFFFF00u);
    EXPECT_EQ(at(p, 78, 78), 0xFFFF00u);
    EXPECT_EQ(at(p, 45, 64), kClear & 0xFFFFFF);
    EXPECT_EQ(at(p, 83, 64), kClear & 0xFFFFFF);
    device->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(GeometryPixelTest, LineCoversItsWidthOnTopOfTheScene) {
    // Something nearer than the line's points, in the depth buffer: the line still shows.
    device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0);
    tavik::d3dx::Line line(device);
    // Horizontal lines centred a quarter pixel below a row centre, widths 1 to 64: the
    // coverage summed down a column is the width.
    const float widths[] = {1, 2, 5, 64};
    const float xs[][2] = {{4, 28}, {34, 58}, {64, 88}, {94, 124}};
    for (int i = 0; i < 4; ++i) {
        line.setWidth(widths[i]);
        const tavik::d3dx::LinePoint ends[2] = {{xs[i][0], 64.25f}, {xs[i][1], 64.25f}};
        line.draw(ends, 0xFFFFFFFFu);
    }
    // A width-1 line on a row centre lights that row only.
    line.setWidth(1);
    const tavik::d3dx::LinePoint row[2] = {{4, 10}, {120, 10}};
    line.draw(row, 0xFFFF0000u);
    // Through the world: a red line from the origin to the right edge of the view.
    drawScreenLine(device, line, camera, {0, -1.5f, 0}, {2, -1.5f, 0}, {1, 0, 0, 1}, 3);
    const auto p = picture();
    for (int i = 0; i < 4; ++i) {
        const int x = static_cast<int>((xs[i][0] + xs[i][1]) / 2);
        double sum = 0;
        for (int y = 0; y < static_cast<int>(kSize); ++y) {
            // Green over the clear colour's zero green: coverage alone.
            sum += ((at(p, x, y) >> 8) & 0xFF) / 255.0;
        }
        EXPECT_NEAR(sum, widths[i], 0.05 * widths[i] + 0.05) << widths[i];
    }
    EXPECT_TRUE(near(at(p, 60, 10), 0xFF0000u));
    EXPECT_TRUE(near(at(p, 60, 9), kClear));
    EXPECT_TRUE(near(at(p, 60, 11), kClear));
    // The world line: y -1.5 is 48 pixels below the centre, three pixels thick, from x 64 on.
    for (int y = 111; y <= 113; ++y) {
        EXPECT_TRUE(near(at(p, 70, y), 0xFF0000u)) << y;
    }
    EXPECT_TRUE(near(at(p, 70, 109), kClear));
    EXPECT_TRUE(near(at(p, 70, 115), kClear));
    EXPECT_TRUE(near(at(p, 60, 112), kClear));
    // And the device is as it was: depth testing on again.
    DWORD z = 0;
    device->GetRenderState(D3DRS_ZENABLE, &z);
    EXPECT_EQ(z, static_cast<DWORD>(D3DZB_TRUE));
}

TEST_F(GeometryPixelTest, TrailIsThickAtItsNewEndAndNarrowsBehind) {
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2); // vertex colour
    Trails trails;
    trails.registerTimePosition(0, 0, {-1.5f, 0, 0});
    trails.registerTimePosition(0, 1, {1.5f, 0, 0});
    TrailRenderer renderer;
    renderer.draw(device, trails, 0.25f, 1, 16, 1);
    const auto p = picture();
    auto thickness = [&](int x) {
        int lit = 0;
        for (int y = 0; y < static_cast<int>(kSize); ++y) {
            lit += at(p, x, y) == 0xFFFFFFu ? 1 : 0;
        }
        return lit;
    };
    // The newest point (x 1.5, pixel 112) has the full square: about 2 x 0.25 x sqrt 2 world
    // units seen corner on at most, at least 2 x 0.25 flat.
    const int newest = thickness(108);
    EXPECT_GE(newest, 14);
    EXPECT_LE(newest, 25);
    const int middle = thickness(64);
    EXPECT_LT(middle, newest);
    EXPECT_GT(middle, 3);
    EXPECT_LT(thickness(24), middle);
    EXPECT_EQ(thickness(5), 0); // before the oldest point
    EXPECT_EQ(at(p, 64, 20), kClear & 0xFFFFFF);
}

} // namespace
