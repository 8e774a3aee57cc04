#pragma once
// Square tubes through polylines, narrowing to a point at the last point when tapered: what
// trails draw, and what the physics trail playback reuses.

#include <cstddef>
#include <span>
#include <vector>

#include "geometry/vertex_formats.h"
#include "platform/d3dx/math3d.h"
#include "platform/gfx/d3d9.h"

namespace tavik::geometry {

// A polyline of m >= 2 points gives 8m - 12 triangles; shorter ones give none.
size_t tubeTriangles(size_t points);

// Collects the triangles of any number of tubes into memory it keeps between calls.
class TubeBuilder {
public:
    void clear() { vertices_.clear(); }
    // Room for this many vertices in all, so that adding tubes does not grow the memory step
    // by step.
    void reserve(size_t vertices) { vertices_.reserve(vertices); }
    // Appends the tube through `points`. sizes holds one thickness per point (empty: all 1);
    // the side vectors are the point's size times width. With taper, ring k of m points is
    // scaled by 1 - k / (m - 1). Vertices are opaque white.
    void add(std::span<const Vector3> points, std::span<const float> sizes, float width,
             bool taper);
    std::span<const LitVertex> vertices() const { return vertices_; }

private:
    std::vector<LitVertex> vertices_;
};

// One triangle list from memory (lit textured vertices) under the current transforms.
void drawTubes(IDirect3DDevice9* device, std::span<const LitVertex> vertices);

} // namespace tavik::geometry
