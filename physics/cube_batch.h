#pragma once
// The textured cube that physics objects are drawn as: 24 vertices from -1 to 1, faces in a
// fixed order, optional texture coordinates per cube corner; cubes without textures of their
// own are transformed on the CPU into one batch and drawn with a single call.
#include <span>
#include <vector>

#include "geometry/vertex_formats.h"
#include "platform/d3dx/math3d.h"
#include "platform/gfx/d3d9.h"

namespace tavik::physics {

using geometry::LitVertex;

// Faces 0..5 (normals -z, +z, -x, +x, -y, +y), four vertices a, b, c, d each. With corner
// coordinates (8 pairs u, v in the corner order (-,-,-), (+,-,-), (+,+,-), (-,+,-),
// (-,-,+), (+,-,+), (+,+,+), (-,+,+)) every vertex takes its corner's pair instead of the
// face's own (0,0), (1,0), (1,1), (0,1).
void cubeVertices(const double* cornerCoords, LitVertex out[24]);

// Appends the cube transformed by `world` (positions divided by w, normals not renormalised)
// as 36 triangle-list vertices, each face a, b, c, a, c, d.
void appendBatchedCube(const Matrix4& world, const double* cornerCoords,
                       std::vector<LitVertex>& batch);

// One triangle-list draw of the whole batch, in world space (the caller sets the world
// matrix); nothing for an empty batch.
void drawCubeBatch(IDirect3DDevice9* device, std::span<const LitVertex> batch);

// A cube drawn at once with the device's current world matrix: faces without their own
// texture use whatever stage 0 holds, then each face with a texture, with its texture matrix
// when it has one.
struct CubeFacets {
    IDirect3DBaseTexture9* texture[6] = {};
    const Matrix4* matrix[6] = {};
};
void drawCubeImmediate(IDirect3DDevice9* device, const double* cornerCoords,
                       const CubeFacets& facets);

} // namespace tavik::physics
