#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {
// Decoded pixels, top row first, 4 bytes per pixel in R, G, B, A order.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// The size a picture's header claims, read without decoding it; false when not a picture.
bool pictureSize(const uint8_t* bytes, size_t size, int& width, int& height);

// JPEG, PNG, BMP, TGA (and the other formats stb_image reads); empty when not a picture.
std::optional<Image> decodeImage(const uint8_t* bytes, size_t size);
} // namespace platform
