/*
 * Tests line drawing at four levels. buildLineTriangles turns screen points into triangles, and
 * antialiased lines get faded bands at their edges. Line sets draw-on-top render state in begin
 * and restores the device's earlier state afterwards. screenLineEnds projects a world segment and
 * cuts it at the near plane, and opaqueLineColour packs a float colour. drawScreenLine chains
 * these calls and makes no device calls for bad widths or hidden segments.
 */
#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <vector>

#include <gmock/gmock.h>

#include "geometry/device_matrix.h"
#include "geometry/screen_line.h"
#include "geometry_test_support.h"

using namespace tavik::geometry;
using tavik::d3dx::Line;
using tavik::d3dx::LinePoint;
using tavik::d3dx::LineVertex;

namespace {

// A flat segment from x 10 to 30 at y 20 means every vertex sits at one end, and the set of y
// values shows the band edges. For width 5 with antialiasing, the full-alpha core runs from 18 to
// 22 and zero-alpha edges reach 17 and 23: three bands, 18 vertices. Without antialiasing, one
// quad of 6 vertices spans 17.5 to 22.5. Widths 1 and 0.5 share the edges 19, 20 and 21, but width
// 0.5 halves the alpha to 0x40.
TEST(LineTriangles, BandsOfCoverageAcrossTheWidth) {
    std::vector<LineVertex> out;
    const LinePoint flat[2] = {{10, 20}, {30, 20}};
    struct Case {
        float width;
        bool antialias;
        std::set<float> ys;        // the band edges
        std::set<uint32_t> alphas; // coverage times the colour's alpha 0x80
        size_t vertices;
    };
    const Case cases[] = {
        {5, true, {17, 18, 22, 23}, {0, 0x80}, 18},
        {1, true, {19, 20, 21}, {0, 0x80}, 18},
        {0.5f, true, {19, 20, 21}, {0, 0x40}, 18}, // thinner than a pixel: fainter
        {64, true, {20 - 32.5f, 20 - 31.5f, 20 + 31.5f, 20 + 32.5f}, {0, 0x80}, 18},
        {5, false, {17.5f, 22.5f}, {0x80}, 6},
    };
    for (const Case& c : cases) {
        // out is reused, and the exact size checks show that each call replaces its contents
        // rather than appending.
        buildLineTriangles(flat, c.width, c.antialias, 0x80FF0000u, out);
        ASSERT_EQ(out.size(), c.vertices) << c.width;
        std::set<float> ys;
        std::set<uint32_t> alphas;
        for (const LineVertex& v : out) {
            ys.insert(v.y);
            alphas.insert(v.colour >> 24);
            EXPECT_EQ(v.colour & 0xFFFFFF, 0xFF0000u);
            EXPECT_TRUE(v.x == 10 || v.x == 30);
            EXPECT_EQ(v.rhw, 1.0f);
        }
        EXPECT_EQ(ys, c.ys) << c.width;
        EXPECT_EQ(alphas, c.alphas) << c.width;
    }
    // Width 64 is accepted above, but 64.5, zero, negative, NaN and infinite widths give no
    // vertices.
    for (float width : {0.0f, -1.0f, 64.5f, NAN, INFINITY}) {
        buildLineTriangles(flat, width, true, 0xFFFFFFFF, out);
        EXPECT_TRUE(out.empty()) << width;
    }
    // One point makes no segment.
    buildLineTriangles(std::span(flat, 1), 1, true, 0xFFFFFFFF, out);
    EXPECT_TRUE(out.empty());
    // A zero-length segment adds nothing; the others still draw.
    const LinePoint bent[4] = {{0, 0}, {0, 0}, {10, 0}, {10, 10}};
    // The repeated first point is skipped, leaving two segments of 18 vertices each.
    buildLineTriangles(bent, 2, true, 0xFFFFFFFF, out);
    EXPECT_EQ(out.size(), 36u);
}

class LineStateTest : public RecordingGeometryTest {};

TEST_F(LineStateTest, DrawsOnTopAndPutsTheDeviceBack) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    // Non-default texture, FVF, blending and cull state, so the test can see that the line puts
    // these exact values back.
    device->SetTexture(0, texture);
    device->SetFVF(0x152);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    auto state = [&](D3DRENDERSTATETYPE s) {
        DWORD v = 0;
        device->GetRenderState(s, &v);
        return v;
    };
    // GetTexture adds a reference, so it is released at once; the pointer is kept only for
    // comparison.
    auto boundTexture = [&] {
        IDirect3DBaseTexture9* t = nullptr;
        device->GetTexture(0, &t);
        if (t) {
            t->Release();
        }
        return t;
    };
    {
        Line line(device);
        // begin turns depth testing off, turns blending on, stops culling and unbinds the texture.
        line.begin();
        EXPECT_EQ(state(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_FALSE));
        EXPECT_EQ(state(D3DRS_ALPHABLENDENABLE), static_cast<DWORD>(TRUE));
        EXPECT_EQ(state(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
        EXPECT_EQ(boundTexture(), nullptr);
        takeCalls();
        const LinePoint points[2] = {{0, 5}, {20, 5}};
        line.draw(points, 0xFFFFFFFF);
        // Type 4 is a triangle list: 6 triangles from 18 vertices, with a 20-byte vertex stride.
        EXPECT_THAT(takeCalls(), ::testing::ElementsAre("DrawPrimitiveUP(4,6,20)"));
        line.end();
        // A draw outside begin and end brackets itself.
        line.setAntialias(false);
        line.draw(points, 0xFFFFFFFF);
        line.begin(); // left open: the line's end puts the device back
    }
    // Leaving the scope ends the open begin. ZENABLE reads TRUE because the device was created
    // with an automatic depth buffer.
    EXPECT_EQ(state(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_TRUE));
    EXPECT_EQ(state(D3DRS_ALPHABLENDENABLE), static_cast<DWORD>(FALSE));
    EXPECT_EQ(state(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_ONE));
    EXPECT_EQ(state(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CW));
    EXPECT_EQ(boundTexture(), texture);
    DWORD fvf = 0;
    device->GetFVF(&fvf);
    EXPECT_EQ(fvf, 0x152u);
    device->SetTexture(0, nullptr);
    // A count of zero shows that neither the line nor the device kept a reference to the texture.
    EXPECT_EQ(texture->Release(), 0u);
}

// Eye at z -10 looking at the origin with a 90-degree field of view, aspect 1 and near plane 0.1.
// At distance 10 the view is 10 units either side of centre, so x 10 lands on the right edge of
// the viewport.
LineCamera lineCamera() {
    LineCamera c;
    c.vectors = {{0, 0, -10}, {0, 0, 0}, {0, 1, 0}};
    c.view = matrixLookAtLH(c.vectors.position, c.vectors.target, c.vectors.up);
    c.projection = matrixPerspectiveFovLH(std::numbers::pi_v<float> / 2, 1, 0.1f, 100);
    return c;
}

TEST(ScreenLine, ProjectsVisibleEndsAndCutsAtTheNearPlane) {
    const LineCamera camera = lineCamera();
    const D3DVIEWPORT9 viewport{0, 0, 64, 64, 0, 1};
    // Origin maps to the centre, (32, 32); x 10 maps to the edge, 32 + 32 = 64.
    auto ends = screenLineEnds(camera, matrixIdentity(), viewport, {0, 0, 0}, {10, 0, 0});
    ASSERT_TRUE(ends);
    EXPECT_NEAR((*ends)[0].x, 32, 1e-4f);
    EXPECT_NEAR((*ends)[0].y, 32, 1e-4f);
    EXPECT_NEAR((*ends)[1].x, 64, 1e-4f);
    EXPECT_NEAR((*ends)[1].y, 32, 1e-4f);

    // The viewport's corner and the world transform move the picture.
    const D3DVIEWPORT9 moved{10, 5, 64, 64, 0, 1};
    // The world shift moves the origin to x 10, which is the screen edge at 64; the viewport
    // corner adds 10 and 5, giving (74, 37). The other end, (10, 10, 0), reaches the top: y 0 + 5.
    ends = screenLineEnds(camera, matrixTranslation(10, 0, 0), moved, {0, 0, 0}, {0, 10, 0});
    ASSERT_TRUE(ends);
    EXPECT_NEAR((*ends)[0].x, 74, 1e-4f);
    EXPECT_NEAR((*ends)[0].y, 37, 1e-4f);
    EXPECT_NEAR((*ends)[1].y, 5, 1e-4f);

    // Both ends behind the camera: nothing.
    EXPECT_FALSE(screenLineEnds(camera, matrixIdentity(), viewport, {0, 0, -20}, {1, 0, -30}));
    // One behind: the segment is cut where it leaves the view, off to the right here, not
    // mirrored to the left.
    ends = screenLineEnds(camera, matrixIdentity(), viewport, {1, 0, 0}, {1, 0, -20});
    ASSERT_TRUE(ends);
    // (1, 0, 0) at depth 10 gives 32 + 32 × 0.1 = 35.2. The cut point sits at depth 0.1 and gives
    // 32 + 32 × 10 = 352, which passes the 300 check.
    EXPECT_NEAR((*ends)[0].x, 35.2f, 1e-3f);
    EXPECT_GT((*ends)[1].x, 300.0f);
    EXPECT_NEAR((*ends)[1].y, 32, 1e-3f);
}

TEST(ScreenLine, ColourIsOpaqueWithTruncatedLowBytes) {
    struct Case {
        ColorValue colour;
        uint32_t device;
    };
    // Each channel is multiplied by 255 and truncated, and only the low byte is kept; alpha is
    // always 0xFF. Examples: 0.5 gives 127 (0x7F), 1.5 gives 382 (0x17E, kept as 0x7E), -0.004
    // gives -1 (0xFF), and 0.2, 0.4, 0.6 give 0x33, 0x66, 0x99.
    const Case cases[] = {
        {{1, 0.5f, 0, 0}, 0xFFFF7F00u},
        {{1.5f, 0, 0, 1}, 0xFF7E0000u},    // 382 keeps its low byte
        {{-0.004f, 0, 0, 1}, 0xFFFF0000u}, // -1 as two's complement
        {{NAN, INFINITY, 1e30f, 1}, 0xFF000000u},
        {{0.2f, 0.4f, 0.6f, 0.5f}, 0xFF336699u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(opaqueLineColour(c.colour), c.device);
    }
}

class ScreenLineDrawTest : public RecordingGeometryTest {};

TEST_F(ScreenLineDrawTest, WidthsOutsideTheRangeAndHiddenLinesMakeNoCalls) {
    Line line(device);
    const LineCamera camera = lineCamera();
    takeCalls();
    // Zero, negative and over-64 widths make no device calls, and neither does a segment wholly
    // behind the camera.
    for (int width : {0, -3, 65, 1000000}) {
        drawScreenLine(device, line, camera, {0, 0, 0}, {1, 0, 0}, {1, 1, 1, 1}, width);
    }
    drawScreenLine(device, line, camera, {0, 0, -20}, {1, 0, -20}, {1, 1, 1, 1}, 2);
    EXPECT_TRUE(takeCalls().empty());
    // The state changes around it vary, but exactly one triangle-list draw must appear.
    drawScreenLine(device, line, camera, {0, 0, 0}, {1, 0, 0}, {1, 1, 1, 1}, 2);
    const auto calls = takeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "DrawPrimitiveUP(4,6,20)"), 1);
}

} // namespace
