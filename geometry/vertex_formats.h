#pragma once
// The vertex layouts of the generated geometry, field for field as the device reads them.

#include <cstdint>

namespace tavik::geometry {

// XYZ | NORMAL | DIFFUSE | TEX1
struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
    float u, v;
};
// XYZRHW | TEX1: pixels, drawn as they are
struct ScreenVertex {
    float x, y, z, rhw;
    float u, v;
};
// XYZ | DIFFUSE
struct ColouredVertex {
    float x, y, z;
    uint32_t colour;
};
// XYZ | TEX1
struct PosTexVertex {
    float x, y, z;
    float u, v;
};

constexpr uint32_t kLitFvf = 0x152;
constexpr uint32_t kScreenFvf = 0x104;
constexpr uint32_t kColouredFvf = 0x42;
constexpr uint32_t kPosTexFvf = 0x102;

static_assert(sizeof(LitVertex) == 36 && sizeof(ScreenVertex) == 24 &&
              sizeof(ColouredVertex) == 16 && sizeof(PosTexVertex) == 20);

} // namespace tavik::geometry
