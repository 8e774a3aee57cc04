#include "textures/dds.h"

#include <algorithm>
#include <cstring>

namespace tavik::dds {

namespace {

constexpr uint32_t kMagic = 0x20534444; // "DDS "
constexpr uint32_t kHeaderSize = 124;
constexpr uint32_t kPixelFormatSize = 32;

constexpr uint32_t kFlagCaps = 0x1, kFlagHeight = 0x2, kFlagWidth = 0x4, kFlagPitch = 0x8;
constexpr uint32_t kFlagPixelFormat = 0x1000, kFlagMipCount = 0x20000;
constexpr uint32_t kFlagLinearSize = 0x80000, kFlagDepth = 0x800000;

constexpr uint32_t kPfAlphaPixels = 0x1, kPfAlpha = 0x2, kPfFourCC = 0x4, kPfRgb = 0x40;
constexpr uint32_t kPfLuminance = 0x20000;

constexpr uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipmap = 0x400000;
constexpr uint32_t kCaps2Cube = 0x200, kCaps2AllFaces = 0xFC00, kCaps2Volume = 0x200000;

// Beyond these the file is refused rather than allocated.
constexpr uint32_t kMaxEdge = 16384;
constexpr uint32_t kMaxDepth = 2048;
constexpr uint64_t kMaxTotalBytes = uint64_t(1) << 30;

struct MaskFormat {
    D3DFORMAT format;
    uint32_t flags; // kPfRgb, kPfLuminance or kPfAlpha, plus kPfAlphaPixels when a is used
    uint32_t bits, r, g, b, a;
};

const MaskFormat kMaskFormats[] = {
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
    {D3DFMT_L8, kPfLuminance, 8, 0xFF, 0, 0, 0},
    {D3DFMT_A8L8, kPfLuminance | kPfAlphaPixels, 16, 0xFF, 0, 0, 0xFF00},
    {D3DFMT_A8, kPfAlpha, 8, 0, 0, 0, 0xFF},
};

const MaskFormat* maskFormatOf(D3DFORMAT format) {
    for (const MaskFormat& m : kMaskFormats)
        if (m.format == format)
            return &m;
    return nullptr;
}

uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void putU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
    out[at + 2] = uint8_t(v >> 16);
    out[at + 3] = uint8_t(v >> 24);
}

UINT bytesPerPixel(D3DFORMAT format) {
    const MaskFormat* m = maskFormatOf(format);
    return m ? m->bits / 8 : 0;
}

D3DFORMAT formatFromPixelFormat(const uint8_t* pf) {
    const uint32_t flags = readU32(pf + 4);
    const uint32_t fourCC = readU32(pf + 8);
    if (flags & kPfFourCC) {
        switch (fourCC) {
        case D3DFMT_DXT1:
        case D3DFMT_DXT3:
        case D3DFMT_DXT5:
            return static_cast<D3DFORMAT>(fourCC);
        default:
            // Some writers store the format number itself in place of a four-character code.
            if (maskFormatOf(static_cast<D3DFORMAT>(fourCC)))
                return static_cast<D3DFORMAT>(fourCC);
            return D3DFMT_UNKNOWN;
        }
    }
    const uint32_t bits = readU32(pf + 12);
    const uint32_t r = readU32(pf + 16), g = readU32(pf + 20), b = readU32(pf + 24);
    const uint32_t a = (flags & (kPfAlphaPixels | kPfAlpha)) ? readU32(pf + 28) : 0;
    const uint32_t kind = flags & (kPfRgb | kPfLuminance | kPfAlpha);
    for (const MaskFormat& m : kMaskFormats) {
        if ((m.flags & ~kPfAlphaPixels) == kind && m.bits == bits && m.r == r && m.g == g &&
            m.b == b && m.a == a)
            return m.format;
    }
    return D3DFMT_UNKNOWN;
}

UINT fullChainLength(UINT w, UINT h, UINT d) {
    UINT edge = std::max({w, h, d});
    UINT n = 1;
    while (edge > 1) {
        edge >>= 1;
        ++n;
    }
    return n;
}

uint8_t expand(uint32_t value, uint32_t bits) {
    if (bits == 0)
        return 0;
    const uint32_t max = (1u << bits) - 1;
    return static_cast<uint8_t>((value * 255 + max / 2) / max);
}

void decodeColourBlock(const uint8_t* block, bool fourColour, uint8_t out[64]) {
    const uint32_t c0 = block[0] | block[1] << 8;
    const uint32_t c1 = block[2] | block[3] << 8;
    uint8_t palette[4][4]; // B, G, R, A
    auto unpack = [](uint32_t c, uint8_t* p) {
        p[0] = expand(c & 0x1F, 5);
        p[1] = expand((c >> 5) & 0x3F, 6);
        p[2] = expand(c >> 11, 5);
        p[3] = 255;
    };
    unpack(c0, palette[0]);
    unpack(c1, palette[1]);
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

void decodeBlock(D3DFORMAT format, const uint8_t* block, uint8_t out[64]) {
    if (format == D3DFMT_DXT1) {
        decodeColourBlock(block, false, out);
        return;
    }
    decodeColourBlock(block + 8, true, out);
    if (format == D3DFMT_DXT3) {
        for (int i = 0; i < 16; ++i) {
            const uint32_t nibble = (block[i / 2] >> (4 * (i & 1))) & 0xF;
            out[4 * i + 3] = static_cast<uint8_t>(nibble * 17);
        }
        return;
    }
    // DXT5: two end points and 3-bit indices.
    uint8_t alphas[8];
    alphas[0] = block[0];
    alphas[1] = block[1];
    if (alphas[0] > alphas[1]) {
        for (int k = 1; k < 7; ++k)
            alphas[k + 1] = static_cast<uint8_t>(((7 - k) * alphas[0] + k * alphas[1]) / 7);
    } else {
        for (int k = 1; k < 5; ++k)
            alphas[k + 1] = static_cast<uint8_t>(((5 - k) * alphas[0] + k * alphas[1]) / 5);
        alphas[6] = 0;
        alphas[7] = 255;
    }
    uint64_t bits = 0;
    for (int k = 0; k < 6; ++k)
        bits |= uint64_t(block[2 + k]) << (8 * k);
    for (int i = 0; i < 16; ++i)
        out[4 * i + 3] = alphas[(bits >> (3 * i)) & 7];
}

int lowestBit(uint32_t mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}
int bitCount(uint32_t mask) {
    int n = 0;
    for (; mask; mask &= mask - 1)
        ++n;
    return n;
}
uint8_t channel(uint32_t texel, uint32_t mask) {
    return expand((texel & mask) >> lowestBit(mask), static_cast<uint32_t>(bitCount(mask)));
}

} // namespace

bool isBlockCompressed(D3DFORMAT format) {
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT3 || format == D3DFMT_DXT5;
}

bool formatSupported(D3DFORMAT format) {
    return isBlockCompressed(format) || maskFormatOf(format) != nullptr;
}

size_t rowBytes(D3DFORMAT format, UINT width) {
    if (isBlockCompressed(format))
        return size_t((width + 3) / 4) * (format == D3DFMT_DXT1 ? 8 : 16);
    return size_t(width) * bytesPerPixel(format);
}

UINT rowsOf(D3DFORMAT format, UINT height) {
    return isBlockCompressed(format) ? (height + 3) / 4 : height;
}

size_t sliceBytes(D3DFORMAT format, UINT width, UINT height) {
    return rowBytes(format, width) * rowsOf(format, height);
}

bool looksLikeDds(const uint8_t* bytes, size_t size) {
    return bytes && size >= 4 && readU32(bytes) == kMagic;
}

bool read(const uint8_t* bytes, size_t size, Image& out, std::string& error) {
    out = Image{};
    if (!looksLikeDds(bytes, size)) {
        error = "not a DDS file";
        return false;
    }
    if (size < 4 + kHeaderSize) {
        error = "truncated header";
        return false;
    }
    const uint8_t* h = bytes + 4;
    if (readU32(h) != kHeaderSize || readU32(h + 72) != kPixelFormatSize) {
        error = "bad header size";
        return false;
    }
    const uint32_t flags = readU32(h + 4);
    const uint32_t height = readU32(h + 8);
    const uint32_t width = readU32(h + 12);
    const uint32_t depthField = readU32(h + 20);
    const uint32_t mipField = readU32(h + 24);
    const uint32_t caps2 = readU32(h + 108);
    if (width == 0 || height == 0 || width > kMaxEdge || height > kMaxEdge) {
        error = "bad dimensions";
        return false;
    }
    const D3DFORMAT format = formatFromPixelFormat(h + 72);
    if (format == D3DFMT_UNKNOWN) {
        error = "unsupported pixel format";
        return false;
    }
    out.format = format;
    out.width = width;
    out.height = height;
    if (caps2 & kCaps2Cube) {
        if ((caps2 & kCaps2AllFaces) != kCaps2AllFaces) {
            error = "cube map without all six faces";
            return false;
        }
        if (width != height) {
            error = "cube faces are not square";
            return false;
        }
        out.kind = Kind::Cube;
        out.faceCount = 6;
    } else if ((caps2 & kCaps2Volume) || ((flags & kFlagDepth) && depthField > 1)) {
        if (depthField == 0 || depthField > kMaxDepth) {
            error = "bad depth";
            return false;
        }
        out.kind = Kind::Volume;
        out.depth = depthField;
    }
    // Writers disagree on the flag; a count in the field is taken at its word, within reason.
    const UINT chain = fullChainLength(out.width, out.height, out.depth);
    out.levelCount = mipField == 0 ? 1 : std::min<UINT>(mipField, chain);

    uint64_t total = 0;
    for (UINT level = 0; level < out.levelCount; ++level) {
        const UINT d = out.kind == Kind::Volume ? levelEdge(out.depth, level) : 1;
        total +=
            uint64_t(sliceBytes(format, levelEdge(width, level), levelEdge(height, level))) * d;
    }
    total *= out.faceCount;
    if (total > kMaxTotalBytes) {
        error = "image too large";
        return false;
    }
    if (total > size - 4 - kHeaderSize) {
        error = "truncated image data";
        return false;
    }
    const uint8_t* p = bytes + 4 + kHeaderSize;
    out.surfaces.resize(size_t(out.faceCount) * out.levelCount);
    for (UINT face = 0; face < out.faceCount; ++face) {
        for (UINT level = 0; level < out.levelCount; ++level) {
            const UINT d = out.kind == Kind::Volume ? levelEdge(out.depth, level) : 1;
            const size_t n =
                sliceBytes(format, levelEdge(width, level), levelEdge(height, level)) * d;
            out.surface(face, level).assign(p, p + n);
            p += n;
        }
    }
    return true;
}

std::vector<uint8_t> write(const Image& image) {
    std::vector<uint8_t> out(4 + kHeaderSize, 0);
    putU32(out, 0, kMagic);
    const size_t h = 4;
    const bool compressed = isBlockCompressed(image.format);
    uint32_t flags = kFlagCaps | kFlagHeight | kFlagWidth | kFlagPixelFormat;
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
    putU32(out, h + 20, image.kind == Kind::Volume ? image.depth : 0);
    putU32(out, h + 24, image.levelCount);
    const size_t pf = h + 72;
    putU32(out, pf, kPixelFormatSize);
    if (compressed) {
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
    if (image.kind == Kind::Cube) {
        caps |= kCapsComplex;
        caps2 = kCaps2Cube | kCaps2AllFaces;
    } else if (image.kind == Kind::Volume) {
        caps |= kCapsComplex;
        caps2 = kCaps2Volume;
    }
    putU32(out, h + 104, caps);
    putU32(out, h + 108, caps2);
    for (const std::vector<uint8_t>& s : image.surfaces)
        out.insert(out.end(), s.begin(), s.end());
    return out;
}

void decodeToBgra(D3DFORMAT format, const uint8_t* src, UINT width, UINT height,
                  std::vector<uint8_t>& bgra) {
    bgra.assign(size_t(width) * height * 4, 0);
    if (isBlockCompressed(format)) {
        const size_t blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
        uint8_t texels[64];
        for (UINT by = 0; by < (height + 3) / 4; ++by) {
            for (UINT bx = 0; bx < (width + 3) / 4; ++bx) {
                decodeBlock(format, src, texels);
                src += blockBytes;
                for (UINT y = 0; y < 4 && by * 4 + y < height; ++y)
                    for (UINT x = 0; x < 4 && bx * 4 + x < width; ++x)
                        std::memcpy(&bgra[((by * 4 + y) * size_t(width) + bx * 4 + x) * 4],
                                    texels + (y * 4 + x) * 4, 4);
            }
        }
        return;
    }
    const MaskFormat* m = maskFormatOf(format);
    if (!m)
        return;
    const UINT bpp = m->bits / 8;
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        uint32_t texel = 0;
        for (UINT k = 0; k < bpp; ++k)
            texel |= uint32_t(src[i * bpp + k]) << (8 * k);
        uint8_t* d = &bgra[i * 4];
        if (m->flags & kPfLuminance) {
            d[0] = d[1] = d[2] = channel(texel, m->r);
        } else if (m->flags & kPfAlpha) {
            d[0] = d[1] = d[2] = 0;
        } else {
            d[0] = channel(texel, m->b);
            d[1] = channel(texel, m->g);
            d[2] = channel(texel, m->r);
        }
        d[3] = m->a ? channel(texel, m->a) : 255;
    }
}

} // namespace tavik::dds
