#include "platform/image.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
// What a demo's pictures can be; stb's Photoshop and Softimage readers are left out of reach.
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_GIF
#define STBI_ONLY_PNM
#define STBI_ONLY_HDR
#define STBI_MAX_DIMENSIONS 16384
#include <stb/stb_image.h>

namespace platform {
namespace {
// A few bytes can claim a picture of any size (a cut-short TGA decodes as zeros); no demo
// picture comes near this, and it bounds what a hostile header makes us allocate (256 MiB).
constexpr long long kMaxPixels = 8192LL * 8192LL;
bool startsWith(const uint8_t* bytes, size_t size, const char* magic, size_t n) {
    return size >= n && std::memcmp(bytes, magic, n) == 0;
}
// The densest each encoding can be, in pixels a byte: deflate's 1032:1 on 1-bit rows (PNG),
// LZW's longest codes (GIF), two-bit blocks (JPEG), run-length packets (TGA, BMP and the rest).
// A header claiming more is refused before decoding, whose cost follows the claimed size (a
// 19-byte TGA decoding 4000 x 4000 zeros took seconds).
long long maxPixelsPerByte(const uint8_t* bytes, size_t size) {
    auto starts = [&](const char* magic, size_t n) { return startsWith(bytes, size, magic, n); };
    if (starts("\x89PNG", 4))
        return 8300;
    if (starts("GIF8", 4))
        return 4100;
    if (starts("\xFF\xD8", 2))
        return 260;
    return 130;
}
constexpr long long kAlwaysAllowedPixels = 64LL * 64LL;

// The system's stb_image trusts two headers it should not: a JPEG Huffman table whose code
// counts add up to more than 256 writes past its size table, and a 16-bit PNM (maxval above
// 255) is converted as if 8-bit, reading past its buffer. Both are refused before decoding.
// Where a JPEG's markers begin, past its start-of-image marker (which, as for every marker,
// may follow any number of 0xFF fill bytes); 0 for what is not a JPEG.
size_t jpegMarkersStart(const uint8_t* bytes, size_t size) {
    size_t i = 0;
    if (size < 2 || bytes[0] != 0xFF)
        return 0;
    while (i < size && bytes[i] == 0xFF)
        ++i;
    return i < size && bytes[i] == 0xD8 ? i + 1 : 0;
}

bool jpegHuffmanTablesFit(const uint8_t* bytes, size_t size, size_t i) {
    while (i + 1 < size) {
        if (bytes[i] != 0xFF) {
            ++i; // entropy-coded data between markers
            continue;
        }
        const uint8_t marker = bytes[i + 1];
        // Stuffed bytes, fill bytes and restart markers carry no segment.
        if (marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7) ||
            marker == 0x01) {
            i += marker == 0xFF ? 1 : 2;
            continue;
        }
        if (marker == 0xD9)
            return true;
        if (i + 4 > size)
            return true; // cut short: the decoder fails on its own
        const size_t length = size_t(bytes[i + 2]) << 8 | bytes[i + 3];
        if (marker == 0xC4) {
            // Read as the decoder reads it: tables follow each other while the declared length
            // lasts, each a class byte, 16 code counts and that many symbols.
            long remaining = static_cast<long>(length) - 2;
            size_t p = i + 4;
            while (remaining > 0 && p < size) {
                size_t codes = 0;
                for (size_t k = 1; k <= 16 && p + k < size; ++k)
                    codes += bytes[p + k];
                if (codes > 256)
                    return false;
                p += 17 + codes;
                remaining -= static_cast<long>(17 + codes);
            }
        }
        i += 2 + length;
    }
    return true;
}

bool isPnm(const uint8_t* bytes, size_t size) {
    return size >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6');
}

// Width, height and maxval of a binary PGM or PPM header, each a plain number; false for a
// 16-bit one or numbers no sane picture has.
bool pnmHeaderFits(const uint8_t* bytes, size_t size) {
    size_t i = 2;
    long values[3] = {};
    for (long& value : values) {
        while (i < size && (std::isspace(bytes[i]) || bytes[i] == '#')) {
            if (bytes[i] == '#')
                while (i < size && bytes[i] != '\n' && bytes[i] != '\r')
                    ++i;
            else
                ++i;
        }
        int digits = 0;
        while (i < size && std::isdigit(bytes[i])) {
            if (++digits > 6)
                return false;
            value = value * 10 + (bytes[i++] - '0');
        }
        if (digits == 0)
            return false;
    }
    return values[2] >= 1 && values[2] <= 255;
}
} // namespace

bool pictureSize(const uint8_t* bytes, size_t size, int& width, int& height) {
    if (!bytes || size == 0 || size > static_cast<size_t>(INT_MAX))
        return false;
    if (const size_t markers = jpegMarkersStart(bytes, size);
        markers && !jpegHuffmanTablesFit(bytes, size, markers))
        return false;
    if (isPnm(bytes, size) && !pnmHeaderFits(bytes, size))
        return false;
    int channels = 0;
    return stbi_info_from_memory(bytes, static_cast<int>(size), &width, &height, &channels) != 0;
}

std::optional<Image> decodeImage(const uint8_t* bytes, size_t size) {
    int width = 0, height = 0, channels = 0;
    if (!pictureSize(bytes, size, width, height))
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
