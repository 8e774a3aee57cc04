#include "platform/image.h"

#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <string>

namespace {

// An uncompressed true-colour TGA: 18-byte header, then B, G, R, A pixels, bottom row first.
std::vector<uint8_t> tga(uint16_t width, uint16_t height, const std::vector<uint8_t>& bgra) {
    std::vector<uint8_t> file(18 + bgra.size(), 0);
    file[2] = 2; // uncompressed true colour
    file[12] = static_cast<uint8_t>(width);
    file[13] = static_cast<uint8_t>(width >> 8);
    file[14] = static_cast<uint8_t>(height);
    file[15] = static_cast<uint8_t>(height >> 8);
    file[16] = 32; // bits per pixel
    file[17] = 8;  // alpha bits, bottom row first
    std::copy(bgra.begin(), bgra.end(), file.begin() + 18);
    return file;
}

TEST(ImageDecoding, DecodesToTopRowFirstRgba) {
    // Bottom row blue, top row red.
    const auto file = tga(1, 2, {255, 0, 0, 255, 0, 0, 255, 128});
    const auto image = platform::decodeImage(file.data(), file.size());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->rgba, (std::vector<uint8_t>{255, 0, 0, 128, 0, 0, 255, 255}));
}

TEST(ImageDecoding, RefusesWhatIsNotAReasonablePicture) {
    const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
    EXPECT_FALSE(platform::decodeImage(text.data(), text.size()));
    EXPECT_FALSE(platform::decodeImage(nullptr, 0));
    // A header claiming 10000 x 10000 pixels with no data behind it.
    const auto huge = tga(10000, 10000, {1, 2, 3, 4});
    EXPECT_FALSE(platform::decodeImage(huge.data(), huge.size()));
    // Within the size cap, but more pixels than any encoding packs into 22 bytes: refused at
    // once instead of decoding 16 million zeros.
    const auto hollow = tga(4000, 4000, {1, 2, 3, 4});
    EXPECT_FALSE(platform::decodeImage(hollow.data(), hollow.size()));
}

// A run-length TGA packing 128 pixels into each 5-byte packet decodes in full.
TEST(ImageDecoding, DensePicturesWithinTheRatioDecode) {
    std::vector<uint8_t> file(18, 0);
    file[2] = 10; // run-length true colour
    file[12] = 0;
    file[13] = 2; // 512 wide
    file[14] = 200;
    file[16] = 32;
    file[17] = 8;
    for (int packet = 0; packet < 512 * 200 / 128; ++packet)
        file.insert(file.end(), {0xFF, 10, 20, 30, 255});
    const auto image = platform::decodeImage(file.data(), file.size());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width * image->height, 512 * 200);
    EXPECT_EQ(image->rgba[4 * 1000 + 0], 30);
}

// Headers the system's decoder would trust to write or read past its buffers: a JPEG Huffman
// table counting more than 256 codes, a 16-bit PNM. The same files made sane decode.
TEST(ImageDecoding, RefusesHeadersTheDecoderWouldOverrun) {
    std::vector<uint8_t> jpeg;
    const uint8_t grey[4 * 4 * 3] = {128};
    stbi_write_jpg_to_func(
        [](void* out, void* data, int n) {
            auto* bytes = static_cast<const uint8_t*>(data);
            static_cast<std::vector<uint8_t>*>(out)->insert(
                static_cast<std::vector<uint8_t>*>(out)->end(), bytes, bytes + n);
        },
        &jpeg, 4, 4, 3, grey, 90);
    ASSERT_TRUE(platform::decodeImage(jpeg.data(), jpeg.size()));
    // The first Huffman table (a DHT marker, its length, the class byte, then 16 code counts)
    // made to count 512 codes.
    size_t dht = 2;
    while (dht + 1 < jpeg.size() && !(jpeg[dht] == 0xFF && jpeg[dht + 1] == 0xC4))
        ++dht;
    ASSERT_LT(dht + 21, jpeg.size());
    std::vector<uint8_t> overrun = jpeg;
    std::fill_n(overrun.begin() + long(dht + 5), 16, 0x20);
    EXPECT_FALSE(platform::decodeImage(overrun.data(), overrun.size()));
    // Fill bytes may come before any marker, the first too (found by fuzzing).
    overrun.insert(overrun.begin(), 0xFF);
    EXPECT_FALSE(platform::decodeImage(overrun.data(), overrun.size()));
    jpeg.insert(jpeg.begin(), 0xFF);
    EXPECT_TRUE(platform::decodeImage(jpeg.data(), jpeg.size()));

    auto bytes = [](const std::string& text) {
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    const struct {
        std::string file;
        bool decodes;
    } pnm[] = {
        {"P5\n# grey\n2 1\n255\n\x10\x20", true},
        {"P6 1 1 255 \x10\x20\x30", true},
        {"P5 2 1 65535\n\x00\x10\x00\x20", false},
        {"P56\r\r666\r\r\r666\r\r\r7B3", false}, // found by fuzzing
        {"P5 1 66666666666 255\n\x00", false},
    };
    for (const auto& c : pnm) {
        const auto file = bytes(c.file);
        const auto image = platform::decodeImage(file.data(), file.size());
        EXPECT_EQ(bool(image), c.decodes) << c.file;
        if (image && c.decodes) {
            EXPECT_EQ(image->rgba[0], 0x10) << c.file;
        }
    }
}

} // namespace
