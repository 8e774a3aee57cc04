#pragma once
// The music's spectrum as scripts see it: 1024 magnitudes of a 2048-sample FFT, and the band
// levels summed from them.

#include <array>
#include <memory>

constexpr int kFftSize = 2048;
constexpr int kSpectrumBins = kFftSize / 2;

class SpectrumAnalyzer {
public:
    SpectrumAnalyzer();
    ~SpectrumAnalyzer();
    SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
    SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

    // samples: kFftSize mono samples. A Hann window is applied, and magnitudes are scaled so
    // that a full-scale sine centred on a bin reads 0.5 there (1.0 without the window).
    void magnitudes(const float* samples, float* out) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Level of band `band` of `bands`: the square root of the sum of the bins from one past the
// band's first bin through its last. Bins past the spectrum contribute nothing.
float spectrumBandLevel(const float* spectrum, int band, int bands);
