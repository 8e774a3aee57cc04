// The player as a demo author meets it: start-up errors that name the real file, --diagnostics
// through --log, --seed and --fps giving repeatable random numbers, and --start with music.

#include "storage/archive_writer.h"
#include "tests/audio/audio_fixtures.h"
#include "tests/storage/temp_dir.h"

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <cstdlib>
#include <iterator>
#include <sys/wait.h>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PlayerRun {
    int exitCode = -1;
    std::string err;
};

PlayerRun runTavik(const std::string& args) {
    const std::string command =
        std::string(TAVIK_PLAYER) + " " + args + " >stdout.txt 2>stderr.txt </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile("stderr.txt")};
}

std::string picture(const char* name) {
    return readFile(std::string(TAVIK_BUILD_ROOT) + "/examples/feature-test/" + name);
}

// The three start-up pictures, in the start folder.
void writePictures(const ScopedWorkDir& dir) {
    for (const char* name : {"splash.jpg", "loader.jpg", "loader_bar.jpg"})
        dir.write(name, picture(name));
}

// A description of one script scene from start to 100 s.
std::string oneScene(const std::string& scriplet, float start = 0.0f) {
    return "6\n{LAYER\n{SCENE\nmain " + scriplet + " " + std::to_string(start) +
           " 100 0 0 0\n}SCENE\n}LAYER\n{TIMETAGS\n}TIMETAGS\n\n{LIGHTS\n}LIGHTS\n";
}

TEST(PlayerDiagnostics, StartUpErrorsGiveTheRealPathAndReasonOnASecondLine) {
    ScopedWorkDir dir;
    const std::string here = dir.path().string();
    dir.write("notes.dat.old", "not an archive");
    std::vector<uint8_t> stream;
    std::vector<archive::WrittenEntry> written;
    std::string error;
    ASSERT_TRUE(
        archive::buildArchive({{"main.demo", {'6'}}}, {true, false}, stream, written, error));
    ASSERT_TRUE(archive::writeArchiveFile("nosplash.dat", stream, false, error));
    dir.write("bare/main.demo", oneScene("s.as"));
    struct Case {
        std::string args;
        int exitCode;
        std::string err;
    };
    const Case cases[] = {
        {"--headless", 1,
         "Exiting Demo (Failure): Error reading demo.dat\n" + here + "/demo.dat: no such file\n"},
        {"--headless notes.dat.old", 1,
         "Exiting Demo (Failure): Error reading demo.dat\n" + here +
             "/notes.dat.old: not an archive (bad magic)\n"},
        {"--headless nosplash.dat", 1,
         "Exiting Demo (Failure): Error loading demo.dat (splash)\n" + here +
             "/nosplash.dat: holds no splash.jpg\n"},
        {"--headless bare/main.demo", 1,
         "Exiting Demo (Failure): Error loading demo.dat (splash)\n" + here +
             "/splash.jpg: no such file; the start-up pictures splash.jpg, loader.jpg and "
             "loader_bar.jpg are read from the start folder, not from the demo's folder\n"},
    };
    for (const Case& c : cases) {
        const PlayerRun run = runTavik(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
        EXPECT_EQ(run.err, c.err) << c.args;
    }

    dir.write("splash.jpg", picture("splash.jpg"));
    const PlayerRun noLoader = runTavik("--headless --mode 64x48 bare/main.demo");
    EXPECT_EQ(noLoader.exitCode, 255);
    EXPECT_NE(noLoader.err.find("Tavik: Error loading texture (loader.jpg) - Abort\n" + here +
                                "/loader.jpg: no such file; the start-up pictures"),
              std::string::npos)
        << noLoader.err;
}

TEST(PlayerDiagnostics, DescriptionAndScripletFailuresNameTheirLine) {
    ScopedWorkDir dir;
    const std::string here = dir.path().string();
    writePictures(dir);
    dir.write("intro/main.demo", "6\n{LAYER\n{SCENE\nbars bars.as 0 10 3 0 0\na 1\nb 2\nc 3\nd 4\n"
                                 "e 5\n}LAYER\n");
    PlayerRun run = runTavik("--headless --mode 64x48 intro/main.demo");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Error: Error loading demo\n" + here +
                           "/intro/main.demo line 9: expected }SCENE after 3 parameter lines of "
                           "scene \"bars\"\n"),
              std::string::npos)
        << run.err;

    dir.write("intro/main.demo", oneScene("bars.as"));
    dir.write("intro/bars.as", "extern float speed = 1;\nvoid render(float t) {\n  fade(t);\n}\n");
    run = runTavik("--headless --mode 64x48 --diagnostics --log log.txt intro/main.demo");
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_NE(run.err.find("Tavik: Error compiling scene (main) - Abort\n" + here +
                           "/intro/bars.as line 3: No matching symbol 'fade'\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(readFile("log.txt").find("diagnostics: bars.as line 3, column 3: error: "),
              std::string::npos)
        << readFile("log.txt");
}

// Frame k of a capture: the scene clears to a colour of three random numbers drawn that frame.
std::string capturedFrames(const std::string& options) {
    std::filesystem::remove_all("shots");
    const PlayerRun run =
        runTavik("--headless --mode 32x24 --frames 3 --capture shots " + options + " main.demo");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string all;
    for (const char* name : {"frame_00000.png", "frame_00001.png", "frame_00002.png"})
        all += readFile("shots/" + std::string(name));
    EXPECT_FALSE(all.empty());
    return all;
}

TEST(PlayerDiagnostics, SeedAndFixedStepMakeRandomColoursRepeatable) {
    ScopedWorkDir dir;
    writePictures(dir);
    dir.write("main.demo", oneScene("dice.as"));
    dir.write("dice.as", "void render(float t) { setClearColor(color(randf(), randf(), "
                         "randf(), 1)); }\n");
    const std::string seeded = capturedFrames("--seed 12");
    EXPECT_EQ(capturedFrames("--seed 12"), seeded);
    EXPECT_NE(capturedFrames("--seed 13"), seeded);
    const std::string fixed = capturedFrames("--fps 30");
    EXPECT_EQ(capturedFrames("--fps 30"), fixed);
    EXPECT_NE(capturedFrames("--fps 30 --seed 13"), fixed);
    // The C library takes seed 0 as 1; the player does not.
    EXPECT_NE(capturedFrames("--seed 0"), capturedFrames("--seed 1"));

    const PlayerRun bad = runTavik("--seed x");
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err.rfind("tavik: --seed x: ", 0), 0u) << bad.err;
}

// The pixel at (x, y) of a captured frame, as "r g b".
std::string pixel(const std::string& png, int x, int y) {
    int w = 0, h = 0, n = 0;
    unsigned char* data = stbi_load(png.c_str(), &w, &h, &n, 3);
    std::string out = "none";
    if (data && x < w && y < h) {
        const unsigned char* p = data + (static_cast<size_t>(y) * w + x) * 3;
        out = std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
    }
    stbi_image_free(data);
    return out;
}

// The example of docs/render-states.md: a scene that sets its own camera, with no camera scene.
const char* const kOwnCamera = R"(mesh box;

void init()
{
    box = createMeshFromFile("cube.x");
}

void render(float t)
{
    setCameraPos(vector3(0, 2, -8));
    setCameraTarget(vector3(0, 0, 0));
    setCameraUp(vector3(0, 1, 0));
    setCameraPerspective(45, 1, 0.1f, 100); // degrees; 1 keeps the screen's shape

    clearZBuffer();
    light sun;
    sun.type = 3; // directional
    sun.diffuse = color(1, 1, 1, 1);
    sun.direction = vector3(0, 0, 1);
    sun.bind(0);
    material orange;
    orange.diffuse = color(1, 0.5f, 0, 1);
    orange.setCurrent(1);
    textureOp_customColorStage(0, 2, 0, 0, 1); // the lit colour, no texture
    box.draw();
}
)";

// Without a camera scene the device keeps the identity view and projection: of a cube around the
// eye no lit face shows, and --diagnostics says so once. The documented example shows the cube.
TEST(PlayerDiagnostics, AScriptSetsTheProjectionOrNothingHasAndThatIsSaid) {
    ScopedWorkDir dir;
    writePictures(dir);
    dir.write("cube.x", readFile(std::string(TAVIK_SOURCE_ROOT) + "/docs/first-demo/cube.x"));
    dir.write("main.demo", oneScene("cube.as"));
    const std::string run = "--headless --mode 64x48 --frames 3 --capture shots --overwrite "
                            "--diagnostics --log log.txt main.demo";
    dir.write("cube.as", kOwnCamera);
    PlayerRun played = runTavik(run);
    ASSERT_EQ(played.exitCode, 0) << played.err;
    EXPECT_EQ(pixel("shots/frame_00002.png", 32, 24), "255 128 0");
    EXPECT_EQ(pixel("shots/frame_00002.png", 1, 1), "0 0 64");
    EXPECT_EQ(readFile("log.txt").find("identity projection"), std::string::npos)
        << readFile("log.txt");

    std::string noCamera = kOwnCamera;
    for (const char* call :
         {"setCameraPos", "setCameraTarget", "setCameraUp", "setCameraPerspective"})
        noCamera.insert(noCamera.find(call), "// ");
    dir.write("cube.as", noCamera);
    played = runTavik(run);
    ASSERT_EQ(played.exitCode, 0) << played.err;
    // Only the far face, at depth 1 and turned from the light, is left to see.
    EXPECT_EQ(pixel("shots/frame_00002.png", 32, 24), "0 0 0");
    const std::string log = readFile("log.txt");
    const std::string said = "diagnostics: scene \"main\" draws in 3D with the identity "
                             "projection: nothing has set one";
    EXPECT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(log.find(said), log.rfind(said)) << log;
}

// The mesh loader's stop names the file; the line after it names where main.demo asked for it.
TEST(PlayerDiagnostics, APoolEntryWhoseMeshIsMissingNamesItsLine) {
    ScopedWorkDir dir;
    const std::string here = dir.path().string();
    writePictures(dir);
    dir.write("a.as", "void render(float t) {}\n");
    dir.write("main.demo", "6\n{LAYER\n{SCENE\na a.as 0 -1 0 0 0\n}SCENE\n}LAYER\n{TIMETAGS\n"
                           "}TIMETAGS\n{PRTPOOL\nrock\nrock.x\n\n\nprt\n64 1 0 2 3 0\n0 0\n"
                           "}PRTPOOL\n{LIGHTS\n}LIGHTS\n");
    const PlayerRun run = runTavik("--headless --mode 32x24 --frames 1 main.demo");
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_NE(run.err.find("Tavik: Error loading mesh (rock.x) - Abort\n" + here +
                           "/main.demo line 11: PRT pool entry \"rock\" names mesh rock.x\n"),
              std::string::npos)
        << run.err;
}

// A scene beginning at 0.5 s starts the music; a run from 1.5 s hears it from 1 s on, sample for
// sample what a run from 0 hears at 1.5 s.
TEST(PlayerDiagnostics, StartPlaysTheMusicFromWhereItWouldBe) {
    ScopedWorkDir dir;
    writePictures(dir);
    const std::vector<uint8_t> song = audio_fixtures::makeNoiseWav(44100 * 4);
    dir.write("song.wav", std::string(song.begin(), song.end()));
    dir.write("main.demo", oneScene("music.as", 0.5f));
    dir.write("music.as", "void begin() { startMusic(\"song.wav\"); }\nvoid render(float t) {}\n");
    const std::string common = "--headless --mode 32x24 --fps 50 --audio ";
    PlayerRun run = runTavik(common + "whole.wav --frames 150 main.demo");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = runTavik(common + "late.wav --frames 50 --start 1.5 main.demo");
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::string whole = readFile("whole.wav"), late = readFile("late.wav");
    constexpr size_t kFrameBytes = 882 * 4; // 1/50 s of 16-bit stereo at 44.1 kHz
    ASSERT_EQ(late.size(), 44 + 50 * kFrameBytes);
    ASSERT_EQ(whole.size(), 44 + 150 * kFrameBytes);
    // Both hear the music from the frame after the one that started it.
    const std::string heardLate = late.substr(44 + kFrameBytes);
    EXPECT_EQ(heardLate, whole.substr(44 + 76 * kFrameBytes, heardLate.size()));
    EXPECT_EQ(heardLate.substr(0, 64),
              std::string(song.begin() + 44 + 44100 * 4, song.begin() + 44 + 44100 * 4 + 64));
}

} // namespace
