#include <cmath>
#include <numbers>
#include <vector>

#include <gmock/gmock.h>

#include "geometry/camera_frame.h"
#include "geometry/trails.h"
#include "geometry_test_support.h"

using namespace tavik::geometry;
using ::testing::ElementsAre;

namespace {

Vector3 at(const LitVertex& v) {
    return {v.x, v.y, v.z};
}

TEST(TrailRecording, KeepsTimeOrderAndItsRules) {
    Trails trails;
    trails.registerTimePosition(0, 1, {1, 0, 0});
    trails.registerTimePosition(0, 2, {2, 0, 0});
    trails.registerTimePosition(0, 1.5f, {3, 0, 0}); // earlier: the path starts again
    ASSERT_EQ(trails.samples(0).size(), 1u);
    EXPECT_EQ(trails.samples(0)[0].time, 1.5f);

    trails.registerTimePosition(1, 4, {1, 1, 1});
    trails.registerTimePositionSizeFactor(1, 4, {2, 2, 2}, 2.7f); // same time: moved in place
    ASSERT_EQ(trails.samples(1).size(), 1u);
    EXPECT_EQ(trails.samples(1)[0].position.x, 2.0f);
    EXPECT_EQ(trails.samples(1)[0].sizeFactor, 2);
    trails.registerTimePositionSizeFactor(1, 5, {2, 2, 2}, 0.5f);
    EXPECT_EQ(trails.samples(1)[1].sizeFactor, 0);
    trails.registerTimePositionSizeFactor(1, 6, {2, 2, 2}, -1e20f);
    EXPECT_EQ(trails.samples(1)[2].sizeFactor, 0);

    // Ignored: negative and huge indices, times that are not numbers.
    trails.registerTimePosition(-1, 1, {0, 0, 0});
    trails.registerTimePosition(2000000000, 1, {0, 0, 0});
    trails.registerTimePositionSizeFactor(2000000000, 1, {0, 0, 0}, 3);
    trails.registerTimePosition(1, NAN, {0, 0, 0});
    EXPECT_EQ(trails.pathCount(), 2u);
    EXPECT_EQ(trails.samples(1).size(), 3u);

    trails.erase(1);
    trails.erase(7);
    EXPECT_TRUE(trails.samples(1).empty());
    EXPECT_EQ(trails.samples(0).size(), 1u);
}

TEST(TrailRecording, APathRecordedForeverKeepsItsNewestSamples) {
    Trails trails;
    const int total = static_cast<int>(kMaxTrailSamples) * 3 + 5;
    for (int i = 0; i < total; ++i) {
        trails.registerTimePosition(0, static_cast<float>(i) / 64.0f, {0, 0, 0});
        ASSERT_LE(trails.samples(0).size(), kMaxTrailSamples);
    }
    const auto samples = trails.samples(0);
    EXPECT_GE(samples.size(), kMaxTrailSamples / 2);
    EXPECT_EQ(samples.back().time, static_cast<float>(total - 1) / 64.0f);
    for (size_t i = 1; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i].time - samples[i - 1].time, 1.0f / 64.0f);
    }
}

TEST(TrailSampling, InterpolatesNewestFirstThenDriftsAndSpinsByAge) {
    Trails trails;
    trails.registerTimePosition(0, 0, {0, 0, 0});
    trails.registerTimePositionSizeFactor(0, 1, {10, 0, 0}, 3);
    std::vector<Vector3> points;
    std::vector<float> sizes;
    trails.samplePath(0, 1, 4, 1, points, sizes);
    ASSERT_EQ(points.size(), 4u);
    const float x[4] = {10, 7.5f, 5, 2.5f};
    const float size[4] = {3, 2.5f, 2, 1.5f}; // factors 1 -> 3 by the interpolation weight
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(points[k].x, x[k]);
        EXPECT_FLOAT_EQ(sizes[k], size[k]);
    }
    // Before the first sample and after the last, the end samples hold.
    trails.samplePath(0, 5, 2, 10, points, sizes);
    EXPECT_EQ(points[0].x, 10.0f);
    EXPECT_EQ(points[1].x, 0.0f);

    trails.setMotion({0, 2, 0}, std::numbers::pi_v<float> / 2);
    trails.samplePath(0, 1, 2, 2, points, sizes);
    // Age 0: where it was. Age 1 (time 0, at the origin): drifted up 2, then turned a quarter
    // about y, which leaves a point on the axis where it is.
    EXPECT_NEAR(points[0].x, 10, 1e-5f);
    EXPECT_NEAR(points[1].y, 2, 1e-5f);
    EXPECT_NEAR(points[1].x, 0, 1e-5f);
    trails.setMotion({1, 0, 0}, std::numbers::pi_v<float> / 2);
    trails.samplePath(0, 1, 2, 2, points, sizes);
    EXPECT_NEAR(points[1].x, 0, 1e-5f); // (1, 0, 0) turned a quarter about y
    EXPECT_NEAR(points[1].z, -1, 1e-5f);

    trails.samplePath(1, 1, 4, 1, points, sizes); // no such path
    EXPECT_TRUE(points.empty());
}

float ringScale(std::span<const LitVertex> v, size_t vertex, const Vector3& centre) {
    return vec3Length(at(v[vertex]) - centre);
}

TEST(Tubes, TriangleCountsTaperAndShape) {
    TubeBuilder tubes;
    const std::vector<Vector3> two = {{0, 0, 0}, {1, 0, 0}};
    tubes.add(two, {}, 1, true);
    EXPECT_EQ(tubes.vertices().size(), 12u); // only the tip's four triangles
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(tubes.vertices()[i].colour, 0xFFFFFFFFu);
    }

    for (size_t m : {3u, 4u, 7u}) {
        tubes.clear();
        std::vector<Vector3> line;
        for (size_t i = 0; i < m; ++i) {
            line.push_back({static_cast<float>(i), 0, 0});
        }
        tubes.add(line, {}, 1, true);
        EXPECT_EQ(tubes.vertices().size(), (8 * m - 12) * 3) << m;
    }

    // Five points, tapered: rings scaled by 1, 0.75, 0.5, 0.25 (corner C0 of each ring is the
    // first vertex of the segment starting there, and of the tip).
    tubes.clear();
    const std::vector<Vector3> five = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}};
    tubes.add(five, {}, 1, true);
    const auto v = tubes.vertices();
    ASSERT_EQ(v.size(), 28u * 3);
    const float root2 = std::sqrt(2.0f);
    for (size_t k = 0; k < 3; ++k) {
        const float scale = 1.0f - static_cast<float>(k) / 4.0f;
        EXPECT_NEAR(ringScale(v, k * 24, five[k]), root2 * scale, 1e-5f) << k;
        EXPECT_EQ(v[k * 24].v, scale);
        // Corner normals are unit vectors along their offsets.
        const Vector3 n{v[k * 24].nx, v[k * 24].ny, v[k * 24].nz};
        EXPECT_NEAR(vec3Dot(n, at(v[k * 24]) - five[k]), root2 * scale, 1e-5f);
    }
    EXPECT_NEAR(ringScale(v, 72, five[3]), root2 * 0.25f, 1e-5f);
    // The tip: the last point, u 0, v 1.
    EXPECT_EQ(at(v[74]).z, 4.0f);
    EXPECT_EQ(v[74].u, 0.0f);
    EXPECT_EQ(v[74].v, 1.0f);
}

TEST(Tubes, DegenerateStepsStillMakeASquare) {
    TubeBuilder tubes;
    // Identical points: the step direction is taken as x, so the square lies in y and z.
    const std::vector<Vector3> same = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    tubes.add(same, {}, 1, true);
    const auto v = tubes.vertices();
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0].x, 1.0f);
    EXPECT_NEAR(ringScale(v, 0, same[0]), std::sqrt(2.0f), 1e-5f);

    // A step along the starting reference still gets side vectors.
    tubes.clear();
    const std::vector<Vector3> along = {{0.5f, -0.6f, 0.6f}, {0, 0, 0}, {-0.5f, 0.6f, -0.6f}};
    tubes.add(along, {}, 1, false);
    EXPECT_NEAR(ringScale(tubes.vertices(), 0, along[0]), std::sqrt(2.0f), 1e-5f);
}

TEST(Tubes, PolylineOfWidthWHasCornersRoot2WSquaredOut) {
    TubeBuilder tubes;
    const std::vector<Vector3> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const std::vector<float> sizes(3, 3.0f);
    tubes.add(line, sizes, 3.0f, false);
    const auto v = tubes.vertices();
    EXPECT_NEAR(ringScale(v, 0, line[0]), std::sqrt(2.0f) * 9, 1e-4f);
    EXPECT_NEAR(ringScale(v, 24, line[1]), std::sqrt(2.0f) * 9, 1e-4f); // the last ring too
    EXPECT_EQ(v[24].v, 1.0f);
}

class TrailDrawTest : public RecordingGeometryTest {};

TEST_F(TrailDrawTest, AllPathsGoInOneDrawAndBadArgumentsDrawNothing) {
    Trails trails;
    trails.registerTimePosition(0, 0, {0, 0, 0});
    trails.registerTimePosition(0, 1, {1, 0, 0});
    trails.registerTimePosition(3, 0.5f, {0, 1, 0}); // one sample: n coincident points
    TrailRenderer renderer;
    renderer.draw(device, trails, 0.1f, 1, 8, 1);
    // Two paths with samples, 8 points each: 2 x (8 x 8 - 12) triangles.
    EXPECT_THAT(takeCalls(), ElementsAre("SetFVF(338)", "DrawPrimitiveUP(4,104,36)"));
    // The single-sample path still has triangles with area.
    const auto v = renderer.tubes().vertices();
    const auto single = v.subspan(52 * 3);
    float area = 0;
    for (size_t t = 0; t < single.size(); t += 3) {
        area += vec3Length(
            vec3Cross(at(single[t + 1]) - at(single[t]), at(single[t + 2]) - at(single[t])));
    }
    EXPECT_GT(area, 0.0f);

    struct Bad {
        float width, length;
        int count;
    };
    const Bad bad[] = {{0.1f, 1, 1},   {0.1f, 0, 8},          {0.1f, -1, 8},
                       {0.1f, NAN, 8}, {-0.1f, 1, 8},         {NAN, 1, 8},
                       {1e30f, 1, 8},  {0.1f, 1, 1000000000}, {0.1f, 1, kMaxTrailPoints + 1}};
    for (const Bad& b : bad) {
        renderer.draw(device, trails, b.width, 1, b.count, b.length);
        EXPECT_TRUE(takeCalls().empty()) << b.width << " " << b.length << " " << b.count;
    }

    // Within the point limit, but three such tubes would pass the vertex limit.
    trails.registerTimePosition(1, 0, {0, 0, 0});
    renderer.draw(device, trails, 0.1f, 1, kMaxTrailPoints, 1);
    EXPECT_TRUE(takeCalls().empty());

    const std::vector<float> xyz = {0, 0, 0, 1, 0, 0, 2, 1, 0};
    renderer.drawPolyline(device, xyz, 0.2f);
    EXPECT_THAT(takeCalls(), ElementsAre("SetFVF(338)", "DrawPrimitiveUP(4,12,36)"));
    renderer.drawPolyline(device, std::span<const float>(xyz).first(3), 0.2f);
    renderer.drawPolyline(device, xyz, -1);
    EXPECT_TRUE(takeCalls().empty());
}

} // namespace
