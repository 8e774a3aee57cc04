/*
 * Turns a block of mono samples into scaled FFT magnitudes with kiss_fftr after a Hann window, and
 * sums ranges of those magnitudes into band levels. Impl keeps the FFT setup, the window and
 * scratch buffers; the scratch is shared between calls, so each analyzer handles one call at a
 * time.
 */
#include "audio/spectrum.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

struct SpectrumAnalyzer::Impl {
    kiss_fftr_cfg config = nullptr;
    std::vector<float> window;
    mutable std::vector<float> windowed;
    mutable std::vector<kiss_fft_cpx> bins;
};

SpectrumAnalyzer::SpectrumAnalyzer() : impl_(std::make_unique<Impl>()) {
    impl_->config = kiss_fftr_alloc(kFftSize, 0, nullptr, nullptr);
    impl_->window.resize(kFftSize);
    for (int n = 0; n < kFftSize; ++n)
        impl_->window[static_cast<size_t>(n)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (kFftSize - 1)));
    impl_->windowed.resize(kFftSize);
    impl_->bins.resize(kFftSize / 2 + 1);
}

SpectrumAnalyzer::~SpectrumAnalyzer() {
    kiss_fftr_free(impl_->config);
}

void SpectrumAnalyzer::magnitudes(const float* samples, float* out) const {
    for (size_t n = 0; n < kFftSize; ++n)
        impl_->windowed[n] = samples[n] * impl_->window[n];
    kiss_fftr(impl_->config, impl_->windowed.data(), impl_->bins.data());
    // The 2/N scale makes a full-scale sine read 1.0 before windowing.
    constexpr float scale = 2.0f / kFftSize;
    for (size_t k = 0; k < kSpectrumBins; ++k) {
        const kiss_fft_cpx& c = impl_->bins[k];
        out[k] = std::sqrt(c.r * c.r + c.i * c.i) * scale;
    }
}

float spectrumBandLevel(const float* spectrum, int band, int bands) {
    if (bands <= 0)
        return 0.0f;
    // Scripts may pass any band: the arithmetic stays in float (band + 1 would overflow at
    // INT_MAX) and is clamped before it becomes an int.
    const auto bin = [bands](float b) {
        // The clamp keeps every bin in -1..kSpectrumBins, so extreme or negative bands give an
        // empty range and a level of 0.
        return static_cast<int>(std::clamp(b / static_cast<float>(bands) * kSpectrumBins, -1.0f,
                                           static_cast<float>(kSpectrumBins)));
    };
    const int start = bin(static_cast<float>(band));
    const int end = bin(static_cast<float>(band) + 1.0f);
    // The last band reaches one past the spectrum; only real bins are summed.
    const int first = std::max(start + 1, 1);
    const int last = std::min(end, kSpectrumBins - 1);
    float sum = 0.0f;
    for (int k = first; k <= last; ++k)
        sum += spectrum[k];
    return std::sqrt(sum);
}
