/*
 * Reads DDS texture files into an Image of per-face, per-level surfaces, writes such an Image back
 * out, and decodes stored texels to 32-bit BGRA. readFile checks the 124-byte header and picks a
 * Direct3D 9 format from one of four sources: the extended DXGI header, a four-character code, the
 * mask table, or a free-form mask layout. It then bounds the total size and fills each surface in
 * face-major, level-minor order, copying texels, expanding them through the palette, or expanding
 * masked texels. write builds its header from the same mask table and four-character rules that
 * readFile recognises, so a written file names its format in a form readFile maps back.
 * decodeBlock and decodeToBgra turn stored texels, including DXT blocks, into B, G, R, A bytes.
 */
#include "textures/dds.h"

#include "platform/gfx/formats.h"
#include "platform/stop_request.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tavik::dds {

namespace {

// Compared against a little-endian read of the file's first four bytes by looksLikeDds.
constexpr uint32_t kMagic = 0x20534444; // "DDS "
// Counted after the magic; header offsets below (h + n) are relative to the byte after the magic,
// and the file's own size field must equal this.
constexpr uint32_t kHeaderSize = 124;
// The legacy pixel format block starts at header offset 72 and its size field must equal this.
constexpr uint32_t kPixelFormatSize = 32;
// Follows the legacy header when the four-character code is DX10; readFile reads its first four
// words: DXGI format, dimension, misc flags and array size.
constexpr uint32_t kDx10HeaderSize = 20;
// 256 entries of four bytes, placed between the headers and the texel data of a P8 file.
constexpr uint32_t kPaletteBytes = 256 * 4;

// write sets these; of the header flags readFile only consults kFlagDepth.
constexpr uint32_t kFlagCaps = 0x1, kFlagHeight = 0x2, kFlagWidth = 0x4, kFlagPitch = 0x8;
constexpr uint32_t kFlagPixelFormat = 0x1000, kFlagMipCount = 0x20000;
constexpr uint32_t kFlagLinearSize = 0x80000, kFlagDepth = 0x800000;

// kPfAlphaPixels and kPfAlpha decide whether the alpha mask word is read at all.
constexpr uint32_t kPfAlphaPixels = 0x1, kPfAlpha = 0x2, kPfFourCC = 0x4, kPfPalette8 = 0x20,
                   kPfRgb = 0x40, kPfLuminance = 0x20000;

// Only write sets these caps bits; readFile does not check them.
constexpr uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipmap = 0x400000;
// kCaps2AllFaces covers the six face bits; a legacy-header cube is refused unless every one is
// set.
constexpr uint32_t kCaps2Cube = 0x200, kCaps2AllFaces = 0xFC00, kCaps2Volume = 0x200000;

// Packs little-endian so the result equals readU32 of the same four characters as they lie in the
// file.
constexpr uint32_t fourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kFourCCDx10 = fourCC('D', 'X', '1', '0');

// The extended header's dimensions and flags.
constexpr uint32_t kDimension1D = 2, kDimension2D = 3, kDimension3D = 4;
// Makes a cube only when the dimension is 2D or left at 0.
constexpr uint32_t kMiscTextureCube = 0x4;

// Beyond these the file is refused rather than allocated.
constexpr uint32_t kMaxEdge = 16384;
// Volume depth is bounded separately from the edge limit above.
constexpr uint32_t kMaxDepth = 2048;
// One gigabyte of output after expansion, so a palettised image is measured at four bytes per
// texel.
constexpr uint64_t kMaxTotalBytes = uint64_t(1) << 30;

// One row linking a Direct3D 9 format to the legacy bit count and channel masks that name it.
struct MaskFormat {
    D3DFORMAT format;
    uint32_t flags; // kPfRgb, kPfLuminance or kPfAlpha, plus kPfAlphaPixels when a is used
    // bits is the whole texel size; a mask of zero means the channel is not stored.
    uint32_t bits, r, g, b, a;
};

// How write() describes each format, and the main way read() recognises it. The 10:10:10:2
// masks are the ones D3DX writes and reads (red and blue swapped against the bits), so files
// from D3DX-based tools load with their colours right.
constexpr MaskFormat kMaskFormats[] = {
    {D3DFMT_A8R8G8B8, kPfRgb | kPfAlphaPixels, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {D3DFMT_X8R8G8B8, kPfRgb, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT_A8B8G8R8, kPfRgb | kPfAlphaPixels, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {D3DFMT_X8B8G8R8, kPfRgb, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {D3DFMT_R8G8B8, kPfRgb, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT_R5G6B5, kPfRgb, 16, 0xF800, 0x7E0, 0x1F, 0},
    {D3DFMT_A1R5G5B5, kPfRgb | kPfAlphaPixels, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {D3DFMT_X1R5G5B5, kPfRgb, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {D3DFMT_A4R4G4B4, kPfRgb | kPfAlphaPixels, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {D3DFMT_X4R4G4B4, kPfRgb, 16, 0xF00, 0xF0, 0xF, 0},
    {D3DFMT_A2B10G10R10, kPfRgb | kPfAlphaPixels, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
    {D3DFMT_A2R10G10B10, kPfRgb | kPfAlphaPixels, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {D3DFMT_G16R16, kPfRgb, 32, 0xFFFF, 0xFFFF0000, 0, 0},
    {D3DFMT_L8, kPfLuminance, 8, 0xFF, 0, 0, 0},
    {D3DFMT_A8L8, kPfLuminance | kPfAlphaPixels, 16, 0xFF, 0, 0, 0xFF00},
    {D3DFMT_A4L4, kPfLuminance | kPfAlphaPixels, 8, 0xF, 0, 0, 0xF0},
    {D3DFMT_L16, kPfLuminance, 16, 0xFFFF, 0, 0, 0},
    {D3DFMT_A8, kPfAlpha, 8, 0, 0, 0, 0xFF},
};

// Formats without masks, which writers name by their format number in the four-character code.
constexpr D3DFORMAT kNumberedFormats[] = {
    D3DFMT_A16B16G16R16, D3DFMT_R16F,    D3DFMT_G16R16F,       D3DFMT_A16B16G16R16F,
    D3DFMT_R32F,         D3DFMT_G32R32F, D3DFMT_A32B32G32R32F,
};

// Linear search; nullptr for block-compressed, numbered, P8 or unknown formats, which callers take
// as "not a masked format".
const MaskFormat* maskFormatOf(D3DFORMAT format) {
    for (const MaskFormat& m : kMaskFormats)
        if (m.format == format)
            return &m;
    return nullptr;
}

// True only for the formats in kNumberedFormats, which write names by number and readFile accepts
// back from the four-character field.
bool isNumbered(D3DFORMAT format) {
    return std::find(std::begin(kNumberedFormats), std::end(kNumberedFormats), format) !=
           std::end(kNumberedFormats);
}

// Little-endian whatever the host order; the caller must have four readable bytes at p.
uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Little-endian 16-bit read, used for 5:6:5 endpoints, packed 16-bit texels and half floats.
uint16_t readU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// Overwrites in place, so out must already reach at + 4; write sizes the header fully before
// filling it.
void putU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
    out[at + 2] = uint8_t(v >> 16);
    out[at + 3] = uint8_t(v >> 24);
}

// Every decoder here produces texels in this B, G, R, A byte order, the memory layout of A8R8G8B8.
void put(uint8_t* d, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    d[0] = b;
    d[1] = g;
    d[2] = r;
    d[3] = a;
}

// Luminance written the less common ways: with the RGB flag and only a red mask (some texture
// tools), with the mask repeated in green and blue, or A8L8 with a bit count of 8.
D3DFORMAT luminanceVariant(uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b,
                           uint32_t a) {
    // Example: RGB flag, 8 bits, r = g = b = 0xFF, a = 0 makes rgbLike true and returns L8.
    const bool lumFlag = flags & kPfLuminance;
    const bool rgbLike = (flags & kPfRgb) && ((g == 0 && b == 0) || (g == r && b == r));
    if (!lumFlag && !rgbLike)
        return D3DFMT_UNKNOWN;
    // With the luminance flag, green and blue must still be zero or copies of red.
    if (lumFlag && !((g == 0 && b == 0) || (g == r && b == r)))
        return D3DFMT_UNKNOWN;
    if (r == 0xFF && a == 0 && bits == 8)
        return D3DFMT_L8;
    if (r == 0xFFFF && a == 0 && bits == 16)
        return D3DFMT_L16;
    // A8L8 at 8 bits is accepted only under the luminance flag; RGB-flagged 8-bit texels with
    // these masks stay unknown.
    if (r == 0xFF && a == 0xFF00 && (bits == 16 || (lumFlag && bits == 8)))
        return D3DFMT_A8L8;
    if (r == 0xF && a == 0xF0 && bits == 8)
        return D3DFMT_A4L4;
    return D3DFMT_UNKNOWN;
}

// Only the channel-kind flags are compared, and the row's kPfAlphaPixels is dropped, so a file's
// alpha-pixels flag neither helps nor blocks a match; the alpha mask itself must still be equal.
D3DFORMAT formatFromMasks(uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b,
                          uint32_t a) {
    const uint32_t kind = flags & (kPfRgb | kPfLuminance | kPfAlpha);
    for (const MaskFormat& m : kMaskFormats) {
        if ((m.flags & ~kPfAlphaPixels) == kind && m.bits == bits && m.r == r && m.g == g &&
            m.b == b && m.a == a)
            return m.format;
    }
    // Reached only when no row matches exactly.
    return luminanceVariant(flags, bits, r, g, b, a);
}

// Used only to build error text.
std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// Printable bytes are shown and others become '?', followed by the decimal value, so codes holding
// a format number can still be told apart.
std::string fourCCText(uint32_t code) {
    std::string text = "'";
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(code >> (8 * i));
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return text + "' (" + std::to_string(code) + ")";
}

// A pixel format given by masks that no entry of the table matches, read channel by channel:
// each mask a contiguous run of bits within the texel, none sharing a bit with another.
struct MaskLayout {
    // None marks failure; maskLayout returns it with why set.
    enum class Kind { None, Colour, Luminance, Alpha } kind = Kind::None;
    uint32_t bits = 0;
    uint32_t r = 0, g = 0, b = 0, a = 0; // luminance in r; zero for a channel not stored
    D3DFORMAT output = D3DFMT_UNKNOWN;   // what the texels are expanded to
};

// Shifts out trailing zeros, then checks the rest is all ones, since adding one to a run of ones
// carries into a single bit outside it. Example: 0x7E0 becomes 0x3F and 0x3F & 0x40 = 0, so true;
// 0x5 gives 0x5 & 0x6 = 4, so false.
bool contiguous(uint32_t mask) {
    if (mask == 0)
        return false;
    while (!(mask & 1))
        mask >>= 1;
    return (mask & (mask + 1)) == 0;
}

// Empty with `why` set when the masks are ambiguous.
MaskLayout maskLayout(uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a,
                      std::string& why) {
    // Stays Kind::None until one of the branches below picks a kind.
    MaskLayout layout;
    // The texel is assembled from whole bytes, so only 1 to 4 bytes are accepted.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        why = "a texel size that is not whole bytes of 8 to 32";
        return layout;
    }
    const bool rgb = flags & kPfRgb, lum = flags & kPfLuminance;
    const uint32_t colours[3] = {r, g, b};
    uint32_t single = 0; // the one colour mask, when every colour mask present is the same
    bool oneMask = true;
    // Example: r = 0xF800 and g = 0x7E0 leave single at 0x7E0 with oneMask false; r = g = b = 0xFF
    // keep oneMask true.
    for (uint32_t m : colours) {
        if (m == 0)
            continue;
        if (single != 0 && m != single)
            oneMask = false;
        single = m;
    }
    // Luminance cannot be split across different masks, whatever the other flags say.
    if (lum && !oneMask) {
        why = "luminance in different masks";
        return layout;
    }
    // One mask shared by every present colour channel is read as luminance even under the RGB
    // flag, e.g. r = 0xFF00 alone in a 16-bit texel.
    if ((lum || rgb) && single != 0 && oneMask) {
        layout.kind = MaskLayout::Kind::Luminance;
        layout.r = single;
    } else if (rgb && single != 0) {
        layout.kind = MaskLayout::Kind::Colour;
        layout.r = r;
        layout.g = g;
        layout.b = b;
        // 10:10:10 masks keep the D3DX reading of the table's 10:10:10:2 entries.
        if (bits == 32 && g == 0xFFC00 &&
            ((r == 0x3FF && b == 0x3FF00000) || (r == 0x3FF00000 && b == 0x3FF)))
            std::swap(layout.r, layout.b);
    } else if (a != 0 && single == 0) {
        layout.kind = MaskLayout::Kind::Alpha;
    } else {
        // single tells apart masks present without a kind flag from a format with no masks.
        why = single ? "masks but neither colour nor luminance flagged" : "no channel";
        return layout;
    }
    // The alpha mask is kept for every kind, and the checks below cover it too.
    layout.a = a;
    const uint32_t used[4] = {layout.r, layout.g, layout.b, layout.a};
    // Computed in 64 bits because bits may be 32 and a 32-bit shift by 32 is undefined.
    const uint64_t room = (uint64_t(1) << bits) - 1;
    uint32_t seen = 0;
    bool any = false;
    for (uint32_t m : used) {
        if (m == 0)
            continue;
        any = true;
        if (!contiguous(m) || m > room) {
            why = "a mask that is not one run of bits within the texel";
            // A fresh layout resets kind to None, so no half-filled layout reaches the caller.
            return MaskLayout{};
        }
        if (seen & m) {
            why = "overlapping masks";
            return MaskLayout{};
        }
        seen |= m;
    }
    if (!any) {
        why = "no channel";
        return MaskLayout{};
    }
    layout.bits = bits;
    // Outputs are 8-bit-per-channel formats decodeTexels already handles: luminance stays one or
    // two bytes per texel, alpha one, colour four.
    switch (layout.kind) {
    case MaskLayout::Kind::Luminance:
        layout.output = a ? D3DFMT_A8L8 : D3DFMT_L8;
        break;
    case MaskLayout::Kind::Alpha:
        layout.output = D3DFMT_A8;
        break;
    default:
        layout.output = a ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
        break;
    }
    return layout;
}

// One channel of a texel scaled to 0..255, or a fixed value where the layout stores none.
struct Channel {
    // shift is the mask's lowest set bit and max the mask's value once shifted down.
    uint32_t mask = 0, shift = 0;
    uint64_t max = 0;
    uint8_t missing = 0;
    // absent is returned for every texel when the mask is zero.
    Channel(uint32_t m, uint8_t absent) : mask(m), missing(absent) {
        if (!mask)
            return;
        // Terminates because the early return above leaves mask nonzero.
        while (!((mask >> shift) & 1))
            ++shift;
        max = mask >> shift;
    }
    uint8_t operator()(uint32_t texel) const {
        if (!mask)
            return missing;
        // Scales to 0..255 rounding to nearest. Example: a 5-bit field holding 16 gives (4080 +
        // 15) / 31 = 132.
        return static_cast<uint8_t>((((texel & mask) >> shift) * 255 + max / 2) / max);
    }
};

// `count` texels of the layout into its output format.
void expandMasked(const MaskLayout& m, const uint8_t* src, size_t count, uint8_t* dst) {
    // One to four bytes, from the validated layout.
    const UINT inBytes = m.bits / 8;
    // As a sampler reads a red-green format: blue at one.
    const Channel r(m.r, 0), g(m.g, 0), b(m.b, (m.r && m.g) ? 255 : 0), a(m.a, 255);
    // A missing alpha is 255, so layouts without alpha come out opaque.
    for (size_t i = 0; i < count; ++i, src += inBytes) {
        uint32_t t = 0;
        // Assembled little-endian so the masks apply to the texel as stored.
        for (UINT k = 0; k < inBytes; ++k)
            t |= uint32_t(src[k]) << (8 * k);
        switch (m.kind) {
        // One byte, or two with alpha, matching the L8 or A8L8 output.
        case MaskLayout::Kind::Luminance:
            *dst++ = r(t);
            if (m.a)
                *dst++ = a(t);
            break;
        case MaskLayout::Kind::Alpha:
            *dst++ = a(t);
            break;
        // Colour layouts always produce four bytes per texel.
        default:
            put(dst, b(t), g(t), r(t), a(t));
            dst += 4;
            break;
        }
    }
}

// What the legacy pixel format names; P8 is reported as such for the caller to expand, and
// masks outside the table come back as a layout whose texels the caller expands.
D3DFORMAT formatFromPixelFormat(const uint8_t* pf, std::string& unsupported, MaskLayout& layout) {
    // Offsets are within the 32-byte pixel format block: flags at 4, code at 8, bit count at 12,
    // masks from 16 to 28.
    const uint32_t flags = readU32(pf + 4);
    const uint32_t code = readU32(pf + 8);
    const uint32_t bits = readU32(pf + 12);
    if (flags & kPfFourCC) {
        switch (code) {
        // Direct3D 9's DXT format values are the four-character codes, so the code is the format.
        case D3DFMT_DXT1:
        case D3DFMT_DXT3:
        case D3DFMT_DXT5:
            return static_cast<D3DFORMAT>(code);
        default:
            // Some writers store the format number itself in place of a four-character code.
            if (maskFormatOf(static_cast<D3DFORMAT>(code)) ||
                isNumbered(static_cast<D3DFORMAT>(code)))
                return static_cast<D3DFORMAT>(code);
            unsupported = "DDS four-character code " + fourCCText(code);
            return D3DFMT_UNKNOWN;
        }
    }
    // P8 is only recognised at 8 bits; other counts with the palette flag fall through to mask
    // matching.
    if ((flags & kPfPalette8) && bits == 8)
        return D3DFMT_P8;
    const uint32_t r = readU32(pf + 16), g = readU32(pf + 20), b = readU32(pf + 24);
    // Zero unless flagged, so stray bytes in the alpha field cannot spoil a table match.
    const uint32_t a = (flags & (kPfAlphaPixels | kPfAlpha)) ? readU32(pf + 28) : 0;
    const D3DFORMAT format = formatFromMasks(flags, bits, r, g, b, a);
    if (format != D3DFMT_UNKNOWN)
        return format;
    std::string why;
    // layout is only written here; on failure it comes back as None and why explains.
    layout = maskLayout(flags, bits, r, g, b, a, why);
    if (layout.kind != MaskLayout::Kind::None)
        return layout.output;
    unsupported = "DDS pixel format (flags " + hex(flags) + ", " + std::to_string(bits) +
                  " bits, masks " + hex(r) + " " + hex(g) + " " + hex(b) + " " + hex(a) +
                  ") with " + why;
    return D3DFMT_UNKNOWN;
}

// The extended header's format, where Direct3D 9 has the same layout (sRGB variants hold the
// same bytes; Direct3D 9 leaves sRGB reads to a sampler state).
D3DFORMAT formatFromDxgi(uint32_t dxgi) {
    // Anything not listed returns unknown, which readFile reports as Unsupported.
    switch (dxgi) {
    case 2: // R32G32B32A32_FLOAT
        return D3DFMT_A32B32G32R32F;
    case 10: // R16G16B16A16_FLOAT
        return D3DFMT_A16B16G16R16F;
    case 11: // R16G16B16A16_UNORM
        return D3DFMT_A16B16G16R16;
    case 16: // R32G32_FLOAT
        return D3DFMT_G32R32F;
    case 24: // R10G10B10A2_UNORM
        // DXGI names channels from the low bits up and Direct3D 9 from the high bits down, hence
        // the reversed names in these pairs.
        return D3DFMT_A2B10G10R10;
    case 27: // R8G8B8A8_TYPELESS
    case 28: // R8G8B8A8_UNORM
    case 29: // R8G8B8A8_UNORM_SRGB
        return D3DFMT_A8B8G8R8;
    case 34: // R16G16_FLOAT
        return D3DFMT_G16R16F;
    case 35: // R16G16_UNORM
        return D3DFMT_G16R16;
    case 41: // R32_FLOAT
        return D3DFMT_R32F;
    case 54: // R16_FLOAT
        return D3DFMT_R16F;
    case 65: // A8_UNORM
        return D3DFMT_A8;
    case 70: // BC1_TYPELESS
    case 71: // BC1_UNORM
    case 72: // BC1_UNORM_SRGB
        return D3DFMT_DXT1;
    case 73: // BC2
    case 74:
    case 75:
        return D3DFMT_DXT3;
    case 76: // BC3
    case 77:
    case 78:
        return D3DFMT_DXT5;
    case 85: // B5G6R5_UNORM
        return D3DFMT_R5G6B5;
    case 86: // B5G5R5A1_UNORM
        return D3DFMT_A1R5G5B5;
    case 87: // B8G8R8A8_UNORM
    case 90: // B8G8R8A8_TYPELESS
    case 91: // B8G8R8A8_UNORM_SRGB
        return D3DFMT_A8R8G8B8;
    case 88: // B8G8R8X8_UNORM
    case 92: // B8G8R8X8_TYPELESS
    case 93: // B8G8R8X8_UNORM_SRGB
        return D3DFMT_X8R8G8B8;
    case 115: // B4G4R4A4_UNORM
        return D3DFMT_A4R4G4B4;
    default:
        return D3DFMT_UNKNOWN;
    }
}

// ------------------------------------------------------------------ texel decoding

template <int Bits> constexpr std::array<uint8_t, (1 << Bits)> expansionTable() {
    // Built at compile time. Example for Bits = 5: 16 gives 132, 31 gives 255, 0 gives 0.
    std::array<uint8_t, (1 << Bits)> t{};
    constexpr uint32_t max = (1u << Bits) - 1;
    for (uint32_t v = 0; v <= max; ++v)
        t[v] = static_cast<uint8_t>((v * 255 + max / 2) / max);
    return t;
}
// Indexed directly by a masked field, so the index is always below 1 << Bits.
constexpr auto kExpand2 = expansionTable<2>();
constexpr auto kExpand4 = expansionTable<4>();
constexpr auto kExpand5 = expansionTable<5>();
constexpr auto kExpand6 = expansionTable<6>();

// Rounds to nearest; 1023 gives 255 and 512 gives (130560 + 511) / 1023 = 128.
uint8_t expand10(uint32_t v) {
    return static_cast<uint8_t>((v * 255 + 511) / 1023);
}
// v * 255 plus the rounding term stays within 32 bits for any 16-bit v.
uint8_t expand16(uint32_t v) {
    return static_cast<uint8_t>((v * 255 + 32767) / 65535);
}

// Exact: every half-precision value is a single-precision one with a wider exponent.
float halfToFloat(uint16_t h) {
    // The half's sign bit moves to bit 31.
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const uint32_t exponent = (h >> 10) & 0x1F;
    const uint32_t mantissa = h & 0x3FF;
    uint32_t bits;
    // Zero or subnormal: the value is mantissa × 2^-24, formed with float arithmetic because it
    // becomes a normal float, and the sign is added afterwards, so negative zero survives.
    if (exponent == 0) {
        const float subnormal = static_cast<float>(mantissa) * (1.0f / 16777216.0f); // 2^-24
        std::memcpy(&bits, &subnormal, 4);
        bits |= sign;
    } else if (exponent == 31) {
        bits = sign | 0x7F800000 | mantissa << 13;
    } else {
        // Rebiases from 15 to 127, a difference of 112. Example: 0x3C00 has exponent 15, giving
        // 127 and 1.0f.
        bits = sign | (exponent + 112) << 23 | mantissa << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint8_t clampToByte(float f) {
    if (!(f > 0.0f)) // NaN and negatives
        return 0;
    // Floats are clipped to 0..1, so values above one all become 255.
    if (f >= 1.0f)
        return 255;
    // Example: 0.5 gives lround(127.5) = 128.
    return static_cast<uint8_t>(std::lround(f * 255.0f));
}
uint8_t halfByte(const uint8_t* p) {
    return clampToByte(halfToFloat(readU16(p)));
}
uint8_t floatByte(const uint8_t* p) {
    // Read in host byte order through memcpy, with no alignment needed for p.
    float f;
    std::memcpy(&f, p, 4);
    return clampToByte(f);
}

// One loop per format: the switch stays outside the texel loop.
template <class F> void eachTexel(const uint8_t* src, size_t count, uint8_t* dst, UINT bpp, F f) {
    // dst always steps four bytes while src steps by the stored texel size.
    for (size_t i = 0; i < count; ++i, src += bpp, dst += 4)
        f(src, dst);
}

// An 8-byte block holds two 5:6:5 end points and then 32 bits of 2-bit indices, texel 0 in the
// lowest bits, row by row across the 4x4 block; out receives 16 texels.
void decodeColourBlock(const uint8_t* block, bool fourColour, uint8_t out[64]) {
    const uint32_t c0 = readU16(block), c1 = readU16(block + 2);
    uint8_t palette[4][4]; // B, G, R, A
    auto unpack = [](uint32_t c, uint8_t* p) {
        put(p, kExpand5[c & 0x1F], kExpand6[(c >> 5) & 0x3F], kExpand5[c >> 11], 255);
    };
    unpack(c0, palette[0]);
    unpack(c1, palette[1]);
    // DXT3 and DXT5 colour blocks are always four-colour; DXT1 chooses by c0 > c1. Example: c0 =
    // 0xFFFF, c1 = 0 give channels of 255, 0, 170 and 85.
    if (fourColour || c0 > c1) {
        for (int k = 0; k < 3; ++k) {
            palette[2][k] = static_cast<uint8_t>((2 * palette[0][k] + palette[1][k]) / 3);
            palette[3][k] = static_cast<uint8_t>((palette[0][k] + 2 * palette[1][k]) / 3);
        }
        palette[2][3] = palette[3][3] = 255;
    } else {
        for (int k = 0; k < 3; ++k)
            palette[2][k] = static_cast<uint8_t>((palette[0][k] + palette[1][k]) / 2);
        palette[2][3] = 255;
        std::memset(palette[3], 0, 4);
    }
    const uint32_t indices = readU32(block + 4);
    for (int i = 0; i < 16; ++i)
        std::memcpy(out + 4 * i, palette[(indices >> (2 * i)) & 3], 4);
}

} // namespace

// DXT1 blocks are 8 bytes; DXT3 and DXT5 are 16, alpha in the first 8 and colour in the last 8.
// Any format other than DXT1 or DXT3 is decoded as DXT5.
void decodeBlock(D3DFORMAT format, const uint8_t* block, uint8_t out[64]) {
    if (format == D3DFMT_DXT1) {
        decodeColourBlock(block, false, out);
        return;
    }
    // Colour comes first, then the alpha below overwrites byte 3 of each texel.
    decodeColourBlock(block + 8, true, out);
    if (format == D3DFMT_DXT3) {
        for (int i = 0; i < 16; ++i) {
            // Even texels take the low nibble of byte i / 2, odd the high one; × 17 maps 15 to
            // 255.
            const uint32_t nibble = (block[i / 2] >> (4 * (i & 1))) & 0xF;
            out[4 * i + 3] = static_cast<uint8_t>(nibble * 17);
        }
        return;
    }
    // DXT5: two end points and 3-bit indices.
    uint8_t alphas[8];
    alphas[0] = block[0];
    alphas[1] = block[1];
    // Eight-value mode. Example: a0 = 255, a1 = 0 gives alphas[2] = 6 × 255 / 7 = 218.
    if (alphas[0] > alphas[1]) {
        for (int k = 1; k < 7; ++k)
            alphas[k + 1] = static_cast<uint8_t>(((7 - k) * alphas[0] + k * alphas[1]) / 7);
    } else {
        for (int k = 1; k < 5; ++k)
            alphas[k + 1] = static_cast<uint8_t>(((5 - k) * alphas[0] + k * alphas[1]) / 5);
        alphas[6] = 0;
        alphas[7] = 255;
    }
    // Forty-eight bits of 3-bit indices in bytes 2 to 7, gathered into one word so each index can
    // be shifted out.
    uint64_t bits = 0;
    for (int k = 0; k < 6; ++k)
        bits |= uint64_t(block[2 + k]) << (8 * k);
    for (int i = 0; i < 16; ++i)
        out[4 * i + 3] = alphas[(bits >> (3 * i)) & 7];
}

// dst must hold count × 4 bytes; src must hold count texels of the format.
void decodeTexels(D3DFORMAT format, const uint8_t* src, size_t count, uint8_t* dst) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
        // Already stored in B, G, R, A byte order.
        std::memcpy(dst, src, count * 4);
        break;
    case D3DFMT_X8R8G8B8:
        eachTexel(src, count, dst, 4,
                  [](const uint8_t* s, uint8_t* d) { put(d, s[0], s[1], s[2], 255); });
        break;
    case D3DFMT_A8B8G8R8:
        eachTexel(src, count, dst, 4,
                  [](const uint8_t* s, uint8_t* d) { put(d, s[2], s[1], s[0], s[3]); });
        break;
    case D3DFMT_X8B8G8R8:
        eachTexel(src, count, dst, 4,
                  [](const uint8_t* s, uint8_t* d) { put(d, s[2], s[1], s[0], 255); });
        break;
    case D3DFMT_R8G8B8:
        // Stored as blue, green, red bytes with no alpha.
        eachTexel(src, count, dst, 3,
                  [](const uint8_t* s, uint8_t* d) { put(d, s[0], s[1], s[2], 255); });
        break;
    case D3DFMT_R5G6B5:
        eachTexel(src, count, dst, 2, [](const uint8_t* s, uint8_t* d) {
            const uint32_t c = readU16(s);
            // Blue in the low five bits, red in the top five.
            put(d, kExpand5[c & 0x1F], kExpand6[(c >> 5) & 0x3F], kExpand5[c >> 11], 255);
        });
        break;
    case D3DFMT_A1R5G5B5:
    case D3DFMT_X1R5G5B5: {
        const bool opaque = format == D3DFMT_X1R5G5B5;
        eachTexel(src, count, dst, 2, [opaque](const uint8_t* s, uint8_t* d) {
            const uint32_t c = readU16(s);
            put(d, kExpand5[c & 0x1F], kExpand5[(c >> 5) & 0x1F], kExpand5[(c >> 10) & 0x1F],
                (opaque || (c & 0x8000)) ? 255 : 0);
        });
        break;
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
        const bool opaque = format == D3DFMT_X4R4G4B4;
        eachTexel(src, count, dst, 2, [opaque](const uint8_t* s, uint8_t* d) {
            const uint32_t c = readU16(s);
            put(d, kExpand4[c & 0xF], kExpand4[(c >> 4) & 0xF], kExpand4[(c >> 8) & 0xF],
                opaque ? 255 : kExpand4[c >> 12]);
        });
        break;
    }
    case D3DFMT_A2R10G10B10:
    case D3DFMT_A2B10G10R10: {
        // redHigh puts red in bits 20 to 29. Example: 0xC00003FF as A2R10G10B10 gives blue 255,
        // red 0 and alpha kExpand2[3] = 255.
        const bool redHigh = format == D3DFMT_A2R10G10B10;
        eachTexel(src, count, dst, 4, [redHigh](const uint8_t* s, uint8_t* d) {
            const uint32_t c = readU32(s);
            const uint8_t lo = expand10(c & 0x3FF), hi = expand10((c >> 20) & 0x3FF);
            put(d, redHigh ? lo : hi, expand10((c >> 10) & 0x3FF), redHigh ? hi : lo,
                kExpand2[c >> 30]);
        });
        break;
    }
    case D3DFMT_G16R16:
        eachTexel(src, count, dst, 4, [](const uint8_t* s, uint8_t* d) {
            // Blue at full, as expandMasked does for red-green layouts.
            put(d, 255, expand16(readU16(s + 2)), expand16(readU16(s)), 255);
        });
        break;
    case D3DFMT_A16B16G16R16:
        eachTexel(src, count, dst, 8, [](const uint8_t* s, uint8_t* d) {
            put(d, expand16(readU16(s + 4)), expand16(readU16(s + 2)), expand16(readU16(s)),
                expand16(readU16(s + 6)));
        });
        break;
    case D3DFMT_L8:
        eachTexel(src, count, dst, 1,
                  [](const uint8_t* s, uint8_t* d) { put(d, s[0], s[0], s[0], 255); });
        break;
    case D3DFMT_A8L8:
        eachTexel(src, count, dst, 2,
                  [](const uint8_t* s, uint8_t* d) { put(d, s[0], s[0], s[0], s[1]); });
        break;
    case D3DFMT_A4L4:
        eachTexel(src, count, dst, 1, [](const uint8_t* s, uint8_t* d) {
            const uint8_t l = kExpand4[s[0] & 0xF];
            put(d, l, l, l, kExpand4[s[0] >> 4]);
        });
        break;
    case D3DFMT_L16:
        eachTexel(src, count, dst, 2, [](const uint8_t* s, uint8_t* d) {
            const uint8_t l = expand16(readU16(s));
            put(d, l, l, l, 255);
        });
        break;
    case D3DFMT_A8:
        // Alpha-only texels come out black with their alpha.
        eachTexel(src, count, dst, 1, [](const uint8_t* s, uint8_t* d) { put(d, 0, 0, 0, s[0]); });
        break;
    case D3DFMT_R16F:
        eachTexel(src, count, dst, 2,
                  [](const uint8_t* s, uint8_t* d) { put(d, 255, 255, halfByte(s), 255); });
        break;
    case D3DFMT_G16R16F:
        eachTexel(src, count, dst, 4, [](const uint8_t* s, uint8_t* d) {
            put(d, 255, halfByte(s + 2), halfByte(s), 255);
        });
        break;
    case D3DFMT_A16B16G16R16F:
        eachTexel(src, count, dst, 8, [](const uint8_t* s, uint8_t* d) {
            put(d, halfByte(s + 4), halfByte(s + 2), halfByte(s), halfByte(s + 6));
        });
        break;
    case D3DFMT_R32F:
        eachTexel(src, count, dst, 4,
                  [](const uint8_t* s, uint8_t* d) { put(d, 255, 255, floatByte(s), 255); });
        break;
    case D3DFMT_G32R32F:
        eachTexel(src, count, dst, 8, [](const uint8_t* s, uint8_t* d) {
            put(d, 255, floatByte(s + 4), floatByte(s), 255);
        });
        break;
    case D3DFMT_A32B32G32R32F:
        eachTexel(src, count, dst, 16, [](const uint8_t* s, uint8_t* d) {
            put(d, floatByte(s + 8), floatByte(s + 4), floatByte(s), floatByte(s + 12));
        });
        break;
    default:
        // Unlisted formats, including DXT and P8, leave dst zero-filled, never unwritten.
        std::memset(dst, 0, count * 4);
        break;
    }
}

// Only DXT1, DXT3 and DXT5 count as block-compressed here.
bool isBlockCompressed(D3DFORMAT format) {
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT3 || format == D3DFMT_DXT5;
}

// Zero means neither a masked nor a numbered format, which formatSupported relies on; P8 gives 0.
UINT bytesPerTexel(D3DFORMAT format) {
    if (const MaskFormat* m = maskFormatOf(format))
        return m->bits / 8;
    switch (format) {
    case D3DFMT_R16F:
        return 2;
    case D3DFMT_G16R16F:
    case D3DFMT_R32F:
        return 4;
    case D3DFMT_A16B16G16R16:
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_G32R32F:
        return 8;
    case D3DFMT_A32B32G32R32F:
        return 16;
    default:
        return 0;
    }
}

// Masked formats go by their alpha mask; DXT1 is reported as without alpha.
bool hasAlpha(D3DFORMAT format) {
    if (const MaskFormat* m = maskFormatOf(format))
        return m->a != 0;
    return format == D3DFMT_A16B16G16R16 || format == D3DFMT_A16B16G16R16F ||
           format == D3DFMT_A32B32G32R32F || format == D3DFMT_DXT3 || format == D3DFMT_DXT5;
}

// True for formats with more than 8 bits in some channel, including every numbered format.
bool isWide(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A2R10G10B10:
    case D3DFMT_A2B10G10R10:
    case D3DFMT_G16R16:
    case D3DFMT_A16B16G16R16:
    case D3DFMT_L16:
        return true;
    default:
        return isNumbered(format);
    }
}

bool formatSupported(D3DFORMAT format) {
    return isBlockCompressed(format) || bytesPerTexel(format) != 0;
}

// Block formats count 4-texel columns, rounded up. Example: DXT1 at width 5 is 2 blocks × 8 = 16
// bytes.
size_t rowBytes(D3DFORMAT format, UINT width) {
    if (isBlockCompressed(format))
        return size_t((width + 3) / 4) * (format == D3DFMT_DXT1 ? 8 : 16);
    return size_t(width) * bytesPerTexel(format);
}

// Block formats count 4-texel rows, rounded up.
UINT rowsOf(D3DFORMAT format, UINT height) {
    return isBlockCompressed(format) ? (height + 3) / 4 : height;
}

size_t sliceBytes(D3DFORMAT format, UINT width, UINT height) {
    return rowBytes(format, width) * rowsOf(format, height);
}

// False for null or fewer than four bytes.
bool looksLikeDds(const uint8_t* bytes, size_t size) {
    return bytes && size >= 4 && readU32(bytes) == kMagic;
}

ReadStatus readFile(const uint8_t* bytes, size_t size, Image& out, std::string& error) {
    // out starts each call from a default Image.
    out = Image{};
    // Sets error and yields Malformed, so each failure is one return statement.
    auto malformed = [&error](std::string why) {
        error = std::move(why);
        return ReadStatus::Malformed;
    };
    if (!looksLikeDds(bytes, size))
        return malformed("not a DDS file");
    if (size < 4 + kHeaderSize)
        return malformed("header cut short at " + std::to_string(size) + " bytes");
    const uint8_t* h = bytes + 4;
    // Offset 72 is the pixel format block's own size field.
    if (readU32(h) != kHeaderSize || readU32(h + 72) != kPixelFormatSize)
        return malformed("header size " + std::to_string(readU32(h)) + " and pixel format size " +
                         std::to_string(readU32(h + 72)) + ", not 124 and 32");
    const uint32_t flags = readU32(h + 4);
    const uint32_t height = readU32(h + 8);
    const uint32_t width = readU32(h + 12);
    const uint32_t depthField = readU32(h + 20);
    const uint32_t mipField = readU32(h + 24);
    const uint32_t caps2 = readU32(h + 108);
    // Edges are checked before any size is computed from them.
    if (width == 0 || height == 0 || width > kMaxEdge || height > kMaxEdge)
        return malformed("size " + std::to_string(width) + " x " + std::to_string(height) +
                         " (edges of 1 to " + std::to_string(kMaxEdge) + " are read)");

    size_t dataOffset = 4 + kHeaderSize;
    // The legacy caps decide the kind first; cube wins over volume, and a depth above one marks a
    // volume only with the depth flag.
    bool cube = caps2 & kCaps2Cube;
    bool volume = !cube && ((caps2 & kCaps2Volume) || ((flags & kFlagDepth) && depthField > 1));
    D3DFORMAT format = D3DFMT_UNKNOWN;
    MaskLayout masked;
    const uint32_t pfFlags = readU32(h + 76);
    // The extended header replaces the legacy pixel format entirely.
    if ((pfFlags & kPfFourCC) && readU32(h + 80) == kFourCCDx10) {
        if (size < dataOffset + kDx10HeaderSize)
            return malformed("extended header cut short");
        const uint8_t* x = bytes + dataOffset;
        dataOffset += kDx10HeaderSize;
        const uint32_t dxgi = readU32(x), dimension = readU32(x + 4);
        const uint32_t misc = readU32(x + 8);
        // Some image libraries leave the array size 0 for a single texture.
        const uint32_t arraySize = std::max<uint32_t>(readU32(x + 12), 1);
        format = formatFromDxgi(dxgi);
        if (format == D3DFMT_UNKNOWN) {
            error = "DDS DXGI format " + std::to_string(dxgi);
            return ReadStatus::Unsupported;
        }
        // Arrays of more than one texture are refused.
        if (arraySize > 1) {
            error = "DDS texture array of " + std::to_string(arraySize);
            return ReadStatus::Unsupported;
        }
        if (dimension == 0) {
            // Left unknown by the same libraries: the legacy header says what the texture is.
            cube = cube || (misc & kMiscTextureCube);
            volume = !cube && volume;
        } else if (dimension == kDimension1D || dimension == kDimension2D ||
                   dimension == kDimension3D) {
            // A known dimension overrides the legacy caps.
            cube = dimension == kDimension2D && (misc & kMiscTextureCube);
            volume = dimension == kDimension3D;
        } else {
            return malformed("resource dimension " + std::to_string(dimension) +
                             " in the extended header");
        }
    } else {
        std::string unsupported;
        format = formatFromPixelFormat(h + 72, unsupported, masked);
        if (format == D3DFMT_UNKNOWN) {
            error = unsupported;
            return ReadStatus::Unsupported;
        }
        // Only legacy-header cubes need all six face bits.
        if (cube && (caps2 & kCaps2AllFaces) != kCaps2AllFaces)
            return malformed("cube map without all six faces");
    }
    // Checked for both header kinds.
    if (cube && width != height)
        return malformed("cube faces of " + std::to_string(width) + " x " + std::to_string(height) +
                         " are not square");
    out.width = width;
    out.height = height;
    if (cube) {
        out.kind = Kind::Cube;
        out.faceCount = 6;
    } else if (volume) {
        // A volume needs a depth within bounds, including when only caps2 flagged it.
        if (depthField == 0 || depthField > kMaxDepth)
            return malformed("volume depth " + std::to_string(depthField) + " (1 to " +
                             std::to_string(kMaxDepth) + " are read)");
        out.kind = Kind::Volume;
        out.depth = depthField;
    }
    // Writers disagree on the flag; a count in the field is taken at its word, within reason.
    const UINT chain = gfx::mipChainLength(out.width, out.height, out.depth);
    // A field of 0 is read as one level, and larger counts are cut to the full chain.
    out.levelCount = mipField == 0 ? 1 : std::min<UINT>(mipField, chain);

    // Palettised texels are expanded through their palette, which follows the header.
    const bool palettised = format == D3DFMT_P8;
    // Set only when formatFromPixelFormat fell back to maskLayout.
    const bool expanded = masked.kind != MaskLayout::Kind::None;
    const uint8_t* palette = nullptr;
    // The palette must fit before the texel data.
    if (palettised) {
        if (size < dataOffset + kPaletteBytes)
            return malformed("palette cut short");
        palette = bytes + dataOffset;
        dataOffset += kPaletteBytes;
    }
    // How the texels lie in the file: a format of the same texel size stands in for the
    // palettised and masked ones.
    D3DFORMAT stored = format;
    // Both stay 1 for plain formats, so the output-size check below equals the stored size; P8
    // stores one byte and outputs four.
    UINT storedBytes = 1, outBytes = 1;
    if (palettised) {
        stored = D3DFMT_L8;
        outBytes = 4;
    } else if (expanded) {
        // Indexed by byte count minus one; only the byte size matters to sliceBytes, e.g. a 3-byte
        // masked texel is measured as R8G8B8.
        static constexpr D3DFORMAT kOfSize[] = {D3DFMT_L8, D3DFMT_A8L8, D3DFMT_R8G8B8,
                                                D3DFMT_A8R8G8B8};
        storedBytes = masked.bits / 8;
        stored = kOfSize[storedBytes - 1];
        // One, two or four bytes per output texel.
        outBytes = bytesPerTexel(masked.output);
    }
    uint64_t total = 0;
    // Stored bytes summed over levels, volume slices included, then multiplied by faces.
    for (UINT level = 0; level < out.levelCount; ++level) {
        const UINT d = out.kind == Kind::Volume ? levelEdge(out.depth, level) : 1;
        total +=
            uint64_t(sliceBytes(stored, levelEdge(width, level), levelEdge(height, level))) * d;
    }
    total *= out.faceCount;
    // total / storedBytes counts texels, times outBytes gives output bytes. Example: P8 1024 ×
    // 1024, one level: 1048576 × 4 bytes.
    if (total / storedBytes * outBytes > kMaxTotalBytes)
        return malformed("image of " + std::to_string(total / storedBytes * outBytes) +
                         " bytes, past the limit of " + std::to_string(kMaxTotalBytes));
    // dataOffset never exceeds size here, given the earlier length checks, so the subtraction
    // cannot wrap.
    if (total > size - dataOffset)
        return malformed("image data cut short: " + std::to_string(size - dataOffset) +
                         " bytes of " + std::to_string(total));

    // Masked layouts already report their output format through format.
    out.format = palettised ? D3DFMT_A8R8G8B8 : format;
    uint8_t colours[256][4]; // B, G, R, A
    if (palettised) {
        // Entries are red, green, blue and flags; the flags byte is the alpha of Direct3D 9's
        // texture palettes, unless every entry leaves it 0 (writers that do not use it).
        bool anyAlpha = false;
        // A single nonzero flags byte makes the whole palette use its alpha.
        for (int i = 0; i < 256; ++i)
            anyAlpha |= palette[4 * i + 3] != 0;
        for (int i = 0; i < 256; ++i)
            put(colours[i], palette[4 * i + 2], palette[4 * i + 1], palette[4 * i],
                anyAlpha ? palette[4 * i + 3] : 255);
    }
    const uint8_t* p = bytes + dataOffset;
    // One surface per face and level.
    out.surfaces.resize(size_t(out.faceCount) * out.levelCount);
    for (UINT face = 0; face < out.faceCount; ++face) {
        for (UINT level = 0; level < out.levelCount; ++level) {
            // Checked between surfaces; a stop discards everything read and reports Malformed with
            // "stopped".
            if (::platform::stopRequested()) {
                out = Image{};
                return malformed("stopped");
            }
            const UINT d = out.kind == Kind::Volume ? levelEdge(out.depth, level) : 1;
            const size_t n =
                sliceBytes(stored, levelEdge(width, level), levelEdge(height, level)) * d;
            std::vector<uint8_t>& surface = out.surface(face, level);
            if (palettised) {
                surface.resize(n * 4);
                // Each stored byte indexes the converted palette.
                for (size_t i = 0; i < n; ++i)
                    std::memcpy(&surface[4 * i], colours[p[i]], 4);
            } else if (expanded) {
                // n counts stored bytes, so n / storedBytes is the texel count.
                surface.resize(n / storedBytes * outBytes);
                expandMasked(masked, p, n / storedBytes, surface.data());
            } else {
                surface.assign(p, p + n);
            }
            // Advancing by the stored size puts p at the next surface, all levels of a face before
            // the next face.
            p += n;
        }
    }
    return ReadStatus::Ok;
}

// Unsupported and Malformed both become false.
bool read(const uint8_t* bytes, size_t size, Image& out, std::string& error) {
    return readFile(bytes, size, out, error) == ReadStatus::Ok;
}

std::vector<uint8_t> write(const Image& image) {
    // Zero-filled, so every header field not written below stays zero.
    std::vector<uint8_t> out(4 + kHeaderSize, 0);
    putU32(out, 0, kMagic);
    const size_t h = 4;
    const bool compressed = isBlockCompressed(image.format);
    uint32_t flags = kFlagCaps | kFlagHeight | kFlagWidth | kFlagPixelFormat;
    // Compressed files record the top level's size, others the row pitch, at h + 16.
    flags |= compressed ? kFlagLinearSize : kFlagPitch;
    if (image.levelCount > 1)
        flags |= kFlagMipCount;
    if (image.kind == Kind::Volume)
        flags |= kFlagDepth;
    putU32(out, h, kHeaderSize);
    putU32(out, h + 4, flags);
    putU32(out, h + 8, image.height);
    putU32(out, h + 12, image.width);
    putU32(out, h + 16,
           static_cast<uint32_t>(compressed ? sliceBytes(image.format, image.width, image.height)
                                            : rowBytes(image.format, image.width)));
    // Depth is written only for volumes.
    putU32(out, h + 20, image.kind == Kind::Volume ? image.depth : 0);
    putU32(out, h + 24, image.levelCount);
    const size_t pf = h + 72;
    putU32(out, pf, kPixelFormatSize);
    // DXT and numbered formats put the format value in the code field, which formatFromPixelFormat
    // accepts back; formats in neither group nor in the table get zero pixel-format flags.
    if (compressed || isNumbered(image.format)) {
        putU32(out, pf + 4, kPfFourCC);
        putU32(out, pf + 8, image.format);
    } else if (const MaskFormat* m = maskFormatOf(image.format)) {
        putU32(out, pf + 4, m->flags);
        putU32(out, pf + 12, m->bits);
        putU32(out, pf + 16, m->r);
        putU32(out, pf + 20, m->g);
        putU32(out, pf + 24, m->b);
        putU32(out, pf + 28, m->a);
    }
    uint32_t caps = kCapsTexture;
    if (image.levelCount > 1)
        caps |= kCapsComplex | kCapsMipmap;
    uint32_t caps2 = 0;
    // A cube is written with all six face bits set.
    if (image.kind == Kind::Cube) {
        caps |= kCapsComplex;
        caps2 = kCaps2Cube | kCaps2AllFaces;
    } else if (image.kind == Kind::Volume) {
        caps |= kCapsComplex;
        caps2 = kCaps2Volume;
    }
    putU32(out, h + 104, caps);
    putU32(out, h + 108, caps2);
    // Surfaces are appended in their stored order, the order readFile consumes them; no palette is
    // written.
    for (const std::vector<uint8_t>& s : image.surfaces)
        out.insert(out.end(), s.begin(), s.end());
    return out;
}

// src must hold one slice of width × height; bgra is resized to width × height × 4 bytes.
void decodeToBgra(D3DFORMAT format, const uint8_t* src, UINT width, UINT height,
                  std::vector<uint8_t>& bgra) {
    bgra.resize(size_t(width) * height * 4);
    if (!isBlockCompressed(format)) {
        decodeTexels(format, src, size_t(width) * height, bgra.data());
        return;
    }
    const size_t blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
    const size_t pitch = size_t(width) * 4;
    uint8_t texels[64];
    // Edge blocks copy only rows and columns inside the image. Example: width 6 at bx = 1 gives
    // min(4, 2) = 2 columns.
    for (UINT by = 0; by < (height + 3) / 4; ++by) {
        const UINT rows = std::min(4u, height - by * 4);
        for (UINT bx = 0; bx < (width + 3) / 4; ++bx) {
            decodeBlock(format, src, texels);
            src += blockBytes;
            const size_t columns = std::min(4u, width - bx * 4);
            // Points at the block's top-left texel; 16 bytes is four texels of four bytes.
            uint8_t* d = bgra.data() + by * 4 * pitch + size_t(bx) * 16;
            for (UINT y = 0; y < rows; ++y)
                std::memcpy(d + y * pitch, texels + y * 16, columns * 4);
        }
    }
}

} // namespace tavik::dds
