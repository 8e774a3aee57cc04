/*
 * Mixes one music source and one one-shot sound into an output counted in frames. Music is decoded
 * ahead into a ring, where output frame f sits at slot f modulo the ring size; render copies from
 * the ring at produced_ and keeps decoded_ at least kLookaheadFrames past it. Notes the decoder
 * reports are stamped with their output frame and wait in notes_ until takeSyncEvents hands the
 * heard ones to matching watches. Play, seek, pause and free call discardAhead so the ring is
 * refilled from produced_ on in the new state. Public methods take mutex_; the private helpers
 * expect it held.
 */
#include "audio/audio_engine.h"

#include "audio/audio_format.h"

#include <algorithm>

namespace {

// Ring length in frames; it holds the most recent kRingFrames decoded frames, each as two
// interleaved floats.
constexpr int64_t kRingFrames = 1 << 16;
// How far music is decoded past the output: covers a spectrum window and the notes of the
// next rows.
constexpr int64_t kLookaheadFrames = 4096;
// Largest block handed to the source in one call; decodeUntil also stops at the ring's wrap so
// each call writes one contiguous block.
constexpr int64_t kDecodeChunk = 1024;
// Notes nobody asked for are kept this long after they are heard, then dropped.
constexpr int64_t kNoteKeepFrames = kRingFrames;

} // namespace

// The ring starts zeroed, so frames output before any music are silence.
AudioEngine::AudioEngine() : ring_(static_cast<size_t>(kRingFrames) * 2, 0.0f) {
    chunk_.resize(static_cast<size_t>(kDecodeChunk) * 2);
}

AudioEngine::~AudioEngine() = default;

uint32_t AudioEngine::loadMusic(std::shared_ptr<const std::vector<uint8_t>> bytes, bool& isStream) {
    if (!bytes || bytes->empty())
        return 0;
    std::unique_ptr<MusicSource> source = openStreamSource(bytes);
    if (!source)
        source = openModuleSource(*bytes);
    if (!source)
        return 0;
    // isStream is written only on success; a 0 answer leaves it untouched.
    isStream = !source->isModule();
    std::lock_guard lock(mutex_);
    music_ = std::move(source);
    // Handles count up from 1; on wrap 0 is skipped, because 0 is both the failure answer and the
    // value of handle_ once music is freed.
    handle_ = nextHandle_++;
    if (nextHandle_ == 0)
        nextHandle_ = 1;
    playing_ = false;
    ended_ = false;
    paused_ = false;
    watches_.clear();
    notes_.clear();
    return handle_;
}

// Only checks that handle is the loaded music; nothing is decoded here.
bool AudioEngine::prebuffer(uint32_t handle) {
    std::lock_guard lock(mutex_);
    return music_ && handle == handle_;
}

bool AudioEngine::play(uint32_t handle) {
    std::lock_guard lock(mutex_);
    if (!music_ || handle != handle_)
        return false;
    // A second play while playing does not restart the music.
    if (playing_)
        return true;
    // Frames decoded while stopped are silence; dropping them makes the music start at the next
    // frame rendered.
    discardAhead();
    playing_ = true;
    // Anchors the segment: output frame produced_ matches the source's current position, which
    // positionAt uses as its lower bound.
    segmentStart_ = produced_;
    segmentSeconds_ = music_->positionSeconds();
    decoderFrame_ = produced_;
    // Decodes the lookahead now, so spectrum and notes are available before the next render.
    decodeUntil(produced_ + kLookaheadFrames);
    return true;
}

void AudioEngine::freeMusic(uint32_t handle) {
    std::lock_guard lock(mutex_);
    if (!music_ || handle != handle_)
        return;
    discardAhead();
    music_.reset();
    handle_ = 0;
    playing_ = false;
    ended_ = false;
    paused_ = false;
    watches_.clear();
    notes_.clear();
}

int AudioEngine::seek(uint32_t handle, double seconds) {
    std::lock_guard lock(mutex_);
    if (!music_ || handle != handle_)
        return kAudioErrorHandle;
    // A failed seek leaves the ring, anchors and pause point as they were.
    if (!music_->seek(seconds))
        return kAudioErrorPosition;
    discardAhead();
    ended_ = false;
    segmentStart_ = produced_;
    segmentSeconds_ = music_->positionSeconds();
    decoderFrame_ = produced_;
    // Moves the resume point too, so a seek while paused is where resuming continues and what
    // positionAt reports.
    pausedSeconds_ = segmentSeconds_;
    return kAudioOk;
}

void AudioEngine::pauseMusic(uint32_t handle, bool paused) {
    std::lock_guard lock(mutex_);
    // Ignored unless the music is playing and the pause state actually changes.
    if (!music_ || handle != handle_ || !playing_ || paused == paused_)
        return;
    if (paused) {
        // Position of produced_, the next frame to be output, i.e. the first frame that will be
        // silent.
        pausedSeconds_ = positionAt(produced_);
        if (pausedSeconds_ < 0.0)
            return; // played to its end: nothing to hold
        paused_ = true;
        // Drops music decoded past produced_; while paused_ decodeUntil writes silence instead.
        discardAhead();
        return;
    }
    paused_ = false;
    // The decoder ran ahead of what was heard: go back to the place heard at the pause.
    if (music_->seek(pausedSeconds_)) {
        ended_ = false;
        segmentStart_ = produced_;
        segmentSeconds_ = music_->positionSeconds();
        decoderFrame_ = produced_;
    }
}

bool AudioEngine::musicPaused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

bool AudioEngine::watchInstrument(uint32_t handle, int instrument, int user, int64_t fromFrame) {
    std::lock_guard lock(mutex_);
    if (!music_ || handle != handle_)
        return false;
    // Watches accumulate; two watches on one instrument give two events per note.
    watches_.push_back(Watch{instrument, user, fromFrame});
    return true;
}

void AudioEngine::takeSyncEvents(int64_t frame, std::vector<SyncEvent>& out) {
    std::lock_guard lock(mutex_);
    // notes_ is in frame order, so the first note past frame ends the heard prefix.
    auto heard = std::find_if(notes_.begin(), notes_.end(),
                              [frame](const Note& n) { return n.frame > frame; });
    // Each heard note yields one event per matching watch, in note order and then watch order.
    for (auto n = notes_.begin(); n != heard; ++n)
        for (const Watch& w : watches_)
            if (w.instrument == n->instrument && n->frame >= w.fromFrame)
                out.push_back(SyncEvent{n->frame, w.user, n->data});
    // Heard notes are removed whether or not any watch wanted them.
    notes_.erase(notes_.begin(), heard);
}

bool AudioEngine::spectrumAt(int64_t frame, float* magnitudes) {
    std::lock_guard lock(mutex_);
    if (!music_)
        return false;
    // Decodes to the window's end but at most half a ring past produced_, so frames render still
    // needs are never overwritten; e.g. produced_ 0 and frame 40000 cap decoding at 32768.
    const int64_t end = std::min(frame + kFftSize, produced_ + kRingFrames / 2);
    decodeUntil(end);
    std::vector<float> mono(kFftSize, 0.0f);
    for (int64_t i = 0; i < kFftSize; ++i) {
        const int64_t f = frame + i;
        // Frames before 0, already overwritten in the ring, or not yet decoded stay zero.
        if (f < 0 || f < decoded_ - kRingFrames || f >= decoded_)
            continue;
        const auto at = static_cast<size_t>(f % kRingFrames) * 2;
        // Mono mix is the average of left and right.
        mono[static_cast<size_t>(i)] = 0.5f * (ring_[at] + ring_[at + 1]);
    }
    analyzer_.magnitudes(mono.data(), magnitudes);
    return true;
}

double AudioEngine::musicPositionAt(int64_t frame) {
    std::lock_guard lock(mutex_);
    return positionAt(frame);
}

double AudioEngine::positionAt(int64_t frame) const {
    if (paused_)
        return pausedSeconds_;
    if (!music_ || !playing_)
        return -1.0;
    // Past its end the music is silent: nothing for the demo clock to follow.
    if (ended_ && frame >= decoderFrame_)
        return -1.0;
    const double decoderSeconds = music_->positionSeconds();
    // Steps back from the decoder's position by the frames between frame and decoderFrame_; e.g.
    // decoder at 10.0 s and frame 4410 frames earlier gives 9.9 s.
    const double seconds = decoderSeconds - framesToSeconds(decoderFrame_ - frame);
    // Keeps the answer within the current segment and no later than the decoder; the max covers a
    // decoder position below segmentSeconds_.
    return std::clamp(seconds, segmentSeconds_, std::max(segmentSeconds_, decoderSeconds));
}

void AudioEngine::playSound(std::shared_ptr<const std::vector<float>> pcm) {
    std::lock_guard lock(mutex_);
    // The new sound replaces the one playing and starts from its first frame.
    sound_ = std::move(pcm);
    soundPos_ = 0;
}

void AudioEngine::render(float* stereo, size_t frames) {
    std::lock_guard lock(mutex_);
    const auto count = static_cast<int64_t>(frames);
    // Decodes before reading so every frame read below is in the ring.
    decodeUntil(produced_ + count + kLookaheadFrames);
    for (int64_t i = 0; i < count; ++i) {
        const auto at = static_cast<size_t>((produced_ + i) % kRingFrames) * 2;
        stereo[i * 2] = ring_[at];
        stereo[i * 2 + 1] = ring_[at + 1];
    }
    if (sound_) {
        // Frames of the sound still to mix; once all are mixed the pointer is released.
        const size_t left = sound_->size() / 2 - soundPos_;
        const size_t n = std::min(left, frames);
        const float* in = sound_->data() + soundPos_ * 2;
        for (size_t i = 0; i < n * 2; ++i)
            stereo[i] += in[i];
        soundPos_ += n;
        if (soundPos_ * 2 >= sound_->size())
            sound_.reset();
    }
    produced_ += count;
    // Drop notes long heard that no watch wants, so a demo that never asks does not grow.
    const int64_t old = produced_ - kNoteKeepFrames;
    // Notes of a watched instrument stay until takeSyncEvents takes them, however old.
    std::erase_if(notes_, [&](const Note& n) {
        return n.frame < old && std::none_of(watches_.begin(), watches_.end(), [&](const Watch& w) {
                   return w.instrument == n.instrument;
               });
    });
}

int64_t AudioEngine::producedFrames() const {
    std::lock_guard lock(mutex_);
    return produced_;
}

void AudioEngine::decodeUntil(int64_t frame) {
    while (decoded_ < frame) {
        const int64_t ringPos = decoded_ % kRingFrames;
        // Limited by the request, the ring's wrap and the chunk size; e.g. decoded_ 65000 and
        // frame 70000 give min(5000, 536, 1024) = 536.
        const int64_t n = std::min({frame - decoded_, kRingFrames - ringPos, kDecodeChunk});
        float* dst = ring_.data() + ringPos * 2;
        size_t got = 0;
        // Stopped, ended or paused music decodes as silence.
        if (music_ && playing_ && !ended_ && !paused_) {
            triggers_.clear();
            got = music_->render(dst, static_cast<size_t>(n), &triggers_);
            for (const NoteTrigger& t : triggers_) {
                // Note in the low 16 bits, volume in the high 16, as SyncEvent::data carries them.
                const uint32_t data = (static_cast<uint32_t>(t.note) & 0xFFFFu) |
                                      (static_cast<uint32_t>(t.volume) << 16);
                notes_.push_back(
                    Note{decoded_ + static_cast<int64_t>(t.frameOffset), t.instrument, data});
            }
            // Output frame just past the last frame the source produced, which positionAt measures
            // back from.
            decoderFrame_ = decoded_ + static_cast<int64_t>(got);
            // A short block means the source has ended; later blocks are silence.
            if (got < static_cast<size_t>(n))
                ended_ = true;
        }
        std::fill(dst + got * 2, dst + n * 2, 0.0f);
        decoded_ += n;
    }
}

void AudioEngine::discardAhead() {
    // Pulls decoded_ back to produced_ so the ring refills from the next output frame, and drops
    // notes of those frames so they are not reported twice once decoded again.
    decoded_ = std::min(decoded_, produced_);
    std::erase_if(notes_, [this](const Note& n) { return n.frame >= produced_; });
}
