// Transport keys through the frame loop: the clock moves, stands still while paused, and the
// music follows every move; the mixer holds a paused music's place.
#include "audio/audio_engine.h"
#include "shell/frame_loop.h"
#include "shell/transport_keys.h"
#include "tests/audio/audio_fixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using platform::Key;
using tavik::shell::Transport;
using tavik::shell::TransportMusic;

namespace {

class ManualClock final : public FrameClock {
public:
    double nowMs() override { return now; }
    double now = 1000.0;
};

// Music that plays on the test's clock from demo time 0, as the mixer would.
struct FakeMusic {
    explicit FakeMusic(ManualClock& c) : clock(c) {}
    ManualClock& clock;
    double from = 0.0, anchorMs = 1000.0, held = 0.0;
    bool paused = false;
    std::vector<std::string> log;

    double position() const { return paused ? held : from + (clock.now - anchorMs) / 1000.0; }
    TransportMusic hooks() {
        return {[this] { return position(); },
                [this](double s) {
                    log.push_back("seek " + std::to_string(s).substr(0, 4));
                    if (paused) {
                        held = s;
                    } else {
                        from = s;
                        anchorMs = clock.now;
                    }
                },
                [this](bool p) {
                    log.push_back(p ? "pause" : "resume");
                    if (p)
                        held = position();
                    else {
                        from = held;
                        anchorMs = clock.now;
                    }
                    paused = p;
                }};
    }
};

TEST(TransportKeys, FrameLoopMovesTheClockAndTheMusicFollows) {
    ManualClock clock;
    FakeMusic music{clock};
    Transport transport(music.hooks());
    const std::map<int, std::vector<Key>> keysAtFrame = {
        {2, {Key::Right}},           {4, {Key::Space}},     {6, {Key::PageUp}}, {7, {Key::Space}},
        {9, {Key::Left, Key::Left}}, {10, {Key::PageDown}}, {11, {Key::Home}},
    };
    std::vector<float> times;
    FrameLoopHooks hooks;
    hooks.publishTime = [&](float t) { times.push_back(t); };
    hooks.present = [&] { clock.now += 100.0; };
    hooks.transport = &transport;
    hooks.transportKeys = [&] {
        const auto found = keysAtFrame.find(static_cast<int>(times.size()));
        return found == keysAtFrame.end() ? std::vector<Key>{} : found->second;
    };
    tavik::core::RunState state;
    runFrameLoop(clock, state, hooks, {12, 0.0});

    const std::vector<float> expected = {0.0f,  0.1f,  1.2f,  1.3f, 1.4f, 1.4f,
                                         11.4f, 11.4f, 11.5f, 9.6f, 0.0f, 0.0f};
    ASSERT_EQ(times.size(), expected.size());
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], expected[i], 1e-4) << "frame " << i;
    EXPECT_EQ(music.log,
              (std::vector<std::string>{"seek 1.20", "pause", "seek 11.4", "resume", "seek 10.6",
                                        "seek 9.60", "seek 0.00", "seek 0.00"}));
    // Still together: the music is where the next frame's demo time will be.
    EXPECT_NEAR(music.position(), 0.1, 1e-9);
    EXPECT_FALSE(transport.paused());
}

TEST(TransportKeys, MusicKeepsItsOffsetFromTheDemo) {
    // Music started at demo time 2 s: heard at 3 s when the demo is at 5 s.
    struct Case {
        double heard; // what the music reports when the key is pressed
        Key key;
        double demoAfter;
        std::vector<double> seeks;
    };
    const Case cases[] = {
        {3.0, Key::Left, 4.0, {2.0}},
        {3.0, Key::PageUp, 15.0, {13.0}},
        {3.0, Key::PageDown, 0.0, {0.0}}, // before the music's start: from its beginning
        {-1.0, Key::Right, 6.0, {}},      // never heard: nothing to follow
    };
    for (const Case& c : cases) {
        std::vector<double> seeks;
        Transport t({[&] { return c.heard; }, [&](double s) { seeks.push_back(s); }, {}});
        EXPECT_DOUBLE_EQ(t.press(c.key, 5.0), c.demoAfter);
        EXPECT_EQ(seeks, c.seeks) << c.demoAfter;
    }
    // Home tells the demo it starts again; the other keys do not.
    int restarts = 0;
    Transport home;
    home.restarted = [&] { ++restarts; };
    for (Key key : {Key::Space, Key::Left, Key::Right, Key::PageUp, Key::PageDown, Key::Home})
        home.press(key, 20.0);
    EXPECT_EQ(restarts, 1);

    // Once heard, the offset survives the music's end.
    double heard = 3.0;
    std::vector<double> seeks;
    Transport t({[&] { return heard; }, [&](double s) { seeks.push_back(s); }, {}});
    t.press(Key::Right, 5.0);
    heard = -1.0;
    t.press(Key::Home, 30.0);
    t.press(Key::Right, 0.0);
    EXPECT_EQ(seeks, (std::vector<double>{4.0, 0.0, 0.0}));
}

TEST(TransportKeys, PausedMusicIsSilentAndResumesWhereItWasHeard) {
    // A ramp, so every output frame tells where in the music it came from.
    const auto wav =
        audio_fixtures::makeWav(44100, 44100, 1, [](int f, int) { return int16_t(f / 2); });
    AudioEngine engine;
    bool isStream = false;
    const uint32_t music =
        engine.loadMusic(std::make_shared<const std::vector<uint8_t>>(wav), isStream);
    ASSERT_NE(music, 0u);
    ASSERT_TRUE(engine.play(music));
    std::vector<float> out(4410 * 2);
    engine.render(out.data(), 4410);
    engine.pauseMusic(music, true);
    EXPECT_TRUE(engine.musicPaused());
    EXPECT_NEAR(engine.musicPositionAt(engine.producedFrames()), 0.1, 1e-6);
    engine.render(out.data(), 4410);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    EXPECT_NEAR(engine.musicPositionAt(engine.producedFrames()), 0.1, 1e-6);
    // A seek while paused moves where it resumes.
    ASSERT_EQ(engine.seek(music, 0.5), kAudioOk);
    EXPECT_NEAR(engine.musicPositionAt(engine.producedFrames()), 0.5, 1e-6);
    engine.pauseMusic(music, false);
    EXPECT_FALSE(engine.musicPaused());
    engine.render(out.data(), 4410);
    EXPECT_FLOAT_EQ(out[0], static_cast<float>(22050 / 2) / 32768.0f);
    EXPECT_FLOAT_EQ(out[100 * 2], static_cast<float>((22050 + 100) / 2) / 32768.0f);
}

} // namespace
