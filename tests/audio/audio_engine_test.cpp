/*
 * Unit tests for the audio parts under the player: the sampled decoder, music loading by format,
 * tracker-module note reports, per-format sample volume tables, the spectrum analyser and its
 * bands, the engine's mixing and position bookkeeping, and the clock drift corrector. Test data
 * comes from the audio_fixtures builders and two hand-built header tables in this file, and
 * compressed streams are written with libsndfile's own encoders. Decoded floats are checked
 * against the 16-bit PCM that follows the 44-byte WAV header.
 */
#include "audio/audio_engine.h"
#include "audio/clock_drift.h"
#include "audio/module_volumes.h"
#include "audio/music_source.h"
#include "audio/sampled_decoder.h"
#include "audio/spectrum.h"
#include "audio/wav_writer.h"
#include "tests/audio/audio_fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

using namespace audio_fixtures;

namespace {

// Wraps bytes in the shared read-only form that SampledDecoder::open, decodeAll and
// AudioEngine::loadMusic take.
std::shared_ptr<const std::vector<uint8_t>> share(std::vector<uint8_t> bytes) {
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// Reads interleaved sample number sample, not frame, as little-endian signed 16-bit after the
// 44-byte header; frame f's left channel is sample 2f and its right channel 2f+1.
int16_t pcmAt(const std::vector<uint8_t>& wav, size_t sample) {
    return static_cast<int16_t>(wav[44 + sample * 2] | (wav[44 + sample * 2 + 1] << 8));
}

} // namespace

TEST(SampledDecoder, SixteenBitSamplesSurviveTheMixFormatExactly) {
    const auto wav = makeNoiseWav(5000);
    auto decoder = SampledDecoder::open(share(wav));
    ASSERT_NE(decoder, nullptr);
    // Room for 6000 frames, but the file holds 5000, so read must return the 5000 frames it
    // produced rather than the room it was given.
    std::vector<float> pcm(6000 * 2);
    ASSERT_EQ(decoder->read(pcm.data(), 6000), 5000u);
    for (size_t i = 0; i < 5000 * 2; ++i)
        ASSERT_EQ(WavWriter::toPcm16(pcm[i]), pcmAt(wav, i)) << "sample " << i;
    // The position counts frames at the mixing rate: 5000 / 44100 s.
    EXPECT_DOUBLE_EQ(decoder->positionSeconds(), 5000.0 / 44100.0);
}

TEST(SampledDecoder, MonoAndOtherRatesBecomeStereoAtTheMixingRate) {
    // 22050 Hz mono ramp: every output frame is the average of its neighbours.
    const auto wav = makeWav(1000, 22050, 1, [](int f, int) { return int16_t(f * 16); });
    auto decoder = SampledDecoder::open(share(wav));
    ASSERT_NE(decoder, nullptr);
    // sourceRate keeps the file's own rate even though the output is resampled to the mixing rate.
    EXPECT_EQ(decoder->sourceRate(), 22050);
    std::vector<float> pcm(2100 * 2);
    const size_t n = decoder->read(pcm.data(), 2100);
    // Doubling from 22050 to 44100 Hz turns 1000 frames into about 2000; the tolerance allows a
    // frame or two at the ends.
    EXPECT_NEAR(static_cast<double>(n), 2000.0, 2.0);
    // Output frame 20 falls on input frame 10, worth 10 × 16 scaled by 1/32768; frame 21 lies
    // halfway between inputs 10 and 11, so it reads 10.5 × 16.
    EXPECT_FLOAT_EQ(pcm[20 * 2], 10 * 16 / 32768.0f);
    EXPECT_FLOAT_EQ(pcm[21 * 2], 10.5f * 16 / 32768.0f);
    // The single mono channel is copied to both output channels.
    EXPECT_FLOAT_EQ(pcm[21 * 2 + 1], pcm[21 * 2]);
}

TEST(SampledDecoder, OneShotDecodingStopsAtItsLength) {
    // 2,000 samples at 1 Hz, a 4 KB file: 2,000 s at the mixing rate, 700 MB of floats.
    const auto slow = makeWav(2000, 1, 1, [](int f, int) { return int16_t(f); });
    bool cut = false;
    // decodeAll stops at the frame count it is given, here 44100, one second, and sets cut when
    // the file held more.
    auto pcm = SampledDecoder::decodeAll(share(slow), 44100, &cut);
    // Two floats per stereo frame: 44100 frames make 88200 values.
    EXPECT_EQ(pcm.size(), 44100u * 2);
    EXPECT_TRUE(cut);
    // A file that ends within the length is whole.
    pcm = SampledDecoder::decodeAll(share(makeNoiseWav(5000)), 5000, &cut);
    EXPECT_EQ(pcm.size(), 5000u * 2);
    EXPECT_FALSE(cut);
}

TEST(SampledDecoder, SeeksInsideTheFileOnly) {
    auto decoder = SampledDecoder::open(share(makeNoiseWav(44100)));
    ASSERT_NE(decoder, nullptr);
    EXPECT_TRUE(decoder->seek(0.5));
    EXPECT_DOUBLE_EQ(decoder->positionSeconds(), 0.5);
    // Seeking past the end of the one-second file or before its start fails and leaves the 0.5 s
    // position set before.
    EXPECT_FALSE(decoder->seek(1.5));
    EXPECT_FALSE(decoder->seek(-0.1));
    EXPECT_DOUBLE_EQ(decoder->positionSeconds(), 0.5);
}

TEST(MusicSource, StreamFirstThenModuleElseNothing) {
    bool isStream = false;
    AudioEngine engine;
    // loadMusic answers a nonzero handle on success and 0 on failure, and sets isStream to say
    // which kind of source it made: the WAV becomes a stream, the module does not.
    EXPECT_NE(engine.loadMusic(share(makeNoiseWav(100)), isStream), 0u);
    EXPECT_TRUE(isStream);
    EXPECT_NE(engine.loadMusic(share(makeSyncMod()), isStream), 0u);
    EXPECT_FALSE(isStream);
    const std::string text = "this is neither a sampled stream nor a tracker module\n";
    // Text and an empty buffer are neither kind, so both give 0.
    EXPECT_EQ(engine.loadMusic(share({text.begin(), text.end()}), isStream), 0u);
    EXPECT_EQ(engine.loadMusic(share({}), isStream), 0u);
}

// Compressed streams, written by libsndfile's own encoders: a sine on bin 100 must come out on
// bin 100.
TEST(MusicSource, CompressedStreamsDecodeAsStreams) {
    const struct {
        const char* name;
        int format;
    } formats[] = {
        {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"OGG Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    };
    // The frequency that falls exactly on bin 100 of a kFftSize transform at 44100 Hz.
    const double frequency = 100.0 * 44100.0 / kFftSize;
    // Amplitude 0.9 instead of full scale; since the windowed analysis reads half the amplitude in
    // the sine's bin, the expected peak is 0.45.
    std::vector<float> sine(44100 * 2);
    for (size_t f = 0; f < 44100; ++f)
        sine[f * 2] = sine[f * 2 + 1] =
            0.9f * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * f / 44100.0));
    const auto path = std::filesystem::temp_directory_path() /
                      ("tavik_audio_stream_" + std::to_string(::getpid()));
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = format.format;
        SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
        // Which encoders exist depends on how libsndfile was built, so a format it cannot write is
        // reported and skipped instead of failing the test.
        if (!out) {
            std::printf("%s: this libsndfile cannot encode it; decoding not checked\n",
                        format.name);
            continue;
        }
        sf_writef_float(out, sine.data(), 44100);
        sf_close(out);
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};

        AudioEngine engine;
        bool isStream = false;
        const uint32_t music = engine.loadMusic(share(bytes), isStream);
        ASSERT_NE(music, 0u);
        EXPECT_TRUE(isStream);
        ASSERT_TRUE(engine.play(music));
        std::vector<float> magnitudes(kSpectrumBins);
        ASSERT_TRUE(engine.spectrumAt(20000, magnitudes.data()));
        const auto peak = std::max_element(magnitudes.begin(), magnitudes.end());
        // Lossy coding may spread some energy into neighbouring bins, but the largest magnitude
        // must stay on bin 100 and near 0.45.
        EXPECT_EQ(peak - magnitudes.begin(), 100);
        EXPECT_NEAR(*peak, 0.45f, 0.05f);
    }
    std::filesystem::remove(path);
}

TEST(MusicSource, ModuleReportsEachNoteOnTheRowThatStartsIt) {
    auto module = openModuleSource(makeSyncMod());
    ASSERT_NE(module, nullptr);
    std::vector<NoteTrigger> triggers;
    std::vector<float> pcm(4096 * 2);
    size_t frame = 0;
    struct Heard {
        size_t frame;
        NoteTrigger trigger;
    };
    std::vector<Heard> heard;
    while (frame < 16 * kModRowFrames) {
        triggers.clear();
        const size_t n = module->render(pcm.data(), 4096, &triggers);
        for (const NoteTrigger& t : triggers)
            heard.push_back({frame + t.frameOffset, t});
        frame += n;
    }
    // Row 8's tone portamento starts no note.
    ASSERT_EQ(heard.size(), 3u);
    const struct {
        int row, instrument, note, volume;
    } expected[] = {{0, 1, 60, 48}, {4, 2, 72, 32}, {12, 2, 48, 40}};
    for (size_t i = 0; i < 3; ++i) {
        const size_t rowFrame = static_cast<size_t>(expected[i].row) * kModRowFrames;
        // A trigger may be placed up to 63 frames before its row's first frame but not after it,
        // so the accepted range is rowFrame - 63 to rowFrame.
        EXPECT_LE(heard[i].frame, rowFrame) << i;
        EXPECT_GT(heard[i].frame + 64, rowFrame) << i;
        EXPECT_EQ(heard[i].trigger.instrument, expected[i].instrument) << i;
        EXPECT_EQ(heard[i].trigger.note, expected[i].note) << i;
        EXPECT_EQ(heard[i].trigger.volume, expected[i].volume) << i;
    }
}

TEST(MusicSource, DelayedNotesAreHeardTicksIntoTheirRow) {
    // Row 0: delayed 3 ticks of 0.02 s; row 1: delayed past the row's 6 ticks, so never heard.
    auto module = openModuleSource(makeMod({{0, 0, 1, 428, 0xE, 0xD3}, {1, 0, 1, 428, 0xE, 0xD6}}));
    ASSERT_NE(module, nullptr);
    std::vector<NoteTrigger> triggers;
    std::vector<float> pcm(4096 * 2);
    // Four 4096-frame blocks, 16384 frames, reach past both rows of 6 × 882 frames, so a note on
    // row 1 would have been reported by now; triggers is not cleared, so it gathers the reports of
    // all four blocks.
    for (int i = 0; i < 4; ++i)
        module->render(pcm.data(), 4096, &triggers);
    ASSERT_EQ(triggers.size(), 1u);
    // Three ticks of 882 frames, 0.02 s at 44100 Hz, after the start of row 0, which lies in the
    // first block.
    EXPECT_NEAR(static_cast<double>(triggers[0].frameOffset), 3 * 882.0, 64.0);
}

TEST(MusicSource, ExtendedModuleVolumeColumnSetsTheReportedVolume) {
    // Row 0: FastTracker's C-4 at volume 32 from the volume column; row 2: its C-5 with no
    // volume, so the sample's default of 40; row 3: only a volume change, which starts nothing.
    // Notes are numbered as OpenMPT shows them, an octave above FastTracker's.
    auto module =
        openModuleSource(makeXm({{0, 0, 49, 1, 0x30}, {2, 1, 61, 1, 0}, {3, 0, 0, 0, 0x20}}, 40));
    ASSERT_NE(module, nullptr);
    std::vector<NoteTrigger> triggers;
    std::vector<float> pcm(4096 * 2);
    for (int i = 0; i < 8; ++i)
        module->render(pcm.data(), 4096, &triggers);
    ASSERT_EQ(triggers.size(), 2u);
    EXPECT_EQ(triggers[0].instrument, 1);
    EXPECT_EQ(triggers[0].note, 60);
    EXPECT_EQ(triggers[0].volume, 32);
    EXPECT_EQ(triggers[1].note, 72);
    EXPECT_EQ(triggers[1].volume, 40); // the sample's own
}

// Minimal Scream Tracker 3 and Impulse Tracker tables: just the parts the volume reader uses.
std::vector<uint8_t> makeS3mTables() {
    std::vector<uint8_t> b(288, 0);
    b[0x20] = 2;  // orders
    b[0x22] = 2;  // instruments
    // Instrument pointers are kept in units of 16 bytes: 8 × 16 = 128 and 13 × 16 = 208, the
    // offsets written below.
    b[0x62] = 8;  // instrument 1 at 128
    b[0x64] = 13; // instrument 2 at 208
    // Offset 0x1C within each instrument header holds the default volume the reader returns.
    b[128 + 0x1C] = 20;
    b[208 + 0x1C] = 99; // out of range: read as full volume
    return b;
}

std::vector<uint8_t> makeItTables(bool instrumentMode) {
    std::vector<uint8_t> b(0x3A0, 0);
    b[0x20] = 1; // orders
    b[0x22] = 1; // instruments
    b[0x24] = 2; // samples
    // The two tables differ only in this flag: in instrument mode the note table below routes each
    // note to a sample, otherwise instrument numbers address samples directly, which is why the
    // itSamples case asks instrument 2 for sample 2's volume of 20.
    b[0x2C] = instrumentMode ? 0x05 : 0x01;
    b[0xC1] = 0x00;
    b[0xC2] = 0x01; // instrument 1 at 0x100
    b[0xC5] = 0x00;
    b[0xC6] = 0x03; // sample 1 at 0x300
    b[0xC9] = 0x50;
    b[0xCA] = 0x03; // sample 2 at 0x350
    // A note-to-sample table of 120 pairs: each note maps to itself, notes below 60 to sample 1
    // and the rest to sample 2, so note 59 reads 10 and note 60 reads 20.
    for (int note = 0; note < 120; ++note) {
        b[0x140 + static_cast<size_t>(note) * 2] = static_cast<uint8_t>(note);
        b[0x141 + static_cast<size_t>(note) * 2] = note < 60 ? 1 : 2;
    }
    // Offset 0x13 in each sample header holds its default volume.
    b[0x300 + 0x13] = 10;
    b[0x350 + 0x13] = 20;
    return b;
}

TEST(ModuleVolumes, ReadsEachFormatsSampleVolumes) {
    const auto mod = makeSyncMod();
    const auto xm = makeXm({}, 40);
    const auto s3m = makeS3mTables();
    const auto itInstruments = makeItTables(true);
    const auto itSamples = makeItTables(false);
    const struct {
        const std::vector<uint8_t>* bytes;
        const char* type;
        int instrument, note, volume;
    } cases[] = {
        {&mod, "mod", 1, 60, 48},
        {&mod, "mod", 2, 3, 40},
        {&mod, "mod", 32, 60, -1},
        {&xm, "xm", 1, 60, 40},
        {&xm, "xm", 1, 11, -1},
        {&xm, "xm", 2, 60, -1},
        {&s3m, "s3m", 1, 60, 20},
        {&s3m, "s3m", 2, 60, 64},
        {&itInstruments, "it", 1, 59, 10},
        {&itInstruments, "it", 1, 60, 20},
        {&itSamples, "it", 2, 30, 20},
        {&mod, "669", 1, 60, -1},
        {&itInstruments, "it", 0, 60, -1},
        {&itInstruments, "it", 1, 120, -1},
    };
    // The -1 cases cover what has no volume to give: the unlisted type "669", instrument 0, an
    // instrument past those the file has, and note 120.
    for (const auto& c : cases)
        EXPECT_EQ(ModuleVolumes::read(*c.bytes, c.type).volume(c.instrument, c.note), c.volume)
            << c.type << " instrument " << c.instrument << " note " << c.note;
}

// Every prefix of each file, from empty to whole, and 2000 copies with four random bytes
// overwritten must read without crashing and give only values from -1 to 64.
TEST(ModuleVolumes, DamagedFilesReadSafely) {
    const std::pair<std::vector<uint8_t>, const char*> files[] = {
        {makeSyncMod(), "mod"},
        {makeXm({{0, 0, 49, 1, 0}}, 40), "xm"},
        {makeS3mTables(), "s3m"},
        {makeItTables(true), "it"},
    };
    // A fixed seed makes the same damaged bytes come up on every run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    for (const auto& entry : files) {
        const std::vector<uint8_t>& file = entry.first;
        const char* type = entry.second;
        auto check = [&](const std::vector<uint8_t>& bytes) {
            const ModuleVolumes volumes = ModuleVolumes::read(bytes, type);
            for (int instrument = 0; instrument < 4; ++instrument)
                for (int note : {0, 48, 60, 119}) {
                    const int v = volumes.volume(instrument, note);
                    ASSERT_TRUE(v >= -1 && v <= 64) << type;
                }
        };
        for (size_t length = 0; length <= file.size(); ++length)
            check(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(length)));
        for (int i = 0; i < 2000; ++i) {
            std::vector<uint8_t> bytes = file;
            for (int flips = 0; flips < 4; ++flips)
                bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
            check(bytes);
        }
    }
}

TEST(Spectrum, FullScaleSineReadsHalfInItsBinWithTheHannWindow) {
    SpectrumAnalyzer analyzer;
    std::vector<float> samples(kFftSize);
    std::vector<float> bins(kSpectrumBins);
    // A sine exactly on bin 10, 100 or 700 of kFftSize samples: the Hann window leaves half its
    // amplitude in that bin, a quarter in each neighbour and almost nothing five bins away.
    for (int bin : {10, 100, 700}) {
        for (int n = 0; n < kFftSize; ++n)
            samples[static_cast<size_t>(n)] =
                static_cast<float>(std::sin(2.0 * std::numbers::pi * bin * n / kFftSize));
        analyzer.magnitudes(samples.data(), bins.data());
        EXPECT_NEAR(bins[static_cast<size_t>(bin)], 0.5f, 0.005f) << bin;
        EXPECT_NEAR(bins[static_cast<size_t>(bin) - 1], 0.25f, 0.005f) << bin;
        EXPECT_NEAR(bins[static_cast<size_t>(bin) + 1], 0.25f, 0.005f) << bin;
        EXPECT_LT(bins[static_cast<size_t>(bin) + 5], 0.001f) << bin;
    }
}

TEST(Spectrum, BandsSumTheirBinsShiftedOneUp) {
    const struct {
        int band, bands, firstBin, lastBin;
    } cases[] = {
        {0, 4, 1, 256}, {2, 4, 513, 768}, {0, 1024, 1, 1}, {1, 3, 342, 682}, {3, 4, 769, 1023},
    };
    for (const auto& c : cases) {
        std::vector<float> spectrum(kSpectrumBins, 0.0f);
        for (int k = 0; k < kSpectrumBins; ++k)
            spectrum[static_cast<size_t>(k)] = (k >= c.firstBin && k <= c.lastBin) ? 1.0f : 0.0f;
        // A band of n ones reads sqrt(n); 256 ones, for example, read 16.
        const float inside = std::sqrt(static_cast<float>(c.lastBin - c.firstBin + 1));
        EXPECT_FLOAT_EQ(spectrumBandLevel(spectrum.data(), c.band, c.bands), inside)
            << c.band << "/" << c.bands;
        // Nothing outside the band counts, the constant component least of all.
        for (float& v : spectrum)
            v = 1.0f - v;
        EXPECT_FLOAT_EQ(spectrumBandLevel(spectrum.data(), c.band, c.bands), 0.0f)
            << c.band << "/" << c.bands;
    }
    std::vector<float> ones(kSpectrumBins, 1.0f);
    // Asking for zero bands reads 0 even when every bin is 1.
    EXPECT_FLOAT_EQ(spectrumBandLevel(ones.data(), 0, 0), 0.0f);
}

TEST(AudioEngine, MusicStartsAtTheOutputPositionOfPlayAndSoundsCutEachOtherOff) {
    AudioEngine engine;
    std::vector<float> out(1000 * 2);
    // 1000 frames go out before the music is loaded, so the music's start is tied to output frame
    // 1000, where play is called, not to frame 0.
    engine.render(out.data(), 1000);
    bool isStream = false;
    const auto wav = makeNoiseWav(3000);
    const uint32_t music = engine.loadMusic(share(wav), isStream);
    ASSERT_TRUE(engine.prebuffer(music));
    ASSERT_TRUE(engine.play(music));
    // Each playSound cuts off the one before: the 200-frame sound at 0.25 is heard for 100 frames,
    // then the 50-frame sound at -0.125 for frames 100 to 149, then nothing.
    engine.playSound(std::make_shared<const std::vector<float>>(200 * 2, 0.25f));
    engine.render(out.data(), 100);
    engine.playSound(std::make_shared<const std::vector<float>>(50 * 2, -0.125f));
    // out + 200 is float index 200, frame 100, so the two renders fill frames 0 to 999 without a
    // gap.
    engine.render(out.data() + 200, 900);
    for (size_t f = 0; f < 1000; ++f) {
        const float sound = f < 100 ? 0.25f : f < 150 ? -0.125f : 0.0f;
        // Music and sound are summed, and the first frame rendered after play is the file's frame
        // 0.
        ASSERT_FLOAT_EQ(out[f * 2], pcmAt(wav, f * 2) / 32768.0f + sound) << f;
    }
    // musicPositionAt takes an output frame: frame 1500 is 500 frames after play, 500 / 44100 s
    // into the music.
    EXPECT_NEAR(engine.musicPositionAt(1000 + 500), 500.0 / 44100.0, 1e-9);
    // The music ends 3000 frames after it began; then there is no position to follow.
    std::vector<float> rest(8000 * 2);
    engine.render(rest.data(), 8000);
    EXPECT_NEAR(engine.musicPositionAt(1000 + 2999), 2999.0 / 44100.0, 1e-9);
    // Output frame 4000 lies past the last of the music's 3000 frames, so there is no position and
    // the answer is negative.
    EXPECT_LT(engine.musicPositionAt(1000 + 3000), 0.0);
    // Seeking to 10 s in a 3000-frame music is a position error; a handle that was never returned
    // is a handle error.
    EXPECT_EQ(engine.seek(music, 10.0), kAudioErrorPosition);
    EXPECT_EQ(engine.seek(music + 1, 0.0), kAudioErrorHandle);
    engine.freeMusic(music);
    // After freeMusic the engine has no position to report and renders silence.
    EXPECT_LT(engine.musicPositionAt(2000), 0.0);
    engine.render(out.data(), 100);
    EXPECT_EQ(out[0], 0.0f);
}

TEST(ClockDrift, PullsTheDemoClockBackGentlyOnceItStraysAFrame) {
    // A sound card 200 ppm fast against the demo clock, at 60 frames a second for 5 minutes.
    const double period = 1.0 / 60.0;
    const auto run = [&](bool applyCorrection) {
        ClockDrift drift;
        double demoOffset = 0.0;
        double largestStep = 0.0;
        for (int k = 0; k < 60 * 300; ++k) {
            // The demo clock plus the corrections applied so far, against a music clock that runs
            // 200 ppm fast.
            const double demo = k * period + demoOffset;
            const double music = k * period * 1.0002;
            // The demo time passed is 2 s ahead of the music throughout, yet the uncorrected run
            // measures only the 0.06 s growth, so a constant gap does not count as drift.
            const double correction = drift.update(demo + 2.0, music, period);
            largestStep = std::max(largestStep, std::abs(correction));
            if (applyCorrection)
                demoOffset += correction;
        }
        return std::make_pair(drift.maxAbsDrift(), largestStep);
    };
    const auto [freeDrift, unusedStep] = run(false);
    // Left alone, the gap grows to 300 s × 0.0002 = 0.06 s by the end of five minutes.
    EXPECT_NEAR(freeDrift, 0.06, 0.001);
    const auto [pulledDrift, largestStep] = run(true);
    // With each correction applied the drift stays within one frame period, about 16.7 ms, and no
    // single step is larger than kMaxPullSeconds.
    EXPECT_LT(pulledDrift, period + 0.001);
    EXPECT_LE(largestStep, ClockDrift::kMaxPullSeconds);

    // A seek on either side re-anchors instead of pulling.
    ClockDrift drift;
    drift.update(0.0, 0.0, period);
    drift.update(period, period, period);
    // After two updates in step, the demo clock jumping to 30 s is taken as a seek: update returns
    // no correction and the drift starts again from 0.
    EXPECT_EQ(drift.update(30.0, 2 * period, period), 0.0);
    EXPECT_EQ(drift.drift(), 0.0);
}
