/*
 * Turns a world segment into two pixel positions: a test against the camera's look direction, a
 * transform by world, view and projection into clip space, a cut at the near plane, then the
 * perspective divide and viewport mapping; drawScreenLine() takes the world matrix and viewport
 * from the device and draws with the line object.
 */
#include "geometry/screen_line.h"

#include <cmath>

#include "geometry/device_matrix.h"

namespace tavik::geometry {

namespace {

struct Clip {
    float x, y, z, w;
};

// Treats p as the row vector (x, y, z, 1) times m.
Clip toClip(const Vector3& p, const Matrix4& m) {
    Clip c;
    float* out[4] = {&c.x, &c.y, &c.z, &c.w};
    for (int j = 0; j < 4; ++j) {
        *out[j] = p.x * m.m[0][j] + p.y * m.m[1][j] + p.z * m.m[2][j] + m.m[3][j];
    }
    return c;
}

Clip lerp(const Clip& a, const Clip& b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
            a.w + (b.w - a.w) * t};
}

uint32_t channelByte(float c) {
    const float v = c * 255.0f;
    // Values whose size reaches 9e18, or NaN, give 0 rather than overflowing the 64-bit
    // conversion; others keep the low byte of the truncated value, e.g. 1.2 gives 306 and so 50.
    if (!(std::fabs(v) < 9.0e18f)) {
        return 0;
    }
    return static_cast<uint32_t>(static_cast<int64_t>(v) & 0xFF);
}

} // namespace

std::optional<std::array<d3dx::LinePoint, 2>> screenLineEnds(const LineCamera& camera,
                                                             const Matrix4& world,
                                                             const D3DVIEWPORT9& viewport,
                                                             const Vector3& a, const Vector3& b) {
    const Vector3 eye = camera.vectors.position;
    const Vector3 look = camera.vectors.target - eye;
    // Both ends at or behind the plane through the eye facing the look direction: nothing to draw.
    if (vec3Dot(look, a - eye) <= 0.0f && vec3Dot(look, b - eye) <= 0.0f) {
        return std::nullopt;
    }
    const Matrix4 m = matrixMultiply(matrixMultiply(world, camera.view), camera.projection);
    Clip ca = toClip(a, m);
    Clip cb = toClip(b, m);
    // Cut at the near plane (z = 0 in clip space): a point behind it has no place on screen.
    if (ca.z < 0.0f && cb.z < 0.0f) {
        return std::nullopt;
    }
    if (ca.z < 0.0f) {
        // t puts the point where z is 0: ca.z of -1 and cb.z of 3 give t 0.25.
        ca = lerp(ca, cb, ca.z / (ca.z - cb.z));
    } else if (cb.z < 0.0f) {
        cb = lerp(cb, ca, cb.z / (cb.z - ca.z));
    }
    // A non-positive or NaN w cannot be divided by.
    if (!(ca.w > 0.0f) || !(cb.w > 0.0f)) {
        return std::nullopt;
    }
    auto screen = [&](const Clip& c) {
        // x of -1 maps to the viewport's left edge; y is flipped so +1 is the top.
        return d3dx::LinePoint{static_cast<float>(viewport.X) +
                                   (1.0f + c.x / c.w) * static_cast<float>(viewport.Width) * 0.5f,
                               static_cast<float>(viewport.Y) +
                                   (1.0f - c.y / c.w) * static_cast<float>(viewport.Height) * 0.5f};
    };
    return std::array<d3dx::LinePoint, 2>{screen(ca), screen(cb)};
}

uint32_t opaqueLineColour(const ColorValue& colour) {
    return 0xFF000000u | channelByte(colour.r) << 16 | channelByte(colour.g) << 8 |
           channelByte(colour.b);
}

void drawScreenLine(IDirect3DDevice9* device, d3dx::Line& line, const LineCamera& camera,
                    const Vector3& a, const Vector3& b, const ColorValue& colour, int width) {
    if (width < 1 || static_cast<float>(width) > d3dx::kMaxLineWidth) {
        return;
    }
    D3DMATRIX world;
    D3DVIEWPORT9 viewport;
    device->GetTransform(D3DTS_WORLD, &world);
    device->GetViewport(&viewport);
    const auto ends = screenLineEnds(camera, fromDevice(world), viewport, a, b);
    if (!ends) {
        return;
    }
    line.setAntialias(true);
    line.setWidth(static_cast<float>(width));
    line.begin();
    line.draw(*ends, opaqueLineColour(colour));
    line.end();
}

} // namespace tavik::geometry
