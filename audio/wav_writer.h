#pragma once
// A 16-bit stereo PCM WAV file written as the mixer produces it. The header is brought up to
// date after every write, so the file is complete even if the player stops without a flush.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool open(const std::string& path, int sampleRate);
    // Samples are clamped to [-1, 1) and scaled by 32768, so 16-bit input survives unchanged.
    void write(const float* stereo, size_t frames);
    void close();
    bool isOpen() const { return file_ != nullptr; }

    static int16_t toPcm16(float sample);

private:
    void writeHeader();

    std::FILE* file_ = nullptr;
    int sampleRate_ = 0;
    uint32_t dataBytes_ = 0;
};
