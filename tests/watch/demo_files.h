#pragma once
// Files a test demo needs, made in the test: the three start-up pictures and reading back what
// the player wrote.

#include "platform/image.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace demo_files {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void putLittle(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An 8x8 picture of one colour as a 24-bit BMP: the player's picture decoder goes by content,
// so it serves under a .jpg name.
inline std::string solidBmp(uint8_t r, uint8_t g, uint8_t b) {
    std::string out = "BM";
    putLittle(out, 54 + 8 * 8 * 3, 4);
    putLittle(out, 0, 4);
    putLittle(out, 54, 4);
    putLittle(out, 40, 4);
    putLittle(out, 8, 4);
    putLittle(out, 8, 4);
    putLittle(out, 1, 2);
    putLittle(out, 24, 2);
    putLittle(out, 0, 4);
    putLittle(out, 8 * 8 * 3, 4);
    for (int i = 0; i < 4; ++i)
        putLittle(out, i < 2 ? 2835 : 0, 4);
    for (int i = 0; i < 64; ++i) {
        out.push_back(static_cast<char>(b));
        out.push_back(static_cast<char>(g));
        out.push_back(static_cast<char>(r));
    }
    return out;
}

// splash.jpg, loader.jpg and loader_bar.jpg into folder.
inline void writeStartPictures(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "splash.jpg", std::ios::binary) << solidBmp(0, 0, 128);
    std::ofstream(folder / "loader.jpg", std::ios::binary) << solidBmp(0, 0, 0);
    std::ofstream(folder / "loader_bar.jpg", std::ios::binary) << solidBmp(255, 160, 0);
}

inline std::filesystem::path frameFile(const std::filesystem::path& shots, long index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05ld.png", index);
    return shots / name;
}

// A captured frame; empty while the file is missing or not complete.
inline std::optional<platform::Image> readFrame(const std::filesystem::path& shots, long index) {
    const std::string bytes = readFile(frameFile(shots, index));
    return platform::decodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// 0xRRGGBB; 0xDEADBEEF for an empty picture.
inline uint32_t pixel(const platform::Image& image, int x, int y) {
    if (image.rgba.empty())
        return 0xDEADBEEFu;
    const uint8_t* p = image.rgba.data() + (static_cast<size_t>(y) * image.width + x) * 4;
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

} // namespace demo_files
