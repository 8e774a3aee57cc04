// DDS layouts as texture tools write them, the colour key on every layout and mip count, and
// the line a refused layout writes; on the recording device, which keeps texels on the CPU.
#include "platform/gfx/direct3d.h"
#include "platform/gfx/png_writer.h"
#include "platform/gfx/resource_budget.h"
#include "textures/dds.h"
#include "textures/texture_factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace tavik;

namespace {

// Copies the four bytes of v into f at offset at, in host byte order, so fields come out
// little-endian as DDS stores them only on a little-endian host; at + 4 must lie within f, since
// nothing here checks it.
void setU32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    std::memcpy(&f[at], &v, 4);
}

// Splits each word into wordBytes bytes, lowest first, and drops any higher bytes;
// bytesOf({0x8000, 0xFFFF}, 2) gives 00 80 FF FF, two 16-bit texels.
std::vector<uint8_t> bytesOf(std::initializer_list<uint32_t> words, size_t wordBytes) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (size_t k = 0; k < wordBytes; ++k)
            out.push_back(static_cast<uint8_t>(w >> (8 * k)));
    return out;
}

// The level count follows the number of surfaces passed, so {{}} makes a single empty level and
// {t} a single level holding t.
dds::Image image2D(D3DFORMAT format, UINT w, UINT h, std::vector<std::vector<uint8_t>> levels) {
    dds::Image image;
    image.format = format;
    image.width = w;
    image.height = h;
    image.levelCount = static_cast<UINT>(levels.size());
    image.surfaces = std::move(levels);
    return image;
}

// A legacy header with the given pixel format (flags, bit count, masks) over `texels`.
std::vector<uint8_t> withPixelFormat(UINT w, UINT h, uint32_t flags, uint32_t bits, uint32_t r,
                                     uint32_t g, uint32_t b, uint32_t a,
                                     const std::vector<uint8_t>& texels) {
    // Starts from a written A8R8G8B8 header with one empty level, then overwrites the pixel format
    // at its DDS offsets: flags at 80, four-character code at 84, bit count at 88, then the red,
    // green, blue and alpha masks at 92 to 104.
    std::vector<uint8_t> f = dds::write(image2D(D3DFMT_A8R8G8B8, w, h, {{}}));
    setU32(f, 80, flags);
    // A zero four-character code makes the reader go by flags, bit count and masks alone.
    setU32(f, 84, 0);
    setU32(f, 88, bits);
    setU32(f, 92, r);
    setU32(f, 96, g);
    setU32(f, 100, b);
    setU32(f, 104, a);
    // The texels go at the end, after the header, which is all the empty level leaves in f.
    f.insert(f.end(), texels.begin(), texels.end());
    return f;
}

// The same file behind the extended header, as current tools write it (dimension 3 is 2D).
std::vector<uint8_t> withDx10(std::vector<uint8_t> f, uint32_t dxgi, uint32_t arraySize = 1,
                              uint32_t dimension = 3) {
    // Flag 0x4 tells the reader to take the four-character code at 84, here the one that announces
    // the extended header.
    setU32(f, 80, 0x4);
    setU32(f, 84, 0x30315844); // "DX10"
    // The 20-byte extended header: DXGI format at 0, dimension at 4, array size at 12, every other
    // field left zero.
    std::vector<uint8_t> extension(20, 0);
    setU32(extension, 0, dxgi);
    setU32(extension, 4, dimension);
    setU32(extension, 12, arraySize);
    // Inserted right after the 128-byte header, so it sits between the header and the texels.
    f.insert(f.begin() + 128, extension.begin(), extension.end());
    return f;
}

// A one-level file of the given format over t, so its header agrees with its data unless a test
// changes a field afterwards.
std::vector<uint8_t> numbered(D3DFORMAT format, UINT w, UINT h, const std::vector<uint8_t>& t) {
    return dds::write(image2D(format, w, h, {t}));
}

// Gives IEEE half-precision bits; 0x3C00 is 1.0 (exponent bias 15, empty mantissa) and 0x3800 is
// 0.5.
uint32_t halfBits(float f) {
    // Exact for the few values used here (0.5, 1, 2, -1).
    if (f == 0.5f)
        return 0x3800;
    if (f == 1.0f)
        return 0x3C00;
    if (f == 2.0f)
        return 0x4000;
    // Any value not matched above comes out as -1.0, so only 0.5, 1, 2 and -1 give their own bits.
    return 0xBC00;
}
// Reinterprets the float's bits for texels of the 32-bit float formats; floatBits(1) is
// 0x3F800000.
uint32_t floatBits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// DXT blocks: colour end points and indices; DXT3/5 add an alpha half in front.
std::vector<uint8_t> dxt1Block(uint16_t c0, uint16_t c1, uint32_t indices) {
    // The first word holds the two RGB565 end points, c0 in its low half; the second holds sixteen
    // 2-bit indices, texel 0 in the lowest bits, row by row, so 0x55 sets index 1 for the four
    // texels of row 0 only.
    return bytesOf({uint32_t(c0) | uint32_t(c1) << 16, indices}, 4);
}

// Each test gets its own interface and device, made in SetUp and released in TearDown.
class TextureFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT in SetUp stops the test before its body runs when either call fails.
        d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::Recording);
        ASSERT_NE(d3d, nullptr);
        // A small windowed back buffer is enough, since nothing here draws.
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 64;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                    &pp, &device),
                  D3D_OK);
    }
    // The device goes before the interface that made it; either can still be null when SetUp
    // failed part way.
    void TearDown() override {
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
    }

    // The name is what a refused file's line reports, as in "Texture tex\\x.dds: ...".
    IDirect3DTexture9* load(const std::vector<uint8_t>& file, const char* name = "t.dds") {
        textures::TextureFileOptions options;
        options.name = name;
        return textures::createTextureFromFileInMemory(device, file.data(), file.size(), options);
    }

    // Level `level` as B, G, R, A texels, decoded from whatever format the texture holds.
    static std::vector<uint8_t> texels(IDirect3DTexture9* t, UINT level) {
        D3DSURFACE_DESC desc{};
        t->GetLevelDesc(level, &desc);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(t->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        // Locked rows can be wider than the texels they hold (Pitch), so each row is copied into a
        // tight buffer of rowBytes before decoding, which expects rows packed end to end.
        const size_t rowBytes = dds::rowBytes(desc.Format, desc.Width);
        const UINT rows = dds::rowsOf(desc.Format, desc.Height);
        std::vector<uint8_t> packed(rowBytes * rows);
        for (UINT r = 0; r < rows; ++r)
            std::memcpy(&packed[r * rowBytes],
                        static_cast<uint8_t*>(locked.pBits) + r * locked.Pitch, rowBytes);
        t->UnlockRect(level);
        std::vector<uint8_t> bgra;
        // The result has four bytes per texel, row after row, so texel (x, y) of a level w wide
        // starts at (y * w + x) * 4.
        dds::decodeToBgra(desc.Format, packed.data(), desc.Width, desc.Height, bgra);
        return bgra;
    }
    static D3DFORMAT formatOf(IDirect3DTexture9* t) {
        D3DSURFACE_DESC desc{};
        t->GetLevelDesc(0, &desc);
        return desc.Format;
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
};

} // namespace

// One small file per layout; the first texels of each, decoded, against the values the layout
// defines (B, G, R, A; channels a layout lacks as a sampler reads them).
TEST(DdsLayouts, EveryLayoutReadsToItsTexels) {
    // Pixel format flag bits as DDS defines them: RGB, alpha pixels, luminance and 8-bit palette.
    constexpr uint32_t kRgb = 0x40, kAlphaPixels = 0x1, kLuminance = 0x20000, kPalette = 0x20;
    // A full palette of 256 four-byte entries, stored red, green, blue, then the byte read as
    // alpha.
    std::vector<uint8_t> palette(1024, 0);
    palette[4 * 7 + 0] = 10; // entry 7: red 10, green 20, blue 30, alpha 40
    palette[4 * 7 + 1] = 20;
    palette[4 * 7 + 2] = 30;
    palette[4 * 7 + 3] = 40;
    // Two P8 texels with indices 7 and 0; the palette is inserted at 128, after the header and
    // before those indices.
    std::vector<uint8_t> p8 = withPixelFormat(2, 1, kPalette, 8, 0, 0, 0, 0, {7, 0});
    p8.insert(p8.begin() + 128, palette.begin(), palette.end());
    std::vector<uint8_t> p8NoAlpha = p8;
    // With every fourth palette byte zero the expected texels are all opaque, even entry 0; with
    // entry 7's set to 40, entry 0 reads as alpha 0.
    p8NoAlpha[128 + 4 * 7 + 3] = 0; // no entry uses the flags byte: opaque

    // c0 is pure red and c1 black; c0 > c1 puts the block in four-colour mode, and index 0
    // everywhere picks c0 for all sixteen texels.
    const std::vector<uint8_t> red4 = dxt1Block(0xF800, 0x0000, 0);  // all index 0: red
    // DXT3 stores 4 bits of alpha per texel; 8 scales by 17 to 136, the alpha the BC2 case
    // expects.
    std::vector<uint8_t> bc2 = bytesOf({0x88888888, 0x88888888}, 4); // alpha 8 * 17
    bc2.insert(bc2.end(), red4.begin(), red4.end());
    // DXT5 alpha end points 200 and 100 with every 3-bit index 0, so every texel takes 200.
    std::vector<uint8_t> bc3 = {200, 100, 0, 0, 0, 0, 0, 0}; // alpha index 0: 200
    bc3.insert(bc3.end(), red4.begin(), red4.end());

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        D3DFORMAT format;
        std::vector<uint8_t> firstTexels; // B, G, R, A of texels 0 and 1
    };
    // Each case gives its first two texels as B, G, R, A; in the first, texel 0 is 0xFFF80000: the
    // bits under 0x3FF00000 are all set and read as red 255, green 0x200 of 1023 rounds to 128,
    // the top two bits give alpha 255, and the empty 0x3FF bits give blue 0.
    const Case cases[] = {
        // D3DX's 10:10:10:2 masks name the format with red and blue swapped.
        {"A2R10G10B10",
         withPixelFormat(2, 1, kRgb | kAlphaPixels, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000,
                         bytesOf({0xFFF00000u | 0x200u << 10, 0x1}, 4)),
         D3DFMT_A2R10G10B10,
         {0, 128, 255, 255, 0, 0, 0, 0}},
        {"A2B10G10R10",
         withPixelFormat(2, 1, kRgb | kAlphaPixels, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000,
                         bytesOf({0x400003FF, 0x80000000}, 4)),
         D3DFMT_A2B10G10R10,
         {0, 0, 255, 85, 0, 0, 0, 170}},
        {"R10G10B10A2 (extended)",
         withDx10(numbered(D3DFMT_A8R8G8B8, 2, 1, bytesOf({0xC00003FF, 0}, 4)), 24),
         D3DFMT_A2B10G10R10,
         {0, 0, 255, 255, 0, 0, 0, 0}},
        {"G16R16",
         withPixelFormat(2, 1, kRgb, 32, 0xFFFF, 0xFFFF0000, 0, 0, bytesOf({0x8000FFFF, 0}, 4)),
         D3DFMT_G16R16,
         {255, 128, 255, 255, 255, 0, 0, 255}},
        {"A16B16G16R16",
         numbered(D3DFMT_A16B16G16R16, 2, 1, bytesOf({0xFFFF, 0, 0x8000, 0xFFFF, 0, 0, 0, 0}, 2)),
         D3DFMT_A16B16G16R16,
         {128, 0, 255, 255, 0, 0, 0, 0}},
        {"R16F",
         numbered(D3DFMT_R16F, 2, 1, bytesOf({halfBits(0.5f), halfBits(-1)}, 2)),
         D3DFMT_R16F,
         {255, 255, 128, 255, 255, 255, 0, 255}},
        {"G16R16F",
         numbered(D3DFMT_G16R16F, 2, 1, bytesOf({halfBits(2), halfBits(0.5f), 0, 0}, 2)),
         D3DFMT_G16R16F,
         {255, 128, 255, 255, 255, 0, 0, 255}},
        {"A16B16G16R16F",
         numbered(D3DFMT_A16B16G16R16F, 2, 1,
                  bytesOf({halfBits(1), 0, halfBits(0.5f), halfBits(1), 0, 0, 0, 0}, 2)),
         D3DFMT_A16B16G16R16F,
         {128, 0, 255, 255, 0, 0, 0, 0}},
        {"R32F",
         numbered(D3DFMT_R32F, 2, 1, bytesOf({floatBits(0.25f), floatBits(7)}, 4)),
         D3DFMT_R32F,
         {255, 255, 64, 255, 255, 255, 255, 255}},
        {"A32B32G32R32F",
         numbered(D3DFMT_A32B32G32R32F, 2, 1,
                  bytesOf({floatBits(1), 0, 0, floatBits(0.5f), 0, 0, 0, 0}, 4)),
         D3DFMT_A32B32G32R32F,
         {0, 0, 255, 128, 0, 0, 0, 0}},
        {"L8 as red-only RGB",
         withPixelFormat(2, 1, kRgb, 8, 0xFF, 0, 0, 0, {0x40, 0xFF}),
         D3DFMT_L8,
         {0x40, 0x40, 0x40, 255, 255, 255, 255, 255}},
        {"L8 with the mask in every colour",
         withPixelFormat(2, 1, kLuminance, 8, 0xFF, 0xFF, 0xFF, 0, {0x40, 0}),
         D3DFMT_L8,
         {0x40, 0x40, 0x40, 255, 0, 0, 0, 255}},
        {"A8L8 counted as 8 bits",
         withPixelFormat(2, 1, kLuminance | kAlphaPixels, 8, 0xFF, 0, 0, 0xFF00,
                         {0x40, 0x80, 0, 0}),
         D3DFMT_A8L8,
         {0x40, 0x40, 0x40, 0x80, 0, 0, 0, 0}},
        {"A8L8 as RGB with alpha",
         withPixelFormat(2, 1, kRgb | kAlphaPixels, 16, 0xFF, 0, 0, 0xFF00, {0x40, 0x80, 0, 0}),
         D3DFMT_A8L8,
         {0x40, 0x40, 0x40, 0x80, 0, 0, 0, 0}},
        {"L16",
         withPixelFormat(2, 1, kLuminance, 16, 0xFFFF, 0, 0, 0, bytesOf({0x8000, 0}, 2)),
         D3DFMT_L16,
         {128, 128, 128, 255, 0, 0, 0, 255}},
        {"A4L4",
         withPixelFormat(2, 1, kLuminance | kAlphaPixels, 8, 0xF, 0, 0, 0xF0, {0x5F, 0}),
         D3DFMT_A4L4,
         {255, 255, 255, 85, 0, 0, 0, 0}},
        {"P8", p8, D3DFMT_A8R8G8B8, {30, 20, 10, 40, 0, 0, 0, 0}},
        {"P8 without palette alpha", p8NoAlpha, D3DFMT_A8R8G8B8, {30, 20, 10, 255, 0, 0, 0, 255}},
        {"BC1 (extended)",
         withDx10(numbered(D3DFMT_DXT1, 4, 4, red4), 71),
         D3DFMT_DXT1,
         {0, 0, 255, 255, 0, 0, 255, 255}},
        {"BC2 (extended)",
         withDx10(numbered(D3DFMT_DXT3, 4, 4, bc2), 74),
         D3DFMT_DXT3,
         {0, 0, 255, 136, 0, 0, 255, 136}},
        {"BC3 (extended)",
         withDx10(numbered(D3DFMT_DXT5, 4, 4, bc3), 77),
         D3DFMT_DXT5,
         {0, 0, 255, 200, 0, 0, 255, 200}},
        {"R8G8B8A8 (extended)",
         withDx10(numbered(D3DFMT_A8R8G8B8, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}), 28),
         D3DFMT_A8B8G8R8,
         {3, 2, 1, 4, 7, 6, 5, 8}},
        {"B8G8R8X8 (extended)",
         withDx10(numbered(D3DFMT_A8R8G8B8, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}), 88),
         D3DFMT_X8R8G8B8,
         {1, 2, 3, 255, 5, 6, 7, 255}},
        // An image library's extended header: dimension and array size left 0.
        {"BC1 (extended, dimension and array size 0)",
         withDx10(numbered(D3DFMT_DXT1, 4, 4, red4), 71, 0, 0),
         D3DFMT_DXT1,
         {0, 0, 255, 255, 0, 0, 255, 255}},
        {"BC1 sRGB (extended, dimension and array size 0)",
         withDx10(numbered(D3DFMT_DXT1, 4, 4, red4), 72, 0, 0),
         D3DFMT_DXT1,
         {0, 0, 255, 255, 0, 0, 255, 255}},
        // Masks outside the table, read channel by channel.
        {"24-bit with red in the low byte",
         withPixelFormat(2, 1, kRgb, 24, 0xFF, 0xFF00, 0xFF0000, 0, {10, 20, 30, 40, 50, 60}),
         D3DFMT_X8R8G8B8,
         {30, 20, 10, 255, 60, 50, 40, 255}},
        {"32-bit B8G8R8 in the high bytes, alpha low",
         withPixelFormat(2, 1, kRgb | kAlphaPixels, 32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF,
                         {1, 2, 3, 4, 5, 6, 7, 8}),
         D3DFMT_A8R8G8B8,
         {2, 3, 4, 1, 6, 7, 8, 5}},
        {"16-bit 4:4:4 with red low",
         withPixelFormat(2, 1, kRgb, 16, 0xF, 0xF0, 0xF00, 0, bytesOf({0x05F, 0xF00}, 2)),
         D3DFMT_X8R8G8B8,
         {0, 85, 255, 255, 255, 0, 0, 255}},
        {"10:10:10 without alpha keeps the D3DX reading",
         withPixelFormat(2, 1, kRgb, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0, bytesOf({0x3FF, 0}, 4)),
         D3DFMT_X8R8G8B8,
         {255, 0, 0, 255, 0, 0, 0, 255}},
        {"L8 with the mask in red and green only",
         withPixelFormat(2, 1, kLuminance, 8, 0xFF, 0xFF, 0, 0, {0x40, 0xC0}),
         D3DFMT_L8,
         {0x40, 0x40, 0x40, 255, 0xC0, 0xC0, 0xC0, 255}},
        {"L8 in a 16-bit texel, alpha mask not flagged",
         withPixelFormat(2, 1, kLuminance, 16, 0xFF, 0, 0, 0xFF00, {0x40, 0x99, 0x80, 0x99}),
         D3DFMT_L8,
         {0x40, 0x40, 0x40, 255, 0x80, 0x80, 0x80, 255}},
        {"L8 flagged with alpha whose mask is 0, in 16 bits",
         withPixelFormat(2, 1, kLuminance | kAlphaPixels, 16, 0xFF, 0, 0, 0, {0x40, 9, 0x80, 9}),
         D3DFMT_L8,
         {0x40, 0x40, 0x40, 255, 0x80, 0x80, 0x80, 255}},
        {"luminance as RGB with only a red mask in the high byte",
         withPixelFormat(2, 1, kRgb, 16, 0xFF00, 0, 0, 0, {9, 0x40, 9, 0x80}),
         D3DFMT_L8,
         {0x40, 0x40, 0x40, 255, 0x80, 0x80, 0x80, 255}},
        {"L4 with alpha high, in the RGB way",
         withPixelFormat(2, 1, kRgb | kAlphaPixels, 16, 0xF, 0, 0, 0xF000, bytesOf({0x5F, 0}, 2)),
         D3DFMT_A8L8,
         {255, 255, 255, 0, 0, 0, 0, 0}},
        {"A8 flagged as alpha pixels only",
         withPixelFormat(2, 1, kAlphaPixels, 8, 0, 0, 0, 0xFF, {0x40, 0xC0}),
         D3DFMT_A8,
         {0, 0, 0, 0x40, 0, 0, 0, 0xC0}},
    };
    // For each layout readFile must succeed and name the expected format before the first level is
    // decoded.
    for (const Case& c : cases) {
        dds::Image image;
        std::string error;
        ASSERT_EQ(dds::readFile(c.file.data(), c.file.size(), image, error), dds::ReadStatus::Ok)
            << c.what << ": " << error;
        EXPECT_EQ(image.format, c.format) << c.what;
        std::vector<uint8_t> bgra;
        dds::decodeToBgra(image.format, image.surface(0, 0).data(), image.width, image.height,
                          bgra);
        // Only the first two texels, eight bytes, are compared; the rest of the level goes
        // unchecked.
        EXPECT_EQ(std::vector<uint8_t>(bgra.begin(), bgra.begin() + 8), c.firstTexels) << c.what;

        // What is read writes out as a file that reads back the same.
        const std::vector<uint8_t> again = dds::write(image);
        // Writing the image that was read and reading it back must give the same format and
        // identical level bytes, so the writer stores each format the reader produces here.
        dds::Image back;
        ASSERT_TRUE(dds::read(again.data(), again.size(), back, error)) << c.what;
        EXPECT_EQ(back.format, image.format) << c.what;
        EXPECT_EQ(back.surfaces, image.surfaces) << c.what;
    }
}

TEST_F(TextureFiles, RefusedLayoutsGiveNoTextureAndOneLineNamingFileAndLayout) {
    // A valid 4 x 4 A8R8G8B8 file with 64 bytes of texels, which each case spoils in one way.
    const std::vector<uint8_t> plain = numbered(D3DFMT_A8R8G8B8, 4, 4, std::vector<uint8_t>(64));
    std::vector<uint8_t> ati2 = plain;
    // The reader takes the code at 84, here one it does not read; the expected line shows it as
    // text and as the decimal of the same 32 bits.
    setU32(ati2, 80, 0x4);
    setU32(ati2, 84, 0x32495441); // "ATI2"
    // The 0xFF and 0xFF0 masks share bits 4 to 7, which the reader refuses.
    const std::vector<uint8_t> overlapping =
        withPixelFormat(2, 1, 0x40, 16, 0xFF, 0xFF0, 0xF000, 0, {0, 0, 0, 0});
    struct Case {
        std::vector<uint8_t> file;
        const char* line;
    };
    // Each line names the file as passed to load, then the reason; the last case drops one byte of
    // texel data, giving 63 of 64.
    const Case cases[] = {
        {withDx10(plain, 98), "Texture tex\\x.dds: DDS DXGI format 98 is not read\n"},
        {withDx10(plain, 28, 3), "Texture tex\\x.dds: DDS texture array of 3 is not read\n"},
        {ati2, "Texture tex\\x.dds: DDS four-character code 'ATI2' (843666497) is not read\n"},
        {overlapping, "Texture tex\\x.dds: DDS pixel format (flags 0x40, 16 bits, masks 0xFF "
                      "0xFF0 0xF000 0x0) with overlapping masks is not read\n"},
        {std::vector<uint8_t>(plain.begin(), plain.end() - 1),
         "Texture tex\\x.dds: DDS file not read: image data cut short: 63 bytes of 64\n"},
    };
    // Refusal lines go to standard output, so it is captured around each load and compared whole,
    // newline included.
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(load(c.file, "tex\\x.dds"), nullptr) << c.line;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
    }
}

// Every way a DDS file is refused writes one line naming the file, whichever loader reads it.
TEST_F(TextureFiles, EveryRefusedDdsFileWritesALineNamingIt) {
    // Each case copies this file and spoils one field through a lambda without captures, which
    // converts to the function pointer in Case.
    const std::vector<uint8_t> good = numbered(D3DFMT_A8R8G8B8, 4, 4, std::vector<uint8_t>(64));
    enum Loader { Flat, Cube, Volume };
    struct Case {
        const char* what;
        // spoil edits the copy in place; loader picks which create function reads it, the flat one
        // by default.
        void (*spoil)(std::vector<uint8_t>&);
        Loader loader = Flat;
    };
    // Fields spoiled below: header size at 4, pixel format size at 76, width at 16, height at 12,
    // and caps2 at 112, where 0x200 marks a cube and 0x400 to 0x8000 its six faces; half a cube
    // flags only two.
    const Case cases[] = {
        {"header cut short", [](std::vector<uint8_t>& f) { f.resize(100); }},
        {"bad header size", [](std::vector<uint8_t>& f) { setU32(f, 4, 100); }},
        {"bad pixel format size", [](std::vector<uint8_t>& f) { setU32(f, 76, 0); }},
        {"zero width", [](std::vector<uint8_t>& f) { setU32(f, 16, 0); }},
        {"huge height", [](std::vector<uint8_t>& f) { setU32(f, 12, 0x40000000); }},
        {"wider than the device",
         [](std::vector<uint8_t>& f) {
             // A complete 8200 x 1 L8 file, header and data in agreement, so nothing but its width
             // is out of the ordinary.
             setU32(f, 16, 8200); // 8200 x 1 L8
             setU32(f, 12, 1);
             setU32(f, 80, 0x20000);
             setU32(f, 88, 8);
             setU32(f, 92, 0xFF);
             f.resize(128 + 8200);
         }},
        {"half a cube", [](std::vector<uint8_t>& f) { setU32(f, 112, 0x200 | 0x400 | 0x800); }},
        {"cube of oblong faces",
         [](std::vector<uint8_t>& f) {
             // Height 2 against width 4 with all six faces flagged, so the faces are not square.
             setU32(f, 12, 2);
             setU32(f, 112, 0x200 | 0xFC00);
         }},
        {"volume of absurd depth",
         [](std::vector<uint8_t>& f) {
             // The volume flag in caps2 and a depth of 2^30 at offset 24.
             setU32(f, 112, 0x200000);
             setU32(f, 24, 1u << 30);
         }},
        {"extended header cut short",
         [](std::vector<uint8_t>& f) {
             // The code says DX10, but at 140 bytes the file ends before the extended header does,
             // at 148.
             setU32(f, 80, 0x4);
             setU32(f, 84, 0x30315844); // "DX10"
             f.resize(140);
         }},
        {"extended header of an unknown dimension",
         [](std::vector<uint8_t>& f) { f = withDx10(f, 28, 1, 9); }},
        {"extended header of a buffer", [](std::vector<uint8_t>& f) { f = withDx10(f, 28, 1, 1); }},
        {"palette cut short",
         [](std::vector<uint8_t>& f) {
             // Palettised at 8 bits, then only 1000 bytes after the header, fewer than the 1024
             // the palette alone needs.
             setU32(f, 80, 0x20); // palettised, 8 bits
             setU32(f, 88, 8);
             f.resize(128 + 1000);
         }},
        {"masks not one run of bits", [](std::vector<uint8_t>& f) { setU32(f, 92, 0xF0F); }},
        {"12-bit texels", [](std::vector<uint8_t>& f) { setU32(f, 88, 12); }},
        {"no kind flagged", [](std::vector<uint8_t>& f) { setU32(f, 80, 0); }},
        {"bad magic", [](std::vector<uint8_t>& f) { f[0] = 'X'; }},
        {"three bytes", [](std::vector<uint8_t>& f) { f.resize(3); }},
        {"a 2D file as a cube", [](std::vector<uint8_t>&) {}, Cube},
        {"a cube as a volume",
         [](std::vector<uint8_t>& f) {
             // All six faces flagged and five more 64-byte faces added after the first, so the
             // file is a whole cube that only the volume loader refuses.
             setU32(f, 112, 0x200 | 0xFC00);
             const std::vector<uint8_t> faces(64 * 5, 0);
             f.insert(f.end(), faces.begin(), faces.end());
         },
         Volume},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = good;
        c.spoil(file);
        ::testing::internal::CaptureStdout();
        // made records whether any texture came back; one that did is released, so a wrong success
        // does not leak.
        bool made = false;
        if (c.loader == Flat) {
            IDirect3DTexture9* t = load(file, "maps\\broken.dds");
            made = t != nullptr;
            if (t)
                t->Release();
        } else if (c.loader == Cube) {
            IDirect3DCubeTexture9* t = textures::createCubeTextureFromFileInMemory(
                device, file.data(), file.size(), "maps\\broken.dds");
            made = t != nullptr;
            if (t)
                t->Release();
        } else {
            IDirect3DVolumeTexture9* t = textures::createVolumeTextureFromFileInMemory(
                device, file.data(), file.size(), "maps\\broken.dds");
            made = t != nullptr;
            if (t)
                t->Release();
        }
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(made) << c.what;
        // rfind from position 0 returns 0 only when the output starts with the prefix.
        EXPECT_EQ(out.rfind("Texture maps\\broken.dds: ", 0), 0u) << c.what << ": " << out;
        // Exactly one newline: one line per refused file, however many checks it failed.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.what << ": " << out;
    }

    // A good file the texture budget has no room for: the budget's own line, and the file's.
    gfx::ResourceBudget budget;
    std::vector<std::string> budgetLines;
    // The budget's own reports are collected here, apart from the captured standard output.
    budget.setReport([&budgetLines](const std::string& line) { budgetLines.push_back(line); });
    // A texture limit of 16 leaves no room for the 4 x 4 texture the good file makes, so creation
    // fails through the budget alone.
    budget.setLimit(gfx::BudgetPool::Texture, 16);
    gfx::attachResourceBudget(device, &budget);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(load(good, "maps\\big.dds"), nullptr);
    // The file's line gives the size the device did not make; the budget's line is counted
    // separately below.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Texture maps\\big.dds: DDS file not read: the device made no texture of 4 x 4\n");
    EXPECT_EQ(budgetLines.size(), 1u);
    // Detached before budget, a local, goes out of scope, so the device is not left pointing at
    // it.
    gfx::attachResourceBudget(device, nullptr);
}

// BC1 behind an extended header of unknown dimension and no array size, as an image library
// writes it, loads as one 2D texture with its texels and without a line.
TEST_F(TextureFiles, Bc1BehindAnImageLibrarysExtendedHeaderLoads) {
    // c0 red, c1 pure blue, every index 1, so this block is all blue; the red block follows,
    // giving an 8 x 4 image of two blocks side by side.
    std::vector<uint8_t> blocks = dxt1Block(0xF800, 0x001F, 0x55555555); // all index 1: blue
    const std::vector<uint8_t> red = dxt1Block(0xF800, 0x0000, 0);
    blocks.insert(blocks.end(), red.begin(), red.end());
    // The three BC1 format codes, each behind a header with dimension and array size 0.
    for (uint32_t dxgi : {70u, 71u, 72u}) {
        const std::vector<uint8_t> file = withDx10(numbered(D3DFMT_DXT1, 8, 4, blocks), dxgi, 0, 0);
        ::testing::internal::CaptureStdout();
        IDirect3DTexture9* t = load(file, "bc1.dds");
        // No line at all: such headers load without complaint.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << dxgi;
        ASSERT_NE(t, nullptr) << dxgi;
        const std::vector<uint8_t> bgra = texels(t, 0);
        // Texel 0 lies in the blue block, read as B, G, R, A.
        EXPECT_EQ(std::vector<uint8_t>(bgra.begin(), bgra.begin() + 4),
                  (std::vector<uint8_t>{255, 0, 0, 255}));
        // Bytes 16 to 19 are texel 4 of row 0, the first texel of the red block.
        EXPECT_EQ(std::vector<uint8_t>(bgra.begin() + 16, bgra.begin() + 20),
                  (std::vector<uint8_t>{0, 0, 255, 255}));
        t->Release();
    }
}

// Opaque black becomes transparent black in every DXT format whatever the number of levels the
// file holds; other texels, and black that is already partly transparent, stay as stored.
TEST_F(TextureFiles, ColourKeyHoldsForEveryDxtFormatAndMipCount) {
    // 8 x 8: the top-left block black in its first row, red below; the others white.
    auto colourBlocks = [&](bool corner) {
        // Corner: c0 red, c1 black; row 0 index 1 (black), rows below index 0 (red).
        return corner ? dxt1Block(0xF800, 0x0000, 0x55) : dxt1Block(0xFFFF, 0xFFFF, 0);
    };
    // Alpha halves: DXT3 texel 1 at 8/15, the rest opaque; DXT5 the same through an index.
    const std::vector<uint8_t> dxt3Alpha = {0x8F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Alpha end points 255 and 136; 0x08 gives texel 0 index 0 (255) and texel 1 index 1 (136),
    // and every other index is 0.
    const std::vector<uint8_t> dxt5Alpha = {255, 136, 0x08, 0, 0, 0, 0, 0};
    // Nine loads in all: three DXT formats by 1, 3 and 4 stored levels, 4 being the full chain of
    // an 8 x 8 image.
    for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
        for (UINT levelCount : {1u, 3u, 4u}) {
            std::vector<std::vector<uint8_t>> levels;
            for (UINT l = 0; l < levelCount; ++l) {
                // Level 0 is 8 x 8, four blocks; the 4 x 4, 2 x 2 and 1 x 1 levels take one block
                // each.
                const UINT blocks = l == 0 ? 4 : 1;
                std::vector<uint8_t> level;
                for (UINT b = 0; b < blocks; ++b) {
                    // Only block 0 of each level holds the black row; in level 0 that is the
                    // top-left block, in smaller levels the whole level.
                    const bool corner = b == 0;
                    // DXT3 and DXT5 blocks put their 8-byte alpha half before the colour half.
                    if (format == D3DFMT_DXT3)
                        level.insert(level.end(), dxt3Alpha.begin(), dxt3Alpha.end());
                    if (format == D3DFMT_DXT5)
                        level.insert(level.end(), dxt5Alpha.begin(), dxt5Alpha.end());
                    const std::vector<uint8_t> c = colourBlocks(corner);
                    level.insert(level.end(), c.begin(), c.end());
                }
                levels.push_back(level);
            }
            // The format prints as its enum number.
            const std::string what =
                std::to_string(format) + " with " + std::to_string(levelCount) + " levels";
            IDirect3DTexture9* t = load(dds::write(image2D(format, 8, 8, levels)));
            ASSERT_NE(t, nullptr) << what;
            // Four levels whatever the file held, so files with fewer are given the rest of the
            // chain.
            EXPECT_EQ(t->GetLevelCount(), 4u) << what;
            const std::vector<uint8_t> top = texels(t, 0);
            // B, G, R, A of texel (x, y) in the 8-wide top level.
            auto at = [&](UINT x, UINT y) {
                return std::vector<uint8_t>(top.begin() + (y * 8 + x) * 4,
                                            top.begin() + (y * 8 + x) * 4 + 4);
            };
            // Row 0 of the corner block: texel 0 black (opaque, so keyed), texel 1 black with
            // alpha 8/15 in DXT3/5 (kept), texels 2, 3 black opaque (keyed).
            EXPECT_EQ(at(0, 0), (std::vector<uint8_t>{0, 0, 0, 0})) << what;
            // DXT1 keeps no alpha for texel 1, so it is opaque black like the rest of row 0 and
            // keyed.
            if (format == D3DFMT_DXT1)
                EXPECT_EQ(at(1, 0), (std::vector<uint8_t>{0, 0, 0, 0})) << what;
            else
                EXPECT_EQ(at(1, 0), (std::vector<uint8_t>{0, 0, 0, 136})) << what;
            // Index 2 is red in B, G, R, A.
            EXPECT_EQ(at(0, 1)[2], 255) << what; // red below, untouched
            EXPECT_EQ(at(0, 1)[3], 255) << what;
            // Texel (4, 0) is in the second block, white, so the key leaves it alone.
            EXPECT_EQ(at(4, 0), (std::vector<uint8_t>{255, 255, 255, 255})) << what;
            t->Release();
        }
    }
}

// Each case shows whether the key keeps a format or forces one with alpha.
TEST_F(TextureFiles, KeyRuleAcrossUncompressedLayouts) {
    // 2 x 2 files with their full chain, so that only the key decides the format.
    auto numbered = [](D3DFORMAT format, UINT, UINT, const std::vector<uint8_t>& t) {
        // Level 1 is 1 x 1 and takes texel 1 of t, bpp bytes at offset bpp; the width and height
        // arguments are ignored, since every file here is 2 x 2.
        const UINT bpp = dds::bytesPerTexel(format);
        return dds::write(
            image2D(format, 2, 2, {t, std::vector<uint8_t>(t.begin() + bpp, t.begin() + 2 * bpp)}));
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        D3DFORMAT loadedAs;
        uint8_t alphaOfBlack; // texel 0 is opaque black in the file
    };
    // 0x8000 is A1R5G5B5 black with its alpha bit set, 0xFF00 is A8L8 luminance 0 at alpha 255,
    // and R5G6B5 0x0001 has one blue bit, so it is not black.
    const Case cases[] = {
        // Formats with alpha are keyed where they are stored.
        {"A1R5G5B5", numbered(D3DFMT_A1R5G5B5, 2, 2, bytesOf({0x8000, 0xFFFF, 0xFFFF, 0xFFFF}, 2)),
         D3DFMT_A1R5G5B5, 0},
        {"A8L8", numbered(D3DFMT_A8L8, 2, 2, bytesOf({0xFF00, 0xFFFF, 0xFFFF, 0xFFFF}, 2)),
         D3DFMT_A8L8, 0},
        // Formats without alpha cannot show the key and become A8R8G8B8.
        {"R5G6B5", numbered(D3DFMT_R5G6B5, 2, 2, bytesOf({0, 0xFFFF, 0xFFFF, 0xFFFF}, 2)),
         D3DFMT_A8R8G8B8, 0},
        // Without black they keep their format.
        {"R5G6B5 without black",
         numbered(D3DFMT_R5G6B5, 2, 2, bytesOf({0x0001, 0xFFFF, 0xFFFF, 0xFFFF}, 2)), D3DFMT_R5G6B5,
         255},
        // Alpha-only texels have no colour to key: an opaque one stays opaque.
        {"A8", numbered(D3DFMT_A8, 2, 2, {255, 255, 255, 255}), D3DFMT_A8, 255},
    };
    for (const Case& c : cases) {
        IDirect3DTexture9* t = load(c.file);
        ASSERT_NE(t, nullptr) << c.what;
        EXPECT_EQ(formatOf(t), c.loadedAs) << c.what;
        // Texel 0's alpha after loading: 0 where the key cleared it, 255 where it was kept.
        EXPECT_EQ(texels(t, 0)[3], c.alphaOfBlack) << c.what;
        // Texel 1 is not black in any case, so it stays opaque.
        EXPECT_EQ(texels(t, 0)[7], 255) << c.what;
        t->Release();
    }
}

TEST_F(TextureFiles, WideFormatsKeepTheirPrecisionAndLevelsUnlessResized) {
    // A one-level half-float file stays half float with its one level.
    IDirect3DTexture9* t =
        load(numbered(D3DFMT_A16B16G16R16F, 4, 4,
                      std::vector<uint8_t>(4 * 4 * 8, 0x3C))); // every channel 0x3C3C, about 1.06
    ASSERT_NE(t, nullptr);
    // Half float stays as stored, and no chain is added to its single level.
    EXPECT_EQ(formatOf(t), D3DFMT_A16B16G16R16F);
    EXPECT_EQ(t->GetLevelCount(), 1u);
    t->Release();

    // Resampled to a power of two, it becomes A8R8G8B8, clamped to 0..1, with four levels.
    t = load(numbered(D3DFMT_R32F, 3, 2, bytesOf({floatBits(2), 0, 0, 0, 0, 0}, 4)));
    ASSERT_NE(t, nullptr);
    // 3 x 2 is not a power of two, so the image is resampled to 4 x 2; its texel 0 has red 2.0.
    EXPECT_EQ(formatOf(t), D3DFMT_A8R8G8B8);
    // 4 x 2, then 2 x 1, then 1 x 1.
    EXPECT_EQ(t->GetLevelCount(), 3u); // a 4 x 2 chain
    EXPECT_EQ(texels(t, 0)[2], 255);   // red of texel 0: 2.0 clamped
    t->Release();
}

// Read and converted before there is a device, a file makes the texture the device would have
// made from it: the same format, levels and texels, on every path the conversion takes.
TEST_F(TextureFiles, APreparedFileMakesTheSameTextureAsOneMadeWithTheDevice) {
    // A 3 x 5 picture as an image library writes it, with a black texel the colour key clears.
    std::vector<uint8_t> rgba(3 * 5 * 4);
    // Bytes follow i * 37 + 11, wrapping at 256, so channels differ from texel to texel.
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<uint8_t>(i * 37 + 11);
    // Texel 3, the first of row 1 in a 3-wide image, becomes opaque black for the key to clear.
    rgba[3 * 4 + 0] = rgba[3 * 4 + 1] = rgba[3 * 4 + 2] = 0;
    rgba[3 * 4 + 3] = 255;
    std::vector<uint8_t> png;
    ASSERT_TRUE(gfx::encodePng({rgba.data(), 3, 5}, false, png));
    std::vector<uint8_t> chain;
    // 84 bytes: 64 for 4 x 4, 16 for 2 x 2 and 4 for 1 x 1 in A8R8G8B8.
    for (int i = 0; i < 4 * 4 * 4 + 2 * 2 * 4 + 4; ++i)
        chain.push_back(static_cast<uint8_t>(i * 13));
    // The same bytes split into that chain of three levels.
    dds::Image stored = image2D(D3DFMT_A8R8G8B8, 4, 4,
                                {{chain.begin(), chain.begin() + 64},
                                 {chain.begin() + 64, chain.begin() + 80},
                                 {chain.begin() + 80, chain.end()}});
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        D3DFORMAT format;
    };
    // D3DFMT_UNKNOWN leaves the choice of format to the loader; the DXT1 indices 0x1B give each
    // row 3, 2, 1, 0, so every row uses all four colours.
    const Case cases[] = {
        {"picture, resampled and keyed", png, D3DFMT_UNKNOWN},
        {"picture as X8R8G8B8", png, D3DFMT_X8R8G8B8},
        {"DDS with its own chain, used as stored", dds::write(stored), D3DFMT_UNKNOWN},
        {"one-level DDS given a chain", numbered(D3DFMT_A8R8G8B8, 4, 4, chain), D3DFMT_UNKNOWN},
        {"DXT1 DDS, used as stored",
         numbered(D3DFMT_DXT1, 4, 4, dxt1Block(0xF800, 0x001F, 0x1B1B1B1B)), D3DFMT_UNKNOWN},
    };
    for (const Case& c : cases) {
        textures::TextureFileOptions options;
        options.format = c.format;
        // 0xFF000000 is opaque black in A8R8G8B8 order; both paths get the same options.
        options.colorKey = 0xFF000000;
        IDirect3DTexture9* direct =
            textures::createTextureFromFileInMemory(device, c.file.data(), c.file.size(), options);
        // Prepared from the file alone with no device; the device comes in only at
        // createTextureFromPrepared.
        textures::PreparedTexture prepared =
            textures::prepareTextureFromFileInMemory(c.file.data(), c.file.size(), options);
        ASSERT_FALSE(prepared.empty()) << c.what;
        IDirect3DTexture9* made = textures::createTextureFromPrepared(device, prepared);
        ASSERT_NE(direct, nullptr) << c.what;
        ASSERT_NE(made, nullptr) << c.what;
        EXPECT_EQ(formatOf(made), formatOf(direct)) << c.what;
        // ASSERT rather than EXPECT, so the loop below reads only levels both textures have.
        ASSERT_EQ(made->GetLevelCount(), direct->GetLevelCount()) << c.what;
        for (UINT level = 0; level < direct->GetLevelCount(); ++level)
            EXPECT_EQ(texels(made, level), texels(direct, level)) << c.what << ", level " << level;
        made->Release();
        direct->Release();
    }

    // Four bytes that are neither a DDS file nor a picture.
    const std::vector<uint8_t> notAPicture = {'n', 'o', 'p', 'e'};
    textures::PreparedTexture nothing = textures::prepareTextureFromFileInMemory(
        notAPicture.data(), notAPicture.size(), textures::TextureFileOptions{});
    // A failed preparation is empty and makes no texture.
    EXPECT_TRUE(nothing.empty());
    EXPECT_EQ(textures::createTextureFromPrepared(device, nothing), nullptr);
}
