#pragma once
// Camera-facing quads built on the processor each call: billboard sets (one quad per point),
// single freely cut billboards and thick 3D lines drawn as ribbons.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geometry/camera_frame.h"
#include "geometry/effect_pass.h"
#include "geometry/vertex_formats.h"
#include "platform/gfx/d3d9.h"

namespace tavik::geometry {

struct BillboardSet {
    std::span<const float> positions{}; // x, y, z triples; a trailing partial triple is ignored
    float size = 1.0f;
    bool sortBackToFront = false;
    int atlasMode = 0;               // 4 (2 x 2 cells) or 9 (3 x 3); anything else: whole texture
    std::span<const float> cells{};  // cell per draw position; missing values are 0
    std::span<const float> angles{}; // radians about the view axis per point; missing values are 0
};

// Sets with more points than this draw nothing.
constexpr size_t kMaxBillboards = size_t{1} << 20;

// Builds the vertices of billboard sets into memory it keeps between calls.
class BillboardBuilder {
public:
    // Six vertices (two triangles) per point, in draw order; false, with no vertices, when the
    // set draws nothing (no points, a size that is not drawable, more than kMaxBillboards).
    bool build(const BillboardSet& set, const CameraVectors& camera, const FudgeAngles& fudge,
               const Matrix4& world);
    std::span<const PosTexVertex> vertices() const { return {vertices_.data(), count_ * 6}; }
    size_t count() const { return count_; }

private:
    struct Entry {
        float distanceSq;
        uint32_t index;
    };
    std::vector<Entry> order_;
    std::vector<Vector3> centres_; // the points moved by the world transform
    std::vector<PosTexVertex> vertices_;
    size_t count_ = 0;
};

// The billboard-set draw: world transform identity while drawing (the vertices are already in
// world space), one triangle list from memory, the world transform put back.
void drawBillboards(IDirect3DDevice9* device, BillboardBuilder& builder, const BillboardSet& set,
                    const CameraVectors& camera, const FudgeAngles& fudge,
                    EffectPass* effect = nullptr);

// A single quad at a position: corners quadOrigin .. quadOrigin + quadExtent in the sprite's
// plane, texture coordinates texOrigin .. texOrigin + texExtent (x and y of each are used).
struct CustomBillboard {
    Vector3 position{};
    float size = 1.0f;
    Vector3 quadOrigin{}, quadExtent{}, texOrigin{}, texExtent{};
};
// The four corners as a triangle fan, placed around the position moved by `world`.
std::optional<std::array<PosTexVertex, 4>> customBillboardVertices(const CustomBillboard& quad,
                                                                   const CameraVectors& camera,
                                                                   const FudgeAngles& fudge,
                                                                   const Matrix4& world);
void drawCustomBillboard(IDirect3DDevice9* device, const CustomBillboard& quad,
                         const CameraVectors& camera, const FudgeAngles& fudge,
                         EffectPass* effect = nullptr);

// A ribbon from `from` to `to` facing the camera, halfWidth to each side: a strip of 22
// vertices (20 triangles) with u = v running from 0 at `to` to 1 at `from`.
std::optional<std::array<PosTexVertex, 22>> ribbonVertices(const CameraVectors& camera,
                                                           const Vector3& from, const Vector3& to,
                                                           float halfWidth);
void drawRibbonLine(IDirect3DDevice9* device, const CameraVectors& camera, const Vector3& from,
                    const Vector3& to, float halfWidth);

} // namespace tavik::geometry
