/*
 * Writes 16-bit stereo PCM to a WAV file and rewrites the 44-byte header after each block, so the
 * sizes on disk match the sound written so far. open truncates the file and writes a header that
 * counts no data. write converts floats, appends them at the end of the file, grows dataBytes_ and
 * rewrites the header. close writes a last header unless a failure was recorded. fail keeps only
 * the first reason, and once one is set write accepts nothing more.
 */
#include "audio/wav_writer.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Little-endian stores as RIFF requires: put16 turns 0x1234 into the bytes 34 12, and put32 writes
// four bytes, low to high.
void put16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// 12 bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header.
constexpr uint32_t kHeaderBytes = 44;
// The RIFF size field must stay below 4 GiB.
constexpr uint32_t kMaxDataBytes = 0xFFFFFFFFu - kHeaderBytes;

} // namespace

WavWriter::~WavWriter() {
    close();
}

// Closing first finalises any earlier file, and clearing error_ afterwards drops a failure from
// that close, so each file starts with no error.
bool WavWriter::open(const std::string& path, int sampleRate) {
    close();
    path_ = path;
    error_.clear();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
        return fail(std::strerror(errno));
    sampleRate_ = sampleRate;
    dataBytes_ = 0;
    // A header that counts zero bytes of data goes out at once, so even a file that never gets
    // sound is a valid empty WAV.
    return writeHeader();
}

// Always returns false, so callers can write return fail(...).
bool WavWriter::fail(const std::string& reason) {
    if (error_.empty())
        error_ = path_ + ": " + reason;
    return false;
}

// 0.5 becomes 16384, 1.0 scales to 32768 and is clamped to 32767, and -1.0 stays -32768; rounding
// follows the current rounding mode.
int16_t WavWriter::toPcm16(float sample) {
    const float scaled = std::nearbyint(sample * 32768.0f);
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    return static_cast<int16_t>(scaled);
}

bool WavWriter::write(const float* stereo, size_t frames) {
    if (!file_ || !error_.empty())
        return false;
    // A frame is one left and one right sample of 2 bytes each: 1024 frames give 2048 samples and
    // 4096 bytes.
    const size_t samples = frames * 2;
    // Written as a subtraction so the limit test cannot wrap; dataBytes_ never passes
    // kMaxDataBytes, so the right side never goes negative.
    if (samples * 2 > kMaxDataBytes - dataBytes_)
        return fail("a WAV file holds at most 4 GiB of sound");
    std::vector<uint8_t> bytes(samples * 2);
    for (size_t i = 0; i < samples; ++i)
        put16(bytes.data() + i * 2, static_cast<uint16_t>(toPcm16(stereo[i])));
    // writeHeader leaves the position just past the header, so without this seek the new sound
    // would overwrite earlier data.
    if (std::fseek(file_, 0, SEEK_END) != 0 ||
        std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        return fail(std::strerror(errno));
    dataBytes_ += static_cast<uint32_t>(bytes.size());
    // If this header rewrite fails, write returns false even though the sound bytes are already in
    // the file.
    return writeHeader();
}

bool WavWriter::close() {
    if (!file_)
        return error_.empty();
    // After a failure the header is not touched again, so the file keeps the last header that was
    // written successfully.
    if (error_.empty())
        writeHeader();
    if (std::fclose(file_) != 0)
        fail(std::strerror(errno));
    file_ = nullptr;
    return error_.empty();
}

bool WavWriter::writeHeader() {
    uint8_t h[kHeaderBytes] = {'R', 'I', 'F', 'F', 0,   0,   0,   0, 'W', 'A', 'V',
                               'E', 'f', 'm', 't', ' ', 0,   0,   0, 0,   0,   0,
                               0,   0,   0,   0,   0,   0,   0,   0, 0,   0,   0,
                               0,   0,   0,   'd', 'a', 't', 'a', 0, 0,   0,   0};
    constexpr uint16_t channels = 2;
    constexpr uint16_t bits = 16;
    put32(h + 4, 36 + dataBytes_);
    put32(h + 16, 16);
    put16(h + 20, 1); // PCM
    put16(h + 22, channels);
    put32(h + 24, static_cast<uint32_t>(sampleRate_));
    // Byte rate for 44100 Hz is 44100 * 2 * 16 / 8 = 176400; block align is 4 bytes per frame.
    put32(h + 28, static_cast<uint32_t>(sampleRate_) * channels * bits / 8);
    put16(h + 32, channels * bits / 8);
    put16(h + 34, bits);
    put32(h + 40, dataBytes_);
    // The data reaches the file before the header that counts it.
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0 ||
        std::fwrite(h, 1, sizeof h, file_) != sizeof h || std::fflush(file_) != 0)
        return fail(std::strerror(errno));
    return true;
}
