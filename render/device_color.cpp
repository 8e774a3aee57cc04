/*
 * Turns float colour channels into bytes by truncating c * 255 and keeping the low 8 bits, so
 * values out of range wrap instead of clamping. The channels are then packed into a 32-bit ARGB
 * value, either as given or with alpha forced to opaque.
 */
#include "render/device_color.h"

#include <cmath>

namespace tavik::render {

int64_t colorChannelValue(float c) {
    // For example, 1.0 gives 255 and 0.5 gives 127, while -0.5 gives -127, whose low byte is 0x81.
    const float scaled = c * 255.0f;
    // Past 2^62 every float is an even integer whose low byte is 0 anyway.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 4.0e18f)
        return 0;
    return static_cast<int64_t>(std::trunc(scaled));
}

uint32_t colorChannelByte(float c) {
    return static_cast<uint32_t>(static_cast<uint64_t>(colorChannelValue(c)) & 0xFFu);
}

uint32_t packDeviceColor(const ColorValue& color) {
    return colorChannelByte(color.a) << 24 | colorChannelByte(color.r) << 16 |
           colorChannelByte(color.g) << 8 | colorChannelByte(color.b);
}

uint32_t packOpaqueDeviceColor(const ColorValue& color) {
    return 0xFF000000u | (packDeviceColor(color) & 0x00FFFFFFu);
}

} // namespace tavik::render
