#include "platform/image.h"

#include <gtest/gtest.h>

#include <algorithm>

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

} // namespace
