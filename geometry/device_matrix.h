#pragma once
// Matrix4 and the device's matrix share one layout; these copy between them.

#include <cstring>

#include "platform/d3dx/math3d.h"
#include "platform/gfx/d3d9.h"

namespace tavik::geometry {

inline D3DMATRIX toDevice(const Matrix4& m) {
    D3DMATRIX d;
    std::memcpy(&d.m, &m.m, sizeof m.m);
    return d;
}

inline Matrix4 fromDevice(const D3DMATRIX& d) {
    Matrix4 m;
    std::memcpy(&m.m, &d.m, sizeof m.m);
    return m;
}

} // namespace tavik::geometry
