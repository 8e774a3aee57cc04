// The showcase music as built: it loads, lasts as long as documented, its kick is written on
// the rows the demo's pictures are synchronised to, the player's note sync hears it there, and
// the rendered sound peaks there.

#include "audio/music_source.h"
#include "audio/spectrum.h"

#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr size_t kRowFrames = 5292; // speed 6 at 125 BPM: 0.12 s
constexpr int kKick = 1;
constexpr int kOrders = 10;

std::vector<uint8_t> moduleBytes() {
    std::ifstream file(TAVIK_SHOWCASE_MUSIC, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The kick rows of each order as the generator's header documents them.
std::vector<int> documentedKickRows(int order) {
    std::vector<int> rows;
    for (int row = 0; row < 64; row += 4) {
        const bool everyBeat = order == 2 || order == 3 || order == 4 || order == 5 || order == 8;
        const bool breakdownBuild = order == 7 && (row >= 32 || row % 8 == 0);
        if (everyBeat || breakdownBuild || (order == 9 && row == 0))
            rows.push_back(row);
    }
    return rows;
}

// Output frames of every documented kick, each order's rows following the last's.
std::vector<size_t> documentedKickFrames(const openmpt::module& module) {
    std::vector<size_t> frames;
    size_t orderStart = 0;
    for (int order = 0; order < module.get_num_orders(); ++order) {
        for (int row : documentedKickRows(order))
            frames.push_back((orderStart + static_cast<size_t>(row)) * kRowFrames);
        orderStart +=
            static_cast<size_t>(module.get_pattern_num_rows(module.get_order_pattern(order)));
    }
    return frames;
}

// The whole piece through the player's module source, once for every test.
struct Rendered {
    std::vector<float> mono;
    struct Kick {
        size_t frame;
        NoteTrigger trigger;
    };
    std::vector<Kick> kicks; // as the player's note sync starts instrument 1
};

const Rendered& rendered() {
    static const Rendered r = [] {
        Rendered out;
        auto source = openModuleSource(moduleBytes());
        if (!source)
            return out;
        std::vector<float> stereo(4096 * 2);
        std::vector<NoteTrigger> triggers;
        size_t n;
        while ((n = source->render(stereo.data(), 4096, &triggers)) > 0) {
            for (const NoteTrigger& t : triggers)
                if (t.instrument == kKick)
                    out.kicks.push_back({out.mono.size() + t.frameOffset, t});
            triggers.clear();
            for (size_t i = 0; i < n; ++i)
                out.mono.push_back(0.5f * (stereo[2 * i] + stereo[2 * i + 1]));
        }
        return out;
    }();
    return r;
}

double rms(const std::vector<float>& pcm, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(pcm[i]) * pcm[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(ShowcaseMusic, LoadsAsDocumented) {
    const std::vector<uint8_t> bytes = moduleBytes();
    ASSERT_FALSE(bytes.empty()) << TAVIK_SHOWCASE_MUSIC;
    openmpt::module module(bytes);
    EXPECT_EQ(module.get_metadata("type"), "xm");
    EXPECT_GE(module.get_duration_seconds(), 70.0);
    EXPECT_LE(module.get_duration_seconds(), 90.0);
    EXPECT_EQ(module.get_num_orders(), kOrders);
    EXPECT_EQ(module.get_current_speed(), 6);
    EXPECT_EQ(module.get_current_tempo(), 125);
    const std::vector<std::string> expected = {"kick",  "snare", "closed hi-hat", "open hi-hat",
                                               "crash", "bass",  "lead",          "pad"};
    EXPECT_EQ(module.get_instrument_names(), expected);
}

TEST(ShowcaseMusic, KickIsWrittenOnTheDocumentedRowsOnly) {
    openmpt::module module(moduleBytes());
    for (int order = 0; order < module.get_num_orders(); ++order) {
        const int pattern = module.get_order_pattern(order);
        std::vector<int> rows;
        for (int row = 0; row < module.get_pattern_num_rows(pattern); ++row) {
            for (int channel = 0; channel < module.get_num_channels(); ++channel) {
                const auto cell = [&](int command) {
                    return module.get_pattern_row_channel_command(pattern, row, channel, command);
                };
                if (cell(openmpt::module::command_instrument) == kKick)
                    rows.push_back(row);
            }
        }
        EXPECT_EQ(rows, documentedKickRows(order)) << "order " << order;
    }
}

TEST(ShowcaseMusic, NoteSyncHearsTheKickOnItsRows) {
    openmpt::module module(moduleBytes());
    const std::vector<size_t> expected = documentedKickFrames(module);
    const auto& heard = rendered().kicks;
    ASSERT_EQ(heard.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Rows are found within the source's 64-frame render steps.
        EXPECT_LE(heard[i].frame, expected[i]) << i;
        EXPECT_GT(heard[i].frame + 64, expected[i]) << i;
        // Every hit the same note at full volume, so pictures can treat them alike.
        EXPECT_EQ(heard[i].trigger.note, heard[0].trigger.note) << i;
        EXPECT_EQ(heard[i].trigger.volume, 64) << i;
    }
}

TEST(ShowcaseMusic, SoundIsLoudestOnTheKickAndEndsInSilence) {
    const std::vector<float>& pcm = rendered().mono;
    ASSERT_GT(pcm.size(), size_t{70} * kRate);
    float peak = 0.0f;
    for (float v : pcm)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.2f);
    EXPECT_LE(peak, 1.0f); // no clipping
    EXPECT_LT(rms(pcm, pcm.size() - kRate, pcm.size()), 1e-4);

    // Around every kick (half a beat either side) the loudest 5 ms starts within 30 ms after the
    // kick row and is half as loud again as the half beat before it.
    constexpr size_t kBlock = 220;
    openmpt::module module(moduleBytes());
    for (size_t kick : documentedKickFrames(module)) {
        const size_t from = kick - 2 * kRowFrames;
        size_t loudest = from;
        double loudestRms = 0.0;
        for (size_t at = from; at + kBlock <= std::min(kick + 2 * kRowFrames, pcm.size());
             at += kBlock / 4) {
            const double level = rms(pcm, at, at + kBlock);
            if (level > loudestRms) {
                loudestRms = level;
                loudest = at;
            }
        }
        EXPECT_GE(loudest + kBlock, kick) << "kick at " << kick / kRowFrames;
        EXPECT_LE(loudest, kick + kRate * 3 / 100) << "kick at " << kick / kRowFrames;
        EXPECT_GT(loudestRms, 1.5 * rms(pcm, from, kick)) << "kick at " << kick / kRowFrames;
    }
}

// music.md gives band 0 of 256 (up to 86 Hz, below the bass) as the kick's band.
TEST(ShowcaseMusic, KickBandOfTheSpectrumRisesOnEveryKick) {
    const std::vector<float>& pcm = rendered().mono;
    SpectrumAnalyzer analyzer;
    std::vector<float> spectrum(kSpectrumBins);
    // As musicGetSpectrumInfo(0, 256) reads it from the heard position on.
    const auto kickBand = [&](size_t frame) {
        analyzer.magnitudes(pcm.data() + frame, spectrum.data());
        for (float& v : spectrum)
            v *= 0.5f;
        return spectrumBandLevel(spectrum.data(), 0, 256);
    };
    openmpt::module module(moduleBytes());
    for (size_t kick : documentedKickFrames(module)) {
        const float afterKick = kickBand(kick + kRate / 100);
        EXPECT_GT(afterKick, 1.3f * kickBand(kick + 2 * kRowFrames))
            << "kick at " << kick / kRowFrames;
    }
}

} // namespace
