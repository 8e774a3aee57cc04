// Draws the example demo's pictures (splash, loader images, textures) so the repository holds
// their recipe rather than binary files. Usage: make_example_art OUTDIR

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

struct Rgb {
    float r, g, b;
};

Rgb mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Samples f once per pixel at the pixel's centre, so with w = 256 the first column gets x =
// 0.5/256 and f never sees exactly 0 or 1. Each channel is clamped to [0, 1] and rounded to a
// byte, and the image is written as JPEG at quality 92. On failure it prints the path and returns
// false.
bool writeJpeg(const std::string& path, int w, int h, const std::function<Rgb(float, float)>& f) {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = f((x + 0.5f) / w, (y + 0.5f) / h);
            uint8_t* p = &pixels[(static_cast<size_t>(y) * w + x) * 3];
            // Adding 0.5 before truncating rounds to the nearest byte: 0.5 becomes 128.0 and ends
            // up as 128, not 127.
            p[0] = static_cast<uint8_t>(std::fmin(std::fmax(c.r, 0.0f), 1.0f) * 255.0f + 0.5f);
            p[1] = static_cast<uint8_t>(std::fmin(std::fmax(c.g, 0.0f), 1.0f) * 255.0f + 0.5f);
            p[2] = static_cast<uint8_t>(std::fmin(std::fmax(c.b, 0.0f), 1.0f) * 255.0f + 0.5f);
        }
    }
    if (!stbi_write_jpg(path.c_str(), w, h, 3, pixels.data(), 92)) {
        std::fprintf(stderr, "make_example_art: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Same sampling and rounding as writeJpeg, but written losslessly with a row stride of w * 3
// bytes, so every byte is stored exactly.
bool writePng(const std::string& path, int w, int h, const std::function<Rgb(float, float)>& f) {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = f((x + 0.5f) / w, (y + 0.5f) / h);
            uint8_t* p = &pixels[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(std::fmin(std::fmax(c.r, 0.0f), 1.0f) * 255.0f + 0.5f);
            p[1] = static_cast<uint8_t>(std::fmin(std::fmax(c.g, 0.0f), 1.0f) * 255.0f + 0.5f);
            p[2] = static_cast<uint8_t>(std::fmin(std::fmax(c.b, 0.0f), 1.0f) * 255.0f + 0.5f);
        }
    }
    if (!stbi_write_png(path.c_str(), w, h, 3, pixels.data(), w * 3)) {
        std::fprintf(stderr, "make_example_art: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// A blocky "T" mark, in unit coordinates.
bool insideMark(float x, float y) {
    // The stem starts at y >= 0.38, exactly where the bar ends, so the two parts meet without a
    // gap or an overlap.
    const bool bar = y > 0.30f && y < 0.38f && x > 0.22f && x < 0.78f;
    const bool stem = x > 0.45f && x < 0.55f && y >= 0.38f && y < 0.72f;
    return bar || stem;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example_art OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const Rgb night{0.05f, 0.04f, 0.16f}, dusk{0.62f, 0.18f, 0.42f}, ember{1.0f, 0.62f, 0.18f};
    bool ok = true;
    // The blend factor is y * 0.8 + 0.2 * wave, which stays within [0, 1]. The top is near night
    // and the bottom near dusk, with the wave rippling the boundary.
    ok &= writeJpeg(dir + "/splash.jpg", 256, 512, [&](float x, float y) {
        const float wave = 0.5f + 0.5f * std::sin(9.0f * x + 6.0f * y + 3.0f * std::sin(5.0f * y));
        Rgb c = mix(night, dusk, y * 0.8f + 0.2f * wave);
        if (insideMark(x, y))
            c = mix(ember, Rgb{1, 1, 1}, 0.3f * wave);
        return c;
    });
    ok &= writeJpeg(dir + "/loader.jpg", 640, 480, [&](float x, float y) {
        // Scaling y by 0.75 matches the 480/640 aspect ratio, so the rings come out round on the
        // image rather than stretched.
        const float r = std::hypot(x - 0.5f, (y - 0.5f) * 0.75f);
        const float rings = 0.5f + 0.5f * std::cos(r * 60.0f);
        // The ring brightness is multiplied by 1 - 2r, which reaches zero at r = 0.5. Beyond that
        // radius the image is plain night.
        return mix(night, dusk, rings * std::fmax(0.0f, 1.0f - 2.0f * r));
    });
    ok &= writeJpeg(dir + "/loader_bar.jpg", 640, 480, [&](float x, float y) {
        const bool band = y > 0.86f && y < 0.9f;
        return band ? mix(dusk, ember, x) : Rgb{0, 0, 0};
    });
    ok &= writeJpeg(dir + "/tex/checker.jpg", 128, 128, [&](float x, float y) {
        // Eight cells a side, so each cell is 16 pixels on this 128-pixel image. Odd sums of cell
        // indices are ember.
        const bool odd = (static_cast<int>(x * 8) + static_cast<int>(y * 8)) % 2;
        return odd ? ember : night;
    });
    // A flat badge kept lossless, so the end-to-end test can read its colour back exactly.
    ok &= writePng(dir + "/tex/badge.png", 32, 32, [&](float, float) {
        // Green is 200/255, so the byte becomes 200/255 * 255 + 0.5 = 200.5, which truncates to
        // exactly 200.
        return Rgb{1.0f, 200.0f / 255.0f, 0.0f};
    });
    // Each write still runs after an earlier one fails. The exit code is 1 if any write failed.
    return ok ? 0 : 1;
}
