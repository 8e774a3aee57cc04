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
}

} // namespace
