/*
 * Builds a Direct3D mesh of the teapot by evaluating every bicubic patch of the control data on a
 * 9 × 9 parameter grid. Each grid point gets a normal from the cross product of the patch's two
 * partial derivatives. Position and normal go out as six floats per vertex. Each grid cell becomes
 * two triangles, each wound to agree with its vertex normals, and triangles with no area are
 * dropped. Vertices are not shared between patches, so seams carry duplicates. The finished arrays
 * are copied into a managed XYZ | NORMAL mesh.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3dx/mesh.h"
#include "platform/d3dx/teapot_data.h"

namespace tavik::d3dx {
namespace {

// Each patch becomes a (kSteps + 1) × (kSteps + 1) grid of 81 vertices and at most 2 × kSteps² =
// 128 triangles.
constexpr int kSteps = 8; // quads along each side of a patch

// The published data has z up; ours is y up, half size, centred on the origin. Swapping two
// axes also turns the right-handed data into our left-handed frame without mirroring it.
Vector3 controlPoint(int index) {
    const float* p = kTeapotPoints[index];
    // A data point with z = 1.575 lands on y = 0, and every coordinate is halved after that shift.
    return {p[0] * 0.5f, (p[2] - 1.575f) * 0.5f, p[1] * 0.5f};
}

// Fills b with the four cubic Bernstein weights at t and d with their derivatives in t; b always
// sums to 1 and d to 0. At t = 0, b = {1, 0, 0, 0} and d = {−3, 3, 0, 0}.
void bernstein(float t, float b[4], float d[4]) {
    const float s = 1 - t;
    b[0] = s * s * s;
    b[1] = 3 * s * s * t;
    b[2] = 3 * s * t * t;
    b[3] = t * t * t;
    d[0] = -3 * s * s;
    d[1] = 3 * s * s - 6 * s * t;
    d[2] = 6 * s * t - 3 * t * t;
    d[3] = 3 * t * t;
}

struct Sample {
    Vector3 p, du, dv;
};

// Tensor-product evaluation: control point i * 4 + j is weighted by bu[i] * bv[j], so i runs along
// u and j along v; each partial derivative replaces one of the two weights by its derivative.
Sample evaluate(const Vector3 cp[16], float u, float v) {
    float bu[4], du[4], bv[4], dv[4];
    bernstein(u, bu, du);
    bernstein(v, bv, dv);
    Sample s{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const Vector3& c = cp[i * 4 + j];
            const float w = bu[i] * bv[j], wu = du[i] * bv[j], wv = bu[i] * dv[j];
            s.p = {s.p.x + c.x * w, s.p.y + c.y * w, s.p.z + c.z * w};
            s.du = {s.du.x + c.x * wu, s.du.y + c.y * wu, s.du.z + c.z * wu};
            s.dv = {s.dv.x + c.x * wv, s.dv.y + c.y * wv, s.dv.z + c.z * wv};
        }
    }
    return s;
}

} // namespace

HRESULT createTeapot(IDirect3DDevice9* device, Mesh** out) {
    if (!out) {
        return D3DERR_INVALIDCALL;
    }
    *out = nullptr;
    const Vector3 centre{0, 0, 0};
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    for (const auto& patch : kTeapotPatches) {
        Vector3 cp[16];
        for (int k = 0; k < 16; ++k) {
            cp[k] = controlPoint(patch[k]);
        }
        // The index of this patch's first vertex, at six floats per vertex. Indices are 16-bit, so
        // the total vertex count has to stay below 65536.
        const uint16_t base = static_cast<uint16_t>(vertices.size() / 6);
        for (int i = 0; i <= kSteps; ++i) {
            for (int j = 0; j <= kSteps; ++j) {
                // Parameters step by 1/8, so i = 3 gives u = 0.375 and the last row and column sit
                // exactly on the patch edges.
                const float u = static_cast<float>(i) / kSteps, v = static_cast<float>(j) / kSteps;
                const Sample s = evaluate(cp, u, v);
                Vector3 n = vec3Cross(s.du, s.dv);
                if (vec3Length(n) < 1e-6f) {
                    // Collapsed patch edges (lid knob, bottom centre): the normal just inside.
                    const Sample t = evaluate(cp, u == 1 ? 0.999f : std::max(u, 0.001f),
                                              v == 1 ? 0.999f : std::max(v, 0.001f));
                    // Only the normal comes from the nudged sample, which moves 0 to 0.001 and 1
                    // to 0.999. The vertex keeps s.p, the collapsed point itself.
                    n = vec3Cross(t.du, t.dv);
                }
                n = vec3Normalize(n);
                // Three position floats, then three normal floats: the D3DFVF_XYZ | D3DFVF_NORMAL
                // layout the mesh is created with below.
                vertices.insert(vertices.end(), {s.p.x, s.p.y, s.p.z, n.x, n.y, n.z});
            }
        }
        // The patches' own orientation decides which side is out; faces run clockwise seen
        // from the side the normals point to.
        auto at = [&](int i, int j) { return static_cast<uint16_t>(base + i * (kSteps + 1) + j); };
        auto pos = [&](uint16_t k) {
            return Vector3{vertices[k * 6u], vertices[k * 6u + 1], vertices[k * 6u + 2]};
        };
        auto nrm = [&](uint16_t k) {
            return Vector3{vertices[k * 6u + 3], vertices[k * 6u + 4], vertices[k * 6u + 5]};
        };
        // Keeps a, b, c when the geometric normal (b − a) × (c − a) points along the sum of the
        // three vertex normals; otherwise it swaps b and c.
        auto triangle = [&](uint16_t a, uint16_t b, uint16_t c) {
            const Vector3 pa = pos(a), pb = pos(b), pc = pos(c);
            const Vector3 e1{pb.x - pa.x, pb.y - pa.y, pb.z - pa.z};
            const Vector3 e2{pc.x - pa.x, pc.y - pa.y, pc.z - pa.z};
            const Vector3 g = vec3Cross(e1, e2);
            // A squared length under 1e-14 means the triangle's parallelogram has an area below
            // 1e-7.
            if (vec3LengthSq(g) < 1e-14f) {
                return; // degenerate where a patch edge collapses to a point
            }
            const Vector3 ns{nrm(a).x + nrm(b).x + nrm(c).x, nrm(a).y + nrm(b).y + nrm(c).y,
                             nrm(a).z + nrm(b).z + nrm(c).z};
            if (vec3Dot(g, ns) >= 0) {
                indices.insert(indices.end(), {a, b, c});
            } else {
                indices.insert(indices.end(), {a, c, b});
            }
        };
        for (int i = 0; i < kSteps; ++i) {
            for (int j = 0; j < kSteps; ++j) {
                // Each grid cell splits along its diagonal from (i, j) to (i + 1, j + 1).
                triangle(at(i, j), at(i, j + 1), at(i + 1, j + 1));
                triangle(at(i, j), at(i + 1, j + 1), at(i + 1, j));
            }
        }
    }
    (void)centre;
    Mesh* m = nullptr;
    // Counted after degenerate triangles were dropped, so there can be fewer than 128 faces per
    // patch.
    const DWORD faces = static_cast<DWORD>(indices.size() / 3);
    const DWORD count = static_cast<DWORD>(vertices.size() / 6);
    HRESULT hr =
        Mesh::createFVF(faces, count, D3DXMESH_MANAGED, D3DFVF_XYZ | D3DFVF_NORMAL, device, &m);
    if (FAILED(hr)) {
        return hr;
    }
    void* vp = nullptr;
    void* ip = nullptr;
    m->LockVertexBuffer(0, &vp);
    std::memcpy(vp, vertices.data(), vertices.size() * sizeof(float));
    m->UnlockVertexBuffer();
    m->LockIndexBuffer(0, &ip);
    std::memcpy(ip, indices.data(), indices.size() * sizeof(uint16_t));
    m->UnlockIndexBuffer();
    m->OptimizeInplace(0);
    *out = m;
    // On success *out owns the new mesh; on both failure returns after the null check it was left
    // null.
    return D3D_OK;
}

} // namespace tavik::d3dx
