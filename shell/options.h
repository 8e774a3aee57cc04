#pragma once
// The player's command line.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

struct PlayerOptions {
    bool headless = false;
    bool noDialog = false;
    int width = 0, height = 0; // 0: the dialog's choice
    // --mode desktop: the back buffer takes the desktop's resolution.
    bool desktopMode = false;
    bool windowed = false;
    bool noVsync = false;
    // Precompute radiance transfer afresh and keep no results.
    bool noPrtCache = false;
    // The cap of each cache folder (compiled effects, radiance transfer); a run stores at most a
    // quarter of it.
    long cacheSizeMiB = 256;
    // Every recording a script finishes is also written here as <id>.baked; empty: none.
    std::string bakeDir;
    long frames = 0;  // 0: no limit
    double fps = 0.0; // 0: the millisecond clock
    double startSeconds = 0.0;
    std::optional<uint32_t> seed; // empty: a fresh seed, or 0 with --fps
    // A script callback running longer is stopped and its scene not run again.
    double scriptTimeLimit = 30.0;
    long scriptMemoryMiB = 1024; // what all scripts together may allocate
    // Texel data of textures and render targets, vertex and index data of meshes and buffers.
    long textureMemoryMiB = 2048;
    long meshMemoryMiB = 1024;
    long physicsContacts = 16384; // touching pairs one physics world keeps
    std::string captureDir;       // empty: no capture
    std::string videoFile;        // empty: no video; given, --fps defaults to 60
    // Frames and a video may replace files of an earlier run.
    bool overwrite = false;
    std::string logFile = "-";
    std::string audio = "auto";
    bool help = false;
    bool version = false;
    bool printScriptApi = false;
    // Loose files: reload changed scriplets and descriptions while playing.
    bool watch = false;
    // Notes for demo authors in the log: compiler messages, unknown names, script exceptions.
    bool diagnostics = false;
    // The original command line: an archive path (text containing ".dat"), a description
    // path, or empty.
    std::string path;
};

struct ParseResult {
    std::optional<PlayerOptions> options; // empty on error
    std::string error;
};

ParseResult parsePlayerOptions(const std::vector<std::string>& args);
const char* playerUsage();
// Writes the one-line complaint and the usage hint; answers the exit code of a wrong command line.
int reportOptionError(const std::string& error, std::FILE* out);

// In loose-file mode: the folder to change into (empty when none) and the description's name
// within it. The last separator counts, unless it is the first character.
struct DescriptionLocation {
    std::string directory;
    std::string fileName;
};
DescriptionLocation splitDescriptionPath(const std::string& commandLine);
