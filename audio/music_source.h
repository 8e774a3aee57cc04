#pragma once
// The music a demo plays: a sampled stream or a tracker module, rendered at the mixing rate.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A note that starts an instrument, read from the module's pattern data as its row is entered.
struct NoteTrigger {
    size_t frameOffset; // from the first frame of the render call that entered the row
    int instrument;     // 1 = first instrument (sample, for formats without instruments)
    int note;           // 0 = C-0
    int volume;         // 0..64
};

class MusicSource {
public:
    virtual ~MusicSource() = default;
    // Renders up to frames stereo frames; fewer only when the music ends. Modules append the
    // notes of every row they enter to triggers (when given).
    virtual size_t render(float* stereo, size_t frames, std::vector<NoteTrigger>* triggers) = 0;
    // False (and no change) when seconds lies outside the music.
    virtual bool seek(double seconds) = 0;
    virtual double positionSeconds() const = 0;
    virtual double durationSeconds() const = 0;
    virtual bool isModule() const = 0;
};

// Null when the bytes are not a sampled format.
std::unique_ptr<MusicSource> openStreamSource(std::shared_ptr<const std::vector<uint8_t>> bytes);
// Null when the bytes are not a module libopenmpt reads.
std::unique_ptr<MusicSource> openModuleSource(const std::vector<uint8_t>& bytes);
