/*
 * Builds the 24 vertices of a cube spanning -1..1 from a fixed face table, then either transforms
 * them on the CPU into a shared triangle list or draws them at once face by face as fans. Both
 * paths go through cubeVertices, so face order, winding and the corner-coordinate lookup are the
 * same; a batch is filled by appendBatchedCube calls and handed whole to drawCubeBatch.
 */
#include "physics/cube_batch.h"

namespace tavik::physics {
namespace {

struct Face {
    float normal[3];
    float corner[4][3];
};

constexpr Face kFaces[6] = {
    {{0, 0, -1}, {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}}},
    {{0, 0, 1}, {{1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}, {1, -1, 1}}},
    {{-1, 0, 0}, {{-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}}},
    {{1, 0, 0}, {{1, 1, -1}, {1, 1, 1}, {1, -1, 1}, {1, -1, -1}}},
    {{0, -1, 0}, {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}}},
    {{0, 1, 0}, {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}}},
};
constexpr float kFaceUv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// Maps a corner at ±1 to its slot in the eight-corner order: x and y pick 0..3 around the square
// and positive z adds 4, so (1,-1,1) gives 1 + 4 = 5 and reads coordinates 10 and 11.
int cornerIndex(const float p[3]) {
    const int low = p[0] < 0 ? (p[1] < 0 ? 0 : 3) : (p[1] < 0 ? 1 : 2);
    return low + (p[2] > 0 ? 4 : 0);
}

constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
// Splits a quad a, b, c, d into a, b, c and a, c, d, keeping the fan's winding.
constexpr int kFanOrder[6] = {0, 1, 2, 0, 2, 3};

} // namespace

void cubeVertices(const double* cornerCoords, LitVertex out[24]) {
    for (int f = 0; f < 6; ++f) {
        for (int v = 0; v < 4; ++v) {
            const float* p = kFaces[f].corner[v];
            LitVertex& o = out[f * 4 + v];
            o = {p[0],
                 p[1],
                 p[2],
                 kFaces[f].normal[0],
                 kFaces[f].normal[1],
                 kFaces[f].normal[2],
                 kWhite,
                 kFaceUv[v][0],
                 kFaceUv[v][1]};
            if (cornerCoords) {
                const int k = cornerIndex(p);
                o.u = static_cast<float>(cornerCoords[2 * k]);
                o.v = static_cast<float>(cornerCoords[2 * k + 1]);
            }
        }
    }
}

void appendBatchedCube(const Matrix4& w, const double* cornerCoords,
                       std::vector<LitVertex>& batch) {
    LitVertex cube[24];
    cubeVertices(cornerCoords, cube);
    for (LitVertex& v : cube) {
        const float x = v.x, y = v.y, z = v.z;
        float h[4];
        // Row-vector transform as in Direct3D: row 3 carries the translation and column 3 gives w.
        for (int j = 0; j < 4; ++j)
            h[j] = x * w.m[0][j] + y * w.m[1][j] + z * w.m[2][j] + w.m[3][j];
        // A zero w leaves the point undivided instead of producing infinities.
        const float inv = h[3] != 0 ? 1.0f / h[3] : 1.0f;
        v.x = h[0] * inv;
        v.y = h[1] * inv;
        v.z = h[2] * inv;
        // Normals use only the upper 3x3, so translation does not move them.
        const float nx = v.nx, ny = v.ny, nz = v.nz;
        v.nx = nx * w.m[0][0] + ny * w.m[1][0] + nz * w.m[2][0];
        v.ny = nx * w.m[0][1] + ny * w.m[1][1] + nz * w.m[2][1];
        v.nz = nx * w.m[0][2] + ny * w.m[1][2] + nz * w.m[2][2];
    }
    for (int f = 0; f < 6; ++f)
        for (int i : kFanOrder)
            batch.push_back(cube[f * 4 + i]);
}

void drawCubeBatch(IDirect3DDevice9* device, std::span<const LitVertex> batch) {
    if (!device || batch.empty())
        return;
    device->SetFVF(geometry::kLitFvf);
    // Three vertices per triangle; trailing vertices that do not fill a triangle are not drawn.
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(batch.size() / 3), batch.data(),
                            sizeof(LitVertex));
}

void drawCubeImmediate(IDirect3DDevice9* device, const double* cornerCoords,
                       const CubeFacets& facets) {
    if (!device)
        return;
    LitVertex cube[24];
    cubeVertices(cornerCoords, cube);
    device->SetFVF(geometry::kLitFvf);
    // Untextured faces go first, with whatever texture stage 0 already holds; each face is a
    // two-triangle fan over its four vertices.
    for (int f = 0; f < 6; ++f)
        if (!facets.texture[f])
            device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, cube + f * 4, sizeof(LitVertex));
    bool anyMatrix = false;
    for (const Matrix4* m : facets.matrix)
        anyMatrix = anyMatrix || m;
    // The transform is enabled once if any face has a matrix; a textured face without one uses
    // whatever D3DTS_TEXTURE0 holds when it is drawn.
    if (anyMatrix)
        device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
    for (int f = 0; f < 6; ++f) {
        if (!facets.texture[f])
            continue;
        if (facets.matrix[f])
            device->SetTransform(D3DTS_TEXTURE0,
                                 reinterpret_cast<const D3DMATRIX*>(facets.matrix[f]));
        device->SetTexture(0, facets.texture[f]);
        device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, cube + f * 4, sizeof(LitVertex));
    }
    // Turns the transform off again for later draws; the last face's texture stays bound to stage
    // 0.
    if (anyMatrix)
        device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

} // namespace tavik::physics
