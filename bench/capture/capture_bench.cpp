// Encoding one 1280x720 captured frame as PNG, fast and default settings, against a memcpy of
// the same frame: the copy is the least any capture must pay.

#include "platform/gfx/png_writer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;

// A rendered-looking frame: a vertical gradient, a lit disc with soft edges, a stripe pattern
// and some per-pixel noise, opaque, in the back buffer's B, G, R, A order.
std::vector<uint8_t> frame() {
    std::vector<uint8_t> bgra(size_t(kWidth) * kHeight * 4);
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = &bgra[(size_t(y) * kWidth + x) * 4];
            const double dx = x - 640.0, dy = y - 360.0;
            const double disc = std::clamp(1.0 - std::sqrt(dx * dx + dy * dy) / 250.0, 0.0, 1.0);
            noise = noise * 1664525u + 1013904223u;
            const int grain = static_cast<int>(noise >> 29);
            p[0] = static_cast<uint8_t>(std::min(255.0, y * 0.3 + disc * 180 + grain));
            p[1] = static_cast<uint8_t>(std::min(255.0, disc * 220 + ((x / 40) % 2) * 30));
            p[2] = static_cast<uint8_t>(std::min(255.0, 40 + disc * 200));
            p[3] = 255;
        }
    return bgra;
}

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void encodeVsMemcpy(benchmark::State& state, bool fast) {
    static const std::vector<uint8_t> pixels = frame();
    std::vector<uint8_t> copy(pixels.size()), png;
    double encodeSeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        const double start = seconds();
        tavik::gfx::encodePng({pixels.data(), kWidth, kHeight, 0, tavik::gfx::PixelOrder::Bgra},
                              fast, png);
        benchmark::DoNotOptimize(png.data());
        const double middle = seconds();
        std::memcpy(copy.data(), pixels.data(), pixels.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        const double end = seconds();
        encodeSeconds += middle - start;
        copySeconds += end - middle;
        state.SetIterationTime(middle - start);
    }
    state.counters["png_MB"] = static_cast<double>(png.size()) / 1e6;
    state.counters["ratio_vs_memcpy"] = encodeSeconds / copySeconds;
}

void BM_EncodeFrameFast(benchmark::State& state) {
    encodeVsMemcpy(state, true);
}
void BM_EncodeFrameDefault(benchmark::State& state) {
    encodeVsMemcpy(state, false);
}
BENCHMARK(BM_EncodeFrameFast)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EncodeFrameDefault)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
