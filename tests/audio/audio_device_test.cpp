/*
 * Checks the audio output through SDL, choosing the driver for each test with the SDL_AUDIODRIVER
 * environment variable before any audio is opened. One test opens the default device directly and
 * counts the frames its callback is asked for. Another runs configureAudio("auto") with a driver
 * that does not exist and checks the single notice and the fallback to the demo clock. The last
 * plays a WAV file through the filesystem data source and compares the heard music position with
 * the wall clock. Each test that starts audio calls shutdownAudio before it ends.
 */
#include "audio/audio_format.h"
#include "audio/audio_system.h"
#include "audio/music_player.h"
#include "platform/audio/audio_device.h"
#include "storage/zeb_database_filesystem.h"
#include "tests/audio/audio_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// SDL's dummy driver consumes sound in real time without hardware.
TEST(AudioDevice, TheDummyDriverPullsAtTheMixingRate) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Atomic because the callback fills buffers on the audio thread while the test reads the count
    // here.
    std::atomic<long> pulled{0};
    std::string error;
    auto device = openDefaultAudioDevice(
        kAudioRate,
        [&](float* stereo, int frames) {
            std::fill(stereo, stereo + frames * 2, 0.0f);
            pulled += frames;
        },
        error);
    ASSERT_NE(device, nullptr) << error;
    EXPECT_EQ(device->driverName(), "dummy");
    EXPECT_GT(device->bufferFrames(), 0);
    // In 300 ms the dummy driver should pull about 0.3 s of frames; the bounds, a tenth of a
    // second and a whole second of frames, leave room for start-up and scheduling delays.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    device.reset();
    EXPECT_GT(pulled.load(), kAudioRate / 10);
    EXPECT_LT(pulled.load(), kAudioRate);
}

TEST(AudioDevice, WithoutADeviceAutoPlaysSilentlyAndSaysSoOnce) {
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    testing::internal::CaptureStderr();
    configureAudio("auto", 0.0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("playing without sound"), std::string::npos) << said;
    // The demo clock drives the sound as with "none".
    const int64_t before = audioHeardFrame();
    advanceAudioClock(0.0);
    advanceAudioClock(0.1);
    advanceAudioClock(0.2);
    EXPECT_EQ(audioHeardFrame() - before, kAudioRate / 10);
    shutdownAudio();
}

TEST(AudioDevice, MusicPlaysOnTheDeviceClock) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    const fs::path previous = fs::current_path();
    // A per-process directory becomes the working directory so that the relative name "song.wav"
    // is found by the filesystem data source; the old directory is restored and this one removed
    // at the end.
    const fs::path dir =
        fs::temp_directory_path() / ("tavik_audio_device_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    {
        const auto song = audio_fixtures::makeNoiseWav(kAudioRate * 2);
        std::ofstream("song.wav", std::ios::binary)
            .write(reinterpret_cast<const char*>(song.data()),
                   static_cast<std::streamsize>(song.size()));
    }
    ZebDatabaseFilesystem source;
    setCurrentDataSource(&source);
    configureAudio("auto", 0.0);
    musicPlayer().startMusic("song.wav");
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double position = musicPositionSeconds();
    // Heard position lags the wall clock by about one device buffer at most.
    EXPECT_GT(position, elapsed - 0.15);
    EXPECT_LE(position, elapsed + 0.01);
    musicPlayer().stopMusic();
    shutdownAudio();
    setCurrentDataSource(nullptr);
    fs::current_path(previous);
    fs::remove_all(dir);
}

} // namespace
