#pragma once
// The demo's music and one-shot sounds as scripts drive them: one music track at a time, the
// table of watched instruments, the last spectrum read. Process-wide; main thread only.

#include "audio/audio_engine.h"
#include "storage/zeb_data_handler.h"
#include "storage/zeb_smart_pointer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct MusicSyncEntry {
    uint32_t lastTime = 0; // audio clock in ms when the instrument was last heard; 0 = not yet
    int32_t instrument = 0;
    uint32_t note = 0;
    uint32_t volume = 0;
};

constexpr int kMusicSyncEntries = 128;

// A loaded sound file: its bytes, and the sound decoded for the mixer on first play.
struct SoundBuffer {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    std::shared_ptr<const std::vector<float>> pcm;
    bool decoded = false;
};

using MusicHandle = ZebSmartPointer<int, DeleteDestruct<int>>;
using SoundHandle = ZebSmartPointer<SoundBuffer, DeleteDestruct<SoundBuffer>>;

class MusicPlayer;

// Makes the music channel from a music file's bytes: a stream if it is one, else a module.
class ZebDataHandler_BassMusic final : public ZebDataHandler {
public:
    explicit ZebDataHandler_BassMusic(MusicPlayer& player) : player_(player) {}
    bool load(const uint8_t* bytes, int32_t byteCount, void*& payload, std::string& error) override;

private:
    MusicPlayer& player_;
};

// Keeps a copy of a sound file's bytes.
class ZebDataHandler_SoundWav final : public ZebDataHandler {
public:
    bool load(const uint8_t* bytes, int32_t byteCount, void*& payload, std::string& error) override;
};

class MusicPlayer {
public:
    explicit MusicPlayer(AudioEngine& engine) : engine_(engine) {}

    void startMusic(const std::string& name);
    void stopMusic();
    void seekMusic(float seconds);
    void musicSyncChannel(int instrument);
    int musicChannelGetinfo(int instrument, float& seconds, float& note, float& volume);
    float musicGetSpectrumInfo(int band, int bands);
    void playSound(const std::string& name);

    bool libraryReady() const { return libraryReady_; }
    uint32_t channel() const { return channel_; }
    bool isStream() const { return isStream_; }
    int syncCount() const { return syncCount_; }
    const MusicSyncEntry& syncEntry(int index) const {
        return syncTable_[static_cast<size_t>(index)];
    }

private:
    friend class ZebDataHandler_BassMusic;
    bool loadChannel(const uint8_t* bytes, int32_t byteCount);
    // Brings the watches up to date with every note heard so far.
    void deliverSyncEvents();

    AudioEngine& engine_;
    bool libraryReady_ = false;
    uint32_t channel_ = 0;
    bool isStream_ = false;
    std::shared_ptr<const std::vector<uint8_t>> musicBytes_;
    std::array<MusicSyncEntry, kMusicSyncEntries> syncTable_{};
    int syncCount_ = 0;
    std::array<float, 1024> spectrum_{};
    std::vector<SyncEvent> events_;
};

// The process-wide player, on the process-wide mixer.
MusicPlayer& musicPlayer();
