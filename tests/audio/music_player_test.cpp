/*
 * Tests the music player through the audio system with no output device, advancing the audio clock
 * one demo frame at a time. Each test writes fixture WAV or MOD files into its own temporary
 * folder, which becomes the working directory and is served as the data source. Audio is
 * configured and one frame is run before music starts, so music is heard from the following frame.
 * The tests cover streams, module note watches, the spectrum bands, WAV capture of the mix, sound
 * effects, a fatal load error, clock drift over five minutes, and the script bindings.
 */
#include "audio/audio_format.h"
#include "audio/audio_script.h"
#include "audio/audio_system.h"
#include "audio/music_player.h"
#include "core/run_state.h"
#include "platform/message_box.h"
#include "script/script_host.h"
#include "script/script_registry.h"
#include "storage/zeb_database_filesystem.h"
#include "tests/audio/audio_fixtures.h"

#include <angelscript.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using tavik::core::runState;

using namespace audio_fixtures;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty vector, because both iterators then compare equal
// at once.
std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Relative paths land in the test folder, because SetUp makes it the working directory.
void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Skips the 44-byte header that makeWav writes and reads one little-endian 16-bit sample. Samples
// are counted interleaved, so frame f, channel c of a stereo file is sample f * 2 + c; sample 3 is
// bytes 50 and 51.
int16_t pcmAt(const std::vector<uint8_t>& wav, size_t sample) {
    return static_cast<int16_t>(wav[44 + sample * 2] | (wav[44 + sample * 2 + 1] << 8));
}

// Demo files live in a folder of their own, served by the loose-file source.
class MusicPlayerTest : public ::testing::Test {
protected:
    // The folder name joins the process id and the test name, so each test in each process gets a
    // folder of its own. Seek state is reset because startMusic sets seekRequested and the tests
    // check that it does.
    void SetUp() override {
        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() /
               ("tavik_audio_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        fs::current_path(dir_);
        source_ = std::make_unique<ZebDatabaseFilesystem>();
        setCurrentDataSource(source_.get());
        runState().seekRequested = false;
        runState().seekTarget = 0.0f;
    }
    // Music is stopped before the audio system shuts down. The working directory is restored
    // before the folder is removed.
    void TearDown() override {
        musicPlayer().stopMusic();
        shutdownAudio();
        configureAudio("none", 0.0);
        setCurrentDataSource(nullptr);
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    // Runs frames of fps; answers the output frame heard at the start of the last.
    static void runFrames(int frames, double fps, int& frameIndex) {
        // frameIndex carries on across calls, and each step passes that frame's demo time. After
        // one frame, 50 more at 100 fps pass times 0.01 up to 0.50.
        for (int i = 0; i < frames; ++i, ++frameIndex)
            advanceAudioClock(frameIndex / fps);
    }

    fs::path dir_;
    fs::path previous_;
    std::unique_ptr<ZebDatabaseFilesystem> source_;
};

// Frame times are 0.00 before the start and 0.01 to 0.50 after it, so 0.49 s has been heard. The
// seek to 1.25 shows on the next frame, the refused seek to 7 s (past the two-second file) lets
// play carry on to 1.26, and the restart at 0.53 reads 0.10 at 0.63.
TEST_F(MusicPlayerTest, StartSeekStopAndRestartAStream) {
    writeFile("song.wav", makeNoiseWav(44100 * 2));
    configureAudio("none", 100.0);
    int frame = 0;
    runFrames(1, 100.0, frame);

    // startMusic raises seekRequested but leaves a target that is already set untouched.
    runState().seekTarget = 3.5f;
    musicPlayer().startMusic("song.wav");
    const uint32_t first = musicPlayer().channel();
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(musicPlayer().isStream());
    EXPECT_TRUE(runState().seekRequested);
    EXPECT_FLOAT_EQ(runState().seekTarget, 3.5f);

    // Heard from the next frame on, in step with the demo clock.
    EXPECT_DOUBLE_EQ(musicPositionSeconds(), 0.0);
    runFrames(50, 100.0, frame);
    EXPECT_NEAR(musicPositionSeconds(), 0.49, 1e-9);

    musicPlayer().seekMusic(1.25f);
    runFrames(1, 100.0, frame);
    EXPECT_NEAR(musicPositionSeconds(), 1.25, 1e-6);

    testing::internal::CaptureStdout();
    musicPlayer().seekMusic(7.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " error 7\n");
    runFrames(1, 100.0, frame);
    EXPECT_NEAR(musicPositionSeconds(), 1.26, 1e-6);

    musicPlayer().stopMusic();
    EXPECT_EQ(musicPlayer().channel(), 0u);
    EXPECT_FALSE(musicPlayer().libraryReady());
    EXPECT_LT(musicPositionSeconds(), 0.0);
    testing::internal::CaptureStdout();
    musicPlayer().seekMusic(0.5f); // no music: nothing, not even a message
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Cleared first, so the check below shows that the restart raised it again.
    runState().seekRequested = false;
    musicPlayer().startMusic("song.wav");
    EXPECT_NE(musicPlayer().channel(), 0u);
    EXPECT_NE(musicPlayer().channel(), first);
    EXPECT_TRUE(runState().seekRequested);
    runFrames(11, 100.0, frame);
    EXPECT_NEAR(musicPositionSeconds(), 0.10, 1e-9);
}

// At 100 fps a demo frame is 441 output frames, so the module is heard from one frame after the
// current heard frame. Its periods map to notes 428 → 60, 214 → 72 and 856 → 48.
TEST_F(MusicPlayerTest, AModuleReportsWatchedNotesWhenTheyAreHeard) {
    writeFile("tune.mod", makeSyncMod());
    configureAudio("none", 100.0);
    int frame = 0;
    runFrames(1, 100.0, frame);
    musicPlayer().startMusic("tune.mod");
    ASSERT_NE(musicPlayer().channel(), 0u);
    EXPECT_FALSE(musicPlayer().isStream());
    const int64_t musicStart = audioHeardFrame() + 441;

    // Watching an instrument twice adds one entry, so two distinct instruments count 2.
    musicPlayer().musicSyncChannel(2);
    musicPlayer().musicSyncChannel(2);
    musicPlayer().musicSyncChannel(1);
    EXPECT_EQ(musicPlayer().syncCount(), 2);

    float seconds = -1.0f, note = -1.0f, volume = -1.0f;
    // A watched instrument not yet heard, and an unwatched one, both return 0 and leave the
    // outputs as they were, as the unchanged -1 shows.
    EXPECT_EQ(musicPlayer().musicChannelGetinfo(2, seconds, note, volume), 0);
    EXPECT_EQ(musicPlayer().musicChannelGetinfo(9, seconds, note, volume), 0);
    EXPECT_EQ(seconds, -1.0f);

    // Instrument 2 first plays on row 4: not a frame early, and within one frame of it.
    const int64_t row4 = musicStart + 4 * kModRowFrames;
    // Polls one demo frame at a time. The note may be reported at most 64 output frames early, and
    // no later than one frame plus 64 after row 4 (musicStart + 21168).
    while (musicPlayer().musicChannelGetinfo(2, seconds, note, volume) == 0) {
        ASSERT_LT(audioHeardFrame(), row4 + 441 + 64) << "never heard";
        runFrames(1, 100.0, frame);
    }
    EXPECT_GE(audioHeardFrame() + 64, row4);
    EXPECT_FLOAT_EQ(note, 72.0f);   // C-6
    EXPECT_FLOAT_EQ(volume, 32.0f); // C20
    // Seconds counts from when the note was heard, so right after detection it stays within about
    // one 0.01 s frame.
    EXPECT_LE(seconds, 0.012f);

    // Instrument 1 played on row 0; row 8 only slid its pitch. Row 12 plays instrument 2 again.
    while (audioHeardFrame() < musicStart + 13 * kModRowFrames)
        runFrames(1, 100.0, frame);
    // Row 8 gave no sample, so instrument 1 is not restarted: its seconds still count from row 0
    // and the slide towards 428 keeps note 60.
    ASSERT_EQ(musicPlayer().musicChannelGetinfo(1, seconds, note, volume), 1);
    EXPECT_FLOAT_EQ(note, 60.0f);
    EXPECT_FLOAT_EQ(volume, 48.0f); // sample 1's default
    EXPECT_NEAR(seconds, framesToSeconds(audioHeardFrame() - musicStart), 0.003);
    ASSERT_EQ(musicPlayer().musicChannelGetinfo(2, seconds, note, volume), 1);
    EXPECT_FLOAT_EQ(note, 48.0f);
    EXPECT_NEAR(seconds, framesToSeconds(audioHeardFrame() - (musicStart + 12 * kModRowFrames)),
                0.003);

    // Starting again stops the first and forgets its watches.
    runState().seekRequested = false;
    musicPlayer().startMusic("tune.mod");
    EXPECT_EQ(musicPlayer().syncCount(), 0);
    EXPECT_EQ(musicPlayer().musicChannelGetinfo(2, seconds, note, volume), 0);
    EXPECT_TRUE(runState().seekRequested);
}

// Requests 200 watches, and the table stops at kMusicSyncEntries. Stopping clears the count and
// zeroes the entries, and with no music nothing more is added.
TEST_F(MusicPlayerTest, SyncTableTakesNoMoreThan128Watches) {
    writeFile("tune.mod", makeSyncMod());
    configureAudio("none", 100.0);
    musicPlayer().startMusic("tune.mod");
    for (int i = 1; i <= 200; ++i)
        musicPlayer().musicSyncChannel(i);
    EXPECT_EQ(musicPlayer().syncCount(), kMusicSyncEntries);
    musicPlayer().stopMusic();
    EXPECT_EQ(musicPlayer().syncCount(), 0);
    EXPECT_EQ(musicPlayer().syncEntry(0).instrument, 0);
    musicPlayer().musicSyncChannel(3); // no music: no watch
    EXPECT_EQ(musicPlayer().syncCount(), 0);
}

// The frequency 100 * 44100 / 2048 ≈ 2153.3 Hz puts the sine right on bin 100 of a 2048-point
// transform at 44100 Hz. The band reads 0 before any music, and the square root of the band sum
// afterwards.
TEST_F(MusicPlayerTest, SpectrumPeaksInTheBandOfThePlayingSine) {
    // Centred on bin 100, which band 1 of 16 sums (bins 65..128).
    writeFile("sine.wav", makeSineWav(44100, 100.0 * 44100.0 / 2048.0));
    configureAudio("none", 50.0);
    int frame = 0;
    EXPECT_FLOAT_EQ(musicPlayer().musicGetSpectrumInfo(1, 16), 0.0f);
    runFrames(1, 50.0, frame);
    musicPlayer().startMusic("sine.wav");
    runFrames(10, 50.0, frame);
    // Bins 99, 100, 101 read 0.25, 0.5, 0.25 and are halved: the band sums 0.5.
    EXPECT_NEAR(musicPlayer().musicGetSpectrumInfo(1, 16), std::sqrt(0.5f), 0.01f);
    // Bands away from 1 stay near zero, so the peak is not spread over the whole spectrum.
    for (int band : {0, 2, 3, 8, 15})
        EXPECT_LT(musicPlayer().musicGetSpectrumInfo(band, 16), 0.05f) << band;

    // Without music the last reading stays.
    musicPlayer().stopMusic();
    runFrames(5, 50.0, frame);
    EXPECT_NEAR(musicPlayer().musicGetSpectrumInfo(1, 16), std::sqrt(0.5f), 0.01f);
}

// At 60 fps each demo frame is 735 output frames. The song starts with the second frame, at output
// frame 735, and its 44100 frames end before the 71 * 735 = 52185 that are captured. shutdownAudio
// completes the file before it is read.
TEST_F(MusicPlayerTest, WavCaptureHoldsTheMusicBytesFrameExactly) {
    const auto song = makeNoiseWav(44100);
    writeFile("song.wav", song);
    configureAudio((dir_ / "capture.wav").string(), 60.0);
    int frame = 0;
    runFrames(1, 60.0, frame);
    musicPlayer().startMusic("song.wav");
    runFrames(70, 60.0, frame);
    shutdownAudio();

    const auto out = readFile(dir_ / "capture.wav");
    ASSERT_GE(out.size(), 44u);
    const size_t frames = (out.size() - 44) / 4;
    EXPECT_EQ(frames, 71u * 735u); // exactly 71 frames of 1/60 s
    // The data chunk size in bytes 40 to 43 must equal the stereo 16-bit payload, four bytes a
    // frame.
    EXPECT_EQ(out[40] | (out[41] << 8) | (out[42] << 16) | (out[43] << 24), frames * 4);
    for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < 2; ++c) {
            const bool inSong = f >= 735 && f < 735 + 44100;
            const int16_t expected = inSong ? pcmAt(song, (f - 735) * 2 + c) : 0;
            ASSERT_EQ(pcmAt(out, f * 2 + c), expected) << "frame " << f;
        }
    }
}

// At 100 fps each demo frame is 441 output frames, and 1 + 1 + 3 + 3 frames are captured. The beep
// starts at 441, boop cuts it at 882 and plays until 1182, and the second beep runs from 2205 to
// 3205. The mono beep is checked on both stereo channels.
TEST_F(MusicPlayerTest, PlaySoundMixesOneSoundAtATime) {
    writeFile("beep.wav", makeWav(1000, 44100, 1, [](int, int) { return int16_t(8192); }));
    writeFile("boop.wav", makeWav(300, 44100, 2, [](int, int) { return int16_t(-4096); }));
    configureAudio((dir_ / "capture.wav").string(), 100.0);
    int frame = 0;
    runFrames(1, 100.0, frame);
    musicPlayer().playSound("beep.wav");
    musicPlayer().playSound("missing.wav"); // silently nothing; the beep goes on
    runFrames(1, 100.0, frame);
    musicPlayer().playSound("boop.wav"); // cuts the beep off after 441 frames
    runFrames(3, 100.0, frame);
    musicPlayer().playSound("beep.wav");
    runFrames(3, 100.0, frame);
    shutdownAudio();

    const auto out = readFile(dir_ / "capture.wav");
    ASSERT_EQ((out.size() - 44) / 4, 8u * 441u);
    for (size_t f = 0; f < 8 * 441; ++f) {
        int16_t expected = 0;
        if (f >= 441 && f < 882)
            expected = 8192;
        else if (f >= 882 && f < 882 + 300)
            expected = -4096;
        else if (f >= 5 * 441 && f < 5 * 441 + 1000)
            expected = 8192;
        ASSERT_EQ(pcmAt(out, f * 2), expected) << f;
        ASSERT_EQ(pcmAt(out, f * 2 + 1), expected) << f;
    }
}

using MusicPlayerDeathTest = MusicPlayerTest;

// Message boxes go to stderr, so EXPECT_EXIT can match their text. The parentheses are escaped
// because the pattern is a regular expression.
TEST_F(MusicPlayerDeathTest, MusicThatIsNeitherStreamNorModuleStopsThePlayer) {
    const std::string text = "plain text, not music\n";
    writeFile("notes.txt", {text.begin(), text.end()});
    platform::setMessageBoxesToStderr(true);
    configureAudio("none", 0.0);
    EXPECT_EXIT(musicPlayer().startMusic("notes.txt"), testing::ExitedWithCode(255),
                "Tavik: Error loading music \\(notes.txt\\) - Abort");
    EXPECT_EXIT(musicPlayer().startMusic("absent.ogg"), testing::ExitedWithCode(255),
                "Error loading music \\(absent.ogg\\) - Abort");
}

// Each pass is 64 rows of 0.12 s, and 40 passes make 307.2 s, so the loop stops before the module
// ends. Music became heard at 1/60 s, so at demo time t it should stand at t − 1/60. The bound is
// a single sample period.
TEST_F(MusicPlayerTest, FiveMinutesOfModuleStayWithTheDemoClock) {
    // 40 passes of a 7.68-second pattern: just over five minutes.
    writeFile("long.mod", makeSyncMod(40));
    configureAudio("none", 60.0);
    int frame = 0;
    runFrames(1, 60.0, frame);
    musicPlayer().startMusic("long.mod");
    double worst = 0.0;
    const double start = 1.0 / 60.0;
    while (frame < 60 * 300) {
        runFrames(1, 60.0, frame);
        // The time just passed to advanceAudioClock, because runFrames has already stepped frame
        // past it.
        const double demo = (frame - 1) / 60.0;
        worst = std::max(worst, std::abs((demo - start) - musicPositionSeconds()));
        // The music clock must never ask the demo clock to correct itself.
        ASSERT_EQ(takeDemoClockCorrection(), 0.0);
    }
    RecordProperty("max_drift_seconds", std::to_string(worst));
    std::printf("music drift over 5 minutes at 60 fps: %.9f s\n", worst);
    EXPECT_LT(worst, 1.0 / 44100.0);
    EXPECT_LT(maxMusicDrift(), 1.0 / 44100.0);
}

// Checks that each music function is registered with the exact declaration scripts use. Then a
// module built on that engine drives the player through them.
TEST_F(MusicPlayerTest, ScriptsReachTheMusicThroughTheRegisteredDeclarations) {
    writeFile("tune.mod", makeSyncMod());
    configureAudio("none", 100.0);
    // The player's own engine set-up, with the music functions in their slot.
    tavik::script::ScriptInterface interface;
    interface.add(tavik::script::Slot::Audio, registerAudioScriptInterface);
    tavik::core::RunServices services;
    ScriptHost host(services.services, interface);
    asIScriptEngine* engine = host.createEngine();

    for (const char* declaration :
         {"void startMusic(string &in)", "void stopMusic()", "void seekMusic(float)",
          "void musicSyncChannel(int)",
          "int musicChannelGetinfo(int &in,float &out,float &out,float &out)",
          "float musicGetSpectrumInfo(int &in,int &in)", "void playSound(string &in)"})
        EXPECT_NE(engine->GetGlobalFunctionByDecl(declaration), nullptr) << declaration;

    asIScriptModule* module = engine->GetModule("test", asGM_ALWAYS_CREATE);
    module->AddScriptSection("test", R"(
        int start() {
            startMusic("tune.mod");
            musicSyncChannel(1);
            float s = 0, n = 0, v = 0;
            return musicChannelGetinfo(1, s, n, v);
        }
        float heardNote() {
            float s = 0, n = -1, v = 0;
            musicChannelGetinfo(1, s, n, v);
            return n;
        }
        float band() { return musicGetSpectrumInfo(0, 4); }
        float unwatched() {
            float s = 7;
            float n = 8;
            float v = 9;
            musicChannelGetinfo(5, s, n, v);
            return s + n * 10 + v * 100;
        }
    )");
    ASSERT_GE(module->Build(), 0);
    asIScriptContext* context = engine->CreateContext();
    // Each call runs a script function by its declaration and must finish without a script
    // exception.
    auto call = [&](const char* declaration) {
        context->Prepare(module->GetFunctionByDecl(declaration));
        EXPECT_EQ(context->Execute(), asEXECUTION_FINISHED);
    };
    int frame = 0;
    runFrames(1, 100.0, frame);
    // The call returns 0 because row 0 is only heard from the next frame; the note read after that
    // frame is C-5, 60.
    call("int start()");
    // Row 0 is heard from the next frame on.
    EXPECT_EQ(static_cast<int>(context->GetReturnDWord()), 0);
    EXPECT_NE(musicPlayer().channel(), 0u);
    runFrames(1, 100.0, frame);
    call("float heardNote()");
    EXPECT_FLOAT_EQ(context->GetReturnFloat(), 60.0f);
    // The engine copies &out arguments back in any case: an unwatched instrument reads zeros.
    call("float unwatched()");
    EXPECT_FLOAT_EQ(context->GetReturnFloat(), 0.0f);
    call("float band()");
    EXPECT_GT(context->GetReturnFloat(), 0.0f);
    // The context is released before the engine shuts down.
    context->Release();
    engine->ShutDownAndRelease();
}

} // namespace
