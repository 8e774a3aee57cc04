/*
 * Loads music and one-shot sounds through the current data source, runs the single music channel
 * on the engine, and passes watched-instrument notes and spectrum levels on to scripts. startMusic
 * loads the named resource through ZebDataHandler_BassMusic, whose load calls loadChannel to keep
 * the bytes and take a channel handle from the engine; then it prebuffers, plays and seeks.
 * musicSyncChannel registers watches whose table index is the user value on engine events, and
 * deliverSyncEvents, run by each musicChannelGetinfo, copies those events into the table.
 * stopMusic, also run by startMusic, frees the channel and clears every watch, so watches only
 * take effect when made after the music has started.
 */
#include "audio/music_player.h"
#include "core/shown_name.h"

#include "audio/audio_system.h"
#include "audio/sampled_decoder.h"
#include "audio/spectrum.h"
#include "core/fatal_errors.h"
#include "core/log.h"
#include "core/run_state.h"
#include "storage/zeb_database.h"

#include <cstdio>

using tavik::core::runState;

// Any failure of loadChannel sets an error text, which startMusic turns into a fatal error.
bool ZebDataHandler_BassMusic::load(const uint8_t* bytes, int32_t byteCount, void*& payload,
                                    std::string& error) {
    if (!player_.loadChannel(bytes, byteCount)) {
        error = "BASS load error";
        return false;
    }
    // The payload is a separate heap int holding the channel number; the player keeps its own copy
    // in channel_, set by loadChannel.
    payload = new int(static_cast<int>(player_.channel_));
    return true;
}

bool ZebDataHandler_SoundWav::load(const uint8_t* bytes, int32_t byteCount, void*& payload,
                                   std::string&) {
    // Never fails and never sets an error; decoding waits until playSound first plays the buffer.
    auto* sound = new SoundBuffer;
    sound->bytes = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + byteCount);
    payload = sound;
    return true;
}

bool MusicPlayer::loadChannel(const uint8_t* bytes, int32_t byteCount) {
    // The copy is shared with the engine and kept here until stopMusic resets it.
    musicBytes_ = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + byteCount);
    bool stream = false;
    const uint32_t handle = engine_.loadMusic(musicBytes_, stream);
    // A zero handle means the engine could not load the bytes; channel_ and isStream_ then keep
    // their old values.
    if (handle == 0)
        return false;
    channel_ = handle;
    isStream_ = stream;
    return true;
}

void MusicPlayer::startMusic(const std::string& name) {
    // Read before anything else; it is the clock's continue point unless the resume seek below
    // succeeds.
    const float target = runState().seekTarget;
    if (channel_ != 0)
        stopMusic();
    // The mixer is always available; this is where the original initialised its library.
    libraryReady_ = true;

    MusicHandle handle;
    ZebDataHandler_BassMusic handler(*this);
    std::string error;
    // With no data source the name becomes the error text, so the check below aborts.
    if (ZebDatabase* source = currentDataSource())
        source->loadResource(name, handler, handle, kLoadPrivate, error);
    else
        error = name;
    // Any error text ends the run here, so the code below always has a loaded channel.
    if (!error.empty())
        tavik::core::FatalErrors().engineFatal("Error loading music (" +
                                               tavik::core::shownName(name) + ") - Abort");
    if (!engine_.prebuffer(channel_))
        tavik::core::FatalErrors().engineFatal("Error BASS prebuf");
    engine_.play(channel_);

    // A run begun at --start T: the music plays from where it would be at T, and the demo
    // clock continues from T instead of going back to the music's start.
    float continueFrom = target;
    const float resume = runState().resumeSeconds;
    const float sceneStart = runState().callbackSceneStart;
    // The seek only happens when the resume point lies after the scene start. For example, resume
    // 75 s and scene start 60 s seek the music to 15 s, and the clock continues from 75 s; if the
    // seek fails it continues from the old target.
    if (resume > sceneStart && engine_.seek(channel_, resume - sceneStart) == kAudioOk)
        continueFrom = resume;
    runState().seekTarget = continueFrom;
    runState().seekRequested = true;
}

void MusicPlayer::stopMusic() {
    if (channel_ == 0)
        return;
    engine_.freeMusic(channel_);
    musicBytes_.reset();
    channel_ = 0;
    libraryReady_ = false;
    // Only the used entries need clearing; the rest are still default.
    for (int i = 0; i < syncCount_; ++i)
        syncTable_[static_cast<size_t>(i)] = MusicSyncEntry{};
    syncCount_ = 0;
}

void MusicPlayer::seekMusic(float seconds) {
    if (channel_ == 0)
        return;
    const int result = engine_.seek(channel_, seconds);
    if (result != kAudioOk) {
        tavik::core::printWarning(" error " + std::to_string(result) + "\n");
    }
}

void MusicPlayer::musicSyncChannel(int instrument) {
    if (channel_ == 0)
        return;
    // An instrument already watched is not added a second time.
    for (int i = 0; i < syncCount_; ++i)
        if (syncTable_[static_cast<size_t>(i)].instrument == instrument)
            return;
    // The table has room for 128 watches; further ones are not taken.
    if (syncCount_ >= kMusicSyncEntries)
        return;
    // The slot index is passed as the event's user value, which is how deliverSyncEvents finds the
    // entry; only the low 16 bits of the instrument go to the engine.
    engine_.watchInstrument(channel_, instrument & 0xFFFF, syncCount_, audioHeardFrame());
    syncTable_[static_cast<size_t>(syncCount_)] = MusicSyncEntry{0, instrument, 0, 0};
    ++syncCount_;
}

void MusicPlayer::deliverSyncEvents() {
    events_.clear();
    engine_.takeSyncEvents(audioHeardFrame(), events_);
    for (const SyncEvent& e : events_) {
        // Events whose user value is not a registered slot are dropped.
        if (e.user < 0 || e.user >= syncCount_)
            continue;
        MusicSyncEntry& entry = syncTable_[static_cast<size_t>(e.user)];
        const uint32_t when = framesToMillis(e.frame);
        // A note heard at exactly 0 ms is stored as 1 ms so that it does not read as never heard.
        entry.lastTime = when != 0 ? when : 1; // 0 means "not played yet"
        // The event data packs the note into its low 16 bits and the volume into its high 16 bits.
        entry.note = e.data & 0xFFFFu;
        entry.volume = e.data >> 16;
    }
}

// Returns 1 and fills the outputs only for a watched instrument already heard. seconds is the time
// since then: audio clock 5200 ms with lastTime 5000 gives 0.2.
int MusicPlayer::musicChannelGetinfo(int instrument, float& seconds, float& note, float& volume) {
    deliverSyncEvents();
    for (int i = 0; i < syncCount_; ++i) {
        const MusicSyncEntry& entry = syncTable_[static_cast<size_t>(i)];
        if (entry.instrument != instrument)
            continue;
        if (entry.lastTime == 0)
            return 0;
        seconds = static_cast<float>(audioMillis() - entry.lastTime) / 1000.0f;
        note = static_cast<float>(entry.note);
        volume = static_cast<float>(entry.volume);
        return 1;
    }
    return 0;
}

// spectrum_ changes only while a channel exists and the engine has a spectrum for the heard frame;
// otherwise the last spectrum read is used again.
float MusicPlayer::musicGetSpectrumInfo(int band, int bands) {
    if (channel_ != 0) {
        std::array<float, kSpectrumBins> magnitudes{};
        if (engine_.spectrumAt(audioHeardFrame(), magnitudes.data()))
            for (size_t k = 0; k < spectrum_.size(); ++k)
                spectrum_[k] = 0.5f * magnitudes[k];
    }
    return spectrumBandLevel(spectrum_.data(), band, bands);
}

void MusicPlayer::playSound(const std::string& name) {
    ZebDatabase* source = currentDataSource();
    if (!source)
        return;
    SoundHandle handle;
    ZebDataHandler_SoundWav handler;
    std::string error;
    source->loadResource(name, handler, handle, 0, error);
    SoundBuffer* sound = handle.get();
    if (!sound)
        return;
    // decoded is set even when decoding yields nothing, so a file that does not decode is not
    // tried again for this buffer.
    if (!sound->decoded) {
        bool cut = false;
        auto pcm = SampledDecoder::decodeAll(sound->bytes, SampledDecoder::kMaxSoundFrames, &cut);
        if (cut)
            tavik::core::printWarning("tavik: sound " + name + " plays longer than " +
                                      std::to_string(SampledDecoder::kMaxSoundSeconds) +
                                      " s; only its start is played\n");
        if (!pcm.empty())
            sound->pcm = std::make_shared<const std::vector<float>>(std::move(pcm));
        sound->decoded = true;
    }
    if (sound->pcm)
        engine_.playSound(sound->pcm);
}

MusicPlayer& musicPlayer() {
    // Built on first call, bound to the process-wide engine.
    static MusicPlayer player(audioEngine());
    return player;
}
