// The cube physics objects are drawn as: its vertices and corner coordinates, the batch of
// cubes transformed on the CPU, the draw calls of the batch and of a cube with its own face
// textures, a world's cubes in one draw, and the trails behind recorded objects, on the
// recording device.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "physics/cube_batch.h"
#include "physics/render_pass.h"
#include "tests/support/test_device.h"

namespace {

using namespace tavik::physics;
using testing::ElementsAre;
using testing::StartsWith;

TEST(CubeGeometry, CornerCoordinatesReplaceTheFaceDefaults) {
    LitVertex plain[24];
    cubeVertices(nullptr, plain);
    EXPECT_FLOAT_EQ(plain[0].x, -1.0f); // face 0, vertex a: (-1, 1, -1)
    EXPECT_FLOAT_EQ(plain[0].y, 1.0f);
    EXPECT_FLOAT_EQ(plain[0].nz, -1.0f);
    EXPECT_EQ(plain[0].colour, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(plain[2].u, 1.0f); // c takes (1, 1)
    EXPECT_FLOAT_EQ(plain[2].v, 1.0f);

    // The front face gets u from 0 at x = -1 to 1 at x = 1, v from 0 at y = -1 to 1 at y = 1.
    const double corners[16] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1};
    LitVertex mapped[24];
    cubeVertices(corners, mapped);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(mapped[i].u, (mapped[i].x + 1) / 2) << i;
        EXPECT_FLOAT_EQ(mapped[i].v, (mapped[i].y + 1) / 2) << i;
    }
    // Faces meeting at a corner share its pair: every vertex at (1, 1, 1) has corner 6's.
    for (const LitVertex& v : mapped)
        if (v.x > 0 && v.y > 0 && v.z > 0) {
            EXPECT_FLOAT_EQ(v.u, 1.0f);
            EXPECT_FLOAT_EQ(v.v, 1.0f);
        }
}

TEST(CubeGeometry, BatchTransformsPositionsAndNormals) {
    // Half size, then moved to (1, 2, 3): the physics objects' drawing transform.
    const Matrix4 w = matrixMultiply(matrixScaling(0.5f, 0.5f, 0.5f), matrixTranslation(1, 2, 3));
    std::vector<LitVertex> batch;
    appendBatchedCube(w, nullptr, batch);
    appendBatchedCube(matrixIdentity(), nullptr, batch);
    ASSERT_EQ(batch.size(), 72u);
    EXPECT_FLOAT_EQ(batch[0].x, 0.5f);
    EXPECT_FLOAT_EQ(batch[0].y, 2.5f);
    EXPECT_FLOAT_EQ(batch[0].z, 2.5f);
    EXPECT_FLOAT_EQ(batch[0].nz, -0.5f); // normals are transformed, not renormalised
    // Each face as a, b, c, a, c, d.
    EXPECT_FLOAT_EQ(batch[3].x, batch[0].x);
    EXPECT_FLOAT_EQ(batch[4].y, batch[2].y);
    EXPECT_FLOAT_EQ(batch[5].u, 0.0f);
    EXPECT_FLOAT_EQ(batch[5].v, 1.0f);
    EXPECT_FLOAT_EQ(batch[36].x, -1.0f);
}

TEST(CubeDraw, BatchIsOneDrawAndFacetTexturesDrawFaceByFace) {
    TestDevice device;
    ASSERT_TRUE(device);
    std::vector<LitVertex> batch;
    for (int i = 0; i < 3; ++i)
        appendBatchedCube(matrixTranslation(static_cast<float>(i), 0, 0), nullptr, batch);
    device.base()->clearCalls();
    drawCubeBatch(device.get(), batch);
    drawCubeBatch(device.get(), {});
    EXPECT_THAT(device.base()->calls(), ElementsAre("SetFVF(338)", "DrawPrimitiveUP(4,36,36)"));

    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    const Matrix4 shift = matrixTranslation(0.5f, 0, 0);
    CubeFacets facets;
    facets.texture[2] = texture;
    facets.matrix[2] = &shift;
    device.base()->clearCalls();
    drawCubeImmediate(device.get(), nullptr, facets);
    const auto& calls = device.base()->calls();
    ASSERT_EQ(calls.size(), 11u);
    EXPECT_EQ(calls[0], "SetFVF(338)");
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(calls[i], "DrawPrimitiveUP(6,2,36)") << i;
    EXPECT_EQ(calls[6], "SetTextureStageState(0,D3DTSS_TEXTURETRANSFORMFLAGS,3)");
    EXPECT_EQ(calls[7], "SetTransform(D3DTS_TEXTURE0,[1 0 0 0 0 1 0 0 0 0 1 0 0.5 0 0 1])");
    EXPECT_THAT(calls[8], StartsWith("SetTexture(0"));
    EXPECT_EQ(calls[9], "DrawPrimitiveUP(6,2,36)");
    EXPECT_EQ(calls[10], "SetTextureStageState(0,D3DTSS_TEXTURETRANSFORMFLAGS,0)");
    texture->Release();
}

} // namespace

namespace {

std::string matrixText(const Matrix4& m) {
    std::string s = "[";
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%g", m.m[r][c]);
            s += (r || c ? " " : "") + std::string(buf);
        }
    return s + "]";
}

TEST(CubePass, DrawsVisibleLiveCubesInOneBatchUnderTheSavedWorld) {
    TestDevice device;
    ASSERT_TRUE(device);
    World world({0, -10, 0});
    const int a = world.addBoxBody({4, 4, 4}, {1, 2, 3}); // collides 4 wide, drawn 1 wide
    const int removed = world.addBoxBody({1, 1, 1}, {5, 0, 0});
    const int hidden = world.addBoxBody({1, 1, 1}, {9, 0, 0});
    const int b = world.addBoxBody({1, 1, 1}, {-4, 0, 0});
    world.removeBody(removed);
    world.setInvisible(hidden, true);
    const Matrix4 w0 = matrixTranslation(0, 0, 10);
    device->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&w0));
    const CubeRecord cubes[] = {{a}, {removed}, {hidden}, {b}};
    std::vector<LitVertex> batch;
    device.base()->clearCalls();
    drawPlainCubes(device.get(), world, cubes, 0.0f, batch);
    EXPECT_THAT(device.base()->calls(),
                ElementsAre("SetTransform(D3DTS_WORLD," + matrixText(matrixIdentity()) + ")",
                            "SetFVF(338)", "DrawPrimitiveUP(4,24,36)",
                            "SetTransform(D3DTS_WORLD," + matrixText(w0) + ")"));
    ASSERT_EQ(batch.size(), 72u);
    EXPECT_FLOAT_EQ(batch[0].x, 0.5f); // (-1, 1, -1) / 2 + (1, 2, 3) + (0, 0, 10)
    EXPECT_FLOAT_EQ(batch[0].y, 2.5f);
    EXPECT_FLOAT_EQ(batch[0].z, 12.5f);
    EXPECT_FLOAT_EQ(batch[36].x, -4.5f);

    // In playback the recorded pose is drawn, whatever the live body does.
    world.bake(0.0f, 0.5f, 0.05f);
    const BakedTrack& track = world.tracks()[a];
    drawPlainCubes(device.get(), world, cubes, track.times[2], batch);
    EXPECT_FLOAT_EQ(batch[0].y, track.positions[2].y + 0.5f);
}

TEST(Trails, PointsFollowTheTrackBackInTime) {
    World world({0, 0, 0});
    world.addBoxBody({1, 1, 1}, {0, 0, 0});
    const int hidden = world.addBoxBody({1, 1, 1}, {0, 0, 0});
    world.setInvisible(hidden, true);
    ASSERT_EQ(world.loadBaked("2 2 0 0 0 0 0 0 0 1 20 20 0 0 0 0 0 1"), BakedStatus::Loaded);

    TrailSettings s;
    s.count = 5;
    s.time = 10;
    s.duration = 1;
    s.velocity = {0, 1, 0};
    auto trails = bakedTrailPoints(world, s);
    ASSERT_EQ(trails.size(), 1u);
    ASSERT_EQ(trails[0].size(), 5u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(trails[0][k].x, 10.0f - 0.2f * k, 1e-4f) << k; // x equals the time
        EXPECT_NEAR(trails[0][k].y, 0.2f * k, 1e-4f) << k;         // drift by age
    }
    // A quarter turn per second about y: the oldest point, 0.8 s old, turns 0.8 x pi / 2, and
    // in left-handed coordinates a positive turn takes +x towards -z.
    s.velocity = {};
    s.yRotation = 1.5707964f;
    trails = bakedTrailPoints(world, s);
    const Vector3 oldest = trails[0][4];
    EXPECT_NEAR(std::atan2(oldest.z, oldest.x), -0.8f * 1.5707964f, 1e-4f);
    EXPECT_NEAR(std::hypot(oldest.x, oldest.z), 9.2f, 1e-4f);

    for (auto [count, duration] : {std::pair{1, 1.0f}, {5, 0.0f}, {5, -1.0f}}) {
        s.count = count;
        s.duration = duration;
        EXPECT_TRUE(bakedTrailPoints(world, s).empty());
    }
}

TEST(Trails, DrawAsOneTubeListOrNothingWhenTracksAreStale) {
    TestDevice device;
    ASSERT_TRUE(device);
    World world({0, 0, 0});
    world.addBoxBody({1, 1, 1}, {0, 0, 0});
    ASSERT_EQ(world.loadBaked("1 2 0 0 0 0 0 0 0 1 20 20 0 0 0 0 0 1"), BakedStatus::Loaded);
    TrailSettings s;
    s.count = 4;
    s.time = 10;
    s.duration = 1;
    tavik::geometry::TubeBuilder tubes;
    device.base()->clearCalls();
    EXPECT_TRUE(drawBakedTrails(device.get(), world, s, tubes));
    EXPECT_EQ(tubes.vertices().size(), tavik::geometry::tubeTriangles(4) * 3);
    EXPECT_EQ(std::count_if(device.base()->calls().begin(), device.base()->calls().end(),
                            [](const std::string& c) { return c.starts_with("DrawPrimitiveUP"); }),
              1);

    world.addBoxBody({1, 1, 1}, {0, 0, 0});
    device.base()->clearCalls();
    EXPECT_FALSE(drawBakedTrails(device.get(), world, s, tubes));
    EXPECT_TRUE(device.base()->calls().empty());
}

} // namespace
