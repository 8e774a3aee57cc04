// Runs the player as a user would and checks what it prints and how it ends.

#include "storage/archive_writer.h"

#include "../storage/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>

namespace {

struct PlayerRun {
    int exitCode = -1;
    std::string out, err;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs tavik in the current directory with the given arguments (already quoted).
PlayerRun runTavik(const std::string& args) {
    const std::string command =
        std::string(TAVIK_BINARY_PATH) + " " + args + " >stdout.txt 2>stderr.txt </dev/null";
    const int status = std::system(command.c_str());
    PlayerRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile("stdout.txt");
    run.err = readFile("stderr.txt");
    return run;
}

// Pictures of the example demo: the splash and the two loading-screen images every demo has.
std::string examplePicture(const std::string& name) {
    return readFile(std::string(TAVIK_BUILD_PATH) + "/examples/feature-test/" + name);
}
std::string splashJpeg() {
    return examplePicture("splash.jpg");
}

void writeArchive(const std::string& path, std::vector<archive::SourceEntry> entries,
                  bool gzip = false) {
    std::vector<uint8_t> stream;
    std::vector<archive::WrittenEntry> written;
    std::string error;
    ASSERT_TRUE(archive::buildArchive(entries, {true, false}, stream, written, error));
    ASSERT_TRUE(archive::writeArchiveFile(path, stream, gzip, error));
}

std::vector<uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(PlayerEndToEnd, FatalStartUpErrorsPrintTheirExactText) {
    ScopedWorkDir dir;
    dir.write("notes.dat.old", "not an archive");
    writeArchive("nosplash.dat", {{"main.demo", bytes("6\n")}});
    writeArchive("badsplash.dat", {{"splash.jpg", bytes("this is no picture")}});
    struct Case {
        const char* args;
        const char* err;
    };
    const Case cases[] = {
        {"--headless", "Exiting Demo (Failure): Error reading demo.dat\n"},
        {"--headless notes.dat.old", "Exiting Demo (Failure): Error reading demo.dat\n"},
        {"--headless nosplash.dat", "Exiting Demo (Failure): Error loading demo.dat (splash)\n"},
        {"--headless badsplash.dat",
         "Exiting Demo (Failure): Error loading demo.dat (iPicture splash)\n"},
        {"--headless intro/main.demo", "Exiting Demo (Failure): Error loading demo.dat (splash)\n"},
    };
    // The fixed text comes first; a second line names the file and the reason.
    for (const Case& c : cases) {
        const PlayerRun run = runTavik(c.args);
        EXPECT_EQ(run.exitCode, 1) << c.args;
        EXPECT_EQ(run.err.substr(0, std::string(c.err).size()), c.err) << c.args;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    }
}

// A demo without its loading-screen pictures stops through the engine's fatal error.
TEST(PlayerEndToEnd, MissingLoaderPictureIsAnEngineFatalError) {
    ScopedWorkDir dir;
    writeArchive("demo.dat", {{"splash.jpg", bytes(splashJpeg())}});
    const PlayerRun run = runTavik("--headless --audio none --mode 64x48");
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_NE(run.err.find("Tavik: Error loading texture (loader.jpg) - Abort\n"),
              std::string::npos)
        << run.err;
}

TEST(PlayerEndToEnd, LooseFilesTakeTheSplashFromTheStartFolder) {
    ScopedWorkDir dir;
    dir.write("splash.jpg", splashJpeg());
    dir.write("loader.jpg", examplePicture("loader.jpg"));
    dir.write("loader_bar.jpg", examplePicture("loader_bar.jpg"));
    dir.write("intro/main.demo", "not a description");
    // The splash is found in the start folder; the description in intro/. A description the
    // player cannot play ends with the "Error loading demo" box.
    const PlayerRun run = runTavik("--headless --audio none --mode 64x48 intro\\\\main.demo");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Error: Error loading demo\n"), std::string::npos) << run.err;

    const PlayerRun missing = runTavik("--headless --audio none --mode 64x48 intro/other.demo");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("Error: Error loading demo\n"), std::string::npos);
}

// Both forms of an archive get past the data source and the splash to the description, which
// here is cut short and so ends with the load's own box.
TEST(PlayerEndToEnd, ArchivesPlainAndGzippedReachTheDescription) {
    ScopedWorkDir dir;
    for (bool gzip : {false, true}) {
        writeArchive("demo.dat",
                     {{"splash.jpg", bytes(splashJpeg())},
                      {"loader.jpg", bytes(examplePicture("loader.jpg"))},
                      {"loader_bar.jpg", bytes(examplePicture("loader_bar.jpg"))},
                      {"main.demo", bytes("6\n{LAYER\n")}},
                     gzip);
        const PlayerRun run = runTavik("--headless --mode 64x48 --audio none");
        EXPECT_EQ(run.exitCode, 1);
        const std::string box = "Error: Error loading demo\n";
        const std::string reason = ": main.demo line 3: expected {SCENE or }LAYER in layer 0\n";
        ASSERT_GE(run.err.size(), reason.size()) << run.err;
        EXPECT_NE(run.err.find(box), std::string::npos) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - reason.size()), reason) << run.err;
        EXPECT_EQ(run.err.find("Exiting Demo"), std::string::npos) << run.err;
    }
}

TEST(PlayerEndToEnd, CommandLineErrorsAndInformation) {
    ScopedWorkDir dir;
    const PlayerRun bad = runTavik("--frames zero");
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err.rfind("tavik: --frames zero: ", 0), 0u) << bad.err;
    EXPECT_NE(bad.err.find("--help"), std::string::npos) << bad.err;
    const PlayerRun version = runTavik("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("tavik ", 0), 0u);
    const PlayerRun help = runTavik("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--capture DIR"), std::string::npos);
}

} // namespace
