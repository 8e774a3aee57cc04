#pragma once
// Sampled audio (WAV, OGG Vorbis, FLAC, MP3, and whatever else libsndfile reads) decoded from
// memory and delivered at the mixing rate in stereo.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_format.h"

class SampledDecoder {
public:
    // Null when the bytes are not in a format libsndfile reads. The bytes are shared, not
    // copied: the decoder reads from them for as long as it lives.
    static std::unique_ptr<SampledDecoder> open(std::shared_ptr<const std::vector<uint8_t>> bytes);
    ~SampledDecoder();
    SampledDecoder(const SampledDecoder&) = delete;
    SampledDecoder& operator=(const SampledDecoder&) = delete;

    // Writes up to frames stereo frames at the mixing rate; fewer only at the end.
    size_t read(float* stereo, size_t frames);
    // False when seconds lies outside the file.
    bool seek(double seconds);
    double positionSeconds() const;
    double durationSeconds() const;
    int sourceRate() const { return sourceRate_; }

    // Decodes a whole file at once, for one-shot sounds, up to `maxFrames` stereo frames at
    // the mixing rate; `cut` tells whether the file went on. Empty when it cannot be decoded.
    static std::vector<float> decodeAll(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                        size_t maxFrames = kMaxSoundFrames, bool* cut = nullptr);
    // Five minutes: a file of a few kilobytes can hold hours of silence, or samples at 1 Hz
    // that the mixing rate repeats 44,100 times each, which would decode to gigabytes.
    static constexpr size_t kMaxSoundSeconds = 300;
    static constexpr size_t kMaxSoundFrames = kMaxSoundSeconds * kAudioRate;

    struct Io; // the in-memory file libsndfile reads through

private:
    SampledDecoder() = default;
    // Reads source frames, converted to stereo, into pending_.
    bool refill();

    std::unique_ptr<Io> io_;
    void* file_ = nullptr; // SNDFILE*
    int sourceRate_ = 0;
    int sourceChannels_ = 0;
    int64_t sourceFrames_ = 0;
    // Resampling state: the two source frames around the read position, and the fraction.
    std::vector<float> pending_; // stereo source frames not yet consumed
    size_t pendingPos_ = 0;      // frame index into pending_
    double fraction_ = 0.0;      // between pending_[pendingPos_] and the next frame
    int64_t sourceConsumed_ = 0; // source frames consumed (for the position)
    bool sourceEnded_ = false;
};
