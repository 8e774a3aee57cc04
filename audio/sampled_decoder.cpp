/*
 * Decodes sampled audio from a shared in-memory buffer through libsndfile's virtual I/O, turns it
 * into stereo and resamples it linearly to the mixing rate. open wraps the bytes in an Io whose
 * position the callbacks move; read pulls blocks of source frames into pending_ through refill and
 * copies or interpolates them out; seek repositions the file and empties that buffer. decodeAll
 * runs open and read in a loop to decode a whole file under a frame cap.
 */
#include "audio/sampled_decoder.h"

#include "audio/audio_format.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

struct SampledDecoder::Io {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    sf_count_t position = 0;
};

namespace {

sf_count_t ioLength(void* user) {
    auto* io = static_cast<SampledDecoder::Io*>(user);
    return static_cast<sf_count_t>(io->bytes->size());
}

// Seeking past the end clamps to the end and a negative target fails. With 100 bytes, SEEK_END
// with -10 gives 90, and SEEK_CUR with +50 from 80 gives 100.
sf_count_t ioSeek(sf_count_t offset, int whence, void* user) {
    auto* io = static_cast<SampledDecoder::Io*>(user);
    const auto size = static_cast<sf_count_t>(io->bytes->size());
    sf_count_t target = offset;
    if (whence == SEEK_CUR)
        target = io->position + offset;
    else if (whence == SEEK_END)
        target = size + offset;
    if (target < 0)
        return -1;
    io->position = std::min(target, size);
    return io->position;
}

sf_count_t ioRead(void* out, sf_count_t count, void* user) {
    auto* io = static_cast<SampledDecoder::Io*>(user);
    const auto size = static_cast<sf_count_t>(io->bytes->size());
    // At or past the end this reads nothing and returns 0, which libsndfile takes as end of file.
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - io->position));
    if (n > 0)
        std::memcpy(out, io->bytes->data() + io->position, static_cast<size_t>(n));
    io->position += n;
    return n;
}

// Writes are refused, since the decoder only opens files for reading.
sf_count_t ioWrite(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t ioTell(void* user) {
    return static_cast<SampledDecoder::Io*>(user)->position;
}

SF_VIRTUAL_IO virtualIo() {
    SF_VIRTUAL_IO vio{};
    vio.get_filelen = ioLength;
    vio.seek = ioSeek;
    vio.read = ioRead;
    vio.write = ioWrite;
    vio.tell = ioTell;
    return vio;
}

constexpr size_t kRefillFrames = 4096;

} // namespace

std::unique_ptr<SampledDecoder>
SampledDecoder::open(std::shared_ptr<const std::vector<uint8_t>> bytes) {
    if (!bytes || bytes->empty())
        return nullptr;
    std::unique_ptr<SampledDecoder> decoder(new SampledDecoder);
    decoder->io_ = std::make_unique<Io>();
    decoder->io_->bytes = std::move(bytes);
    SF_VIRTUAL_IO vio = virtualIo();
    SF_INFO info{};
    // The Io is owned by the decoder and passed as user data, so it outlives the SNDFILE that
    // reads through it.
    SNDFILE* file = sf_open_virtual(&vio, SFM_READ, &info, decoder->io_.get());
    if (!file)
        return nullptr;
    // A rate or channel count below one is rejected, since read, seek and the durations divide by
    // the rate and each frame needs at least one sample.
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        return nullptr;
    }
    decoder->file_ = file;
    decoder->sourceRate_ = info.samplerate;
    decoder->sourceChannels_ = info.channels;
    decoder->sourceFrames_ = info.frames;
    return decoder;
}

SampledDecoder::~SampledDecoder() {
    if (file_)
        sf_close(static_cast<SNDFILE*>(file_));
}

bool SampledDecoder::refill() {
    if (sourceEnded_)
        return false;
    // Keep the frames not yet consumed at the front.
    const size_t keep = pending_.size() / 2 - pendingPos_;
    if (keep > 0)
        std::memmove(pending_.data(), pending_.data() + pendingPos_ * 2, keep * 2 * sizeof(float));
    pending_.resize(keep * 2);
    pendingPos_ = 0;

    std::vector<float> raw(kRefillFrames * static_cast<size_t>(sourceChannels_));
    // When the source is at its end, sourceEnded_ stays set, so refill returns false until a seek
    // clears it.
    const sf_count_t got = sf_readf_float(static_cast<SNDFILE*>(file_), raw.data(), kRefillFrames);
    if (got <= 0) {
        sourceEnded_ = true;
        return false;
    }
    pending_.resize((keep + static_cast<size_t>(got)) * 2);
    float* out = pending_.data() + keep * 2;
    for (sf_count_t i = 0; i < got; ++i) {
        const float* frame = raw.data() + i * sourceChannels_;
        out[i * 2] = frame[0];
        // Mono is copied to both channels; only the first two channels of files with more are
        // used.
        out[i * 2 + 1] = sourceChannels_ > 1 ? frame[1] : frame[0];
    }
    return true;
}

size_t SampledDecoder::read(float* stereo, size_t frames) {
    size_t written = 0;
    // When the rates match, frames are copied straight through and no interpolation state is used.
    if (sourceRate_ == kAudioRate) {
        while (written < frames) {
            size_t available = pending_.size() / 2 - pendingPos_;
            if (available == 0) {
                if (!refill())
                    break;
                available = pending_.size() / 2 - pendingPos_;
            }
            const size_t n = std::min(available, frames - written);
            std::memcpy(stereo + written * 2, pending_.data() + pendingPos_ * 2,
                        n * 2 * sizeof(float));
            pendingPos_ += n;
            sourceConsumed_ += static_cast<int64_t>(n);
            written += n;
        }
        return written;
    }
    // Linear interpolation between neighbouring source frames.
    const double step = static_cast<double>(sourceRate_) / kAudioRate;
    while (written < frames) {
        // A refill is needed once the frame after the read position is not buffered; when the
        // source has ended, the remaining frame is written as is.
        if (pendingPos_ + 1 >= pending_.size() / 2 && !refill()) {
            if (pendingPos_ >= pending_.size() / 2)
                break;
            // The very last source frame: nothing to interpolate towards.
            stereo[written * 2] = pending_[pendingPos_ * 2];
            stereo[written * 2 + 1] = pending_[pendingPos_ * 2 + 1];
            ++written;
            ++pendingPos_;
            ++sourceConsumed_;
            fraction_ = 0.0;
            continue;
        }
        const float* a = pending_.data() + pendingPos_ * 2;
        const float* b = a + 2;
        const auto f = static_cast<float>(fraction_);
        stereo[written * 2] = a[0] + (b[0] - a[0]) * f;
        stereo[written * 2 + 1] = a[1] + (b[1] - a[1]) * f;
        ++written;
        fraction_ += step;
        // The advance stops at the end of the buffer, so a leftover fraction of one or more is
        // used up after the next refill.
        while (fraction_ >= 1.0 && pendingPos_ < pending_.size() / 2) {
            fraction_ -= 1.0;
            ++pendingPos_;
            ++sourceConsumed_;
        }
    }
    return written;
}

bool SampledDecoder::seek(double seconds) {
    // The negated comparison also rejects NaN.
    if (!(seconds >= 0.0) || seconds > durationSeconds())
        return false;
    // Seconds become source frames: 1.5 s at 48000 Hz is frame 72000.
    const auto frame = static_cast<sf_count_t>(seconds * sourceRate_);
    if (sf_seek(static_cast<SNDFILE*>(file_), frame, SEEK_SET) < 0)
        return false;
    pending_.clear();
    pendingPos_ = 0;
    fraction_ = 0.0;
    // Setting the consumed count makes positionSeconds read back the seek point at once.
    sourceConsumed_ = frame;
    sourceEnded_ = false;
    return true;
}

double SampledDecoder::positionSeconds() const {
    // The fraction counts too, so the position moves between source frames while resampling.
    return (static_cast<double>(sourceConsumed_) + fraction_) / sourceRate_;
}

double SampledDecoder::durationSeconds() const {
    return static_cast<double>(sourceFrames_) / sourceRate_;
}

std::vector<float> SampledDecoder::decodeAll(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                             size_t maxFrames, bool* cut) {
    std::vector<float> pcm;
    if (cut)
        *cut = false;
    auto decoder = open(std::move(bytes));
    if (!decoder)
        return pcm;
    // Sized once from the header (bounded by the cap whatever it claims), not doubled.
    const double expected = static_cast<double>(std::max<int64_t>(decoder->sourceFrames_, 0)) *
                                kAudioRate / decoder->sourceRate_ +
                            2;
    pcm.reserve(2 * static_cast<size_t>(std::min(expected, static_cast<double>(maxFrames))));
    std::vector<float> chunk(kRefillFrames * 2);
    while (true) {
        // room is never zero at this point, since the loop stops as soon as the cap is reached; a
        // cap of zero reads nothing and leaves cut false.
        const size_t room = maxFrames - pcm.size() / 2;
        const size_t n = decoder->read(chunk.data(), std::min(kRefillFrames, room));
        if (n == 0)
            break;
        pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n * 2));
        if (pcm.size() / 2 == maxFrames) {
            // The file counts as cut only when one more frame can still be read past the cap.
            if (cut)
                *cut = decoder->read(chunk.data(), 1) == 1;
            break;
        }
    }
    return pcm;
}
