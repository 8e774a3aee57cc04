// Mixing a module through the player's engine (row reading for note sync, the look-ahead ring,
// the sound voice) against libopenmpt rendering the same module straight into a buffer.

#include "audio/audio_engine.h"
#include "tests/audio/audio_fixtures.h"

#include <benchmark/benchmark.h>
#include <libopenmpt/libopenmpt.hpp>

#include <chrono>
#include <memory>
#include <vector>

namespace {

// Ten passes of the test pattern: 76.8 s of music.
const std::vector<uint8_t>& moduleBytes() {
    static const std::vector<uint8_t> bytes = audio_fixtures::makeSyncMod(10);
    return bytes;
}

constexpr size_t kBlock = 1024; // what a sound card asks for at a time
constexpr size_t kFrames = 44100 * 60;

void BM_MixModuleVsLibopenmpt(benchmark::State& state) {
    std::vector<float> out(kBlock * 2);
    double engineSeconds = 0.0;
    double plainSeconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        {
            AudioEngine engine;
            bool isStream = false;
            const uint32_t music = engine.loadMusic(
                std::make_shared<const std::vector<uint8_t>>(moduleBytes()), isStream);
            engine.watchInstrument(music, 2, 0, 0);
            engine.play(music);
            std::vector<SyncEvent> events;
            for (size_t done = 0; done < kFrames; done += kBlock) {
                engine.render(out.data(), kBlock);
                engine.takeSyncEvents(engine.producedFrames(), events);
            }
            benchmark::DoNotOptimize(events.size());
        }
        const auto t1 = std::chrono::steady_clock::now();
        {
            openmpt::module module(moduleBytes());
            for (size_t done = 0; done < kFrames; done += kBlock)
                module.read_interleaved_stereo(44100, kBlock, out.data());
            benchmark::DoNotOptimize(out.data());
        }
        const auto t2 = std::chrono::steady_clock::now();
        engineSeconds += std::chrono::duration<double>(t1 - t0).count();
        plainSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double audioSeconds = static_cast<double>(kFrames) / 44100.0 * state.iterations();
    state.counters["engine_x_realtime"] = audioSeconds / engineSeconds;
    state.counters["libopenmpt_x_realtime"] = audioSeconds / plainSeconds;
    state.counters["ratio_vs_libopenmpt"] = plainSeconds / engineSeconds;
}
BENCHMARK(BM_MixModuleVsLibopenmpt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
