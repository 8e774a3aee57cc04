#pragma once
// Music and sound files the tests build byte by byte.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace audio_fixtures {

inline void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 16-bit PCM WAV file; sample(frame, channel) gives each sample.
inline std::vector<uint8_t> makeWav(int frames, int rate, int channels,
                                    const std::function<int16_t(int, int)>& sample) {
    std::vector<uint8_t> out;
    const auto dataBytes = static_cast<uint32_t>(frames * channels * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, 1);
    put16(out, static_cast<uint16_t>(channels));
    put32(out, static_cast<uint32_t>(rate));
    put32(out, static_cast<uint32_t>(rate * channels * 2));
    put16(out, static_cast<uint16_t>(channels * 2));
    put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, dataBytes);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            put16(out, static_cast<uint16_t>(sample(f, c)));
    return out;
}

// A full-scale sine, the same on both channels.
inline std::vector<uint8_t> makeSineWav(int frames, double frequency) {
    return makeWav(frames, 44100, 2, [frequency](int f, int) {
        return static_cast<int16_t>(
            std::lrint(32767.0 * std::sin(2.0 * std::numbers::pi * frequency * f / 44100.0)));
    });
}

// Deterministic noise, different on each channel: any change of a sample shows.
inline std::vector<uint8_t> makeNoiseWav(int frames) {
    return makeWav(frames, 44100, 2, [](int f, int c) {
        uint32_t x = static_cast<uint32_t>(f * 2 + c) * 2654435761u;
        x ^= x >> 13;
        return static_cast<int16_t>(x & 0xFFFF);
    });
}

// A ProTracker module: 4 channels, speed 6 at 125 BPM, so a row lasts 0.12 s (5292 frames).
struct ModCell {
    int row;
    int channel;
    int sample; // 0 = none
    int period; // 0 = no note; 428 is C-5, 214 C-6, 856 C-4
    int effect;
    int parameter;
};

constexpr int kModRowFrames = 5292;

// Samples 1 and 2 have default volumes 48 and 40.
inline std::vector<uint8_t> makeMod(const std::vector<ModCell>& cells, int orders = 1) {
    std::vector<uint8_t> m(1084, 0);
    std::memcpy(m.data(), "fixture", 7);
    constexpr int kSampleWords = 32; // 64 one-byte samples, looped
    for (int s = 0; s < 31; ++s) {
        uint8_t* h = m.data() + 20 + 30 * s;
        if (s < 2) {
            h[22] = 0;
            h[23] = kSampleWords;
            h[25] = s == 0 ? 48 : 40;
            h[28] = 0;
            h[29] = kSampleWords;
        } else {
            h[29] = 1;
        }
    }
    m[950] = static_cast<uint8_t>(orders);
    m[951] = 127;
    // Every order plays pattern 0.
    std::memcpy(m.data() + 1080, "M.K.", 4);
    std::vector<uint8_t> pattern(64 * 4 * 4, 0);
    for (const ModCell& c : cells) {
        uint8_t* p = pattern.data() + (c.row * 4 + c.channel) * 4;
        p[0] = static_cast<uint8_t>((c.sample & 0xF0) | ((c.period >> 8) & 0x0F));
        p[1] = static_cast<uint8_t>(c.period & 0xFF);
        p[2] = static_cast<uint8_t>(((c.sample & 0x0F) << 4) | (c.effect & 0x0F));
        p[3] = static_cast<uint8_t>(c.parameter);
    }
    m.insert(m.end(), pattern.begin(), pattern.end());
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < kSampleWords * 2; ++i)
            m.push_back(static_cast<uint8_t>(static_cast<int8_t>(
                std::lrint(100.0 * std::sin(2.0 * std::numbers::pi * i * (s + 1) / 16.0)))));
    return m;
}

// Instrument 1 on row 0 (C-5, no volume given), instrument 2 on row 4 (C-6, volume 32 by
// effect C20), instrument 1 again on row 8 with tone portamento (slides, starts nothing),
// instrument 2 on row 12 (C-4, no volume given).
inline std::vector<uint8_t> makeSyncMod(int orders = 1) {
    return makeMod({{0, 0, 1, 428, 0, 0},
                    {4, 1, 2, 214, 0xC, 0x20},
                    {8, 0, 0, 428, 0x3, 0x10},
                    {12, 2, 2, 856, 0, 0}},
                   orders);
}

// A FastTracker 2 module: 2 channels, one 16-row pattern, one instrument with one looped
// sample of default volume sampleVolume. Cells are (row, channel, note, instrument, volume
// column); notes count from 1 = C-0, volume 0x10..0x50 sets 0..64.
struct XmCell {
    int row;
    int channel;
    int note;
    int instrument;
    int volume;
};

inline std::vector<uint8_t> makeXm(const std::vector<XmCell>& cells, int sampleVolume) {
    std::vector<uint8_t> m;
    auto text = [&](const char* s, size_t width) {
        const size_t n = std::strlen(s);
        for (size_t i = 0; i < width; ++i)
            m.push_back(i < n ? static_cast<uint8_t>(s[i]) : 0);
    };
    text("Extended Module: ", 17);
    text("fixture", 20);
    m.push_back(0x1A);
    text("tests", 20);
    put16(m, 0x0104);
    put32(m, 276);
    put16(m, 1);           // song length
    put16(m, 0);           // restart
    put16(m, 2);           // channels
    put16(m, 1);           // patterns
    put16(m, 1);           // instruments
    put16(m, 1);           // linear frequencies
    put16(m, 6);           // speed
    put16(m, 125);         // tempo
    m.resize(60 + 276, 0); // order table: pattern 0

    constexpr int kRows = 16;
    std::vector<uint8_t> pattern(kRows * 2 * 5, 0);
    for (const XmCell& c : cells) {
        uint8_t* p = pattern.data() + (c.row * 2 + c.channel) * 5;
        p[0] = static_cast<uint8_t>(c.note);
        p[1] = static_cast<uint8_t>(c.instrument);
        p[2] = static_cast<uint8_t>(c.volume);
    }
    put32(m, 9);
    m.push_back(0);
    put16(m, kRows);
    put16(m, static_cast<uint16_t>(pattern.size()));
    m.insert(m.end(), pattern.begin(), pattern.end());

    const size_t instrument = m.size();
    put32(m, 263);
    text("instrument", 22);
    m.push_back(0);
    put16(m, 1);  // samples
    put32(m, 40); // sample header size
    m.resize(instrument + 263, 0);

    constexpr uint32_t kLength = 32;
    put32(m, kLength);
    put32(m, 0);
    put32(m, kLength);
    m.push_back(static_cast<uint8_t>(sampleVolume));
    m.push_back(0);   // finetune
    m.push_back(1);   // forward loop, 8-bit
    m.push_back(128); // panning
    m.push_back(0);   // relative note
    m.push_back(0);
    text("sample", 22);
    int8_t last = 0;
    for (uint32_t i = 0; i < kLength; ++i) {
        const auto v =
            static_cast<int8_t>(std::lrint(100.0 * std::sin(2.0 * std::numbers::pi * i / 16.0)));
        m.push_back(static_cast<uint8_t>(static_cast<int8_t>(v - last)));
        last = v;
    }
    return m;
}

} // namespace audio_fixtures
