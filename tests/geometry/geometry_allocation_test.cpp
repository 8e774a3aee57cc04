// Drawing generated geometry allocates nothing once the same frame has been drawn once: every
// operator new of the process is counted while a frame of every kind of draw runs again.
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "geometry/billboards.h"
#include "geometry/screen_line.h"
#include "geometry/trails.h"
#include "geometry/vertex_buffer.h"
#include "geometry_test_support.h"
#include "tests/support/allocation_counter.h"

namespace {

using namespace tavik::geometry;

class GeometryAllocationTest : public GeometryDeviceTest {
protected:
    // The headless OpenGL backend with a 64 by 64 target.
    void SetUp() override { open(GraphicsBackend::OpenGLHeadless, 64, 64); }
};

TEST_F(GeometryAllocationTest, ASecondFrameOfEveryDrawAllocatesNothing) {
    const CameraVectors camera{{0, 0, -10}, {0, 0, 0}, {0, 1, 0}};
    LineCamera lineCamera;
    lineCamera.vectors = camera;
    lineCamera.view = matrixLookAtLH(camera.position, camera.target, camera.up);
    lineCamera.projection = matrixPerspectiveFovLH(0.8f, 1, 1, 100);

    // 300 points, reused both as billboard positions and as the trail renderer's polyline.
    std::vector<float> points;
    for (int i = 0; i < 300; ++i) {
        points.insert(points.end(), {static_cast<float>(i % 7), static_cast<float>(i % 5),
                                     static_cast<float>(i % 11)});
    }
    const std::vector<float> cells = {0, 1, 2, 3, 4};
    const std::vector<float> angles = {0.1f, 0.2f};
    Trails trails;
    // Five trails of 40 samples each, 0.05 apart in time, moving along x.
    for (int p = 0; p < 5; ++p) {
        for (int s = 0; s < 40; ++s) {
            trails.registerTimePosition(p, static_cast<float>(s) * 0.05f,
                                        {static_cast<float>(s) * 0.1f, static_cast<float>(p), 0});
        }
    }
    trails.setMotion({0, 0.1f, 0}, 0.3f);
    auto quad = createTexturedQuad(device);
    auto axis = createAxis(device);
    ASSERT_TRUE(quad && axis);
    BillboardBuilder billboards;
    TrailRenderer trailRenderer;
    tavik::d3dx::Line line(device);

    // The same inputs feed every draw in both frames, so sizes reached in the first frame are
    // enough for the second.
    auto frame = [&] {
        device->BeginScene();
        drawBillboards(device, billboards, {points, 0.2f, true, 9, cells, angles}, camera,
                       {0.1f, 0.2f});
        drawCustomBillboard(device, {{1, 1, 1}, 1, {0, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}},
                            camera, {});
        drawRibbonLine(device, camera, {0, 0, 0}, {2, 1, 0}, 0.1f);
        drawSprite(device, *quad, *spriteMatrix(camera, {}, {0, 1, 0}, 0.5f));
        drawVertexBuffer(device, *axis);
        trailRenderer.draw(device, trails, 0.05f, 2, 32, 1.5f);
        trailRenderer.drawPolyline(device, points, 0.01f);
        drawScreenLine(device, line, lineCamera, {0, 0, 0}, {1, 1, 0}, {1, 0.5f, 0, 1}, 3);
        device->EndScene();
    };
    // The first frame lets each builder, renderer and device buffer reach its size. Only the
    // second runs with counting on.
    frame();
    allocations = 0;
    counting = true;
    frame();
    // Counting stops before the check, so allocations made by the test framework itself are not
    // counted.
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
}

} // namespace
