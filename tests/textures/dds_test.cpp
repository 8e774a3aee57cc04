/*
 * Round-trips, decodes and rejects DDS images through the tavik::dds functions write, read and
 * decodeToBgra. makeImage builds an Image whose surfaces are stored face by face, with each face's
 * levels in order, and fills them with a running byte count so that a swapped or misplaced surface
 * shows up when the surfaces are compared. The refusal tests change a written file in place with
 * setU32 at fixed byte offsets into the DDS header fields. The 4-byte magic and the 124-byte
 * header end at offset 128, so the extended header is always inserted there.
 */
#include "textures/dds.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tavik::dds;

namespace {

Image makeImage(Kind kind, D3DFORMAT format, UINT w, UINT h, UINT d, UINT levels) {
    Image image;
    image.kind = kind;
    image.format = format;
    image.width = w;
    image.height = h;
    image.depth = d;
    image.levelCount = levels;
    image.faceCount = kind == Kind::Cube ? 6 : 1;
    // The counter runs across every face and level and wraps after 255 as a uint8_t, so
    // neighbouring surfaces start on different bytes.
    uint8_t next = 1;
    for (UINT f = 0; f < image.faceCount; ++f) {
        for (UINT l = 0; l < levels; ++l) {
            // Only volumes shrink in depth from level to level; 2D textures and cube faces stay
            // one slice deep.
            const UINT depth = kind == Kind::Volume ? levelEdge(d, l) : 1;
            std::vector<uint8_t> bytes(sliceBytes(format, levelEdge(w, l), levelEdge(h, l)) *
                                       depth);
            for (uint8_t& b : bytes)
                b = next++;
            image.surfaces.push_back(bytes);
        }
    }
    return image;
}

// Writes v in host byte order at byte offset at. Each refusal case below names the header field
// its offset touches.
void setU32(std::vector<uint8_t>& file, size_t at, uint32_t v) {
    std::memcpy(&file[at], &v, 4);
}

} // namespace

TEST(Dds, WrittenFilesReadBackUnchanged) {
    // Covers a DXT1 size of 5 x 3, which is not a multiple of the 4 x 4 block, a cube with six
    // faces, and a volume whose depth shrinks with its levels.
    const Image cases[] = {
        makeImage(Kind::Texture2D, D3DFMT_A8R8G8B8, 8, 4, 1, 4),
        makeImage(Kind::Texture2D, D3DFMT_DXT1, 5, 3, 1, 3),
        makeImage(Kind::Texture2D, D3DFMT_DXT5, 8, 8, 1, 1),
        makeImage(Kind::Texture2D, D3DFMT_R5G6B5, 3, 3, 1, 2),
        makeImage(Kind::Cube, D3DFMT_X8R8G8B8, 4, 4, 1, 3),
        makeImage(Kind::Volume, D3DFMT_A8R8G8B8, 4, 2, 4, 3),
    };
    for (const Image& original : cases) {
        const std::vector<uint8_t> file = write(original);
        Image back;
        std::string error;
        ASSERT_TRUE(read(file.data(), file.size(), back, error)) << error;
        EXPECT_EQ(back.kind, original.kind);
        EXPECT_EQ(back.format, original.format);
        EXPECT_EQ(back.width, original.width);
        EXPECT_EQ(back.height, original.height);
        EXPECT_EQ(back.depth, original.depth);
        EXPECT_EQ(back.levelCount, original.levelCount);
        EXPECT_EQ(back.faceCount, original.faceCount);
        // Comparing the surface vectors checks every byte of every face and level, in order.
        EXPECT_EQ(back.surfaces, original.surfaces);
    }
}

TEST(Dds, DxtBlocksDecodeAsTheFormatDefines) {
    // DXT1, red over blue (four-colour mode): indices 0, 1, 2, 3 along the first row.
    const uint8_t fourColour[8] = {0x00, 0xF8, 0x1F, 0x00, 0b11100100, 0, 0, 0};
    std::vector<uint8_t> bgra;
    // bgra holds four bytes per texel, in B, G, R, A order, row after row. One 4 x 4 block
    // therefore gives 64 bytes, and the first 16 are the top row.
    decodeToBgra(D3DFMT_DXT1, fourColour, 4, 4, bgra);
    const uint8_t row[16] = {0, 0, 255, 255, 255, 0, 0, 255, 85, 0, 170, 255, 170, 0, 85, 255};
    EXPECT_EQ(0, std::memcmp(bgra.data(), row, 16));
    // Each row of four texels takes 16 bytes, so byte 16 is the blue byte and byte 18 the red byte
    // of the second row's first texel.
    EXPECT_EQ(bgra[16 * 1], 0); // second row: index 0, red
    EXPECT_EQ(bgra[16 * 1 + 2], 255);

    // Colours in the other order: three colours and transparent black at index 3.
    const uint8_t threeColour[8] = {0x1F, 0x00, 0x00, 0xF8, 0b11111000, 0, 0, 0};
    decodeToBgra(D3DFMT_DXT1, threeColour, 4, 4, bgra);
    const uint8_t row3[16] = {255, 0, 0, 255, 127, 0, 127, 255, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bgra.data(), row3, 16));

    // DXT5 alpha: end points 255 and 0, indices 0, 1, 2, 7 on the first row.
    uint8_t dxt5[16] = {255, 0, 0x88, 0x0E, 0, 0, 0, 0};
    std::memcpy(dxt5 + 8, fourColour, 8);
    decodeToBgra(D3DFMT_DXT5, dxt5, 4, 4, bgra);
    // Bytes 3, 7, 11 and 15 are the alpha bytes of the top row's four texels.
    EXPECT_EQ(bgra[3], 255);
    EXPECT_EQ(bgra[7], 0);
    EXPECT_EQ(bgra[11], 218); // (6 * 255 + 0) / 7
    EXPECT_EQ(bgra[15], 36);  // (1 * 255 + 6 * 0) / 7

    // DXT3: four explicit alpha bits per texel.
    uint8_t dxt3[16] = {0xF0, 0x5A};
    std::memcpy(dxt3 + 8, fourColour, 8);
    decodeToBgra(D3DFMT_DXT3, dxt3, 4, 4, bgra);
    EXPECT_EQ(bgra[3], 0);
    EXPECT_EQ(bgra[7], 255);
    // A four-bit alpha widens to eight bits when multiplied by 17, so 15 gives 255.
    EXPECT_EQ(bgra[11], 0xA * 17);
    EXPECT_EQ(bgra[15], 0x5 * 17);
}

TEST(Dds, UncompressedFormatsExpandToFullBytes) {
    const uint16_t rgb565 = 0xF800, argb1555 = 0x801F;
    const uint8_t l8 = 0x40;
    std::vector<uint8_t> bgra;
    // A channel whose bits are all set widens to 255. A format with no alpha channel decodes as
    // opaque, a set one-bit alpha also becomes 255, and L8 copies its luminance into blue, green
    // and red.
    decodeToBgra(D3DFMT_R5G6B5, reinterpret_cast<const uint8_t*>(&rgb565), 1, 1, bgra);
    EXPECT_EQ(bgra, (std::vector<uint8_t>{0, 0, 255, 255}));
    decodeToBgra(D3DFMT_A1R5G5B5, reinterpret_cast<const uint8_t*>(&argb1555), 1, 1, bgra);
    EXPECT_EQ(bgra, (std::vector<uint8_t>{255, 0, 0, 255}));
    decodeToBgra(D3DFMT_L8, &l8, 1, 1, bgra);
    EXPECT_EQ(bgra, (std::vector<uint8_t>{0x40, 0x40, 0x40, 255}));
}

TEST(Dds, MalformedFilesAreRefused) {
    // The good file has three levels of a 4 x 4 image, so "truncated data" loses only the last
    // byte of the smallest level and must still be refused.
    const std::vector<uint8_t> good =
        write(makeImage(Kind::Texture2D, D3DFMT_A8R8G8B8, 4, 4, 1, 3));
    struct Case {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&);
    };
    const Case cases[] = {
        {"truncated data", [](std::vector<uint8_t>& f) { f.resize(f.size() - 1); }},
        {"truncated header", [](std::vector<uint8_t>& f) { f.resize(100); }},
        {"bad magic", [](std::vector<uint8_t>& f) { f[0] = 'X'; }},
        {"bad header size", [](std::vector<uint8_t>& f) { setU32(f, 4, 100); }},
        {"zero width", [](std::vector<uint8_t>& f) { setU32(f, 16, 0); }},
        {"huge height", [](std::vector<uint8_t>& f) { setU32(f, 12, 0x40000000); }},
        {"unknown four-cc",
         [](std::vector<uint8_t>& f) {
             setU32(f, 80, 0x4); // DDPF_FOURCC
             setU32(f, 84, 0x30315844);
         }},
        {"half a cube", [](std::vector<uint8_t>& f) { setU32(f, 112, 0x200 | 0x400 | 0x800); }},
        {"volume of absurd depth",
         [](std::vector<uint8_t>& f) {
             // Marks the file as a volume and puts 2^30 in the depth field, far more slices than
             // the data holds.
             setU32(f, 112, 0x200000);
             setU32(f, 24, 1u << 30);
         }},
        {"extended header cut short",
         [](std::vector<uint8_t>& f) {
             setU32(f, 80, 0x4);
             setU32(f, 84, 0x30315844); // "DX10"
             // 140 bytes keeps the 128-byte legacy part plus only 12 of the 20 bytes of the
             // extended header.
             f.resize(140);
         }},
        {"extended header of no known dimension",
         [](std::vector<uint8_t>& f) {
             setU32(f, 80, 0x4);
             setU32(f, 84, 0x30315844);
             // A 20-byte extension whose second field, the dimension, is 9, a value the reader
             // must refuse.
             const uint32_t extension[5] = {28, 9, 0, 1, 0};
             f.insert(f.begin() + 128, reinterpret_cast<const uint8_t*>(extension),
                      reinterpret_cast<const uint8_t*>(extension) + 20);
         }},
        {"palette cut short",
         [](std::vector<uint8_t>& f) {
             setU32(f, 80, 0x20); // palettised, 8 bits
             setU32(f, 88, 8);
             f.resize(128 + 1000);
         }},
    };
    for (const Case& c : cases) {
        // Each case spoils its own copy of the good file, so no case carries over into the next.
        std::vector<uint8_t> file = good;
        c.spoil(file);
        Image image;
        std::string error;
        EXPECT_FALSE(read(file.data(), file.size(), image, error)) << c.what;
        // A refusal must also explain itself in error.
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(Dds, MipCountBeyondTheChainIsClamped) {
    std::vector<uint8_t> file = write(makeImage(Kind::Texture2D, D3DFMT_A8R8G8B8, 4, 2, 1, 3));
    // Offset 28 is the mip-count field. The file holds only the three levels makeImage wrote, so a
    // count of 40 must read back as 3.
    setU32(file, 28, 40);
    Image image;
    std::string error;
    ASSERT_TRUE(read(file.data(), file.size(), image, error)) << error;
    EXPECT_EQ(image.levelCount, 3u);
}

// An extended header whose dimension and array size are left 0 (as image libraries write it)
// takes its kind from the legacy header: a 2D file, a cube and a volume each read as written.
TEST(Dds, AnExtendedHeaderOfUnknownDimensionReadsAsTheLegacyHeaderSays) {
    for (Kind kind : {Kind::Texture2D, Kind::Cube, Kind::Volume}) {
        // Volumes get depth 2 so that the legacy header's depth has to carry through; the other
        // kinds stay one slice deep.
        const Image image = makeImage(kind, D3DFMT_A8R8G8B8, 4, 4, kind == Kind::Volume ? 2 : 1, 2);
        std::vector<uint8_t> file = write(image);
        setU32(file, 80, 0x4);                          // four-character code
        setU32(file, 84, 0x30315844);                   // "DX10"
        const uint32_t extension[5] = {87, 0, 0, 0, 0}; // B8G8R8A8, dimension 0, array size 0
        // Inserted just after the 128-byte legacy header and ahead of the pixel data, so the
        // surfaces that follow are unchanged.
        file.insert(file.begin() + 128, reinterpret_cast<const uint8_t*>(extension),
                    reinterpret_cast<const uint8_t*>(extension) + 20);
        Image back;
        std::string error;
        ASSERT_TRUE(read(file.data(), file.size(), back, error)) << error;
        EXPECT_EQ(back.kind, kind);
        EXPECT_EQ(back.depth, image.depth);
        EXPECT_EQ(back.surfaces, image.surfaces);
    }
}
