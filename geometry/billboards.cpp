/*
 * Builds camera-facing quads on the processor and draws them from memory, with the device's world
 * transform set to identity for the draw and put back afterwards. BillboardBuilder::build moves
 * every point by the world matrix the caller passes, optionally sorts the points far to near,
 * derives two quad axes from the camera frame, the fudge angles and the size, and writes six
 * textured vertices per point into buffers it keeps between calls. drawBillboards takes that world
 * matrix from the device, builds, and draws one triangle list. Custom billboards and ribbons
 * return fixed-size vertex arrays the same way, or nothing when the size or width is not drawable.
 * A successful build must come before vertices() and count() mean anything.
 */
#include "geometry/billboards.h"

#include <algorithm>
#include <cmath>

#include "geometry/device_matrix.h"

namespace tavik::geometry {

namespace {

// A texture cell: its corner (u0, v0) and its side length in texture units.
struct TexRect {
    float u0, v0, scale;
};

// Mode 4 picks a quarter by thresholds: 0.7 gives (0.5, 0), 1.5 gives (0, 0.5). NaN fails every
// test and lands on the last quarter. Other modes use the whole texture.
TexRect atlasCell(int mode, float cell) {
    if (mode == 4) {
        if (cell <= 0) {
            return {0.0f, 0.0f, 0.5f};
        }
        if (cell <= 1) {
            return {0.5f, 0.0f, 0.5f};
        }
        if (cell <= 2) {
            return {0.0f, 0.5f, 0.5f};
        }
        return {0.5f, 0.5f, 0.5f};
    }
    return {0.0f, 0.0f, 1.0f};
}

// The nine-cell atlas keeps its own arithmetic: 32-bit offsets, a double scale.
float ninth(float offset, float coordinate) {
    // Worked: offset 0.3333 and coordinate 1 give 0.3333 + 0.33333 = 0.66663, rounded once back to
    // float.
    return static_cast<float>(static_cast<double>(offset) +
                              static_cast<double>(coordinate) * 0.33333);
}

// The range test keeps index within 0..8, so the table read stays in bounds. 4.7 gives index 4,
// the centre cell (0.3333, 0.3333), and 9.0 falls back to cell 0.
void ninthCell(float cell, float& u0, float& v0) {
    static constexpr float kOffsets[9][2] = {{0, 0},       {0.3333f, 0},       {0.6666f, 0},
                                             {0, 0.3333f}, {0.3333f, 0.3333f}, {0.6666f, 0.3333f},
                                             {0, 0.6666f}, {0.3333f, 0.6666f}, {0.6666f, 0.6666f}};
    int index = 0;
    if (cell > -1.0f && cell < 9.0f) { // truncation toward zero; NaN and others give cell 0
        index = static_cast<int>(cell);
    }
    u0 = kOffsets[index][0];
    v0 = kOffsets[index][1];
}

// Spans shorter than the point count leave the remaining points at 0.
float valueOr0(std::span<const float> values, size_t i) {
    return i < values.size() ? values[i] : 0.0f;
}

// Bit 0 of a corner's index picks its x side and bit 1 its y side. The u and v loops below test
// the same bits, so texture corners follow position corners. The two triangles are 0-1-2 and
// 2-1-3.
constexpr float kCornerX[4] = {-1, 1, -1, 1};
constexpr float kCornerY[4] = {-1, -1, 1, 1};
constexpr int kTriangleCorners[6] = {0, 1, 2, 2, 1, 3};

// Saves the world transform on construction and writes it back on destruction, so every way out of
// a scope restores it. Copying is deleted so the restore happens only once.
class WorldScope {
public:
    WorldScope(IDirect3DDevice9* device, const D3DMATRIX& world) : device_(device) {
        device_->GetTransform(D3DTS_WORLD, &saved_);
        device_->SetTransform(D3DTS_WORLD, &world);
    }
    ~WorldScope() { device_->SetTransform(D3DTS_WORLD, &saved_); }
    const D3DMATRIX& saved() const { return saved_; }
    WorldScope(const WorldScope&) = delete;
    WorldScope& operator=(const WorldScope&) = delete;

private:
    IDirect3DDevice9* device_;
    D3DMATRIX saved_;
};

// Built once, on first use, and shared by every draw.
const D3DMATRIX& identityWorld() {
    static const D3DMATRIX identity = toDevice(matrixIdentity());
    return identity;
}

Matrix4 currentWorld(IDirect3DDevice9* device) {
    D3DMATRIX world;
    device->GetTransform(D3DTS_WORLD, &world);
    return fromDevice(world);
}

// Sets the world transform to identity, draws from memory through the effect if one is given,
// and restores the world transform before the effect ends.
void drawInWorldSpace(IDirect3DDevice9* device, D3DPRIMITIVETYPE type, UINT primitives,
                      const void* vertices, EffectPass* effect) {
    // The effect begins inside the scope, after the world is set to identity, so the identity
    // transform is the one the effect binds. When begin fails, the return still runs the scope's
    // destructor and restores the world, and end is not called. The scope closes before end, so
    // the world is restored before the effect ends.
    bool begun = false;
    {
        WorldScope world(device, identityWorld());
        if (effect && !(begun = effect->begin())) {
            return;
        }
        device->SetFVF(kPosTexFvf);
        device->DrawPrimitiveUP(type, primitives, vertices, sizeof(PosTexVertex));
    }
    if (begun) {
        effect->end();
    }
}

} // namespace

bool BillboardBuilder::build(const BillboardSet& set, const CameraVectors& camera,
                             const FudgeAngles& fudge, const Matrix4& world) {
    // Cleared first so that every failing return leaves vertices() empty.
    count_ = 0;
    const size_t count = set.positions.size() / 3;
    if (count == 0 || count > kMaxBillboards || !drawableExtent(set.size)) {
        return false;
    }
    // The buffers only ever grow. A smaller set reuses the larger ones, and count_ limits what
    // vertices() shows.
    if (order_.size() < count) {
        order_.resize(count);
        centres_.resize(count);
        vertices_.resize(count * 6);
    }
    for (size_t i = 0; i < count; ++i) {
        const float* p = &set.positions[i * 3];
        centres_[i] = transformCoord({p[0], p[1], p[2]}, world);
        // The squared distance is enough for ordering and needs no square root.
        const float distanceSq = vec3LengthSq(camera.position - centres_[i]);
        // NaN sorts as nearest so that the ordering stays strict.
        order_[i] = {std::isnan(distanceSq) ? -INFINITY : distanceSq, static_cast<uint32_t>(i)};
    }
    // Descending distance, with ties broken by index, gives one fixed order. Without sorting,
    // order_ stays 0..count-1, as the loop above filled it.
    if (set.sortBackToFront) {
        std::sort(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(count),
                  [](const Entry& a, const Entry& b) {
                      return a.distanceSq > b.distanceSq ||
                             (a.distanceSq == b.distanceSq && a.index < b.index);
                  });
    }
    // The corners go through orientation x scaling, then the translation to the point:
    // corner (x, y, 0) lands at P + x * e0 + y * e1.
    const Matrix4 e =
        placeSprite(facingMatrix(turnedByFudge(cameraFrame(camera), fudge)), set.size, {0, 0, 0});
    // e is orientation times size with zero translation, so e0 = -right * size and e1 = -up *
    // size. With size 1, a quad spans two units from corner -1 to corner 1. The frame is the same
    // for every point, so it is computed once outside the loop.
    const Vector3 e0{e.m[0][0], e.m[0][1], e.m[0][2]};
    const Vector3 e1{e.m[1][0], e.m[1][1], e.m[1][2]};
    // Angles are read by point index i, so a point keeps its angle after sorting. Cells below are
    // read by draw position k.
    const bool angled = !set.angles.empty();
    for (size_t k = 0; k < count; ++k) {
        const uint32_t i = order_[k].index;
        const Vector3& centre = centres_[i];
        float cx[4], cy[4];
        for (int c = 0; c < 4; ++c) {
            cx[c] = kCornerX[c];
            cy[c] = kCornerY[c];
        }
        if (angled) {
            const float angle = valueOr0(set.angles, i);
            // Rotates each corner in the quad plane. With an angle of pi/2, corner (1, -1) becomes
            // (1*0 - (-1)*1, 1*1 + (-1)*0) = (1, 1).
            const float cs = std::cos(angle), sn = std::sin(angle);
            for (int c = 0; c < 4; ++c) {
                const float x = cx[c];
                cx[c] = x * cs - cy[c] * sn;
                cy[c] = x * sn + cy[c] * cs;
            }
        }
        const float cell = valueOr0(set.cells, k);
        float u[4], v[4];
        if (set.atlasMode == 9) {
            float u0, v0;
            ninthCell(cell, u0, v0);
            for (int c = 0; c < 4; ++c) {
                u[c] = ninth(u0, c & 1 ? 1.0f : 0.0f);
                v[c] = ninth(v0, c & 2 ? 1.0f : 0.0f);
            }
        } else {
            const TexRect r = atlasCell(set.atlasMode, cell);
            for (int c = 0; c < 4; ++c) {
                u[c] = r.u0 + (c & 1 ? r.scale : 0.0f);
                v[c] = r.v0 + (c & 2 ? r.scale : 0.0f);
            }
        }
        // Vertices are written in draw order, six per billboard, so vertices() needs no index
        // buffer.
        PosTexVertex* out = &vertices_[k * 6];
        for (int t = 0; t < 6; ++t) {
            const int c = kTriangleCorners[t];
            const Vector3 at = centre + e0 * cx[c] + e1 * cy[c];
            out[t] = {at.x, at.y, at.z, u[c], v[c]};
        }
    }
    // Set only after every vertex is written.
    count_ = count;
    return true;
}

void drawBillboards(IDirect3DDevice9* device, BillboardBuilder& builder, const BillboardSet& set,
                    const CameraVectors& camera, const FudgeAngles& fudge, EffectPass* effect) {
    if (!builder.build(set, camera, fudge, currentWorld(device))) {
        return;
    }
    // Two triangles per billboard.
    drawInWorldSpace(device, D3DPT_TRIANGLELIST, static_cast<UINT>(builder.count() * 2),
                     builder.vertices().data(), effect);
}

std::optional<std::array<PosTexVertex, 4>> customBillboardVertices(const CustomBillboard& quad,
                                                                   const CameraVectors& camera,
                                                                   const FudgeAngles& fudge,
                                                                   const Matrix4& world) {
    if (!drawableExtent(quad.size)) {
        return std::nullopt;
    }
    // The placement matrix here includes the translation to the moved position, so sprite-plane
    // corners map straight to world space. Origin (-1, -1) with extent (2, 2) gives the same
    // square as a set billboard.
    const Vector3 centre = transformCoord(quad.position, world);
    const Matrix4 m =
        placeSprite(facingMatrix(turnedByFudge(cameraFrame(camera), fudge)), quad.size, centre);
    const Vector3& q = quad.quadOrigin;
    const Vector3& s = quad.quadExtent;
    const Vector3& t = quad.texOrigin;
    const Vector3& x = quad.texExtent;
    // The corners run around the quad in order (origin, +x, +x+y, +y), as a triangle fan needs.
    // Each row holds x, y, u, v.
    const float corners[4][4] = {{q.x, q.y, t.x, t.y},
                                 {q.x + s.x, q.y, t.x + x.x, t.y},
                                 {q.x + s.x, q.y + s.y, t.x + x.x, t.y + x.y},
                                 {q.x, q.y + s.y, t.x, t.y + x.y}};
    std::array<PosTexVertex, 4> out;
    for (int c = 0; c < 4; ++c) {
        const Vector3 p = vec3TransformPoint({corners[c][0], corners[c][1], 0.0f}, m);
        out[static_cast<size_t>(c)] = {p.x, p.y, p.z, corners[c][2], corners[c][3]};
    }
    return out;
}

void drawCustomBillboard(IDirect3DDevice9* device, const CustomBillboard& quad,
                         const CameraVectors& camera, const FudgeAngles& fudge,
                         EffectPass* effect) {
    const auto vertices = customBillboardVertices(quad, camera, fudge, currentWorld(device));
    if (vertices) {
        // Four fan vertices make two triangles.
        drawInWorldSpace(device, D3DPT_TRIANGLEFAN, 2, vertices->data(), effect);
    }
}

std::optional<std::array<PosTexVertex, 22>> ribbonVertices(const CameraVectors& camera,
                                                           const Vector3& from, const Vector3& to,
                                                           float halfWidth) {
    if (!drawableExtent(halfWidth)) {
        return std::nullopt;
    }
    const Frame f = cameraFrame(camera);
    // d points from `to` towards `from`. along() projects d onto an axis, and a zero-length axis
    // gives zero rather than dividing by zero.
    const Vector3 d = from - to;
    auto along = [&](const Vector3& axis) {
        const float length = vec3Dot(axis, axis);
        return length == 0.0f ? Vector3{0, 0, 0} : axis * (vec3Dot(d, axis) / length);
    };
    const Vector3 across = along(f.up) + along(f.right);
    // across is d's part in the view plane. Crossing it with forward gives the sideways offset,
    // perpendicular to the line as seen by the camera.
    const Vector3 h = vec3Normalize(vec3Cross(across, f.forward)) * halfWidth;
    std::array<PosTexVertex, 22> out;
    auto put = [&](size_t at, const Vector3& p, float uv) { out[at] = {p.x, p.y, p.z, uv, uv}; };
    // Samples t = 0, 0.1 .. 0.9 from `to`. Vertices 2k and 2k+1 sit on the two sides, so each new
    // pair closes one quad of the strip.
    for (int k = 0; k < 10; ++k) {
        const float t = static_cast<float>(k) / 10.0f;
        const Vector3 c = to + d * t;
        put(static_cast<size_t>(2 * k), c - h, t);
        put(static_cast<size_t>(2 * k + 1), c + h, t);
    }
    // The end pair keeps the order of the others, so the last quad has no hole.
    put(20, from - h, 1.0f);
    // 22 strip vertices give 20 triangles.
    put(21, from + h, 1.0f);
    return out;
}

void drawRibbonLine(IDirect3DDevice9* device, const CameraVectors& camera, const Vector3& from,
                    const Vector3& to, float halfWidth) {
    const auto vertices = ribbonVertices(camera, from, to, halfWidth);
    if (vertices) {
        // Unlike the other draws, this one leaves the world transform as it is and takes no
        // effect, so the ribbon's points also pass through the device's current world transform.
        device->SetFVF(kPosTexFvf);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 20, vertices->data(), sizeof(PosTexVertex));
    }
}

} // namespace tavik::geometry
