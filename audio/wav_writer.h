#pragma once
// A 16-bit stereo PCM WAV file written as the mixer produces it. The header is brought up to
// date after every write, so the file is complete even if the player stops without a flush.
// Every write is checked: after the first failure the writer stops and error() says why.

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
    // False once a write has failed or the file would pass the format's 4 GiB.
    bool write(const float* stereo, size_t frames);
    // False when the last header or the close failed.
    bool close();
    bool isOpen() const { return file_ != nullptr; }
    // "PATH: reason" of the first failure, empty while all is well.
    const std::string& error() const { return error_; }

    static int16_t toPcm16(float sample);

private:
    bool writeHeader();
    bool fail(const std::string& reason);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string error_;
    int sampleRate_ = 0;
    uint32_t dataBytes_ = 0;
};
