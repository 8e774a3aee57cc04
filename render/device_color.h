#pragma once
// Script colours become device colours channel by channel: the low byte of trunc(c * 255),
// packed A, R, G, B from the high byte down.

#include "platform/d3dx/math3d.h"

#include <cstdint>

namespace tavik::render {

// trunc(c * 255) in float arithmetic; 0 for a value with no integer (NaN, infinity).
int64_t colorChannelValue(float c);
// The low 8 bits of colorChannelValue, as two's complement would keep them.
uint32_t colorChannelByte(float c);
uint32_t packDeviceColor(const ColorValue& color);
uint32_t packOpaqueDeviceColor(const ColorValue& color); // alpha forced to 255

} // namespace tavik::render
