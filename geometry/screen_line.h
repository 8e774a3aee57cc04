#pragma once
// The script `line`: a line between two world points drawn in screen space with a width in
// pixels, on top of the scene.

#include <array>
#include <cstdint>
#include <optional>

#include "geometry/camera_frame.h"
#include "platform/d3dx/line.h"
#include "platform/gfx/d3d9.h"

namespace tavik::geometry {

// The camera as the line reads it: its vectors decide visibility, its last view and
// projection matrices place the points.
struct LineCamera {
    CameraVectors vectors;
    Matrix4 view{};
    Matrix4 projection{};
};

// The segment's ends on the screen in pixels. Nothing when both ends lie behind the camera; a
// segment crossing the near plane is cut there, so only the visible part is drawn.
std::optional<std::array<d3dx::LinePoint, 2>> screenLineEnds(const LineCamera& camera,
                                                             const Matrix4& world,
                                                             const D3DVIEWPORT9& viewport,
                                                             const Vector3& a, const Vector3& b);

// 0xFF000000 | R << 16 | G << 8 | B, each channel the low byte of trunc(c * 255); the colour's
// alpha is not used.
uint32_t opaqueLineColour(const ColorValue& colour);

// Draws with the line object, antialiased, `width` pixels wide (1 to 64; others draw nothing).
void drawScreenLine(IDirect3DDevice9* device, d3dx::Line& line, const LineCamera& camera,
                    const Vector3& a, const Vector3& b, const ColorValue& colour, int width);

} // namespace tavik::geometry
