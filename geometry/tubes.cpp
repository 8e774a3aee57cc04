/*
 * Builds square tubes along polylines as triangle lists in a CPU-side vertex array, and draws such
 * lists straight from memory. TubeBuilder::add walks the points once. It makes one ring of four
 * corners per step, with side vectors carried from step to step, joins each ring to the one before
 * with eight triangles, and closes the end with four triangles that meet at the last point.
 * Vertices pile up across calls until clear, so several tubes can share one drawTubes call.
 */
#include "geometry/tubes.h"

#include <cmath>

#include "geometry/camera_frame.h"

namespace tavik::geometry {

// Rings are made for the first m - 1 points, so there are m - 2 joins of 8 triangles each plus 4
// at the tip. For m = 3 that is 8 + 4 = 12.
size_t tubeTriangles(size_t points) {
    return points < 2 ? 0 : 8 * points - 12;
}

namespace {

struct Ring {
    Vector3 corner[4];
    Vector3 normal[4];
    float v;
};

constexpr float kCornerU[4] = {0.0f, 0.5f, 0.5f, 0.0f};

// Side vectors (n1, n2) perpendicular to the step direction, carried along the polyline from
// a fixed reference so that the square does not twist.
void sideVectors(const Vector3& from, const Vector3& to, Vector3& reference, Vector3& n1,
                 Vector3& n2) {
    Vector3 t = from - to;
    t = vec3LengthSq(t) == 0.0f ? Vector3{1, 0, 0} : vec3Normalize(t);
    // (t x reference) x t is the part of the reference lying across the step, so n1 stays as close
    // as it can to the previous side vector and n2 completes the square. A zero-length step is
    // treated as a step along x.
    Vector3 a = vec3Cross(t, reference);
    if (vec3LengthSq(a) < 1e-12f) {
        // The step runs along the reference: any other axis serves, and the tube stays whole.
        a = vec3Cross(t, std::fabs(t.x) < 0.9f ? Vector3{1, 0, 0} : Vector3{0, 1, 0});
    }
    n1 = vec3Normalize(vec3Cross(a, t));
    n2 = vec3Normalize(vec3Cross(t, n1));
    reference = n1;
}

} // namespace

void TubeBuilder::add(std::span<const Vector3> points, std::span<const float> sizes, float width,
                      bool taper) {
    const size_t m = points.size();
    if (m < 2) {
        return;
    }
    auto emit = [&](const Vector3& p, const Vector3& n, float u, float v) {
        vertices_.push_back({p.x, p.y, p.z, n.x, n.y, n.z, 0xFFFFFFFFu, u, v});
    };
    auto ringVertex = [&](const Ring& r, int c) {
        emit(r.corner[c], r.normal[c], kCornerU[c], r.v);
    };
    auto makeRing = [&](size_t k, const Vector3& s1, const Vector3& s2) {
        // The last ring (k = m - 2) keeps 1 / (m - 1) of its width, e.g. a third for m = 4, and
        // the tip closes the tube to a point.
        const float t = taper ? 1.0f - static_cast<float>(k) / static_cast<float>(m - 1) : 1.0f;
        const Vector3 offsets[4] = {-(s1 + s2), s1 - s2, s2 - s1, s1 + s2};
        Ring r;
        for (int c = 0; c < 4; ++c) {
            const Vector3 o = offsets[c] * t;
            r.corner[c] = points[k] + o;
            r.normal[c] = vec3Normalize(o);
        }
        r.v = t;
        return r;
    };
    // Corner order of the eight triangles joining ring a (0..3) to ring b (4..7).
    static constexpr int kSegment[8][3] = {{0, 1, 4}, {1, 5, 4}, {0, 4, 2}, {2, 4, 6},
                                           {2, 6, 3}, {3, 6, 7}, {3, 7, 5}, {3, 5, 1}};
    Vector3 reference{0.5f, -0.6f, 0.6f};
    Ring previous{};
    for (size_t k = 0; k + 1 < m; ++k) {
        Vector3 n1, n2;
        sideVectors(points[k], points[k + 1], reference, n1, n2);
        // Points past the end of a non-empty sizes get thickness 0; only an empty sizes means 1
        // everywhere.
        const float s = (k < sizes.size() ? sizes[k] : (sizes.empty() ? 1.0f : 0.0f)) * width;
        const Ring ring = makeRing(k, n1 * s, n2 * s);
        if (k > 0) {
            for (const auto& tri : kSegment) {
                for (int c : tri) {
                    ringVertex(c < 4 ? previous : ring, c & 3);
                }
            }
        }
        previous = ring;
    }
    const Vector3& tip = points[m - 1];
    // The four tip vertices share one normal, pointing from a corner of the last ring to the tip.
    const Vector3 tipNormal = vec3Normalize(tip - previous.corner[0]);
    static constexpr int kTip[4][3] = {{0, 1, -1}, {1, 3, -1}, {3, 2, -1}, {0, -1, 2}};
    for (const auto& tri : kTip) {
        for (int c : tri) {
            if (c < 0) {
                emit(tip, tipNormal, 0.0f, 1.0f);
            } else {
                ringVertex(previous, c);
            }
        }
    }
}

void drawTubes(IDirect3DDevice9* device, std::span<const LitVertex> vertices) {
    if (vertices.size() < 3) {
        return;
    }
    device->SetFVF(kLitFvf);
    // The primitive count is vertices / 3, so trailing vertices that do not fill a whole triangle
    // are not drawn.
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(vertices.size() / 3),
                            vertices.data(), sizeof(LitVertex));
}

} // namespace tavik::geometry
