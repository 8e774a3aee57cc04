#include "audio/audio_system.h"

#include "audio/audio_format.h"
#include "audio/clock_drift.h"
#include "audio/wav_writer.h"
#include "platform/audio/audio_device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

enum class Output { None, Device, Wav };

struct AudioSystem {
    // Declared before the device, so the device (which pulls from it) goes first.
    AudioEngine engine;
    Output output = Output::None;
    double fixedFps = 0.0;
    WavWriter wav;
    std::vector<float> buffer;

    // Offline clock.
    int64_t clockBase = 0; // output frame when the output was configured
    int64_t frameCalls = 0;
    int64_t frameStart = 0; // output frame where the current demo frame's sound begins
    bool haveLastDemo = false;
    double lastDemo = 0.0;
    double offlineSeconds = 0.0;

    // Device clock: where the last pull started and when.
    std::mutex pullMutex;
    int64_t pullStart = 0;
    std::chrono::steady_clock::time_point pullTime;
    int deviceBuffer = 0;

    ClockDrift drift;
    double correction = 0.0;

    std::unique_ptr<AudioDevice> device;
};

AudioSystem& audioSystem() {
    static AudioSystem system;
    return system;
}

bool endsWithWav(const std::string& mode) {
    if (mode.size() < 4)
        return false;
    std::string tail = mode.substr(mode.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".wav";
}

void renderOffline(AudioSystem& s, int64_t target) {
    constexpr int64_t kChunk = 4096;
    while (true) {
        const int64_t produced = s.engine.producedFrames();
        const int64_t n = std::min(kChunk, target - produced);
        if (n <= 0)
            break;
        s.buffer.resize(static_cast<size_t>(n) * 2);
        s.engine.render(s.buffer.data(), static_cast<size_t>(n));
        if (s.output == Output::Wav)
            s.wav.write(s.buffer.data(), static_cast<size_t>(n));
    }
}

} // namespace

void configureAudio(const std::string& mode, double fixedFps) {
    AudioSystem& s = audioSystem();
    s.device.reset();
    s.wav.close();
    s.fixedFps = fixedFps > 0.0 ? fixedFps : 0.0;
    s.frameCalls = 0;
    s.clockBase = s.engine.producedFrames();
    s.frameStart = s.clockBase;
    s.haveLastDemo = false;
    s.offlineSeconds = 0.0;
    s.drift = ClockDrift{};
    s.correction = 0.0;
    s.output = Output::None;
    if (mode == "none")
        return;
    if (endsWithWav(mode)) {
        // A file that cannot be opened is the caller's to report (audioWriteError).
        if (s.wav.open(mode, kAudioRate))
            s.output = Output::Wav;
        return;
    }
    if (mode != "auto") {
        std::fprintf(stderr, "tavik: unknown audio mode '%s'; playing without sound\n",
                     mode.c_str());
        return;
    }
    {
        std::lock_guard lock(s.pullMutex);
        s.pullStart = s.engine.producedFrames();
        s.pullTime = std::chrono::steady_clock::now();
    }
    std::string error;
    s.device = openDefaultAudioDevice(
        kAudioRate,
        [&s](float* stereo, int frames) {
            const auto now = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(s.pullMutex);
                s.pullStart = s.engine.producedFrames();
                s.pullTime = now;
            }
            s.engine.render(stereo, static_cast<size_t>(frames));
        },
        error);
    if (!s.device) {
        std::fprintf(stderr, "tavik: no audio device (%s); playing without sound\n", error.c_str());
        return;
    }
    s.deviceBuffer = s.device->bufferFrames();
    s.output = Output::Device;
}

void advanceAudioClock(double demoSeconds) {
    AudioSystem& s = audioSystem();
    if (s.output != Output::Device) {
        int64_t target = 0;
        if (s.fixedFps > 0.0) {
            // Cumulative, so that rounding never accumulates: after k frames the output holds
            // exactly round(k / fps) seconds of sound.
            ++s.frameCalls;
            target = s.clockBase +
                     std::llround(static_cast<double>(s.frameCalls) * kAudioRate / s.fixedFps);
        } else {
            // Without a fixed step the demo clock is wall time; a stall or a seek moves the
            // sound on by at most a quarter second.
            if (s.haveLastDemo)
                s.offlineSeconds += std::clamp(demoSeconds - s.lastDemo, 0.0, 0.25);
            target = s.clockBase + std::llround(s.offlineSeconds * kAudioRate);
        }
        s.haveLastDemo = true;
        s.lastDemo = demoSeconds;
        s.frameStart = s.engine.producedFrames();
        renderOffline(s, target);
    }
    const double framePeriod = s.fixedFps > 0.0 ? 1.0 / s.fixedFps : 1.0 / 60.0;
    const double correction = s.drift.update(demoSeconds, musicPositionSeconds(), framePeriod);
    // A fixed step promises k / fps at frame k; only a free-running clock is pulled.
    if (s.fixedFps == 0.0)
        s.correction += correction;
}

void shutdownAudio() {
    AudioSystem& s = audioSystem();
    s.device.reset();
    s.wav.close();
    s.output = Output::None;
}

std::string audioWriteError() {
    return audioSystem().wav.error();
}

double musicPositionSeconds() {
    return audioEngine().musicPositionAt(audioHeardFrame());
}

double takeDemoClockCorrection() {
    AudioSystem& s = audioSystem();
    const double c = s.correction;
    s.correction = 0.0;
    return c;
}

double maxMusicDrift() {
    return audioSystem().drift.maxAbsDrift();
}

AudioEngine& audioEngine() {
    return audioSystem().engine;
}

int64_t audioHeardFrame() {
    AudioSystem& s = audioSystem();
    if (s.output != Output::Device)
        return s.frameStart;
    // The frames of the last pull start to sound about one device buffer after it.
    std::lock_guard lock(s.pullMutex);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - s.pullTime).count();
    const auto advanced = static_cast<int64_t>(elapsed * kAudioRate);
    return std::max<int64_t>(0, s.pullStart - s.deviceBuffer +
                                    std::clamp<int64_t>(advanced, 0, s.deviceBuffer));
}

uint32_t framesToMillis(int64_t frame) {
    return static_cast<uint32_t>(frame * 1000 / kAudioRate);
}

uint32_t audioMillis() {
    return framesToMillis(audioHeardFrame());
}
