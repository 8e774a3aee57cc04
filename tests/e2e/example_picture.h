#pragma once
// Reading what an example run leaves behind: whole files and captured frames, pixel by pixel.
// The including test defines STB_IMAGE_IMPLEMENTATION once before including this.

#include <stb/stb_image.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// -1 in every channel outside the picture.
struct Rgb {
    int r = -1, g = -1, b = -1;
    bool operator==(const Rgb&) const = default;
    bool near(const Rgb& o, int tolerance = 3) const {
        return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance &&
               std::abs(b - o.b) <= tolerance;
    }
};
inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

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
    // Pixels of the rectangle [x0, x1) x [y0, y1) near the colour, or for which keep(x, y, rgb).
    int count(const Rgb& colour, int x0, int y0, int x1, int y1) const {
        return count([&](int, int, const Rgb& c) { return c.near(colour); }, x0, y0, x1, y1);
    }
    template <class Keep> int count(Keep keep, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += keep(x, y, at(x, y));
        return n;
    }
    int w = 0, h = 0, n = 0;
    std::vector<unsigned char> pixels;
};
