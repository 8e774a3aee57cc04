/*
 * Turns the player's command-line words into a PlayerOptions or an error text, and splits a
 * description path into a folder and a file. Each option is matched exactly. An option that takes
 * a value consumes the next word, whatever it looks like, and checks it with strict whole-string
 * number parsers bounded to a range. After the loop, some defaults are derived from combinations
 * of options and the leftover words are joined into the path. Errors come back as "option: reason"
 * text, which reportOptionError prints with a short usage line and turns into exit code 2.
 */
#include "shell/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

// strtol alone would read an empty text as 0, so empty text is rejected first. Trailing
// characters, overflow (errno set to ERANGE) and values outside [low, high] fail too, and out is
// left untouched on failure: "12" passes, while "12px" and "" do not.
bool parseLong(const std::string& text, long low, long high, long& out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno || *end != '\0' || value < low || value > high)
        return false;
    out = value;
    return true;
}

// Same rules as parseLong, applied to doubles, plus a finite test because strtod accepts "inf" and
// "nan"; exponents such as "1e3" are accepted.
bool parseDouble(const std::string& text, double low, double high, double& out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno || *end != '\0' || !std::isfinite(value) || value < low || value > high)
        return false;
    out = value;
    return true;
}

bool parseMode(const std::string& text, int& width, int& height) {
    // Splits at the first 'x': "800x600" gives 800 and 600, while "800X600", "800x" and "0x600"
    // fail, the last because each side must be at least 1.
    const size_t x = text.find('x');
    long w = 0, h = 0;
    if (x == std::string::npos || !parseLong(text.substr(0, x), 1, 16384, w) ||
        !parseLong(text.substr(x + 1), 1, 16384, h))
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// Builds the failed result with the message "what: reason", where what is the option, or the
// option and its value when the value was refused.
ParseResult bad(const std::string& what, const std::string& reason) {
    return {std::nullopt, what + ": " + reason};
}

} // namespace

// A string literal that stays valid for the whole run; main prints it unchanged for --help.
const char* playerUsage() {
    return "usage: tavik [OPTIONS] [PATH]\n"
           "Plays a demo: PATH containing \".dat\" is an archive, any other PATH a demo\n"
           "description among loose files; without PATH, ./demo.dat is played.\n"
           "\n"
           "  --headless          render offscreen, no window (implies --no-dialog)\n"
           "  --no-dialog         skip the setup dialog and take its defaults\n"
           "  --mode WxH          back-buffer size (default 640x480); desktop: the desktop's\n"
           "                      resolution\n"
           "  --windowed          play in a window instead of full screen\n"
           "  --no-vsync          do not wait for the vertical retrace\n"
           "  --frames N          stop after N presented frames\n"
           "  --fps F             fixed time step: frame k is at k/F seconds\n"
           "  --start T           begin at demo time T seconds\n"
           "  --seed N            seed of the script random numbers (0 to 4294967295)\n"
           "  --script-time-limit SECONDS  stop a scene whose callback runs longer (default 30)\n"
           "  --script-memory MB  what all scripts together may allocate (default 1024)\n"
           "  --texture-memory MB texel data of textures and render targets (default 2048)\n"
           "  --mesh-memory MB    vertex and index data of meshes and buffers (default 1024)\n"
           "  --diagnostics       log compiler messages, unknown names and script exceptions\n"
           "  --capture DIR       write every presented frame to DIR/frame_NNNNN.png\n"
           "  --video FILE.mp4    encode the frames and the sound with ffmpeg (--fps: 60)\n"
           "  --overwrite         let --capture and --video replace files of an earlier run\n"
           "  --log FILE          where script logging goes (- is stderr, the default)\n"
           "  --audio MODE        auto (default), none, or a .wav file for the mixed audio\n"
           "  --watch             reload the changed files of a loose-file demo as it plays\n"
           "  --no-prt-cache      neither read nor write precomputed radiance transfer\n"
           "  --cache-size MB     cap of each cache folder, least recently used files go\n"
           "                      first; a run stores at most a quarter (default 256)\n"
           "  --bake-dir DIR      also write every finished physics recording to DIR/<id>.baked\n"
           "  --physics-contacts N  touching pairs one physics world keeps (default 16384)\n"
           "  --print-script-api  print every script type and function, then exit\n"
           "  --help, --version\n";
}

ParseResult parsePlayerOptions(const std::vector<std::string>& args) {
    PlayerOptions o;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    bool audioGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Any word not starting with "--" is positional, including "-" and single-dash words such
        // as "-x"; after "--", every word is positional even if it looks like an option.
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            positional.push_back(arg);
            continue;
        }
        // Takes the next word as the value and moves i past it; at the end of the list it fails,
        // so a trailing "--fps" reports a missing value. A following option is taken as the value
        // too: "--log --windowed" logs to a file named "--windowed".
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--headless") {
            o.headless = true;
            o.noDialog = true;
        } else if (arg == "--no-dialog") {
            o.noDialog = true;
        } else if (arg == "--windowed") {
            o.windowed = true;
        } else if (arg == "--no-vsync") {
            o.noVsync = true;
        } else if (arg == "--no-prt-cache") {
            o.noPrtCache = true;
        } else if (arg == "--help") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--print-script-api") {
            o.printScriptApi = true;
        } else if (arg == "--watch") {
            o.watch = true;
        } else if (arg == "--overwrite") {
            o.overwrite = true;
        } else if (arg == "--diagnostics") {
            o.diagnostics = true;
        } else if (arg == "--mode") {
            if (!value(v))
                return bad(arg, "needs WIDTHxHEIGHT, for example 800x600");
            // "desktop" sets desktopMode and leaves width and height at their defaults; any other
            // value must parse as WxH, and a later --mode WxH clears desktopMode again.
            o.desktopMode = v == "desktop";
            if (!o.desktopMode && !parseMode(v, o.width, o.height))
                return bad(
                    arg + " " + v,
                    "needs WIDTHxHEIGHT with each side from 1 to 16384, for example 800x600");
        } else if (arg == "--frames") {
            if (!value(v))
                return bad(arg, "needs a number of frames");
            // Whole numbers from 1 to 2^40; 0 and negative counts are refused.
            if (!parseLong(v, 1, 1L << 40, o.frames))
                return bad(arg + " " + v, "the number of frames must be a whole number, 1 or more");
        } else if (arg == "--fps") {
            if (!value(v))
                return bad(arg, "needs a frame rate, for example 60");
            // Rates from 0.001 to 10000 frames per second, with fractions allowed, so "29.97" is
            // accepted.
            if (!parseDouble(v, 1e-3, 1e4, o.fps) || o.fps <= 0)
                return bad(arg + " " + v, "the frame rate must be above 0 and at most 10000");
        } else if (arg == "--start") {
            if (!value(v))
                return bad(arg, "needs a time in seconds");
            if (!parseDouble(v, 0.0, 1e7, o.startSeconds))
                return bad(arg + " " + v, "the start time must be a number of seconds, 0 or more");
        } else if (arg == "--seed") {
            // Parsed into a long, then narrowed; the accepted range of 0 to 4294967295 is exactly
            // what uint32_t holds, so the cast keeps the value.
            long seed = 0;
            if (!value(v))
                return bad(arg, "needs a number");
            if (!parseLong(v, 0, 4294967295L, seed))
                return bad(arg + " " + v, "the seed must be a whole number from 0 to 4294967295");
            o.seed = static_cast<uint32_t>(seed);
        } else if (arg == "--script-time-limit") {
            if (!value(v))
                return bad(arg, "needs a number of seconds");
            // Seconds from 0.01 to 1000000, with decimals allowed.
            if (!parseDouble(v, 0.01, 1e6, o.scriptTimeLimit))
                return bad(arg + " " + v, "the time limit must be from 0.01 to 1000000 seconds");
        } else if (arg == "--script-memory") {
            if (!value(v))
                return bad(arg, "needs a number of megabytes");
            // Megabytes from 16 to 1048576 (2^20).
            if (!parseLong(v, 16, 1L << 20, o.scriptMemoryMiB))
                return bad(arg + " " + v, "the script memory must be from 16 to 1048576 MB");
        } else if (arg == "--cache-size") {
            if (!value(v))
                return bad(arg, "needs a number of megabytes");
            if (!parseLong(v, 1, 1L << 20, o.cacheSizeMiB))
                return bad(arg + " " + v, "the cache size must be from 1 to 1048576 MB");
        } else if (arg == "--texture-memory" || arg == "--mesh-memory") {
            // One branch serves both limits by binding a reference to the field that this option
            // sets.
            long& megabytes = arg == "--texture-memory" ? o.textureMemoryMiB : o.meshMemoryMiB;
            if (!value(v))
                return bad(arg, "needs a number of megabytes");
            if (!parseLong(v, 1, 1L << 20, megabytes))
                return bad(arg + " " + v, "the memory must be from 1 to 1048576 MB");
        } else if (arg == "--physics-contacts") {
            if (!value(v))
                return bad(arg, "needs a number of pairs");
            if (!parseLong(v, 16, 1L << 20, o.physicsContacts))
                return bad(arg + " " + v, "the contact pairs must be from 16 to 1048576");
        } else if (arg == "--bake-dir") {
            // An empty value, as in --bake-dir "", is refused like a missing one.
            if (!value(o.bakeDir) || o.bakeDir.empty())
                return bad(arg, "needs a directory");
            // Checked now rather than when a recording ends, long after the demo started.
            std::error_code ignored;
            // The error is ignored because status then reports the path as not found, which the
            // exists test turns into the "no such directory" message.
            const auto status = std::filesystem::status(o.bakeDir, ignored);
            if (!std::filesystem::exists(status))
                return bad(arg + " " + o.bakeDir, "no such directory");
            if (!std::filesystem::is_directory(status))
                return bad(arg + " " + o.bakeDir, "not a directory");
        } else if (arg == "--capture") {
            // Only checked for being empty here; unlike --bake-dir, the folder is not looked at
            // during parsing.
            if (!value(o.captureDir) || o.captureDir.empty())
                return bad(arg, "needs a directory");
        } else if (arg == "--video") {
            if (!value(o.videoFile) || o.videoFile.empty())
                return bad(arg, "needs a file name, for example demo.mp4");
        } else if (arg == "--log") {
            if (!value(o.logFile) || o.logFile.empty())
                return bad(arg, "needs a file name, or - for stderr");
        } else if (arg == "--audio") {
            audioGiven = true;
            if (!value(o.audio) || o.audio.empty())
                return bad(arg, "needs auto, none or a .wav file");
            // The suffix test is case-sensitive and needs a name before it: "mix.wav" passes,
            // while "mix.WAV" and ".wav" fail.
            const bool wav =
                o.audio.size() > 4 && o.audio.compare(o.audio.size() - 4, 4, ".wav") == 0;
            if (o.audio != "auto" && o.audio != "none" && !wav)
                return bad(arg + " " + o.audio, "the mode must be auto, none or a .wav file");
        } else {
            // Any other "--" word is an error, so a misspelt option stops the run instead of
            // becoming part of the path.
            return bad(arg, "unknown option");
        }
    }
    // A headless run has nobody listening; --audio still asks for sound or a .wav, and a video
    // takes the sound unless --audio none says otherwise.
    if (o.headless && !audioGiven && o.videoFile.empty())
        o.audio = "none";
    // A video needs a steady frame rate for picture and sound to agree.
    if (!o.videoFile.empty() && o.fps == 0.0)
        o.fps = 60.0;
    // The original received the command line as one text.
    for (size_t i = 0; i < positional.size(); ++i)
        o.path += (i ? " " : "") + positional[i];
    // Example: the leftover words "my" and "demo.dat" become the path "my demo.dat"; with no
    // leftover words the path keeps its PlayerOptions default.
    return {o, {}};
}

// Example: "demos/intro.demo" gives the folder "demos" and the file "intro.demo", while
// "/intro.demo" and "intro.demo" give an empty folder and the whole text as the file. Both '\' and
// '/' act as separators, and the last one wins.
DescriptionLocation splitDescriptionPath(const std::string& commandLine) {
    // Searching from the last character back to the second: a separator in first place
    // names no folder.
    for (size_t i = commandLine.size(); i-- > 1;) {
        if (commandLine[i] == '\\' || commandLine[i] == '/')
            return {commandLine.substr(0, i), commandLine.substr(i + 1)};
    }
    return {"", commandLine};
}

// Returns 2, which main passes on as the exit code for bad options; the usage hint goes to the
// same stream as the error.
int reportOptionError(const std::string& error, std::FILE* out) {
    std::fprintf(out, "tavik: %s\nusage: tavik [OPTIONS] [PATH]; tavik --help lists the options\n",
                 error.c_str());
    return 2;
}
