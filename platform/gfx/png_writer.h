#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavik::gfx {

// Byte order of the 4-byte pixels handed to the encoder.
enum class PixelOrder { Rgba, Bgra };

struct PngImage {
    const uint8_t* pixels = nullptr; // top row first, 4 bytes a pixel
    uint32_t width = 0;
    uint32_t height = 0;
    size_t stride = 0; // bytes from one row to the next; 0: width * 4
    PixelOrder order = PixelOrder::Rgba;
    // The fourth byte is padding (an X8R8G8B8 surface): written as RGB without looking at it.
    bool opaque = false;
};

// Encodes an image as PNG into `out`. An image whose alpha is 255 everywhere is written as RGB,
// which reads back as the same pixels. `fast` trades file size for speed (zlib level 1, one
// cheap filter): the setting for capturing frames. False on an empty or short image.
bool encodePng(const PngImage& image, bool fast, std::vector<uint8_t>& out);

// Writes top-row-first R, G, B, A bytes as a PNG file.
bool writePngRgba(const std::string& path, uint32_t width, uint32_t height,
                  const std::vector<uint8_t>& rgba);

} // namespace tavik::gfx
