// Music started in the first frame of a run begun later (--start) plays from where it would be
// by then, for a stream and for a module, and the demo clock continues from the start time.

#include "audio/audio_system.h"
#include "audio/music_player.h"
#include "core/run_state.h"
#include "storage/zeb_database_filesystem.h"
#include "tests/audio/audio_fixtures.h"
#include "tests/storage/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using tavik::core::runState;

TEST(MusicResume, StreamsAndModulesStartWhereTheyWouldBe) {
    ScopedWorkDir dir;
    const auto noise = audio_fixtures::makeNoiseWav(44100 * 4);
    const auto tune = audio_fixtures::makeSyncMod(2); // 15.36 s
    dir.write("song.wav", std::string(noise.begin(), noise.end()));
    dir.write("tune.mod", std::string(tune.begin(), tune.end()));
    ZebDatabaseFilesystem source;
    setCurrentDataSource(&source);
    for (const char* name : {"song.wav", "tune.mod"}) {
        struct Case {
            float resume, frameTime, sceneStart, position, clock;
        };
        // The scene began at 0.5 s: from 2 s on the music has played 1.5 s. Without a resume
        // time, or once it has passed, music starts at its beginning at the frame's time.
        const Case cases[] = {{2.0f, 2.0f, 0.5f, 1.5f, 2.0f}, {-1.0f, 0.5f, 0.5f, 0.0f, 0.5f}};
        for (const Case& c : cases) {
            configureAudio("none", 100.0);
            advanceAudioClock(0.0);
            runState().resumeSeconds = c.resume;
            runState().seekTarget = c.frameTime;
            runState().callbackSceneStart = c.sceneStart;
            runState().seekRequested = false;
            musicPlayer().startMusic(name);
            EXPECT_TRUE(runState().seekRequested) << name;
            EXPECT_FLOAT_EQ(runState().seekTarget, c.clock) << name;
            advanceAudioClock(0.01);
            // A module is sought to a row: within one row (0.12 s here) of the time.
            const double tolerance = std::string(name) == "tune.mod" ? 0.121 : 1e-3;
            EXPECT_NEAR(musicPositionSeconds(), c.position, tolerance) << name << " " << c.resume;
            musicPlayer().stopMusic();
            shutdownAudio();
        }
    }
    runState().resumeSeconds = -1.0f;
    runState().seekTarget = 0.0f;
    runState().seekRequested = false;
    configureAudio("none", 0.0);
    setCurrentDataSource(nullptr);
}

} // namespace
