// Texel formats: sizes, pitches and conversion to and from B, G, R, A bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gfx/d3d9.h"

namespace tavik::gfx {

struct FormatInfo {
    bool known = false;
    UINT bytesPerPixel = 0; // 0 for block-compressed formats
    UINT blockBytes = 0;    // 8 or 16 for DXT formats
    bool depth = false;
    bool stencil = false;
    bool hasAlpha = false;
    bool isFloat = false;
};

FormatInfo formatInfo(D3DFORMAT format);
bool isCompressed(D3DFORMAT format);
// Bytes from one row (of blocks, for DXT) to the next.
UINT rowPitch(D3DFORMAT format, UINT width);
// Rows (of blocks, for DXT) in an image of this height.
UINT rowCount(D3DFORMAT format, UINT height);
size_t imageBytes(D3DFORMAT format, UINT width, UINT height);

// Levels of a full mip chain: down to 1 x 1 x 1, each edge halving (rounded down, at least 1).
inline UINT mipChainLength(UINT width, UINT height, UINT depth = 1) {
    UINT edge = width > height ? width : height;
    edge = edge > depth ? edge : depth;
    UINT levels = 1;
    for (; edge > 1; edge >>= 1)
        ++levels;
    return levels;
}

// Whether decodeRow/encodeRow handle the format.
bool canConvert(D3DFORMAT format);
// One row of `width` texels into B, G, R, A bytes (channels missing from the format read as
// Direct3D 9 samples them). Compressed formats decode a whole block row: four rows of output,
// `dstPitch` apart.
void decodeRows(D3DFORMAT format, const uint8_t* src, UINT width, uint8_t* dst, size_t dstPitch);
// B, G, R, A bytes into one row of an uncompressed format.
void encodeRow(D3DFORMAT format, const uint8_t* bgra, UINT width, uint8_t* dst);

// Whole images, top row first; `dst` gets width * 4 bytes per row.
void decodeImage(D3DFORMAT format, const uint8_t* src, UINT srcPitch, UINT width, UINT height,
                 uint8_t* dst);
void encodeImage(D3DFORMAT format, const uint8_t* bgra, UINT width, UINT height, uint8_t* dst,
                 UINT dstPitch);

// Decodes one 4x4 DXT1/3/5 block into 16 B, G, R, A texels (row-major).
void decodeDxtBlock(D3DFORMAT format, const uint8_t* block, uint8_t out[64]);

} // namespace tavik::gfx
