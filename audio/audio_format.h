#pragma once
// The one format everything is mixed in: 44.1 kHz, stereo, 32-bit float, interleaved.

#include <cstdint>

constexpr int kAudioRate = 44100;
constexpr int kAudioChannels = 2;

inline double framesToSeconds(int64_t frames) {
    return static_cast<double>(frames) / kAudioRate;
}
