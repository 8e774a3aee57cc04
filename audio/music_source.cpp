#include "audio/music_source.h"

#include "audio/audio_format.h"
#include "audio/module_volumes.h"
#include "audio/sampled_decoder.h"

#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <streambuf>

namespace {

class StreamSource final : public MusicSource {
public:
    explicit StreamSource(std::unique_ptr<SampledDecoder> decoder) : decoder_(std::move(decoder)) {}
    size_t render(float* stereo, size_t frames, std::vector<NoteTrigger>*) override {
        return decoder_->read(stereo, frames);
    }
    bool seek(double seconds) override { return decoder_->seek(seconds); }
    double positionSeconds() const override { return decoder_->positionSeconds(); }
    double durationSeconds() const override { return decoder_->durationSeconds(); }
    bool isModule() const override { return false; }

private:
    std::unique_ptr<SampledDecoder> decoder_;
};

// libopenmpt reports load problems on a log stream; the player has its own message for them.
class NullBuffer final : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
};

// Pattern cell values as libopenmpt reports them.
constexpr int kNoteFirst = 1; // C-0
constexpr int kNoteLast = 120;
constexpr int kVolumeColumnSetVolume = 1;
constexpr int kEffectTonePortamento = 4;
constexpr int kEffectTonePortaVolSlide = 6;
constexpr int kEffectSetVolume = 13;
constexpr int kEffectExtendedMod = 19; // Exy of MOD and XM
constexpr int kEffectExtendedS3m = 20; // Sxy of S3M and IT
constexpr int kExtendedNoteDelay = 0xD;
constexpr int kFullVolume = 64;

// Rows are checked this often while rendering, so a note is placed within this many frames of
// where it is heard.
constexpr size_t kRowCheckFrames = 64;

class ModuleSource final : public MusicSource {
public:
    // Throws when libopenmpt does not read the bytes.
    explicit ModuleSource(const std::vector<uint8_t>& bytes)
        : log_(&silence_), module_(std::make_unique<openmpt::module>(bytes, log_)),
          volumes_(ModuleVolumes::read(bytes, module_->get_metadata("type"))) {
        lastInstrument_.assign(static_cast<size_t>(std::max(0, module_->get_num_channels())), 0);
    }

    size_t render(float* stereo, size_t frames, std::vector<NoteTrigger>* triggers) override {
        size_t done = 0;
        while (done < frames) {
            const size_t want = std::min(kRowCheckFrames, frames - done);
            const size_t got =
                module_->read_interleaved_stereo(kAudioRate, want, stereo + done * 2);
            if (got == 0)
                break;
            const int order = module_->get_current_order();
            const int row = module_->get_current_row();
            if (order != lastOrder_ || row != lastRow_) {
                lastOrder_ = order;
                lastRow_ = row;
                readRow(done, triggers);
            }
            done += got;
            if (got < want)
                break;
        }
        return done;
    }

    bool seek(double seconds) override {
        if (!(seconds >= 0.0) || seconds > module_->get_duration_seconds())
            return false;
        module_->set_position_seconds(seconds);
        // The row found by the seek plays from its start, so its notes count again.
        lastOrder_ = -1;
        lastRow_ = -1;
        return true;
    }
    double positionSeconds() const override { return module_->get_position_seconds(); }
    double durationSeconds() const override { return module_->get_duration_seconds(); }
    bool isModule() const override { return true; }

private:
    void readRow(size_t frameOffset, std::vector<NoteTrigger>* triggers) {
        const int pattern = module_->get_current_pattern();
        const int row = module_->get_current_row();
        for (size_t channel = 0; channel < lastInstrument_.size(); ++channel) {
            const auto c = static_cast<int32_t>(channel);
            auto cell = [&](int command) {
                return static_cast<int>(
                    module_->get_pattern_row_channel_command(pattern, row, c, command));
            };
            const int instrument = cell(openmpt::module::command_instrument);
            if (instrument != 0)
                lastInstrument_[channel] = instrument;
            const int note = cell(openmpt::module::command_note);
            if (note < kNoteFirst || note > kNoteLast || lastInstrument_[channel] == 0)
                continue;
            const int effect = cell(openmpt::module::command_effect);
            // A note with tone portamento slides the playing note; nothing new starts.
            if (effect == kEffectTonePortamento || effect == kEffectTonePortaVolSlide)
                continue;
            // A note delay starts the note that many ticks into the row, or never when the
            // row is over first.
            int delayTicks = 0;
            const int parameter = cell(openmpt::module::command_parameter);
            if ((effect == kEffectExtendedMod || effect == kEffectExtendedS3m) &&
                (parameter >> 4) == kExtendedNoteDelay)
                delayTicks = parameter & 0x0F;
            const int speed = module_->get_current_speed();
            if (delayTicks > 0 && speed > 0 && delayTicks >= speed)
                continue;
            const int tempo = module_->get_current_tempo();
            const size_t delayFrames =
                tempo > 0 ? static_cast<size_t>(std::lround(delayTicks * 2.5 / tempo * kAudioRate))
                          : 0;
            const int instrumentNumber = lastInstrument_[channel];
            int volume = 0;
            if (cell(openmpt::module::command_volumeffect) == kVolumeColumnSetVolume) {
                volume = cell(openmpt::module::command_volume);
            } else if (effect == kEffectSetVolume) {
                volume = parameter;
            } else {
                // The sample's own volume, or full volume where the file does not say.
                volume = volumes_.volume(instrumentNumber, note - kNoteFirst);
                if (volume < 0)
                    volume = kFullVolume;
            }
            if (triggers)
                triggers->push_back(NoteTrigger{frameOffset + delayFrames, instrumentNumber,
                                                note - kNoteFirst, std::min(volume, kFullVolume)});
        }
    }

    // libopenmpt keeps logging to this stream for as long as the module lives.
    NullBuffer silence_;
    std::ostream log_;
    std::unique_ptr<openmpt::module> module_;
    ModuleVolumes volumes_;
    std::vector<int> lastInstrument_;
    int lastOrder_ = -1;
    int lastRow_ = -1;
};

} // namespace

std::unique_ptr<MusicSource> openStreamSource(std::shared_ptr<const std::vector<uint8_t>> bytes) {
    auto decoder = SampledDecoder::open(std::move(bytes));
    if (!decoder)
        return nullptr;
    return std::make_unique<StreamSource>(std::move(decoder));
}

std::unique_ptr<MusicSource> openModuleSource(const std::vector<uint8_t>& bytes) {
    try {
        return std::make_unique<ModuleSource>(bytes);
    } catch (const std::exception&) {
        return nullptr;
    }
}
