#pragma once
// Our own reader and writer of DirectDraw Surface files: 2D, cube and volume images with their
// mip levels, DXT1/3/5 blocks or uncompressed texels. No device involved: the reader only
// validates and slices the bytes.

#include "platform/gfx/d3d9.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavik::dds {

enum class Kind { Texture2D, Cube, Volume };

struct Image {
    Kind kind = Kind::Texture2D;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    UINT width = 0, height = 0, depth = 1;
    UINT levelCount = 1;
    UINT faceCount = 1; // 6 for a cube
    // Face-major (face * levelCount + level); rows top first and tightly packed (blocks of four
    // rows for DXT); a volume level holds its slices one after the other.
    std::vector<std::vector<uint8_t>> surfaces;

    std::vector<uint8_t>& surface(UINT face, UINT level) {
        return surfaces[face * levelCount + level];
    }
    const std::vector<uint8_t>& surface(UINT face, UINT level) const {
        return surfaces[face * levelCount + level];
    }
};

bool looksLikeDds(const uint8_t* bytes, size_t size);

enum class ReadStatus {
    Ok,
    Malformed,   // truncated, inconsistent or too large
    Unsupported, // well formed, in a layout we do not read; the error names the layout
};

// Reads the legacy header and the extended ("DX10") one. Palettised (P8) files come back as
// A8R8G8B8; cube files must hold all six faces; texture arrays are not read.
ReadStatus readFile(const uint8_t* bytes, size_t size, Image& out, std::string& error);
// readFile() == Ok.
bool read(const uint8_t* bytes, size_t size, Image& out, std::string& error);

// Formats write() can describe and read() accepts.
bool formatSupported(D3DFORMAT format);
// Bytes of one texel of an uncompressed format (0 for DXT and formats we do not read).
UINT bytesPerTexel(D3DFORMAT format);
// Whether the format has an alpha channel of its own (DXT1's one-bit alpha aside).
bool hasAlpha(D3DFORMAT format);
// Floating-point and 10- or 16-bit-per-channel formats: converting them to 8 bits per channel
// loses precision.
bool isWide(D3DFORMAT format);

// The file for an image with consistent surfaces (as read() produces them).
std::vector<uint8_t> write(const Image& image);

// Size of one level's edge: max(1, edge >> level).
inline UINT levelEdge(UINT edge, UINT level) {
    const UINT e = level >= 32 ? 0 : edge >> level;
    return e ? e : 1;
}
// Bytes of a tightly packed width x height image of the format (one slice).
size_t sliceBytes(D3DFORMAT format, UINT width, UINT height);
size_t rowBytes(D3DFORMAT format, UINT width); // per row, or per block row for DXT
UINT rowsOf(D3DFORMAT format, UINT height);    // rows, or block rows for DXT
bool isBlockCompressed(D3DFORMAT format);

// Texels of one slice into B, G, R, A bytes (width * 4 per row); channels a format lacks read
// as a sampler sees them (alpha 255, luminance into all three colours, 1 for the missing
// channels of red and red-green formats); floating-point values are clamped to 0..1.
void decodeToBgra(D3DFORMAT format, const uint8_t* src, UINT width, UINT height,
                  std::vector<uint8_t>& bgra);
// `count` texels of an uncompressed format into count * 4 bytes at dst.
void decodeTexels(D3DFORMAT format, const uint8_t* src, size_t count, uint8_t* dst);
// One 4x4 DXT1/3/5 block into 16 B, G, R, A texels, row by row.
void decodeBlock(D3DFORMAT format, const uint8_t* block, uint8_t out[64]);

} // namespace tavik::dds
