/*
 * Encodes 4-byte pixels as PNG into a byte vector through libpng, using a write callback that
 * appends to the vector. encodePng checks the input and chooses RGB or RGBA output. It leaves the
 * libpng calls to encodeRows, where a libpng error returns false instead of unwinding.
 * writePngRgba encodes RGBA pixels and writes the bytes to a file.
 */
#include "platform/gfx/png_writer.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace tavik::gfx {

namespace {

// The I/O pointer is the output vector that encodeRows registers with png_set_write_fn.
void appendBytes(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void noFlush(png_structp) {}

// Returns false at the first pixel whose alpha byte is not 255, and true only when every alpha is
// 255.
bool alphaIsOpaque(const PngImage& image, size_t stride) {
    const size_t alpha = 3; // last byte in both orders
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.pixels + y * stride;
        for (uint32_t x = 0; x < image.width; ++x)
            if (row[x * 4 + alpha] != 255)
                return false;
    }
    return true;
}

// libpng reports errors by longjmp; keeping the setjmp in a function of its own with only
// trivially destructible locals leaves no C++ object to skip.
bool encodeRows(png_structp png, png_infop info, const PngImage& image, size_t stride, bool fast,
                bool opaque, std::vector<uint8_t>& out) {
    // setjmp returns nonzero when a libpng error jumps back here. encodePng then frees the structs
    // and clears out.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, image.width, image.height, 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (fast) {
        // Rendered frames are mostly flat areas and gradients: a left-neighbour filter with the
        // quickest zlib level keeps most of the gain of the default at a fraction of the time.
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    }
    png_write_info(png, info);
    // Swaps red and blue of each input pixel, so BGRA rows come out in RGB order.
    if (image.order == PixelOrder::Bgra)
        png_set_bgr(png);
    // Drops the fourth byte of each input pixel to match the three-channel header above.
    if (opaque)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(image.pixels + y * stride));
    png_write_end(png, info);
    return true;
}

} // namespace

bool encodePng(const PngImage& image, bool fast, std::vector<uint8_t>& out) {
    out.clear();
    // PNG limits width and height to 2^31 − 1.
    if (!image.pixels || image.width == 0 || image.height == 0 || image.width > 0x7FFFFFFF ||
        image.height > 0x7FFFFFFF)
        return false;
    // A stride of 0 means tightly packed, so width 100 gives 400. An explicit stride below width ×
    // 4, such as 300, is refused.
    const size_t stride = image.stride ? image.stride : static_cast<size_t>(image.width) * 4;
    if (stride < static_cast<size_t>(image.width) * 4)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    out.reserve(static_cast<size_t>(image.width) * image.height + 1024);
    const bool ok = encodeRows(png, info, image, stride, fast,
                               image.opaque || alphaIsOpaque(image, stride), out);
    png_destroy_write_struct(&png, &info);
    if (!ok)
        out.clear();
    return ok;
}

bool writePngRgba(const std::string& path, uint32_t width, uint32_t height,
                  const std::vector<uint8_t>& rgba) {
    if (width == 0 || height == 0 || rgba.size() < static_cast<size_t>(width) * height * 4)
        return false;
    std::vector<uint8_t> bytes;
    if (!encodePng({rgba.data(), width, height, 0, PixelOrder::Rgba}, false, bytes))
        return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         std::fclose);
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        return false;
    // The file is released and then closed here so that a failed close, which can lose buffered
    // data, is reported.
    return std::fclose(file.release()) == 0;
}

} // namespace tavik::gfx
