#include "platform/image.h"

#include <climits>
#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#define STBI_MAX_DIMENSIONS 16384
#include <stb/stb_image.h>

namespace platform {
namespace {
// A few bytes can claim a picture of any size (a cut-short TGA decodes as zeros); no demo
// picture comes near this, and it bounds what a hostile header makes us allocate (256 MiB).
constexpr long long kMaxPixels = 8192LL * 8192LL;
// The densest each encoding can be, in pixels a byte: deflate's 1032:1 on 1-bit rows (PNG),
// LZW's longest codes (GIF), two-bit blocks (JPEG), run-length packets (TGA, BMP and the rest).
// A header claiming more is refused before decoding, whose cost follows the claimed size (a
// 19-byte TGA decoding 4000 x 4000 zeros took seconds).
long long maxPixelsPerByte(const uint8_t* bytes, size_t size) {
    auto starts = [&](const char* magic, size_t n) {
        return size >= n && std::memcmp(bytes, magic, n) == 0;
    };
    if (starts("\x89PNG", 4))
        return 8300;
    if (starts("GIF8", 4))
        return 4100;
    if (starts("\xFF\xD8", 2))
        return 260;
    return 130;
}
constexpr long long kAlwaysAllowedPixels = 64LL * 64LL;
} // namespace

std::optional<Image> decodeImage(const uint8_t* bytes, size_t size) {
    if (!bytes || size == 0 || size > static_cast<size_t>(INT_MAX))
        return std::nullopt;
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes, static_cast<int>(size), &width, &height, &channels))
        return std::nullopt;
    const long long claimed = static_cast<long long>(width) * height;
    if (claimed > kMaxPixels || claimed > kAlwaysAllowedPixels + maxPixelsPerByte(bytes, size) *
                                                                     static_cast<long long>(size))
        return std::nullopt;
    stbi_uc* pixels =
        stbi_load_from_memory(bytes, static_cast<int>(size), &width, &height, &channels, 4);
    if (!pixels)
        return std::nullopt;
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return image;
}
} // namespace platform
