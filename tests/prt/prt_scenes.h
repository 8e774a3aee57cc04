#pragma once
// Small scenes for the transfer tests: grids of quads with outward normals, merged at will.

#include "platform/d3dx/prt_engine.h"
#include "platform/d3dx/sh.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace prt_test {

using tavik::d3dx::PrtGeometry;

struct Mesh {
    std::vector<Vector3> positions, normals;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> attributes; // subset per triangle

    PrtGeometry geometry(bool withNormals = true) const {
        PrtGeometry g;
        g.positions = positions;
        if (withNormals)
            g.normals = normals;
        g.indices32 = indices;
        g.attributes = attributes;
        return g;
    }
    Mesh& append(const Mesh& other) {
        const auto base = std::uint32_t(positions.size());
        positions.insert(positions.end(), other.positions.begin(), other.positions.end());
        normals.insert(normals.end(), other.normals.begin(), other.normals.end());
        for (std::uint32_t i : other.indices)
            indices.push_back(base + i);
        attributes.insert(attributes.end(), other.attributes.begin(), other.attributes.end());
        return *this;
    }
};

// n x n vertices from origin along u and v; faces wound clockwise as seen from the normal
// side, so that the normal the engine computes is normalize(v x u).
inline Mesh grid(int n, Vector3 origin, Vector3 u, Vector3 v, std::uint32_t subset = 0) {
    Mesh m;
    const Vector3 normal = vec3Normalize(vec3Cross(v, u));
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const float a = float(i) / float(n - 1), b = float(j) / float(n - 1);
            m.positions.push_back({origin.x + a * u.x + b * v.x, origin.y + a * u.y + b * v.y,
                                   origin.z + a * u.z + b * v.z});
            m.normals.push_back(normal);
        }
    }
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            const auto p = std::uint32_t(j * n + i), pu = p + 1, pv = p + std::uint32_t(n);
            m.indices.insert(m.indices.end(), {p, pv, pu, pu, pv, pv + 1});
            m.attributes.insert(m.attributes.end(), {subset, subset});
        }
    }
    return m;
}

// The floor y = 0 over x, z in [-1, 1], normals up.
inline Mesh floor(int n = 21) {
    return grid(n, {-1, 0, -1}, {2, 0, 0}, {0, 0, 2});
}

// A square of half-size h at height y above the origin, facing down.
inline Mesh roof(float h, float y, std::uint32_t subset = 0) {
    return grid(2, {-h, y, -h}, {0, 0, 2 * h}, {2 * h, 0, 0}, subset);
}

// Exit radiance of channel c of every sample under light coefficients.
inline std::vector<float> exitRadiance(const tavik::d3dx::PrtBuffer& t, const float* light,
                                       std::uint32_t channel = 0) {
    std::vector<float> out;
    const unsigned order = unsigned(std::lround(std::sqrt(double(t.numCoeffs()))));
    for (std::uint32_t i = 0; i < t.numSamples(); ++i)
        out.push_back(tavik::d3dx::shDot(order, t.sample(i) + channel * t.numCoeffs(), light));
    return out;
}

} // namespace prt_test
