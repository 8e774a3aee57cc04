/*
 * Tests generated vertex data and its drawing. The data checks cover fixed quads, an axis, a
 * textured cube and strip-ordered mesh planes with an optional displacement callback, and need no
 * device. The draw checks read the recording device's call log, where @1 and @2 label objects in
 * creation order, for vertex-buffer strips and line lists. Sprite matrices turn a quad to face the
 * camera, and drawSprite sets the world transform, runs an effect pass around the draw, then
 * restores the old transform.
 */
#include <cmath>
#include <numbers>

#include <gmock/gmock.h>

#include "geometry/device_matrix.h"
#include "geometry/vertex_buffer.h"
#include "geometry_test_support.h"

using namespace tavik::geometry;
using ::testing::ElementsAre;

namespace {

// A tolerance of 0 demands exact equality; it is used for values the generators produce without
// rounding.
void expectVector(const Vector3& actual, const Vector3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

Vector3 position(const LitVertex& v) {
    return {v.x, v.y, v.z};
}
Vector3 normal(const LitVertex& v) {
    return {v.nx, v.ny, v.nz};
}

TEST(GeneratedVertices, QuadsAndAxisHaveTheirFixedContents) {
    // A two-unit square in strip order, with texture coordinates from 0 to 1, a +z normal and
    // opaque white.
    const auto quad = texturedQuadVertices();
    const float expected[4][5] = {
        {-1, -1, 0, 0, 0}, {1, -1, 0, 1, 0}, {-1, 1, 0, 0, 1}, {1, 1, 0, 1, 1}};
    for (int i = 0; i < 4; ++i) {
        const LitVertex& v = quad[static_cast<size_t>(i)];
        expectVector(position(v), {expected[i][0], expected[i][1], expected[i][2]}, 0);
        EXPECT_EQ(v.u, expected[i][3]);
        EXPECT_EQ(v.v, expected[i][4]);
        expectVector(normal(v), {0, 0, 1}, 0);
        EXPECT_EQ(v.colour, 0xFFFFFFFFu);
    }

    // The corners are x to x + width and y to y + height, already transformed, with rhw 1. The sum
    // is formed without int wraparound: 2147483647 + 1 becomes exactly 2^31 as a float.
    const auto screen = texturedQuad2DVertices(10, 20, 30, 40);
    const float corners[4][4] = {{10, 20, 0, 0}, {40, 20, 1, 0}, {10, 60, 0, 1}, {40, 60, 1, 1}};
    for (int i = 0; i < 4; ++i) {
        const ScreenVertex& v = screen[static_cast<size_t>(i)];
        EXPECT_EQ(v.x, corners[i][0]);
        EXPECT_EQ(v.y, corners[i][1]);
        EXPECT_EQ(v.z, 0.0f);
        EXPECT_EQ(v.rhw, 1.0f);
        EXPECT_EQ(v.u, corners[i][2]);
        EXPECT_EQ(v.v, corners[i][3]);
    }
    // The integer sum may not wrap around.
    EXPECT_EQ(texturedQuad2DVertices(2147483647, 0, 1, 1)[1].x, 2147483648.0f);

    // Six vertices as three line pairs, x, y and z; only the x pair is coloured 0xFF0000FF.
    const auto axis = axisVertices();
    EXPECT_EQ(axis[0].x, -1.0f);
    EXPECT_EQ(axis[1].x, 1.0f);
    EXPECT_EQ(axis[0].colour, 0xFF0000FFu);
    EXPECT_EQ(axis[1].colour, 0xFF0000FFu);
    EXPECT_EQ(axis[3].y, 1.0f);
    EXPECT_EQ(axis[5].z, 1.0f);
    for (int i = 2; i < 6; ++i) {
        EXPECT_EQ(axis[static_cast<size_t>(i)].colour, 0xFFFFFFFFu);
    }
}

// 24 vertices, four per face in strip order, on the unit cube from 0 to 1.
TEST(GeneratedVertices, CubeFacesCarryOutwardNormalsAndSpanTheTexture) {
    const auto cube = texturedCubeVertices();
    const Vector3 normals[6] = {{0, 0, -1}, {-1, 0, 0}, {0, 0, 1},
                                {1, 0, 0},  {0, -1, 0}, {0, 1, 0}};
    const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int f = 0; f < 6; ++f) {
        Vector3 centre{0, 0, 0};
        for (int k = 0; k < 4; ++k) {
            const LitVertex& v = cube[static_cast<size_t>(f * 4 + k)];
            expectVector(normal(v), normals[f], 0);
            EXPECT_EQ(v.u, uv[k][0]);
            EXPECT_EQ(v.v, uv[k][1]);
            EXPECT_EQ(v.colour, 0xFFFFFFFFu);
            // The face's corner average minus the cube centre should equal half its normal. For
            // example, the x = 1 face gives (1, 0.5, 0.5) − (0.5, 0.5, 0.5) = (0.5, 0, 0).
            centre = centre + position(v) * 0.25f;
        }
        // The normal points from the cube's centre through the face's centre.
        expectVector(centre - Vector3{0.5f, 0.5f, 0.5f}, normals[f] * 0.5f);
    }
    // Face 3 (x = 1) in the order the strips need.
    expectVector(position(cube[12]), {1, 0, 0}, 0);
    expectVector(position(cube[13]), {1, 0, 1}, 0);
    expectVector(position(cube[14]), {1, 1, 0}, 0);
    expectVector(position(cube[15]), {1, 1, 1}, 0);
}

TEST(GeneratedVertices, PlaneStripsScaleByTheColumnCount) {
    // One strip per row, each with two vertices per grid column, so 1 by 1 gives 4 vertices and 2
    // by 1 gives 6.
    const auto one = meshPlaneVertices(1, 1, {});
    ASSERT_EQ(one.size(), 4u);
    const Vector3 expected[4] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
    for (int i = 0; i < 4; ++i) {
        const LitVertex& v = one[static_cast<size_t>(i)];
        expectVector(position(v), expected[i], 0);
        expectVector(normal(v), {0, 0, 1}, 0); // the last pair too
        EXPECT_EQ(v.u, v.x);
        EXPECT_EQ(v.v, v.y);
    }

    const auto wide = meshPlaneVertices(2, 1, {});
    ASSERT_EQ(wide.size(), 6u);
    // Both coordinates are divided by the column count: the last vertex of the 2 by 1 plane is
    // (2/2, 1/2).
    EXPECT_EQ(wide[5].x, 1.0f);
    EXPECT_EQ(wide[5].y, 0.5f);

    // Non-square: every grid point has its own triple at 3 * (i * rows + j).
    int seenColumns = 0, seenRows = 0;
    // The callback receives grid point counts, one more than the cells (4 by 3), and three floats
    // per point; only the z slot is written here.
    const auto displaced = meshPlaneVertices(3, 2, [&](int columns, int rows, std::span<float> o) {
        seenColumns = columns;
        seenRows = rows;
        ASSERT_EQ(o.size(), static_cast<size_t>(columns * rows * 3));
        for (int i = 0; i < columns; ++i) {
            for (int j = 0; j < rows; ++j) {
                o[static_cast<size_t>(3 * (i * rows + j) + 2)] = static_cast<float>(10 * i + j);
            }
        }
    });
    EXPECT_EQ(seenColumns, 4);
    EXPECT_EQ(seenRows, 3);
    // Two rows of 8 vertices. Index j·8 + 2i + half gives column i's lower vertex, then its upper
    // one, and both coordinates are divided by the 3 columns.
    ASSERT_EQ(displaced.size(), 16u);
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i <= 3; ++i) {
            for (int half = 0; half < 2; ++half) {
                const LitVertex& v = displaced[static_cast<size_t>(j * 8 + 2 * i + half)];
                EXPECT_FLOAT_EQ(v.x, static_cast<float>(i) / 3.0f);
                EXPECT_FLOAT_EQ(v.y, static_cast<float>(j + half) / 3.0f);
                EXPECT_FLOAT_EQ(v.z, static_cast<float>(10 * i + j + half) / 2.0f);
            }
        }
    }
}

TEST(GeneratedVertices, PlaneNormalsFollowTheSurfaceIntoTheLastColumn) {
    // z rises with x: every normal leans the same way, the last column included.
    const auto ramp = meshPlaneVertices(2, 2, [](int columns, int rows, std::span<float> o) {
        for (int i = 0; i < columns; ++i) {
            for (int j = 0; j < rows; ++j) {
                o[static_cast<size_t>(3 * (i * rows + j) + 2)] = static_cast<float>(i);
            }
        }
    });
    const Vector3 expected = vec3Normalize({-1.0f, 0.0f, 1.0f}); // z / h against x / w
    for (const LitVertex& v : ramp) {
        expectVector(normal(v), expected);
    }
}

TEST(GeneratedVertices, PlanesWithoutCellsOrTooLargeAreNotMade) {
    bool called = false;
    const PlaneDisplacement spy = [&](int, int, std::span<float>) { called = true; };
    // Zero or negative counts and plane sizes too large to build give an empty result, and the
    // displacement callback is never called.
    const int sizes[][2] = {{0, 1},           {1, 0},           {-1, 5},
                            {5, -2147483647}, {100000, 100000}, {2147483647, 1}};
    for (const auto& s : sizes) {
        EXPECT_TRUE(meshPlaneVertices(s[0], s[1], spy).empty()) << s[0] << " x " << s[1];
    }
    EXPECT_FALSE(called);
}

class VertexBufferDrawTest : public RecordingGeometryTest {};

TEST_F(VertexBufferDrawTest, AxisDrawsLinesUntexturedAndRebindsTheTexture) {
    auto axis = createAxis(device);
    ASSERT_NE(axis, nullptr);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    device->SetTexture(0, texture);
    takeCalls();
    // FVF 66 is position plus diffuse colour, 16 bytes; type 2 draws 3 lines. The texture bound
    // beforehand, @2, is rebound afterwards.
    drawVertexBuffer(device, *axis);
    EXPECT_THAT(takeCalls(),
                ElementsAre("SetTexture(0,null)", "SetFVF(66)", "SetStreamSource(0,@1,0,16)",
                            "DrawPrimitive(2,0,3)", "SetTexture(0,@2)"));
    IDirect3DBaseTexture9* bound = nullptr;
    device->GetTexture(0, &bound);
    EXPECT_EQ(bound, texture);
    bound->Release();
    device->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(VertexBufferDrawTest, CubeDrawsEachFaceAndSubsetsDrawOne) {
    auto cube = createTexturedCube(device);
    ASSERT_NE(cube, nullptr);
    // 24 vertices × 36 bytes = 864. Usage 8 is write-only and pool 0 is the default pool. FVF 338
    // is position, normal, diffuse colour and one texture coordinate.
    EXPECT_THAT(takeCalls(), ElementsAre("CreateVertexBuffer(864,8,338,0) -> @1"));
    drawVertexBuffer(device, *cube);
    // One triangle strip (type 5) of 2 triangles per face, starting every 4 vertices.
    EXPECT_THAT(takeCalls(),
                ElementsAre("SetFVF(338)", "SetStreamSource(0,@1,0,36)", "DrawPrimitive(5,0,2)",
                            "DrawPrimitive(5,4,2)", "DrawPrimitive(5,8,2)", "DrawPrimitive(5,12,2)",
                            "DrawPrimitive(5,16,2)", "DrawPrimitive(5,20,2)"));
    // Subset 3 draws only the x = 1 face, starting at vertex 12.
    drawVertexBufferSubset(device, *cube, 3);
    EXPECT_THAT(takeCalls(),
                ElementsAre("SetFVF(338)", "SetStreamSource(0,@1,0,36)", "DrawPrimitive(5,12,2)"));
    // A negative subset makes no calls at all, not even the stream setup.
    drawVertexBufferSubset(device, *cube, -1);
    EXPECT_TRUE(takeCalls().empty());

    // A 3 by 2 plane gives two strips of 8 vertices, that is 6 triangles each, starting at
    // vertices 0 and 8.
    auto plane = createMeshPlane(device, 3, 2);
    ASSERT_NE(plane, nullptr);
    takeCalls();
    drawVertexBuffer(device, *plane);
    EXPECT_THAT(takeCalls(), ElementsAre("SetFVF(338)", "SetStreamSource(0,@2,0,36)",
                                         "DrawPrimitive(5,0,6)", "DrawPrimitive(5,8,6)"));
    // A plane with no columns is not created, so no buffer is returned.
    EXPECT_EQ(createMeshPlane(device, 0, 4), nullptr);
}

// A camera at (0, 0, -10) looking at the origin: right is -x, up is +y, forward is -z.
const CameraVectors kCamera{{0, 0, -10}, {0, 0, 0}, {0, 1, 0}};

// Maps a point of the quad's own plane (z 0) into the world.
Vector3 place(const Matrix4& m, float x, float y) {
    return vec3TransformPoint({x, y, 0}, m);
}

TEST(SpriteMatrices, FaceTheCameraAndTurnAsAsked) {
    const Vector3 at{1, 2, 3};
    // The matrices come back optional; at size 2, quad (1, 0) moves 2 along world +x and quad (0,
    // 1) moves 2 along world −y.
    const Matrix4 plain = *spriteMatrix(kCamera, {}, at, 2);
    // The quad's x runs along -right, its y along -up.
    expectVector(place(plain, 0, 0), at);
    expectVector(place(plain, 1, 0), {3, 2, 3});
    expectVector(place(plain, 0, 1), {1, 0, 3});

    // Without fudge angles draw2D and draw2DRotate(0) agree exactly.
    const Matrix4 rotated0 = *rotatedSpriteMatrix(kCamera, at, 2, 0);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(plain.m[i / 4][i % 4], rotated0.m[i / 4][i % 4]);
    }

    // A quarter turn sends quad x to world −y: (1, 0) lands at (1, 0, 3).
    const float quarter = std::numbers::pi_v<float> / 2;
    // Turned about the view axis by a quarter turn.
    expectVector(place(*rotatedSpriteMatrix(kCamera, at, 2, quarter), 1, 0), {1, 0, 3});
    // Fudge a turns about up: x now runs along -z. Fudge b tilts about the old right axis.
    expectVector(place(*spriteMatrix(kCamera, {quarter, 0}, at, 2), 1, 0), {1, 2, 1});
    // Fudge a sends quad (1, 0) to (1, 2, 1); fudge b sends quad (0, 1) to (1, 2, 5).
    expectVector(place(*spriteMatrix(kCamera, {0, quarter}, at, 2), 0, 1), {1, 2, 5});

    // draw2DUp: rows up, right, forward from the given up vector.
    const Matrix4 up = *upSpriteMatrix(kCamera, at, 2, {1, 0, 0});
    expectVector(place(up, 1, 0), {3, 2, 3});
    expectVector(place(up, 0, 1), {1, 4, 3});

    // The offset moves the quad in its own unscaled frame.
    expectVector(place(offsetSprite(plain, {1, 0, 0}), 0, 0), {3, 2, 3});

    // Negative, NaN, infinite and very large sizes give no matrix from any of the three builders.
    for (float bad : {-1.0f, NAN, INFINITY, 1e30f}) {
        EXPECT_FALSE(spriteMatrix(kCamera, {}, at, bad));
        EXPECT_FALSE(rotatedSpriteMatrix(kCamera, at, bad, 0));
        EXPECT_FALSE(upSpriteMatrix(kCamera, at, bad, {1, 0, 0}));
    }
}

// Records the call-log length when begin and end run, which places the pass among the device
// calls; ok decides whether begin succeeds.
class RecordingEffect : public EffectPass {
public:
    RecordingEffect(tavik::gfx::DeviceBase* base, bool ok) : base_(base), ok_(ok) {}
    bool begin() override {
        beganAfter = base_->calls().size();
        return ok_;
    }
    void end() override { endedAfter = base_->calls().size(); }
    size_t beganAfter = 0, endedAfter = 0;

private:
    tavik::gfx::DeviceBase* base_;
    bool ok_;
};

TEST_F(VertexBufferDrawTest, SpritesSetTheirWorldAndPutTheOldOneBack) {
    auto quad = createTexturedQuad(device);
    // The old world is a translation by (5, 6, 7), which must reappear as the last row of the
    // final transform.
    const D3DMATRIX old = toDevice(matrixTranslation(5, 6, 7));
    device->SetTransform(D3DTS_WORLD, &old);
    const Matrix4 sprite = *spriteMatrix(kCamera, {}, {1, 2, 3}, 2);
    takeCalls();
    RecordingEffect effect(base, true);
    drawSprite(device, *quad, sprite, &effect);
    const auto calls = takeCalls();
    // Five calls: the world set first, the strip draw fourth and the restore last. rfind at
    // position 0 tests for a prefix.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].rfind("SetTransform(D3DTS_WORLD,[2 0 0 0 0 -2 0 0 0 0 -2 0 1 2 3 1]", 0), 0u)
        << calls[0];
    EXPECT_EQ(calls[3], "DrawPrimitive(5,0,2)");
    EXPECT_EQ(calls[4].rfind("SetTransform(D3DTS_WORLD,[1 0 0 0 0 1 0 0 0 0 1 0 5 6 7 1]", 0), 0u)
        << calls[4];
    // The effect begins after the world is set and ends before it is restored.
    EXPECT_EQ(effect.beganAfter, 1u);
    EXPECT_EQ(effect.endedAfter, 4u);

    RecordingEffect refusing(base, false);
    drawSprite(device, *quad, sprite, &refusing);
    const auto refused = takeCalls();
    // When begin fails, nothing is drawn, but the world transform is still put back.
    ASSERT_EQ(refused.size(), 2u); // the world set and put back, nothing drawn
}

} // namespace
