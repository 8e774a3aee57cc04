/*
 * Checks the texture format helpers against fixed cases. It covers row pitches and image sizes for
 * plain and block-compressed formats, and decoding of single texels into blue, green, red, alpha
 * byte order with re-encoding back to the source bytes. It also covers decoding of single DXT1,
 * DXT3 and DXT5 blocks into 4x4 texels of 4 bytes each.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "platform/gfx/formats.h"

using namespace tavik::gfx;

namespace {

TEST(Formats, PitchesFollowDirect3DLayout) {
    EXPECT_EQ(rowPitch(D3DFMT_A8R8G8B8, 7), 28u);
    EXPECT_EQ(rowPitch(D3DFMT_A8L8, 3), 6u);
    EXPECT_EQ(rowPitch(D3DFMT_DXT1, 5), 16u); // two 8-byte blocks
    // One texel row of DXT3 still takes a whole block row. An 8x8 DXT5 image is 2x2 blocks of 16
    // bytes, and four 16-byte float texels also come to 64.
    EXPECT_EQ(rowCount(D3DFMT_DXT3, 1), 1u);
    EXPECT_EQ(imageBytes(D3DFMT_DXT5, 8, 8), 64u);
    EXPECT_EQ(imageBytes(D3DFMT_A32B32G32R32F, 2, 2), 64u);
}

TEST(Formats, TexelsDecodeToDirect3DChannels) {
    struct Case {
        D3DFORMAT format;
        uint8_t bytes[4];
        uint8_t bgra[4];
    };
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {D3DFMT_X8R8G8B8, {1, 2, 3, 4}, {1, 2, 3, 255}},
        {D3DFMT_R5G6B5, {0x00, 0xF8}, {0, 0, 255, 255}},
        {D3DFMT_R5G6B5, {0xE0, 0x07}, {0, 255, 0, 255}},
        {D3DFMT_A1R5G5B5, {0x1F, 0x00}, {255, 0, 0, 0}},
        {D3DFMT_A4R4G4B4, {0x0F, 0x80}, {255, 0, 0, 0x88}},
        {D3DFMT_A8, {77}, {0, 0, 0, 77}},
        {D3DFMT_L8, {77}, {77, 77, 77, 255}},
        {D3DFMT_A8L8, {10, 200}, {10, 10, 10, 200}},
    };
    for (const Case& c : cases) {
        uint8_t out[4];
        decodeRows(c.format, c.bytes, 1, out, 4);
        EXPECT_EQ(0, std::memcmp(out, c.bgra, 4)) << "format " << c.format;
        // X8R8G8B8 is left out of the round trip because its fourth byte decodes to 255 whatever
        // it held, so encoding cannot give back the 4. Only bytesPerPixel bytes are compared,
        // which keeps the zeroed tail of `again` out of the check.
        if (c.format != D3DFMT_X8R8G8B8) {
            uint8_t again[4] = {};
            encodeRow(c.format, c.bgra, 1, again);
            EXPECT_EQ(0, std::memcmp(again, c.bytes, formatInfo(c.format).bytesPerPixel))
                << "format " << c.format;
        }
    }
}

TEST(Formats, DxtBlocksDecodeToTheirPalette) {
    // Colour 0 pure red, colour 1 pure blue; rows use indices 0, 1, 2, 3.
    const uint8_t dxt1[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
    uint8_t out[64];
    // out receives 16 texels row by row, 4 bytes each in B, G, R, A order. In the four-colour
    // mode, index 2 is two thirds of colour 0 plus one third of colour 1: red 170, blue 85.
    decodeDxtBlock(D3DFMT_DXT1, dxt1, out);
    const uint8_t red[4] = {0, 0, 255, 255};
    const uint8_t blue[4] = {255, 0, 0, 255};
    const uint8_t twoThirdsRed[4] = {85, 0, 170, 255};
    EXPECT_EQ(0, std::memcmp(out + 0, red, 4));
    EXPECT_EQ(0, std::memcmp(out + 4, blue, 4));
    EXPECT_EQ(0, std::memcmp(out + 8, twoThirdsRed, 4));
    // With colour 0 <= colour 1 index 3 is transparent black.
    const uint8_t punch[8] = {0x1F, 0x00, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF};
    // Every index in this block is 3, so texel 0 is checked as the transparent black entry.
    decodeDxtBlock(D3DFMT_DXT1, punch, out);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[0] + out[1] + out[2], 0);

    uint8_t dxt5[16] = {255, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(dxt5 + 8, dxt1, 8);
    // Alpha index 1 (value 0) for texel 0, index 0 (255) elsewhere.
    dxt5[2] = 1;
    decodeDxtBlock(D3DFMT_DXT5, dxt5, out);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[7], 255);

    // DXT3 stores 4 bits of alpha per texel, low nibble first. 0x0F gives texel 0 full alpha and
    // texel 1 none, and 0xF0 does the reverse for texels 2 and 3.
    uint8_t dxt3[16] = {0x0F, 0xF0};
    std::memcpy(dxt3 + 8, dxt1, 8);
    decodeDxtBlock(D3DFMT_DXT3, dxt3, out);
    EXPECT_EQ(out[3], 255);
    EXPECT_EQ(out[7], 0);
    EXPECT_EQ(out[11], 0);
    EXPECT_EQ(out[15], 255);
}

} // namespace
