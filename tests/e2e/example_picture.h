#pragma once
// Reading what an example run leaves behind: whole files and captured frames, pixel by pixel.
// The including test defines STB_IMAGE_IMPLEMENTATION once before including this.

#include <stb/stb_image.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// -1 in every channel outside the picture.
struct Rgb {
    int r = -1, g = -1, b = -1;
};

struct Picture {
    explicit Picture(const std::string& png) {
        unsigned char* data = stbi_load(png.c_str(), &w, &h, &n, 3);
        if (data)
            pixels.assign(data, data + size_t(w) * h * 3);
        stbi_image_free(data);
    }
    Rgb at(double x, double y) const {
        const int px = static_cast<int>(x), py = static_cast<int>(y);
        if (px < 0 || py < 0 || px >= w || py >= h)
            return {};
        const unsigned char* p = pixels.data() + (size_t(py) * w + px) * 3;
        return {p[0], p[1], p[2]};
    }
    int w = 0, h = 0, n = 0;
    std::vector<unsigned char> pixels;
};
