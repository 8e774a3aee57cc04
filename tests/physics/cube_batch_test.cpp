// The cube physics objects are drawn as: its vertices and corner coordinates, the batch of
// cubes transformed on the CPU, and the draw calls of the batch and of a cube with its own
// face textures, on the recording device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "physics/cube_batch.h"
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
