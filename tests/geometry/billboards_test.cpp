/*
 * Tests BillboardBuilder, which turns a flat list of x, y, z floats into camera-facing quads of
 * six vertices each, with optional back-to-front sorting, atlas cells, per-point angles, fudge
 * angles and a world transform. It also tests customBillboardVertices and ribbonVertices, whose
 * optional results are empty for bad sizes, and the draw functions. Their device calls are
 * recorded by RecordingGeometryTest and checked as strings, including the world transform they set
 * and restore around an EffectPass.
 */
#include <cmath>
#include <numbers>
#include <vector>

#include <gmock/gmock.h>

#include "geometry/billboards.h"
#include "geometry/device_matrix.h"
#include "geometry_test_support.h"

using namespace tavik::geometry;
using ::testing::ElementsAre;

namespace {

// At (0, 0, -10) looking at the origin: a billboard's x runs along +x, its y along -y.
const CameraVectors kCamera{{0, 0, -10}, {0, 0, 0}, {0, 1, 0}};

Vector3 at(const PosTexVertex& v) {
    return {v.x, v.y, v.z};
}

Vector3 quadCentre(std::span<const PosTexVertex> v, size_t quad) {
    // Vertices 0 and 5 of a quad are the opposite corners c0 and c3.
    const Vector3 a = at(v[quad * 6]), b = at(v[quad * 6 + 5]);
    return (a + b) * 0.5f;
}

void expectNear(const Vector3& a, const Vector3& b, float tolerance = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Each corner lies size units from the point along the billboard's axes. With size 2 at (1, 2, 3),
// c0 = (-1, -1) lands at (1 - 2, 2 + 2, 3) = (-1, 4, 3), because the billboard's y runs along
// world -y.
TEST(Billboards, EachPointBecomesTwoCameraFacingTriangles) {
    const std::vector<float> points = {1, 2, 3};
    BillboardBuilder builder;
    ASSERT_TRUE(builder.build({points, 2.0f}, kCamera, {}, matrixIdentity()));
    const auto v = builder.vertices();
    ASSERT_EQ(v.size(), 6u);
    // c0, c1, c2, then c2, c1, c3.
    const float corners[6][4] = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {-1, 1, 0, 1},
                                 {-1, 1, 0, 1},  {1, -1, 1, 0}, {1, 1, 1, 1}};
    for (size_t i = 0; i < 6; ++i) {
        expectNear(at(v[i]), {1 + 2 * corners[i][0], 2 - 2 * corners[i][1], 3});
        EXPECT_EQ(v[i].u, corners[i][2]);
        EXPECT_EQ(v[i].v, corners[i][3]);
    }
    // The world transform moves the points before they are faced.
    ASSERT_TRUE(builder.build({points, 2.0f}, kCamera, {}, matrixTranslation(10, 0, 0)));
    // A translation of 10 in x moves the quad's centre from (1, 2, 3) to (11, 2, 3).
    expectNear(quadCentre(builder.vertices(), 0), {11, 2, 3});
}

TEST(Billboards, SortingDrawsFarthestFirstAndCellsFollowTheDrawPosition) {
    // The second point is farther from the camera.
    const std::vector<float> points = {0, 0, 0, 0, 0, 5, 0, 0, -5};
    // In mode 4, cells index a two-by-two atlas, so cell 3 starts at u 0.5, v 0.5.
    const std::vector<float> cells = {0, 3}; // the third billboard has no value: cell 0
    BillboardBuilder builder;
    BillboardSet set{points, 1.0f, false, 4, cells};
    ASSERT_TRUE(builder.build(set, kCamera, {}, matrixIdentity()));
    expectNear(quadCentre(builder.vertices(), 0), {0, 0, 0});
    EXPECT_EQ(builder.vertices()[6].u, 0.5f); // point 1, cell 3: u from 0.5
    EXPECT_EQ(builder.vertices()[6].v, 0.5f);

    set.sortBackToFront = true;
    ASSERT_TRUE(builder.build(set, kCamera, {}, matrixIdentity()));
    const auto v = builder.vertices();
    // The camera is at z -10, so the point at z 5 (15 away) is drawn first, then z 0, then z -5.
    expectNear(quadCentre(v, 0), {0, 0, 5});
    expectNear(quadCentre(v, 1), {0, 0, 0});
    expectNear(quadCentre(v, 2), {0, 0, -5});
    // Point 1 is drawn first now and takes the first cell.
    EXPECT_EQ(v[0].u, 0.0f);
    EXPECT_EQ(v[0].v, 0.0f);
    EXPECT_EQ(v[6].u, 0.5f);
    EXPECT_EQ(v[6].v, 0.5f);
    EXPECT_EQ(v[12].u, 0.0f);
}

TEST(Billboards, AtlasModesPickTheirCell) {
    struct Case {
        int mode;
        float cell;
        float u0, v0, u1, v1; // texture coordinates of corners c0 and c3
    };
    // Each expected corner is computed in double and then rounded to float, the same way as the c3
    // coordinate. This lets EXPECT_EQ compare exactly.
    const float third = static_cast<float>(0.33333);
    const float fromThird = static_cast<float>(static_cast<double>(0.3333f) + 0.33333);
    // In mode 4, -2 gives the first quarter and 7 the last. In mode 9, cells are ninths starting
    // at multiples of 0.3333 and 0.33333 wide, and 9, NaN and -1e30 all give the first. Mode 3
    // uses the whole texture.
    const Case cases[] = {
        {4, -2, 0, 0, 0.5f, 0.5f},
        {4, 0.5f, 0.5f, 0, 1, 0.5f},
        {4, 2, 0, 0.5f, 0.5f, 1},
        {4, 7, 0.5f, 0.5f, 1, 1},
        {9, 4.9f, 0.3333f, 0.3333f, fromThird, fromThird}, // the centre ninth
        {9, 8, 0.6666f, 0.6666f, static_cast<float>(static_cast<double>(0.6666f) + 0.33333),
         static_cast<float>(static_cast<double>(0.6666f) + 0.33333)},
        {9, 9, 0, 0, third, third},
        {9, NAN, 0, 0, third, third},
        {9, -1e30f, 0, 0, third, third},
        {3, 2, 0, 0, 1, 1}, // other modes: the whole texture
    };
    const std::vector<float> point = {0, 0, 0};
    BillboardBuilder builder;
    for (const Case& c : cases) {
        const std::vector<float> cells = {c.cell};
        ASSERT_TRUE(
            builder.build({point, 1.0f, false, c.mode, cells}, kCamera, {}, matrixIdentity()));
        const auto v = builder.vertices();
        EXPECT_EQ(v[0].u, c.u0) << c.mode << " " << c.cell;
        EXPECT_EQ(v[0].v, c.v0) << c.mode << " " << c.cell;
        EXPECT_EQ(v[5].u, c.u1) << c.mode << " " << c.cell;
        EXPECT_EQ(v[5].v, c.v1) << c.mode << " " << c.cell;
    }
}

TEST(Billboards, AnglesTurnEachPointsCornersAndMissingAnglesAreZero) {
    const std::vector<float> points = {0, 0, 0, 4, 0, 0};
    // Only one angle is given for two points, so point 1 turns by zero.
    const std::vector<float> angles = {std::numbers::pi_v<float> / 2};
    BillboardBuilder builder;
    BillboardSet set{points, 1.0f};
    set.angles = angles;
    ASSERT_TRUE(builder.build(set, kCamera, {}, matrixIdentity()));
    const auto v = builder.vertices();
    // A quarter turn carries corner c0 (-1, -1) to where c1 (1, -1) was.
    expectNear(at(v[0]), {1, 1, 0});
    expectNear(at(v[6]), {3, 1, 0}); // point 1 keeps its corners
}

TEST(Billboards, BadSetsBuildNothing) {
    const std::vector<float> one = {0, 0, 0};
    const std::vector<float> partial = {0, 0};
    BillboardBuilder builder;
    // Each rejected size leaves the vertex list empty rather than holding the previous build.
    for (float size : {-1.0f, NAN, INFINITY, 1e30f}) {
        EXPECT_FALSE(builder.build({one, size}, kCamera, {}, matrixIdentity())) << size;
        EXPECT_TRUE(builder.vertices().empty());
    }
    EXPECT_FALSE(builder.build({partial, 1.0f}, kCamera, {}, matrixIdentity()));
    EXPECT_FALSE(builder.build({{}, 1.0f}, kCamera, {}, matrixIdentity()));
    // One point more than kMaxBillboards, with every coordinate present.
    const std::vector<float> tooMany((kMaxBillboards + 1) * 3, 0.0f);
    EXPECT_FALSE(builder.build({tooMany, 1.0f}, kCamera, {}, matrixIdentity()));
    // A point with no number sorts without upsetting the others.
    const std::vector<float> withNaN = {0, 0, 0, NAN, 0, 0, 0, 0, 5};
    // The NaN point still gets a quad, and the two valid points keep their far-to-near order.
    ASSERT_TRUE(builder.build({withNaN, 1.0f, true}, kCamera, {}, matrixIdentity()));
    expectNear(quadCentre(builder.vertices(), 0), {0, 0, 5});
    expectNear(quadCentre(builder.vertices(), 1), {0, 0, 0});
}

TEST(Billboards, FudgeAnglesTiltTheQuads) {
    const std::vector<float> point = {0, 0, 0};
    BillboardBuilder builder;
    ASSERT_TRUE(builder.build({point, 1.0f}, kCamera, {std::numbers::pi_v<float> / 2, 0},
                              matrixIdentity()));
    // Turned a quarter about up: x now runs along -z.
    expectNear(at(builder.vertices()[1]), {0, 1, -1});
}

TEST(CustomBillboard, CornersAndTextureRectangleAreCutAsGiven) {
    // The first two vectors give the corners as fractions of size from the position, and the last
    // two give the texture start and extent. The z parts (9) play no part in the result.
    CustomBillboard quad{{1, 2, 3},       2.0f, {0, 0, 9}, {1, 0.5f, 9}, {0.25f, 0.5f, 9},
                         {0.5f, 0.25f, 9}};
    const auto v = customBillboardVertices(quad, kCamera, {}, matrixIdentity());
    ASSERT_TRUE(v);
    // x runs from 1 + 2 * 0 = 1 to 1 + 2 * 1 = 3, and y from 2 - 2 * 0 = 2 to 2 - 2 * 0.5 = 1. u
    // runs 0.25 to 0.75 and v runs 0.5 to 0.75.
    const float expected[4][5] = {{1, 2, 3, 0.25f, 0.5f},
                                  {3, 2, 3, 0.75f, 0.5f},
                                  {3, 1, 3, 0.75f, 0.75f},
                                  {1, 1, 3, 0.25f, 0.75f}};
    for (size_t i = 0; i < 4; ++i) {
        expectNear(at((*v)[i]), {expected[i][0], expected[i][1], expected[i][2]});
        EXPECT_EQ((*v)[i].u, expected[i][3]);
        EXPECT_EQ((*v)[i].v, expected[i][4]);
    }
    quad.size = NAN;
    EXPECT_FALSE(customBillboardVertices(quad, kCamera, {}, matrixIdentity()));
}

TEST(RibbonLine, RunsAcrossTheViewWithTheHalfWidth) {
    const Vector3 from{2, 0, 0}, to{-2, 0, 0};
    const auto v = ribbonVertices(kCamera, from, to, 0.5f);
    ASSERT_TRUE(v);
    // The pairs start at x -2, the to end, and step 0.4 toward x 2. Across the line the two sides
    // of a pair are 1 apart, twice the half width.
    for (int k = 0; k < 10; ++k) {
        const float t = static_cast<float>(k) / 10.0f;
        const PosTexVertex& a = (*v)[static_cast<size_t>(2 * k)];
        const PosTexVertex& b = (*v)[static_cast<size_t>(2 * k + 1)];
        EXPECT_NEAR(a.x, -2 + 4 * t, 1e-5f);
        EXPECT_NEAR(b.x, a.x, 1e-5f);
        // Half width across the line, in the plane facing the camera.
        EXPECT_NEAR(std::fabs(a.y - b.y), 1.0f, 1e-5f);
        EXPECT_EQ(a.z, 0.0f);
        EXPECT_EQ(a.u, t);
        EXPECT_EQ(b.v, t);
    }
    // The end pair continues the strip's side order.
    EXPECT_NEAR((*v)[20].y, (*v)[18].y, 1e-5f);
    EXPECT_NEAR((*v)[21].y, (*v)[19].y, 1e-5f);
    EXPECT_EQ((*v)[20].x, 2.0f);
    EXPECT_EQ((*v)[21].u, 1.0f);
    EXPECT_FALSE(ribbonVertices(kCamera, from, to, -1));
    EXPECT_FALSE(ribbonVertices(kCamera, from, to, NAN));
}

// Records how many device calls came before begin and before end, to show the effect pass wraps
// the draw.
class RecordingEffect : public EffectPass {
public:
    explicit RecordingEffect(tavik::gfx::DeviceBase* base) : base_(base) {}
    bool begin() override {
        beganAfter = base_->calls().size();
        return true;
    }
    void end() override { endedAfter = base_->calls().size(); }
    size_t beganAfter = 0, endedAfter = 0;

private:
    tavik::gfx::DeviceBase* base_;
};

class BillboardDrawTest : public RecordingGeometryTest {};

TEST_F(BillboardDrawTest, SetsAreDrawnInWorldSpaceAsOneListAndTheWorldComesBack) {
    // A non-identity world is set first, so the draw has something to replace and restore.
    const D3DMATRIX world = toDevice(matrixTranslation(1, 2, 3));
    device->SetTransform(D3DTS_WORLD, &world);
    takeCalls();
    const std::vector<float> points = {0, 0, 0, 1, 1, 1};
    BillboardBuilder builder;
    RecordingEffect effect(base);
    drawBillboards(device, builder, {points, 1.0f}, kCamera, {}, &effect);
    const auto calls = takeCalls();
    // The draw sets an identity world, sets the FVF XYZ | TEX1 (258), draws a triangle list of 4
    // triangles (two per point) with a 20-byte stride, and then restores the translation.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].rfind("SetTransform(D3DTS_WORLD,[1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1]", 0), 0u);
    EXPECT_EQ(calls[1], "SetFVF(258)");
    EXPECT_EQ(calls[2], "DrawPrimitiveUP(4,4,20)");
    EXPECT_EQ(calls[3].rfind("SetTransform(D3DTS_WORLD,[1 0 0 0 0 1 0 0 0 0 1 0 1 2 3 1]", 0), 0u);
    // begin runs after the identity world is set, and end runs after the world is restored.
    EXPECT_EQ(effect.beganAfter, 1u);
    EXPECT_EQ(effect.endedAfter, 4u);
    expectNear(quadCentre(builder.vertices(), 0), {1, 2, 3}); // moved by the world

    // Nothing at all for a set that draws nothing.
    drawBillboards(device, builder, {points, -2.0f}, kCamera, {});
    drawBillboards(device, builder, {{}, 1.0f}, kCamera, {});
    // A rejected size or an empty point list makes no device call, not even the world change.
    EXPECT_TRUE(takeCalls().empty());

    // A custom billboard is placed around the moved position and drawn in world space too.
    drawCustomBillboard(device, {{0, 0, 0}, 1.0f, {0, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}},
                        kCamera, {});
    const auto custom = takeCalls();
    ASSERT_EQ(custom.size(), 4u);
    // The custom billboard is a triangle fan of two triangles over its four corners.
    EXPECT_EQ(custom[2], "DrawPrimitiveUP(6,2,20)");

    drawRibbonLine(device, kCamera, {1, 0, 0}, {0, 0, 0}, 0.1f);
    // The ribbon draws as a triangle strip of 20 triangles without touching the world transform.
    EXPECT_THAT(takeCalls(), ElementsAre("SetFVF(258)", "DrawPrimitiveUP(5,20,20)"));
}

} // namespace
