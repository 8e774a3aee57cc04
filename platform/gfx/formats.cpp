/*
 * Converts pixels between Direct3D 9 surface formats and one shared layout of four bytes per texel
 * in B, G, R, A order, and gives the byte sizes of images in those formats. formatInfo describes
 * each format's bytes per pixel, or bytes per 4x4 block for DXT, and rowPitch, rowCount and
 * imageBytes derive memory layout from it. decodeImage sends each row, or each row of DXT blocks,
 * through decodeRows, which unpacks texels directly or through decodeDxtBlock. encodeImage sends
 * rows through encodeRow to pack BGRA back into a target format. Formats missing from a switch
 * decode as opaque black and are left unwritten by encodeRow.
 */
#include "platform/gfx/formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavik::gfx {

namespace {

// Rescales an n-bit channel to 0..255 with rounding: for 5 bits max is 31, so 16 becomes (4080 +
// 15) / 31 = 132 and 31 becomes 255.
uint8_t expand(uint32_t value, int bits) {
    const uint32_t max = (1u << bits) - 1;
    return static_cast<uint8_t>((value * 255 + max / 2) / max);
}

// Inverse of expand, rounded to nearest: 255 at 5 bits gives (7905 + 127) / 255 = 31, and 128
// gives (3968 + 127) / 255 = 16.
uint32_t shrink(uint8_t value, int bits) {
    const uint32_t max = (1u << bits) - 1;
    return (value * max + 127) / 255;
}

uint8_t floatToByte(float f) {
    // The negated test sends zero, negatives and NaN to 0 in one branch.
    if (!(f > 0.0f)) {
        return 0;
    }
    if (f >= 1.0f) {
        return 255;
    }
    // Values strictly inside (0, 1) are rounded, so 0.5 gives lround(127.5) = 128.
    return static_cast<uint8_t>(std::lround(f * 255.0f));
}

float halfToFloat(uint16_t h) {
    const uint32_t sign = (h >> 15) & 1;
    const int exponent = (h >> 10) & 0x1F;
    const uint32_t mantissa = h & 0x3FF;
    float value;
    // Exponent 0 is a subnormal with no implicit leading one, worth mantissa times 2^-24.
    if (exponent == 0) {
        value = std::ldexp(static_cast<float>(mantissa), -24);
    } else if (exponent == 31) {
        value = mantissa ? NAN : INFINITY;
    } else {
        // Normal values add the implicit bit 0x400; (1024 + m) * 2^(e - 25) equals (1 + m/1024) *
        // 2^(e - 15), so 0x3C00 (e = 15, m = 0) gives 1.0.
        value = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    }
    return sign ? -value : value;
}

// Rebiases the float exponent from 127 to 15 and keeps the top 10 mantissa bits, truncating rather
// than rounding; 1.0f (0x3F800000) becomes 0x3C00.
uint16_t floatToHalf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint32_t sign = (bits >> 16) & 0x8000;
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
    uint32_t mantissa = bits & 0x7FFFFF;
    // Anything below the smallest normal half, including float zero and subnormals, becomes a zero
    // carrying the input's sign.
    if (exponent <= 0) {
        return static_cast<uint16_t>(sign);
    }
    // Magnitudes too large for a half saturate to infinity with the input's sign.
    if (exponent >= 31) {
        return static_cast<uint16_t>(sign | 0x7C00);
    }
    return static_cast<uint16_t>(sign | (exponent << 10) | (mantissa >> 13));
}

// Multi-byte loads and stores are little-endian by explicit byte shifts, independent of host byte
// order.
uint16_t load16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void store16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void store32(uint8_t* p, uint32_t v) {
    store16(p, v);
    store16(p + 2, v >> 16);
}
// memcpy reads a float from a possibly unaligned byte pointer without breaking aliasing rules;
// unlike load32 it uses the host's byte order.
float loadFloat(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}
void storeFloat(uint8_t* p, float f) {
    std::memcpy(p, &f, 4);
}

// Writes one texel of the shared layout; the argument order B, G, R, A matches the bytes in
// memory.
void set(uint8_t* o, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    o[0] = b;
    o[1] = g;
    o[2] = r;
    o[3] = a;
}

// A 565 colour has blue in the low 5 bits, green in the middle 6 and red in the top 5, so 0xF800
// decodes to pure red, fully opaque.
void colour565(uint16_t c, uint8_t out[4]) {
    set(out, expand(c & 0x1F, 5), expand((c >> 5) & 0x3F, 6), expand(c >> 11, 5), 255);
}

} // namespace

// Formats not listed report known = false; DXT formats give their size per 4x4 block in blockBytes
// rather than in bytesPerPixel.
FormatInfo formatInfo(D3DFORMAT format) {
    FormatInfo info;
    info.known = true;
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_A2R10G10B10:
    case D3DFMT_A2B10G10R10:
        info.bytesPerPixel = 4;
        info.hasAlpha = true;
        break;
    case D3DFMT_X8R8G8B8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_G16R16:
    case D3DFMT_V16U16:
    case D3DFMT_Q8W8V8U8:
    case D3DFMT_X8L8V8U8:
        info.bytesPerPixel = 4;
        break;
    case D3DFMT_R8G8B8:
        info.bytesPerPixel = 3;
        break;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_L16:
    case D3DFMT_V8U8:
    case D3DFMT_L6V5U5:
        info.bytesPerPixel = 2;
        break;
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_A8L8:
        info.bytesPerPixel = 2;
        info.hasAlpha = true;
        break;
    case D3DFMT_R3G3B2:
    case D3DFMT_L8:
        info.bytesPerPixel = 1;
        break;
    case D3DFMT_A8:
    case D3DFMT_A4L4:
        info.bytesPerPixel = 1;
        info.hasAlpha = true;
        break;
    case D3DFMT_A16B16G16R16:
        info.bytesPerPixel = 8;
        info.hasAlpha = true;
        break;
    case D3DFMT_R16F:
        info.bytesPerPixel = 2;
        info.isFloat = true;
        break;
    case D3DFMT_G16R16F:
    case D3DFMT_R32F:
        info.bytesPerPixel = 4;
        info.isFloat = true;
        break;
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_G32R32F:
        info.bytesPerPixel = 8;
        info.isFloat = true;
        // G32R32F shares this case for its 8-byte size but has no alpha channel.
        info.hasAlpha = format == D3DFMT_A16B16G16R16F;
        break;
    case D3DFMT_A32B32G32R32F:
        info.bytesPerPixel = 16;
        info.isFloat = true;
        info.hasAlpha = true;
        break;
    case D3DFMT_DXT1:
        info.blockBytes = 8;
        info.hasAlpha = true;
        break;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        info.blockBytes = 16;
        info.hasAlpha = true;
        break;
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
        info.bytesPerPixel = 2;
        info.depth = true;
        break;
    case D3DFMT_D32:
    case D3DFMT_D24X8:
    case D3DFMT_D32F_LOCKABLE:
        info.bytesPerPixel = 4;
        info.depth = true;
        break;
    case D3DFMT_D24S8:
    case D3DFMT_D24FS8:
    case D3DFMT_D24X4S4:
    case D3DFMT_D15S1:
        // D15S1 is the one two-byte format in this group; the rest take four bytes.
        info.bytesPerPixel = format == D3DFMT_D15S1 ? 2 : 4;
        info.depth = true;
        info.stencil = true;
        break;
    default:
        info.known = false;
        break;
    }
    return info;
}

bool isCompressed(D3DFORMAT format) {
    return formatInfo(format).blockBytes != 0;
}

// For DXT the pitch covers one row of blocks with at least one block, so DXT1 at width 10 gives 3
// blocks * 8 = 24 bytes, and width 1 still gives 8.
UINT rowPitch(D3DFORMAT format, UINT width) {
    const FormatInfo info = formatInfo(format);
    if (info.blockBytes) {
        return std::max(1u, (width + 3) / 4) * info.blockBytes;
    }
    return width * info.bytesPerPixel;
}

// DXT surfaces are counted in 4-row block rows, at least one, so height 5 gives 2.
UINT rowCount(D3DFORMAT format, UINT height) {
    return isCompressed(format) ? std::max(1u, (height + 3) / 4) : height;
}

// Widens to size_t before multiplying so large surfaces do not overflow UINT; a 16x16 DXT5 image
// is 64 bytes per block row * 4 rows = 256.
size_t imageBytes(D3DFORMAT format, UINT width, UINT height) {
    return static_cast<size_t>(rowPitch(format, width)) * rowCount(format, height);
}

// Lists the formats that decodeRows has a specific case for, the DXT ones by way of
// decodeDxtBlock.
bool canConvert(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_R3G3B2:
    case D3DFMT_A8:
    case D3DFMT_L8:
    case D3DFMT_A8L8:
    case D3DFMT_A4L4:
    case D3DFMT_L16:
    case D3DFMT_A2R10G10B10:
    case D3DFMT_A2B10G10R10:
    case D3DFMT_G16R16:
    case D3DFMT_A16B16G16R16:
    case D3DFMT_R16F:
    case D3DFMT_G16R16F:
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_R32F:
    case D3DFMT_G32R32F:
    case D3DFMT_A32B32G32R32F:
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        return true;
    default:
        return false;
    }
}

// Decodes one DXT block into 16 BGRA texels in row-major 4x4 order (64 bytes); DXT2 to DXT5 keep
// an 8-byte alpha part ahead of the colour part.
void decodeDxtBlock(D3DFORMAT format, const uint8_t* block, uint8_t out[64]) {
    const uint8_t* colourBlock = format == D3DFMT_DXT1 ? block : block + 8;
    const uint16_t c0 = load16(colourBlock);
    const uint16_t c1 = load16(colourBlock + 2);
    uint8_t palette[4][4];
    colour565(c0, palette[0]);
    colour565(c1, palette[1]);
    // DXT1 with c0 <= c1 switches to three colours plus transparent black at index 3; other
    // formats always use four opaque colours.
    const bool fourColours = format != D3DFMT_DXT1 || c0 > c1;
    for (int ch = 0; ch < 3; ++ch) {
        const int a = palette[0][ch];
        const int b = palette[1][ch];
        if (fourColours) {
            // Interpolation at one and two thirds, rounded: with a = 255 and b = 0 the entries are
            // (510 + 1) / 3 = 170 and (255 + 1) / 3 = 85.
            palette[2][ch] = static_cast<uint8_t>((2 * a + b + 1) / 3);
            palette[3][ch] = static_cast<uint8_t>((a + 2 * b + 1) / 3);
        } else {
            palette[2][ch] = static_cast<uint8_t>((a + b) / 2);
            palette[3][ch] = 0;
        }
    }
    palette[2][3] = 255;
    palette[3][3] = fourColours ? 255 : 0;
    // Each texel takes 2 index bits, texel i at bits 2i and 2i + 1, so texel 0 is the lowest pair.
    const uint32_t indices = load32(colourBlock + 4);
    for (int i = 0; i < 16; ++i) {
        std::memcpy(out + i * 4, palette[(indices >> (2 * i)) & 3], 4);
    }
    if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
        for (int i = 0; i < 16; ++i) {
            // Explicit 4-bit alpha, two texels per byte with the even texel in the low nibble;
            // multiplying by 17 maps 15 to 255.
            const uint8_t nibble = (block[i / 2] >> ((i & 1) * 4)) & 0xF;
            out[i * 4 + 3] = static_cast<uint8_t>(nibble * 17);
        }
    } else if (format == D3DFMT_DXT4 || format == D3DFMT_DXT5) {
        const int a0 = block[0];
        const int a1 = block[1];
        uint8_t alphas[8];
        alphas[0] = static_cast<uint8_t>(a0);
        alphas[1] = static_cast<uint8_t>(a1);
        // When a0 > a1 six values are interpolated between the endpoints, so a0 = 255, a1 = 0
        // gives (6 * 255 + 3) / 7 = 219 at index 2.
        if (a0 > a1) {
            for (int k = 1; k < 7; ++k) {
                alphas[k + 1] = static_cast<uint8_t>(((7 - k) * a0 + k * a1 + 3) / 7);
            }
        } else {
            // Otherwise four values are interpolated and indices 6 and 7 are fixed at 0 and 255.
            for (int k = 1; k < 5; ++k) {
                alphas[k + 1] = static_cast<uint8_t>(((5 - k) * a0 + k * a1 + 2) / 5);
            }
            alphas[6] = 0;
            alphas[7] = 255;
        }
        // The six index bytes form a 48-bit little-endian value holding a 3-bit index for each of
        // the 16 texels.
        uint64_t bits = 0;
        for (int k = 0; k < 6; ++k) {
            bits |= static_cast<uint64_t>(block[2 + k]) << (8 * k);
        }
        for (int i = 0; i < 16; ++i) {
            out[i * 4 + 3] = alphas[(bits >> (3 * i)) & 7];
        }
    }
}

// For DXT, src is one row of blocks and four output rows are written dstPitch apart, with width
// clipping the columns of the last block; otherwise src is one row of texels and dst one output
// row.
void decodeRows(D3DFORMAT format, const uint8_t* src, UINT width, uint8_t* dst, size_t dstPitch) {
    if (isCompressed(format)) {
        const UINT blockBytes = formatInfo(format).blockBytes;
        uint8_t texels[64];
        for (UINT bx = 0; bx * 4 < width; ++bx) {
            decodeDxtBlock(format, src + bx * blockBytes, texels);
            for (UINT y = 0; y < 4; ++y) {
                for (UINT x = 0; x < 4 && bx * 4 + x < width; ++x) {
                    std::memcpy(dst + y * dstPitch + (bx * 4 + x) * 4, texels + (y * 4 + x) * 4, 4);
                }
            }
        }
        return;
    }
    for (UINT x = 0; x < width; ++x) {
        uint8_t* o = dst + x * 4;
        switch (format) {
        case D3DFMT_A8R8G8B8:
            std::memcpy(o, src + x * 4, 4);
            break;
        case D3DFMT_X8R8G8B8:
            // X8R8G8B8 is already stored as B, G, R, X, so three bytes are copied and alpha is
            // forced opaque.
            std::memcpy(o, src + x * 4, 3);
            o[3] = 255;
            break;
        case D3DFMT_A8B8G8R8:
        case D3DFMT_X8B8G8R8: {
            const uint8_t* p = src + x * 4;
            set(o, p[2], p[1], p[0], format == D3DFMT_A8B8G8R8 ? p[3] : 255);
            break;
        }
        case D3DFMT_R8G8B8: {
            const uint8_t* p = src + x * 3;
            set(o, p[0], p[1], p[2], 255);
            break;
        }
        case D3DFMT_R5G6B5:
            colour565(load16(src + x * 2), o);
            break;
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: {
            const uint16_t c = load16(src + x * 2);
            set(o, expand(c & 0x1F, 5), expand((c >> 5) & 0x1F, 5), expand((c >> 10) & 0x1F, 5),
                (format == D3DFMT_X1R5G5B5 || (c & 0x8000)) ? 255 : 0);
            break;
        }
        case D3DFMT_A4R4G4B4:
        case D3DFMT_X4R4G4B4: {
            const uint16_t c = load16(src + x * 2);
            set(o, expand(c & 0xF, 4), expand((c >> 4) & 0xF, 4), expand((c >> 8) & 0xF, 4),
                format == D3DFMT_X4R4G4B4 ? 255 : expand(c >> 12, 4));
            break;
        }
        case D3DFMT_R3G3B2: {
            const uint8_t c = src[x];
            set(o, expand(c & 3, 2), expand((c >> 2) & 7, 3), expand(c >> 5, 3), 255);
            break;
        }
        case D3DFMT_A8:
            set(o, 0, 0, 0, src[x]);
            break;
        case D3DFMT_L8:
            set(o, src[x], src[x], src[x], 255);
            break;
        case D3DFMT_A8L8: {
            const uint8_t l = src[x * 2];
            set(o, l, l, l, src[x * 2 + 1]);
            break;
        }
        case D3DFMT_A4L4: {
            const uint8_t l = expand(src[x] & 0xF, 4);
            set(o, l, l, l, expand(src[x] >> 4, 4));
            break;
        }
        case D3DFMT_L16: {
            // Only the high byte of the 16-bit luminance is kept.
            const uint8_t l = static_cast<uint8_t>(load16(src + x * 2) >> 8);
            set(o, l, l, l, 255);
            break;
        }
        case D3DFMT_A2R10G10B10:
        case D3DFMT_A2B10G10R10: {
            const uint32_t c = load32(src + x * 4);
            // Each 10-bit channel drops its 2 low bits; the 2-bit alpha expands so 3 gives 255 and
            // 1 gives 85. A2R10G10B10 keeps blue in the low bits and A2B10G10R10 keeps red there.
            const uint8_t lo = static_cast<uint8_t>((c & 0x3FF) >> 2);
            const uint8_t mid = static_cast<uint8_t>(((c >> 10) & 0x3FF) >> 2);
            const uint8_t hi = static_cast<uint8_t>(((c >> 20) & 0x3FF) >> 2);
            const uint8_t a = expand(c >> 30, 2);
            if (format == D3DFMT_A2R10G10B10) {
                set(o, lo, mid, hi, a);
            } else {
                set(o, hi, mid, lo, a);
            }
            break;
        }
        case D3DFMT_G16R16: {
            const uint8_t r = static_cast<uint8_t>(load16(src + x * 4) >> 8);
            const uint8_t g = static_cast<uint8_t>(load16(src + x * 4 + 2) >> 8);
            set(o, 255, g, r, 255);
            break;
        }
        case D3DFMT_A16B16G16R16: {
            const uint8_t* p = src + x * 8;
            set(o, static_cast<uint8_t>(load16(p + 4) >> 8),
                static_cast<uint8_t>(load16(p + 2) >> 8), static_cast<uint8_t>(load16(p) >> 8),
                static_cast<uint8_t>(load16(p + 6) >> 8));
            break;
        }
        case D3DFMT_R16F:
            set(o, 255, 255, floatToByte(halfToFloat(load16(src + x * 2))), 255);
            break;
        case D3DFMT_G16R16F: {
            const uint8_t* p = src + x * 4;
            set(o, 255, floatToByte(halfToFloat(load16(p + 2))),
                floatToByte(halfToFloat(load16(p))), 255);
            break;
        }
        case D3DFMT_A16B16G16R16F: {
            const uint8_t* p = src + x * 8;
            set(o, floatToByte(halfToFloat(load16(p + 4))), floatToByte(halfToFloat(load16(p + 2))),
                floatToByte(halfToFloat(load16(p))), floatToByte(halfToFloat(load16(p + 6))));
            break;
        }
        case D3DFMT_R32F:
            set(o, 255, 255, floatToByte(loadFloat(src + x * 4)), 255);
            break;
        case D3DFMT_G32R32F: {
            const uint8_t* p = src + x * 8;
            set(o, 255, floatToByte(loadFloat(p + 4)), floatToByte(loadFloat(p)), 255);
            break;
        }
        case D3DFMT_A32B32G32R32F: {
            const uint8_t* p = src + x * 16;
            set(o, floatToByte(loadFloat(p + 8)), floatToByte(loadFloat(p + 4)),
                floatToByte(loadFloat(p)), floatToByte(loadFloat(p + 12)));
            break;
        }
        default:
            set(o, 0, 0, 0, 255);
            break;
        }
    }
}

// Packs one row of BGRA texels into dst; luminance formats take red as the luminance, and formats
// without a case here leave their bytes untouched.
void encodeRow(D3DFORMAT format, const uint8_t* bgra, UINT width, uint8_t* dst) {
    for (UINT x = 0; x < width; ++x) {
        const uint8_t* p = bgra + x * 4;
        const uint8_t b = p[0], g = p[1], r = p[2], a = p[3];
        switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
            std::memcpy(dst + x * 4, p, 4);
            if (format == D3DFMT_X8R8G8B8) {
                dst[x * 4 + 3] = 255;
            }
            break;
        case D3DFMT_A8B8G8R8:
        case D3DFMT_X8B8G8R8:
            set(dst + x * 4, r, g, b, format == D3DFMT_A8B8G8R8 ? a : 255);
            break;
        case D3DFMT_R8G8B8:
            dst[x * 3] = b;
            dst[x * 3 + 1] = g;
            dst[x * 3 + 2] = r;
            break;
        case D3DFMT_R5G6B5:
            store16(dst + x * 2, (shrink(r, 5) << 11) | (shrink(g, 6) << 5) | shrink(b, 5));
            break;
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
            // Alpha of 128 or more sets the 1-bit alpha; the X variant always sets it.
            store16(dst + x * 2, ((format == D3DFMT_X1R5G5B5 || a >= 128) ? 0x8000u : 0u) |
                                     (shrink(r, 5) << 10) | (shrink(g, 5) << 5) | shrink(b, 5));
            break;
        case D3DFMT_A4R4G4B4:
        case D3DFMT_X4R4G4B4:
            store16(dst + x * 2, ((format == D3DFMT_X4R4G4B4 ? 15u : shrink(a, 4)) << 12) |
                                     (shrink(r, 4) << 8) | (shrink(g, 4) << 4) | shrink(b, 4));
            break;
        case D3DFMT_R3G3B2:
            dst[x] = static_cast<uint8_t>((shrink(r, 3) << 5) | (shrink(g, 3) << 2) | shrink(b, 2));
            break;
        case D3DFMT_A8:
            dst[x] = a;
            break;
        case D3DFMT_L8:
            dst[x] = r;
            break;
        case D3DFMT_A8L8:
            dst[x * 2] = r;
            dst[x * 2 + 1] = a;
            break;
        case D3DFMT_A4L4:
            dst[x] = static_cast<uint8_t>((shrink(a, 4) << 4) | shrink(r, 4));
            break;
        case D3DFMT_L16:
            // Multiplying by 257 fills 16 bits exactly, so 0xAB becomes 0xABAB, and decoding with
            // >> 8 returns 0xAB.
            store16(dst + x * 2, r * 257u);
            break;
        case D3DFMT_A2R10G10B10:
            // 10-bit channels are scaled with truncation: 255 gives 1023 and 128 gives 130944 /
            // 255 = 513.
            store32(dst + x * 4, (shrink(a, 2) << 30) | (r * 1023u / 255 << 20) |
                                     (g * 1023u / 255 << 10) | (b * 1023u / 255));
            break;
        case D3DFMT_A2B10G10R10:
            store32(dst + x * 4, (shrink(a, 2) << 30) | (b * 1023u / 255 << 20) |
                                     (g * 1023u / 255 << 10) | (r * 1023u / 255));
            break;
        case D3DFMT_G16R16:
            store16(dst + x * 4, r * 257u);
            store16(dst + x * 4 + 2, g * 257u);
            break;
        case D3DFMT_A16B16G16R16:
            store16(dst + x * 8, r * 257u);
            store16(dst + x * 8 + 2, g * 257u);
            store16(dst + x * 8 + 4, b * 257u);
            store16(dst + x * 8 + 6, a * 257u);
            break;
        case D3DFMT_R16F:
            // Float formats store the byte divided by 255, so 255 becomes exactly 1.0.
            store16(dst + x * 2, floatToHalf(r / 255.0f));
            break;
        case D3DFMT_G16R16F:
            store16(dst + x * 4, floatToHalf(r / 255.0f));
            store16(dst + x * 4 + 2, floatToHalf(g / 255.0f));
            break;
        case D3DFMT_A16B16G16R16F:
            store16(dst + x * 8, floatToHalf(r / 255.0f));
            store16(dst + x * 8 + 2, floatToHalf(g / 255.0f));
            store16(dst + x * 8 + 4, floatToHalf(b / 255.0f));
            store16(dst + x * 8 + 6, floatToHalf(a / 255.0f));
            break;
        case D3DFMT_R32F:
            storeFloat(dst + x * 4, r / 255.0f);
            break;
        case D3DFMT_G32R32F:
            storeFloat(dst + x * 8, r / 255.0f);
            storeFloat(dst + x * 8 + 4, g / 255.0f);
            break;
        case D3DFMT_A32B32G32R32F:
            storeFloat(dst + x * 16, r / 255.0f);
            storeFloat(dst + x * 16 + 4, g / 255.0f);
            storeFloat(dst + x * 16 + 8, b / 255.0f);
            storeFloat(dst + x * 16 + 12, a / 255.0f);
            break;
        default:
            break;
        }
    }
}

// dst is tightly packed at width * 4 bytes per row; srcPitch is the distance between source rows,
// or between block rows for DXT.
void decodeImage(D3DFORMAT format, const uint8_t* src, UINT srcPitch, UINT width, UINT height,
                 uint8_t* dst) {
    const size_t dstPitch = static_cast<size_t>(width) * 4;
    if (isCompressed(format)) {
        // Decode whole blocks into a padded scratch row so partial edge blocks stay in bounds.
        const UINT paddedWidth = (width + 3) / 4 * 4;
        // Holds 4 rows of up to 4096 texels in BGRA, 64 KiB on the stack.
        uint8_t scratch[4 * 4 * 4096];
        for (UINT by = 0; by * 4 < height; ++by) {
            // Wide images go in spans of 4096 texels (1024 blocks), and x0 / 4 turns the span's
            // start texel into its block index.
            for (UINT x0 = 0; x0 < paddedWidth; x0 += 4096) {
                const UINT span = std::min(4096u, paddedWidth - x0);
                decodeRows(format, src + by * srcPitch + (x0 / 4) * formatInfo(format).blockBytes,
                           span, scratch, static_cast<size_t>(span) * 4);
                // Rows past the image height in the last block row are decoded into scratch but
                // not copied.
                for (UINT y = 0; y < 4 && by * 4 + y < height; ++y) {
                    // Trims the span to the real width: with width 4098 the last span starts at
                    // 4096 and is padded to 4 texels, but copies 2.
                    const UINT copy = std::min(span, width - std::min(width, x0));
                    std::memcpy(dst + (by * 4 + y) * dstPitch + x0 * 4,
                                scratch + static_cast<size_t>(y) * span * 4,
                                static_cast<size_t>(copy) * 4);
                }
            }
        }
        return;
    }
    for (UINT y = 0; y < height; ++y) {
        decodeRows(format, src + static_cast<size_t>(y) * srcPitch, width, dst + y * dstPitch,
                   dstPitch);
    }
}

// bgra is read tightly packed at width * 4 bytes per row, while each output row starts dstPitch
// bytes after the previous one.
void encodeImage(D3DFORMAT format, const uint8_t* bgra, UINT width, UINT height, uint8_t* dst,
                 UINT dstPitch) {
    for (UINT y = 0; y < height; ++y) {
        encodeRow(format, bgra + static_cast<size_t>(y) * width * 4, width,
                  dst + static_cast<size_t>(y) * dstPitch);
    }
}

} // namespace tavik::gfx
