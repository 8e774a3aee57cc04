/*
 * Tests the point tree built over packed x, y, z float triples. It covers how the tree splits at
 * an axis mean, how ties and split values are resolved, and whether nearest-point queries agree
 * with a linear scan. It also covers how equal, non-finite or too-close points end the build, the
 * cutoff for far queries, and the split planes the tree yields and draws on a recording device.
 * line() makes a simple, predictable point set, and bruteForce is the reference answer for
 * nearest-point queries.
 */
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "geometry/space_partition.h"
#include "platform/gfx/device_base.h"
#include "platform/gfx/direct3d.h"

namespace {

using tavik::geometry::SpacePartition;

// Point i is (i, i mod 2, i mod 3). With 16 points, x spans 0..15, y spans 0..1 and z spans 0..2,
// so x has by far the widest spread and is split first.
std::vector<float> line(int n) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i)
        v.insert(v.end(),
                 {static_cast<float>(i), static_cast<float>(i % 2), static_cast<float>(i % 3)});
    return v;
}

// Scans every complete triple and keeps the first index with a strictly smaller squared distance,
// so on ties the lower index wins. It returns -1 when there are no points. The i + 2 < size test
// skips a trailing incomplete triple.
int bruteForce(const std::vector<float>& p, const Vector3& q) {
    int best = -1;
    float bestD = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i + 2 < p.size(); i += 3) {
        const float dx = q.x - p[i], dy = q.y - p[i + 1], dz = q.z - p[i + 2];
        const float d = dx * dx + dy * dy + dz * dz;
        if (d < bestD) {
            bestD = d;
            best = static_cast<int>(i / 3);
        }
    }
    return best;
}

TEST(SpacePartition, LeafSizeAndMeanSplits) {
    const std::vector<float> fifteen = line(15);
    SpacePartition small(fifteen);
    // Fifteen points stay in one leaf, while the sixteen below force a split, so splitting starts
    // at sixteen points.
    ASSERT_EQ(small.nodes().size(), 1u);
    EXPECT_TRUE(small.nodes()[0].leaf);
    EXPECT_EQ(small.nodes()[0].count, 15u);

    // x = 0..15: the root splits x at the mean 7.5 into two leaves, points kept in order.
    const std::vector<float> sixteen = line(16);
    SpacePartition tree(sixteen);
    const auto& root = tree.nodes()[0];
    ASSERT_FALSE(root.leaf);
    EXPECT_EQ(root.axis, 0);
    EXPECT_FLOAT_EQ(root.split, 7.5f);
    const auto& left = tree.nodes()[static_cast<size_t>(root.left)];
    const auto& right = tree.nodes()[static_cast<size_t>(root.right)];
    EXPECT_THAT(tree.leafPoints(left), ::testing::ElementsAre(0, 1, 2, 3, 4, 5, 6, 7));
    EXPECT_THAT(tree.leafPoints(right), ::testing::ElementsAre(8, 9, 10, 11, 12, 13, 14, 15));
    // A cell holds min x, y, z at 0..2 and max x, y, z at 3..5. The left child's max x and the
    // right child's min x both equal the split. The root's cell starts at -9.9e9, and its
    // bounds[5] is the points' max z of 2.
    EXPECT_FLOAT_EQ(left.cell[3], 7.5f);
    EXPECT_FLOAT_EQ(right.cell[0], 7.5f);
    EXPECT_FLOAT_EQ(root.cell[0], -9.9e9f);
    EXPECT_FLOAT_EQ(root.bounds[5], 2.0f);

    // All x equal: x is flat next to y and z, so the root splits y.
    std::vector<float> wall;
    for (int i = 0; i < 40; ++i)
        wall.insert(wall.end(), {3.0f, static_cast<float>(i), static_cast<float>(i % 5)});
    // With x constant, y spans 0..39 and z only 0..4, so y has the widest spread and axis 1 is
    // chosen.
    EXPECT_EQ(SpacePartition(wall).nodes()[0].axis, 1);
}

TEST(SpacePartition, TiesAnswerTheFirstPointMetAndSplitValuesGoLeft) {
    const std::vector<float> sixteen = line(16);
    SpacePartition tree(sixteen);
    // 7.5 lies on the split and as far from point 7 as from point 8 (both y=1/0, z=1/2 apart
    // equally in squared distance from (7.5, 0.5, 1.5)): the left leaf is searched first.
    EXPECT_EQ(tree.getClosestPoint({7.5f, 0.5f, 1.5f}), 7);

    // Points 0 and 1 are equally far from the origin and lie on opposite sides of it. Index 0 wins
    // in both orders, so ties go to the first point in the input, not to a side of the split.
    const std::vector<float> pair = {1, 0, 0, -1, 0, 0};
    EXPECT_EQ(SpacePartition(pair).getClosestPoint({0, 0, 0}), 0);
    const std::vector<float> swapped = {-1, 0, 0, 1, 0, 0};
    EXPECT_EQ(SpacePartition(swapped).getClosestPoint({0, 0, 0}), 0);
}

TEST(SpacePartition, AgreesWithBruteForce) {
    // The fixed seed makes the 3000 queries repeatable. Spread points have y squeezed to a tenth,
    // and the clump packs 2000 points densely around (0, 0, 10). Queries reach ±80, beyond the
    // points' ±50, so some start outside every cell.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-50.0f, 50.0f);
    std::normal_distribution<float> cluster(0.0f, 2.0f);
    std::vector<float> points;
    for (int i = 0; i < 3000; ++i)
        points.insert(points.end(), {coord(rng), coord(rng) * 0.1f, coord(rng)});
    for (int i = 0; i < 2000; ++i) // a dense clump inside the spread
        points.insert(points.end(), {cluster(rng), cluster(rng), 10.0f + cluster(rng)});
    SpacePartition tree(points);
    std::uniform_real_distribution<float> query(-80.0f, 80.0f);
    for (int i = 0; i < 3000; ++i) {
        const Vector3 q{query(rng), query(rng), query(rng)};
        ASSERT_EQ(tree.getClosestPoint(q), bruteForce(points, q))
            << q.x << " " << q.y << " " << q.z;
    }
}

TEST(SpacePartition, CoincidentAndDegeneratePointsEndTheBuild) {
    struct Case {
        const char* what;
        std::vector<float> points;
        Vector3 query;
        int expected;
    };
    // 3000 floats of 2.0 make 1000 identical points at (2, 2, 2).
    std::vector<float> same(3 * 1000, 2.0f);
    std::vector<float> sameAndOthers = same;
    sameAndOthers.insert(sameAndOthers.end(), {9, 9, 9, -9, -9, -9});
    std::vector<float> withNaN = line(40);
    withNaN[30] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> withInf = line(40);
    withInf[33] = std::numeric_limits<float>::infinity();
    // Points so close that the float mean cannot separate them.
    std::vector<float> close;
    for (int i = 0; i < 64; ++i)
        close.insert(close.end(), {1.0f + (i % 2) * 1.1920929e-7f, 5.0f, 5.0f});
    // Query (8, 8, 8) is nearest (9, 9, 9), which is index 1000, after the thousand equal points.
    // Float 30 is point 10's x and float 33 is point 11's x. Query (20, 0, 2) is exactly point 20,
    // since 20 mod 3 is 2, and query (25, 1, 1) is exactly point 25. In the close set, point 0 has
    // x = 1.0 and is nearest to x = 0. The five floats hold only one full point, index 0.
    const Case cases[] = {
        {"1000 equal points", same, {0, 0, 0}, 0},
        {"equal points and two others", sameAndOthers, {8, 8, 8}, 1000},
        {"a NaN coordinate", withNaN, {20, 0, 2}, 20},
        {"an infinite coordinate", withInf, {25, 1, 1}, 25},
        {"points one float step apart", close, {0, 5, 5}, 0},
        {"no points", {}, {0, 0, 0}, -1},
        {"an incomplete triple is dropped", {1, 2, 3, 4, 5}, {9, 9, 9}, 0},
    };
    for (const Case& c : cases) {
        SpacePartition tree(c.points);
        EXPECT_EQ(tree.getClosestPoint(c.query), c.expected) << c.what;
        // Whatever stopped the build, the leaf counts must add up to pointCount.
        size_t inLeaves = 0;
        for (const auto& n : tree.nodes())
            inLeaves += n.leaf ? n.count : 0;
        EXPECT_EQ(inLeaves, tree.pointCount()) << c.what;
    }
}

TEST(SpacePartition, FarQueriesAnswerMinusOne) {
    const std::vector<float> sixteen = line(16);
    SpacePartition tree(sixteen);
    // These queries are far beyond the search's starting distance, so no point is found even
    // though the tree holds points. 1e6 is within range and answers point 15, the largest x.
    EXPECT_EQ(tree.getClosestPoint({1.9e10f, 0, 0}), -1);
    EXPECT_EQ(tree.getClosestPoint({0, -1.9e10f, 0}), -1);
    EXPECT_EQ(tree.getClosestPoint({1e6f, 0, 0}), 15);
    // A point about 9.9e9 or more away is beyond the search's starting distance.
    EXPECT_EQ(tree.getClosestPoint({1e10f, 0, 0}), -1);
}

TEST(SpacePartition, SplitPlanesOnTheWayToAPosition) {
    const std::vector<float> sixteen = line(16);
    SpacePartition tree(sixteen);
    std::vector<SpacePartition::PlaneVertex> v;
    // The way to (3, 0, 0) crosses only the root's x split, so a single quad comes back as two
    // triangles.
    tree.splitPlanes({3, 0, 0}, v);
    ASSERT_EQ(v.size(), 6u);
    // The x = 7.5 plane across the points' y (0..1) and z (0..2), triangles c0 c1 c2, c2 c1 c3.
    const float want[6][3] = {{7.5f, 0, 0}, {7.5f, 1, 0}, {7.5f, 0, 2},
                              {7.5f, 0, 2}, {7.5f, 1, 0}, {7.5f, 1, 2}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, want[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i].y, want[i][1]) << i;
        EXPECT_FLOAT_EQ(v[i].z, want[i][2]) << i;
        EXPECT_EQ(v[i].u, 0.0f);
        EXPECT_EQ(v[i].v, 0.0f);
    }

    // Direct3DCreate9 gets an extra backend argument: Recording, whose device logs its calls as
    // text.
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::Recording);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                &pp, &device),
              D3D_OK);
    // The recording device is a DeviceBase underneath, which is how the cast reaches its call log.
    auto* base = static_cast<tavik::gfx::DeviceBase*>(device);
    // Clears the calls made while creating the device, so only the two renderBoxTo calls are
    // matched.
    base->clearCalls();
    tree.renderBoxTo(*device, {3, 0, 0});
    const std::vector<float> fifteen = line(15);
    SpacePartition leafOnly(fifteen);
    leafOnly.renderBoxTo(*device, {3, 0, 0}); // no inner node: nothing drawn
    // Only the 16-point tree draws: one vertex format call, then one user-pointer draw of the
    // single split plane's two triangles.
    EXPECT_THAT(base->calls(), ::testing::ElementsAre("SetFVF(258)", "DrawPrimitiveUP(4,2,20)"));
    // Release must return 0, so the draws kept no extra reference to the device.
    EXPECT_EQ(device->Release(), 0u);
    d3d->Release();
}

} // namespace
