#pragma once
// The mixer: one music channel (stream or module) and one one-shot sound voice, mixed into a
// continuous output counted in frames. Music is decoded a little ahead of the output into a
// ring, so that the spectrum can look at what is heard now and notes can be reported when they
// are heard rather than when they are decoded. Thread-safe: the device thread pulls output
// while the main thread controls the music.

#include "audio/music_source.h"
#include "audio/spectrum.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Error codes, numbered as the original audio library numbers them.
enum AudioError : int {
    kAudioOk = 0,
    kAudioErrorHandle = 5,   // no such channel
    kAudioErrorPosition = 7, // the position lies outside the music
};

// A watched instrument was played: user is the value given to watchInstrument, data holds the
// note in its low 16 bits and the volume in its high 16 bits.
struct SyncEvent {
    int64_t frame; // output frame at which the note is heard
    int user;
    uint32_t data;
};

class AudioEngine {
public:
    AudioEngine();
    ~AudioEngine();

    // Music. Loading tries a sampled stream first, then a module; 0 when the bytes are
    // neither. Loading replaces nothing: free the previous channel first.
    uint32_t loadMusic(std::shared_ptr<const std::vector<uint8_t>> bytes, bool& isStream);
    // True when handle is the loaded channel; decodes the start of the music.
    bool prebuffer(uint32_t handle);
    bool play(uint32_t handle);
    void freeMusic(uint32_t handle);
    // kAudioOk or an AudioError.
    int seek(uint32_t handle, double seconds);
    // While paused the music is silent and keeps its place (a seek moves the place); resuming
    // plays on from there. Loading or freeing music ends a pause.
    void pauseMusic(uint32_t handle, bool paused);
    bool musicPaused() const;
    // Reports every note of instrument (1 = first) heard at or after fromFrame as a SyncEvent
    // carrying user. Notes decoded before the watch was set still count if heard after it.
    bool watchInstrument(uint32_t handle, int instrument, int user, int64_t fromFrame);

    // Moves every event heard at or before frame to out, in order.
    void takeSyncEvents(int64_t frame, std::vector<SyncEvent>& out);
    // 1024 magnitudes of the music heard from frame on. False when no music is loaded.
    bool spectrumAt(int64_t frame, float* magnitudes);
    // Music position in seconds of the sound heard at frame, by the decoder's own clock;
    // negative when no music is playing or it has played to its end.
    double musicPositionAt(int64_t frame);

    // The one-shot voice: a new sound cuts off the one playing. pcm is stereo at the mixing
    // rate.
    void playSound(std::shared_ptr<const std::vector<float>> pcm);

    // Mixes the next frames of output.
    void render(float* stereo, size_t frames);
    int64_t producedFrames() const;

private:
    double positionAt(int64_t frame) const;
    void decodeUntil(int64_t frame);
    void discardAhead();

    mutable std::mutex mutex_;
    std::vector<float> ring_; // music, stereo, indexed by output frame modulo its size
    int64_t produced_ = 0;    // output frames mixed so far
    int64_t decoded_ = 0;     // the ring holds music up to (not including) this output frame

    std::unique_ptr<MusicSource> music_;
    uint32_t handle_ = 0;
    uint32_t nextHandle_ = 1;
    bool playing_ = false;
    bool ended_ = false;
    int64_t segmentStart_ = 0; // output frame where play or the last seek took effect
    double segmentSeconds_ = 0.0;
    bool paused_ = false;
    double pausedSeconds_ = 0.0; // where a paused music resumes
    int64_t decoderFrame_ = 0; // output frame the decoder's position corresponds to
    std::vector<float> chunk_;
    std::vector<NoteTrigger> triggers_;
    struct Watch {
        int instrument;
        int user;
        int64_t fromFrame;
    };
    std::vector<Watch> watches_;
    struct Note {
        int64_t frame;
        int instrument;
        uint32_t data;
    };
    std::vector<Note> notes_; // decoded, not yet taken, in frame order

    std::shared_ptr<const std::vector<float>> sound_;
    size_t soundPos_ = 0;

    SpectrumAnalyzer analyzer_;
};
