// Reading demo descriptions: the keyword format (versions 5 and 6) with includes, PRT pool and
// light schemes, and the older all-token format (versions 1 to 4).

#include "core/shown_name.h"
#include "timeline/demo.h"

#include "core/log.h"

#include "effects/prt_pool.h"
#include "platform/stop_request.h"
#include "render/render_states.h"
#include "script/script_host.h"
#include "storage/zeb_database.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <unordered_map>

namespace {

// The scriplet field of a scene header that starts with this marks an include; the rest of the
// field, from character 8 (the marker's length), is the included description's path.
constexpr const char* kIncludeMarker = "INCLUDE:";
// Words longer than this are outside the format; they fail the read rather than being cut.
constexpr size_t kMaxWord = 1000;
// Bounds both the include chain of a load and the recursion of listScriptScenes, so a long run of
// distinct nested files stops before the stack runs out.
constexpr size_t kMaxIncludeDepth = 64;
// Totals of one load. An include costs a parse of its file each time (its scenes are renamed
// and retimed per include), so files that include the next twice would double the work per
// level without them.
constexpr size_t kMaxIncludes = 1024;
// Counted only in full loads during a top-level load, in readScene, once for each scene header
// across the top-level file and all its includes.
constexpr size_t kMaxScenes = 100000;
// 64 MiB of text for each top-level load; each time an include is read its size is added again, so
// a file included ten times counts ten times.
constexpr size_t kMaxDescriptionBytes = size_t{64} << 20;

// Matches anywhere in the line, so "{SCENE" is found even with leading blanks or trailing text
// such as a carriage return.
bool contains(const std::string& line, const char* keyword) {
    return line.find(keyword) != std::string::npos;
}

// rfind from position 0 only compares at the start of text; an empty prefix always matches.
bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The directory part of a name: up to and including its last backslash.
std::string directoryOf(const std::string& name) {
    // Only backslashes separate folders here: "fx\\intro.dmo_" gives "fx\\", and a name with no
    // backslash gives an empty string.
    const size_t slash = name.rfind('\\');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The scene parameters the timeline itself reads with "%f" to place the scene.
bool isPlacementKey(const std::string& key) {
    // The key must be one of the prefixes followed by exactly one of x, y or z: "script_pos_x"
    // qualifies, while "script_pos_xy" and "script_pos_" do not.
    for (const char* prefix :
         {"script_pos_", "script_rot_", "script_dir_", "script_up_", "script_scal_"})
        if (startsWith(key, prefix) && key.size() == std::char_traits<char>::length(prefix) + 1 &&
            std::strchr("xyz", key.back()))
            return true;
    return false;
}

// Why a placement value is not read as written, or empty when it is a number.
std::string placementProblem(const std::string& value) {
    // %n stores how many characters the number used, so anything but blanks after it is caught:
    // "1.5cm" reads 1.5 with 3 characters used, leaves "cm" and gets the second message; an empty
    // value makes sscanf fail and gets the first.
    float read = 0.0f;
    int used = 0;
    if (std::sscanf(value.c_str(), "%f%n", &read, &used) != 1)
        return "is not a number; the scene keeps the default for it";
    if (value.find_first_not_of(" \t", static_cast<size_t>(used)) == std::string::npos)
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(read));
    return std::string("is not a number; only its start is read, as ") + text;
}

// Six decimals, as printf's %f gives: 2.5 becomes "2.500000"; createScriptScene passes this text
// as the scene's default start and end times.
std::string formatTime(float t) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(t));
    return text;
}

} // namespace

// One pass over one description, alternating token reads and line reads on one stream.
class Demo::Loader {
public:
    // Every string member is a reference, so fileName, text and includePath must outlive the
    // Loader; load builds it as a temporary and runs it within one expression.
    Loader(Demo& demo, const std::string& fileName, const std::string& text, std::istream& in,
           const std::string& includePath, float* maxEnd)
        : demo_(demo), fileName_(fileName), text_(text), in_(in), includePath_(includePath),
          maxEnd_(maxEnd) {}

    bool run();

private:
    bool word(std::string& out);
    bool line(std::string& out);
    // Whitespace is skipped before the mark is taken, so a failed number is reported at its own
    // line rather than at a blank line before it.
    template <class T> bool number(T& out) {
        if (stopped())
            return false;
        in_ >> std::ws;
        mark();
        return static_cast<bool>(in_ >> out);
    }
    // A stop request fails every read from then on, so the load unwinds at once.
    bool stopped() {
        // Setting failbit makes every later read on the stream fail too, so each reader loop ends
        // without having to check the stop request itself.
        if (!platform::stopRequested())
            return false;
        in_.setstate(std::ios::failbit);
        return true;
    }
    // Where the read that failed began; messages name its line.
    void mark() { mark_ = in_.eof() || !in_.good() ? -1 : static_cast<long>(in_.tellg()); }
    int markLine() const;
    // The word at the mark, for "found ..." in messages.
    std::string found();
    // Records why the load fails (the first reason wins: an include's own reason is more
    // precise than its parent's) and answers false.
    bool fail(const std::string& reason);
    // Builds the text "expected X of scene Y, found Z" from the word at the mark; it records
    // nothing itself, so callers pass it to fail().
    std::string expected(const std::string& what, const std::string& scene);
    // A note for demo authors that does not fail the load.
    void note(const std::string& text);
    // Maps a time in this file onto the timeline of the file that includes it: with offset 10 and
    // scale 0.5 (an include of length 5 placed from 10 to 20), time 2 becomes 2 / 0.5 + 10 = 14.
    // At the top level, offset 0 and scale 1 leave times unchanged.
    float convert(float t) const { return t / demo_.timeScale_ + demo_.timeOffset_; }

    bool readLayers(int version);
    bool readScene(size_t layer, bool oldFormat);
    bool readInclude(const std::string& name, size_t layer, float start, float end,
                     const std::string& path, std::string& sceneName);
    bool readParameters(const std::string& sceneName, int count, const std::string& label);
    bool readTimeTags();
    bool readPrtPool(int version);
    bool readLightSchemes();
    bool readOldFormat(int version);
    // Takes ownership of entry: it is either stored in the pool or deleted.
    void poolEntry(const std::string& name, PRTData* entry, bool replaceDifferent);

    Demo& demo_;
    const std::string& fileName_;
    const std::string& text_;
    std::istream& in_;
    // Stream offset where the last read began, or -1 when that read began at the end of the file
    // or on a failed stream.
    long mark_ = 0;
    // Set by line() when a read fails because the line filled the buffer; fail() then reports the
    // length instead of its caller's reason.
    bool lineTooLong_ = false;
    // Only the first fail() of this Loader records anything; later calls just answer false.
    bool failed_ = false;
    const std::string& includePath_;
    float* maxEnd_;
    // Shared by readLayers and readScene: readScene leaves here the line after }SCENE, which
    // readLayers tests for another {SCENE or for }LAYER.
    std::string current_; // the line the layer loop examines
    int version_ = 0;
};

int Demo::Loader::markLine() const {
    const size_t end =
        mark_ < 0 ? text_.size() : std::min(text_.size(), static_cast<size_t>(mark_));
    return 1 + static_cast<int>(
                   std::count(text_.begin(), text_.begin() + static_cast<long>(end), '\n'));
}

// At most 40 non-blank characters from the mark, in quotes, so a long word or unreadable data
// stays short in messages.
std::string Demo::Loader::found() {
    if (mark_ < 0)
        return "the end of the file";
    size_t start = static_cast<size_t>(mark_);
    size_t end = start;
    while (end < text_.size() && end - start < 40 &&
           !std::isspace(static_cast<unsigned char>(text_[end])))
        ++end;
    return "\"" + text_.substr(start, end - start) + "\"";
}

bool Demo::Loader::fail(const std::string& reason) {
    if (failed_)
        return false;
    failed_ = true;
    std::string& error = demo_.loadError_;
    const std::string where = fileName_ + " line " + std::to_string(markLine());
    if (error.empty())
        error = where + ": " +
                (platform::stopRequested() ? std::string("loading stopped: a stop was requested")
                 : lineTooLong_            ? std::string("line longer than 1023 characters")
                                           : reason);
    else
        error += " (in the include at " + where + ")";
    return false;
}

std::string Demo::Loader::expected(const std::string& what, const std::string& scene) {
    return "expected " + what + " of scene \"" + scene + "\", found " + found();
}

// Goes to the diagnostics log with the file and the line of the mark; the load carries on.
void Demo::Loader::note(const std::string& text) {
    demo_.host_.services().log->diagnose(fileName_ + " line " + std::to_string(markLine()) + ": " +
                                         text);
}

// A stream already at its end sets the mark to -1, so found() reports the end of the file.
bool Demo::Loader::word(std::string& out) {
    if (stopped() || !(in_ >> std::ws)) {
        mark_ = -1;
        in_.setstate(std::ios::failbit);
        return false;
    }
    mark();
    out.clear();
    // Reads character by character up to the next blank, so a word is never cut: one longer than
    // kMaxWord fails the read instead.
    for (int c = in_.peek(); c != std::char_traits<char>::eof() && !std::isspace(c);
         c = in_.peek()) {
        if (out.size() >= kMaxWord) {
            in_.setstate(std::ios::failbit);
            return false;
        }
        out.push_back(static_cast<char>(in_.get()));
    }
    if (out.empty()) {
        in_.setstate(std::ios::failbit);
        return false;
    }
    // A word that ends the file is still a word.
    if (in_.eof())
        in_.clear(std::ios::eofbit);
    return true;
}

// Reads at most 1023 characters plus the terminator into the buffer; mark() comes first, so a
// failure is reported at the line that was being read.
bool Demo::Loader::line(std::string& out) {
    char buffer[1024];
    mark();
    if (stopped())
        return false;
    if (!in_.getline(buffer, sizeof buffer)) {
        // A read that fails at the end of the file extracts fewer characters, so only a filled
        // buffer is blamed on the line's length.
        lineTooLong_ = in_.gcount() == static_cast<std::streamsize>(sizeof buffer - 1);
        return false;
    }
    out = buffer;
    return true;
}

// Failures that do not go through fail() (some old-format and light-scheme reads, and a failed
// scan) leave loadError_ empty for load to fill with its general reason.
bool Demo::Loader::run() {
    int version = 0;
    // The byte-order marks are tested before anything else, because number() would otherwise fail
    // on them with a less helpful message.
    if (startsWith(text_, "\xEF\xBB\xBF"))
        return fail("starts with a UTF-8 byte-order mark; save it without one, so that the "
                    "format version comes first");
    if (startsWith(text_, "\xFF\xFE") || startsWith(text_, "\xFE\xFF"))
        return fail("is UTF-16 text; save it as plain 8-bit text");
    if (!number(version))
        return fail("expected the format version (1 to 6) first, found " + found());
    if (version > 6)
        return fail("format version " + std::to_string(version) +
                    " is newer than this player reads (1 to 6)");
    version_ = version;

    // Scan mode only wants the largest end time; it starts at 1, so a file whose scenes all end at
    // or before 1 still has length 1.
    const bool scan = maxEnd_ != nullptr;
    if (scan) {
        demo_.timeOffset_ = 0.0f;
        demo_.timeScale_ = 1.0f;
        *maxEnd_ = 1.0f;
    } else if (includePath_.empty()) {
        demo_.timeOffset_ = 0.0f;
        demo_.timeScale_ = 1.0f;
        demo_.prtPool_.entries.clear();
        demo_.renderStates_.lightSchemes().clear();
        demo_.timeTags_.clear();
        // Old formats clear the layers and the index themselves, in readOldFormat.
        if (version >= 5) {
            demo_.layers_.clear();
            demo_.sceneIndex_.clear();
        }
    }

    if (version <= 4) {
        // The old formats have no {LAYER sections and their times are not mapped, so they are read
        // only at the top level.
        if (scan || !includePath_.empty()) {
            tavik::core::printWarning("CANNOT LOAD MIXED OLD FORMAT DEMOFILE IN INCLUDE MODE\n");
            return fail("an included description must be version 5 or 6, not " +
                        std::to_string(version));
        }
        return readOldFormat(version);
    }

    // The first line() consumes the rest of the version line; the second must be the {LAYER line.
    if (!line(current_) || !line(current_) || !contains(current_, "{LAYER")) {
        tavik::core::printWarning("Error searching for {LAYER\n");
        return fail("expected {LAYER on the line after the version");
    }
    if (!readLayers(version))
        return false;
    // A scan stops after the layers: time tags, the pool and the lights do not change the length.
    if (scan)
        return !in_.fail();

    if (!contains(current_, "{TIMETAGS")) {
        tavik::core::printWarning("Error searching for {TIMETAGS\n");
        return fail("expected {TIMETAGS after the last }LAYER");
    }
    if (!readTimeTags())
        return fail("expected }TIMETAGS before the end of the file");
    // Exactly one line is read after }TIMETAGS: if it opens a pool, the pool is read; otherwise
    // that line is dropped and the next one must contain {LIGHTS.
    std::string text;
    if (line(text) && contains(text, "{PRTPOOL") && !readPrtPool(version))
        return false;
    if (!line(text) || !contains(text, "{LIGHTS")) {
        tavik::core::printWarning("Error searching for {LIGHTS\n");
        return fail("expected {LIGHTS; exactly one line (or a {PRTPOOL section) comes between "
                    "}TIMETAGS and {LIGHTS");
    }
    if (!readLightSchemes())
        return false;
    // True when the light schemes ended on a stream that has not failed; otherwise fail() records
    // the reason and the result is false.
    return !in_.fail() || fail("the file ends inside the light schemes");
}

// Layers are numbered from 0 within this file; readScene adds layerBase_ to put an include's
// layers under its placeholder's layer. A layer with no scenes is accepted, and on return current_
// holds the line after the last }LAYER.
bool Demo::Loader::readLayers(int) {
    size_t layer = 0;
    for (;;) {
        if (!line(current_))
            current_.clear();
        while (contains(current_, "{SCENE"))
            if (!readScene(layer, false))
                return false;
        if (!contains(current_, "}LAYER")) {
            tavik::core::printWarning("Error searching for }LAYER\n");
            return fail("expected {SCENE or }LAYER in layer " + std::to_string(layer));
        }
        if (!line(current_))
            current_.clear();
        ++layer;
        if (!contains(current_, "{LAYER"))
            return true;
    }
}

// The header tokens come in a fixed order: name, scriplet, start, end, parameter count, camera
// flag and, except in version 1 of the old format, the kind.
bool Demo::Loader::readScene(size_t layer, bool oldFormat) {
    std::string name, scriplet;
    float start = 0.0f, end = 0.0f;
    int paramCount = 0, isCamera = 0, kind = 0;
    if (!word(name))
        return fail("expected a scene name, found " + found());
    if (!word(scriplet))
        return fail(expected("the scriplet", name));
    if (!number(start))
        return fail(expected("the start time (seconds)", name));
    if (!number(end))
        return fail(expected("the end time (seconds)", name));
    if (!number(paramCount))
        return fail(expected("the parameter count", name));
    if (!number(isCamera))
        return fail(expected("the camera flag (0 or 1)", name));
    if (!(oldFormat && version_ == 1) && !number(kind))
        return fail(expected("the kind (0 script, 1 curve, 2 path)", name));

    // A scan only raises the largest end time, using the time as written; scenes are counted
    // against kMaxScenes only in full loads while a top-level load is active.
    const bool scan = maxEnd_ != nullptr;
    if (scan)
        *maxEnd_ = std::max(*maxEnd_, end);
    else if (demo_.work_.active && ++demo_.work_.scenes > kMaxScenes)
        return fail("description load stopped: more than " + std::to_string(kMaxScenes) +
                    " scenes");
    // Keyword-format times are mapped onto the including file's timeline; old-format times are
    // used as written.
    if (!oldFormat) {
        start = convert(start);
        end = convert(end);
    }
    const size_t layerIndex = demo_.layerBase_ + layer;
    const std::string prefix = oldFormat ? std::string() : demo_.namePrefix_;

    std::string sceneName;
    // For an include, readInclude names and creates the placeholder and returns its name in
    // sceneName, so the script branch below reads the parameters into the placeholder instead of
    // creating a second scene. Scans do not follow includes.
    if (!oldFormat && !scan && startsWith(scriplet, kIncludeMarker) &&
        !readInclude(name, layer, start, end, scriplet.substr(8), sceneName))
        return false;

    // Camera scenes take the include's name prefix; curve and path scenes keep their bare names.
    if (isCamera != 0 || kind == 1 || kind == 2) {
        Scene scene;
        scene.scriplet = scriplet;
        scene.start = start;
        scene.end = end;
        scene.includePath = includePath_;
        bool read = false;
        in_ >> std::ws;
        mark();
        if (isCamera != 0) {
            scene.name = prefix + name;
            scene.isCamera = true;
            read = scene.cameraPath.read(in_);
            if (!includePath_.empty())
                scene.cameraPath.rescale((end - start) - scene.cameraPath.duration());
        } else if (kind == 1) {
            scene.name = name;
            scene.isCurve = true;
            read = scene.curve.read(in_);
        } else {
            scene.name = name;
            scene.isPath = true;
            read = scene.cameraPath.read(in_);
        }
        // The scene is inserted even when its data did not parse; the failure is recorded just
        // after.
        if (!scan)
            demo_.insertScene(layerIndex, scene);
        // A short path leaves the stream failed; the end check below reports it.
        if (!read) {
            fail("the " + std::string(kind == 1 && isCamera == 0 ? "curve" : "path") +
                 " of scene \"" + name + "\" (from this line on) does not parse");
            // In the keyword format the load goes on to the }SCENE check, whose fail() call then
            // records nothing more, so the parse message is the one kept.
            if (oldFormat)
                return false;
        }
    } else {
        if (sceneName.empty()) {
            sceneName = prefix + name;
            if (!scan) {
                // An included file's scriplets are relative to the include's folder: prefix
                // "fx\\intro.dmo_" and scriplet "a.fx" give "fx\\a.fx".
                const std::string path =
                    includePath_.empty() ? scriplet : directoryOf(prefix) + scriplet;
                demo_.createScriptScene(sceneName, layerIndex, path, start, end);
                // createScriptScene takes no include path, so it is set on the scene afterwards.
                if (!includePath_.empty())
                    demo_.findScene(sceneName).includePath = includePath_;
            }
        }
        // An empty name makes readParameters consume the parameter lines without storing them,
        // which is what a scan needs.
        if (!readParameters(scan ? std::string() : sceneName, paramCount, name))
            return false;
    }
    // The old format has no }SCENE; the next scene's tokens follow directly.
    if (oldFormat)
        return !in_.fail() || fail(expected("the next token after", name));

    // A camera path, curve or path reader can stop before the end of its last line; the first
    // line() then returns that remainder and the }SCENE line comes second. After parameters, the
    // first line read is already }SCENE.
    std::string text;
    if (line(text) && !startsWith(text, "}"))
        line(text);
    if (in_.fail() || !contains(text, "}SCENE")) {
        tavik::core::printWarning("Error searching for }SCENE\n");
        const std::string after = isCamera != 0 ? "the camera path"
                                  : kind == 1   ? "the curve"
                                  : kind == 2   ? "the path"
                                                : std::to_string(paramCount) + " parameter line" +
                                                    (paramCount == 1 ? "" : "s");
        return fail("expected }SCENE after " + after + " of scene \"" + name + "\"");
    }
    // Moves current_ on so that readLayers can test for another {SCENE or for }LAYER.
    if (!line(current_))
        current_.clear();
    return true;
}

bool Demo::Loader::readInclude(const std::string& name, size_t layer, float start, float end,
                               const std::string& path, std::string& sceneName) {
    // A file that includes itself (or a file on its own include chain) at time 0 would pass the
    // offset test and recurse until the stack runs out; it is refused with the same message.
    // A long chain of distinct files would run out of stack the same way, so depth is bounded.
    const auto& chain = demo_.includeChain_;
    // A non-zero offset means the file being read is itself an include placed later than time 0;
    // includes inside an include are accepted only when that include starts at time 0.
    if (demo_.timeOffset_ != 0.0f || std::find(chain.begin(), chain.end(), path) != chain.end() ||
        chain.size() >= kMaxIncludeDepth) {
        tavik::core::printWarning("Dont event think of recursive demo inclusions !  Abort\n");
        return fail("the include of " + path +
                    (demo_.timeOffset_ != 0.0f ? " sits in an included file that does not start "
                                                 "at time 0"
                                               : " is recursive or nested too deeply"));
    }
    // Counted per include read, so one file included twice counts twice.
    if (demo_.work_.active && ++demo_.work_.includes > kMaxIncludes)
        return fail("description load stopped: more than " + std::to_string(kMaxIncludes) +
                    " includes read");
    // The first free name_N. Scenes are only added during a load, so the search for a name
    // goes on from where it last stopped instead of trying every taken suffix again.
    sceneName = name;
    // If "intro" and "intro_1" exist, n stops at 2 and the scene becomes "intro_2"; the next
    // include of "intro" resumes at 2, finds it taken and moves on to 3.
    if (demo_.hasScene(sceneName)) {
        int& n = demo_.work_.nextSuffix[name];
        n = std::max(n, 1);
        while (demo_.hasScene(name + "_" + std::to_string(n)))
            ++n;
        sceneName = name + "_" + std::to_string(n);
    }
    // The scriplet is the marker plus the scene's name, so createScriptScene compiles nothing for
    // it.
    demo_.createScriptScene(sceneName, demo_.layerBase_ + layer, kIncludeMarker + sceneName, start,
                            end);
    Scene& includeScene = demo_.findScene(sceneName);
    includeScene.isPlaceholder = true;
    includeScene.includePath = "INCLUDE";

    // The state of the file being read comes back afterwards (at the top level that is offset 0,
    // scale 1, base 0 and no prefix), so an include nested in an included file leaves the rest of
    // its parent mapped as before.
    const float savedOffset = demo_.timeOffset_, savedScale = demo_.timeScale_;
    const size_t savedBase = demo_.layerBase_;
    const std::string savedPrefix = demo_.namePrefix_;
    float length = 1.0f;
    // The scan gives the include's length, its largest end time and at least 1, taken from work_
    // when the file was already scanned during this load.
    bool ok = demo_.load(path, "", &length);
    // Set only after the scan, because a scan resets offset and scale; these values map the full
    // read that follows.
    demo_.timeOffset_ = start;
    demo_.namePrefix_ = path + "_";
    Scene& named = demo_.findScene(path);
    named.includeDuration = end - start;
    named.includeLength = length;
    demo_.layerBase_ = savedBase + layer;
    // A length of 5 placed from 10 to 20 gives scale 0.5 and offset 10, so the included file's 0
    // to 5 fills 10 to 20.
    demo_.timeScale_ = length / (end - start);
    if (ok) {
        // The path is on the chain only during the full read, so any nested readInclude refuses to
        // include it again.
        demo_.includeChain_.push_back(path);
        ok = demo_.load(path, path, nullptr);
        demo_.includeChain_.pop_back();
    }
    // Restored on success and on failure alike, so the rest of this file is mapped as it was
    // before the include.
    demo_.timeOffset_ = savedOffset;
    demo_.timeScale_ = savedScale;
    demo_.layerBase_ = savedBase;
    demo_.namePrefix_ = savedPrefix;
    if (!ok) {
        tavik::core::printWarning("Error loading include " + name + "\n");
        return fail("include " + path + " of scene \"" + name + "\" cannot be loaded");
    }
    return true;
}

bool Demo::Loader::readParameters(const std::string& sceneName, int count,
                                  const std::string& label) {
    // Each parameter is a key word followed by the rest of its line.
    for (int p = 0; p < count; ++p) {
        std::string key, text;
        if (!word(key) || !line(text))
            return fail("expected parameter line " + std::to_string(p + 1) + " of " +
                        std::to_string(count) + " of scene \"" + label + "\", found " + found());
        // The first character, the separator after the key, is dropped, and so is everything from
        // a carriage return on: " 1.5\r" gives "1.5". A key with nothing after it gives an empty
        // value.
        std::string value = text.size() > 1 ? text.substr(1) : std::string();
        const size_t cr = value.find('\r');
        if (cr != std::string::npos)
            value.resize(cr);
        if (sceneName.empty())
            continue;
        Scene& scene = demo_.findScene(sceneName);
        // These two keys set flags on the scene and are not passed to the script host.
        if (key == "__locked") {
            scene.locked = true;
        } else if (key == "__disabled") {
            scene.enabled = false;
        } else {
            demo_.host_.setParameter(sceneName, key, value);
            if (isPlacementKey(key)) {
                const std::string problem = placementProblem(value);
                // The report is keyed by the scene and parameter names and names the file line
                // where the value was read.
                if (!problem.empty())
                    demo_.host_.services().log->diagnoseOnce(
                        "placement\n" + sceneName + "\n" + key,
                        fileName_ + " line " + std::to_string(markLine()) + ": scene \"" + label +
                            "\": " + key + " = \"" + value + "\" " + problem);
            }
            // The tag names are also kept on the Scene, beside the host parameter set above.
            if (key == "script_tag_start")
                scene.tagStart = value;
            else if (key == "script_tag_end")
                scene.tagEnd = value;
        }
    }
    return true;
}

// Reads lines until }TIMETAGS and answers false when the file ends first. Each tag is a name and a
// time; the time is mapped like scene times, and a repeated name keeps its last time.
bool Demo::Loader::readTimeTags() {
    std::string text;
    while (line(text)) {
        if (contains(text, "}TIMETAGS"))
            return true;
        char name[1024];
        float time = 0.0f;
        if (std::sscanf(text.c_str(), "%1023s %f", name, &time) == 2)
            demo_.timeTags_[name] = convert(time);
        else if (text.find_first_not_of(" \t\r") != std::string::npos)
            note("time tag line \"" + text.substr(0, text.find('\r')) +
                 "\" is not a name and a time; it is ignored");
    }
    return false;
}

// Keyword-format loads keep the first entry of a name, so an include cannot replace an entry its
// parent already made; the old format replaces an existing entry when its handle is empty or
// sameEntry reports a difference.
void Demo::Loader::poolEntry(const std::string& name, PRTData* entry, bool replaceDifferent) {
    auto& pool = demo_.prtPool_.entries;
    auto it = pool.find(name);
    if (it == pool.end()) {
        pool.emplace(name, PRTHandle::adopt(entry));
    } else if (replaceDifferent && !(it->second.get() && it->second->sameEntry(*entry))) {
        it->second = PRTHandle::adopt(entry);
    } else {
        delete entry;
    }
}

// The position before each line is kept: when the line is not }PRTPOOL, the stream goes back so
// that the entry's name is read as a word from the start of that line.
bool Demo::Loader::readPrtPool(int version) {
    std::streampos mark = in_.tellg();
    std::string text;
    if (!line(text))
        return fail("expected }PRTPOOL or the first entry after {PRTPOOL");
    if (contains(text, "}PRTPOOL"))
        return true;
    // The pool entries of an included file are read relative to the include's folder; at the top
    // level the folder is empty.
    const std::string directory = directoryOf(includePath_);
    while (in_.good()) {
        in_.seekg(mark);
        std::string name;
        if (!word(name))
            return fail("expected the name of a PRT pool entry, found " + found());
        auto* entry = new PRTData;
        std::string why;
        // The mesh is named on the line after the entry's name.
        entry->origin = fileName_ + " line " + std::to_string(markLine() + 1);
        if (!readPoolEntry(*entry, in_, directory, version, why)) {
            delete entry;
            return fail("PRT pool entry \"" + name + "\": " + why);
        }
        poolEntry(name, entry, false);
        mark = in_.tellg();
        // The first line() ends the entry's last line; the second is the line after it, tested for
        // }PRTPOOL.
        if (!line(text) || !line(text))
            return fail("expected }PRTPOOL or the next entry after PRT pool entry \"" + name +
                        "\"");
        if (contains(text, "}PRTPOOL"))
            return true;
    }
    return fail("expected }PRTPOOL before the end of the file");
}

// The same peek-and-rewind walk as readPrtPool; its failures give no reason of their own, so load
// supplies its general one.
bool Demo::Loader::readLightSchemes() {
    std::streampos mark = in_.tellg();
    std::string text;
    if (!line(text))
        return false;
    if (contains(text, "}LIGHTS"))
        return true;
    while (in_.good()) {
        in_.seekg(mark);
        std::string name;
        if (!word(name))
            return false;
        tavik::render::LightScheme& scheme = demo_.renderStates_.lightSchemes()[name];
        // A scheme reused by name is reset first, so nothing of its earlier definition survives.
        scheme = tavik::render::LightScheme{};
        if (!tavik::render::readLightScheme(in_, scheme))
            return false;
        mark = in_.tellg();
        if (!line(text) || !line(text))
            return false;
        if (contains(text, "}LIGHTS"))
            return true;
    }
    return false;
}

// The old format is led by counts: the layer count, then each layer's scene count and scenes;
// version 3 adds counted time tags and version 4 a counted PRT pool and light schemes.
bool Demo::Loader::readOldFormat(int version) {
    demo_.layers_.clear();
    demo_.sceneIndex_.clear();
    int layerCount = 0;
    if (!(in_ >> layerCount))
        return false;
    for (int l = 0; l < layerCount; ++l) {
        int sceneCount = 0;
        if (!(in_ >> sceneCount))
            return false;
        for (int s = 0; s < sceneCount; ++s)
            if (!readScene(static_cast<size_t>(l), true))
                return false;
    }
    demo_.timeTags_.clear();
    if (version >= 3) {
        int tagCount = 0;
        if (!(in_ >> tagCount))
            return false;
        for (int t = 0; t < tagCount; ++t) {
            std::string name;
            float time = 0.0f;
            if (!word(name) || !(in_ >> time))
                return false;
            // Old-format tag times are stored as written.
            demo_.timeTags_[name] = time;
        }
    }
    if (version == 4) {
        int entryCount = 0;
        if (!number(entryCount))
            return fail("expected the PRT pool entry count, found " + found());
        for (int e = 0; e < entryCount; ++e) {
            std::string name;
            if (!word(name))
                return fail("expected the name of PRT pool entry " + std::to_string(e + 1) +
                            " of " + std::to_string(entryCount) + ", found " + found());
            auto* entry = new PRTData;
            std::string why;
            entry->origin = fileName_ + " line " + std::to_string(markLine() + 1);
            if (!readPoolEntry(*entry, in_, std::string(), version, why)) {
                delete entry;
                return fail("PRT pool entry \"" + name + "\": " + why);
            }
            poolEntry(name, entry, true);
        }
        int schemeCount = 0;
        if (!(in_ >> schemeCount))
            return false;
        for (int k = 0; k < schemeCount; ++k) {
            std::string name;
            if (!word(name))
                return false;
            tavik::render::LightScheme& scheme = demo_.renderStates_.lightSchemes()[name];
            scheme = tavik::render::LightScheme{};
            if (!tavik::render::readLightScheme(in_, scheme))
                return false;
        }
    }
    return !in_.fail();
}

// A top-level load has no include path and no scan; it starts a fresh LoadWork, which the loads
// that readInclude makes during it then share.
bool Demo::load(const std::string& fileName, const std::string& includePath, float* maxEnd) {
    const bool topLevel = includePath.empty() && !maxEnd;
    if (topLevel) {
        loadError_.clear();
        work_ = LoadWork{};
        work_.active = true;
    }
    // An include is read once per load, and its length (the scan) is worked out once.
    const bool included = work_.active && !topLevel;
    IncludeFile* file = nullptr;
    std::string ownText;
    const std::string* text = nullptr;
    if (included) {
        // The cached text lives in an unordered_map node, which stays in place when nested loads
        // add more files, so the pointer to it taken below stays valid.
        auto [it, added] = work_.files.try_emplace(fileName);
        file = &it->second;
        if (added)
            file->found = readPrivateText(fileName, file->text);
        // A file already scanned during this load returns its stored length without being read
        // again.
        if (file->found && maxEnd && file->scanned) {
            *maxEnd = file->length;
            return true;
        }
        text = file->found ? &file->text : nullptr;
    } else if (readPrivateText(fileName, ownText)) {
        text = &ownText;
    }

    bool loaded = false;
    if (!text) {
        if (loadError_.empty())
            loadError_ = fileName + ": no such file";
    } else if (work_.active && text->size() > kMaxDescriptionBytes - work_.bytes) {
        if (loadError_.empty())
            loadError_ = fileName + ": description load stopped: more than " +
                         std::to_string(kMaxDescriptionBytes >> 20) +
                         " MiB of description text read (each include counts again)";
        if (file)
            file->text = std::string();
    } else {
        if (work_.active)
            work_.bytes += text->size();
        std::istringstream in(*text);
        // The Loader is a temporary; the stream and the text it refers to live through the call.
        loaded = Loader(*this, fileName, *text, in, includePath, maxEnd).run();
        if (loaded && file && maxEnd) {
            file->scanned = true;
            file->length = *maxEnd;
        }
    }
    // The cache is dropped at the end, so later calls made outside a load read their files afresh.
    if (topLevel) {
        work_ = LoadWork{};
        // Every refusal has a reason; one a reader forgot to give still says where.
        if (!loaded && loadError_.empty())
            loadError_ = fileName + ": the description could not be read to its end";
        if (!loaded)
            host_.services().log->diagnose("the description cannot be loaded: " + loadError_);
    }
    return loaded;
}

namespace {

// What listing one description has done: each file read once, the files visited and the bytes
// gone through bounded as in a load.
struct ListWork {
    // Texts by file name, each read once; found records whether that read succeeded.
    std::unordered_map<std::string, std::string> texts;
    std::unordered_map<std::string, bool> found;
    // Each visit of a file costs one, repeats included, so at most 256 visits.
    size_t filesLeft = 256;
    size_t bytes = 0;
};

// Script scenes of one description and its includes, from the scene header lines alone, named
// and placed as the loader names and places them.
void listScriptScenes(const std::string& fileName, const std::string& prefix, size_t depth,
                      ListWork& work, std::vector<Demo::ScriptScene>& scenes) {
    // Limits and stop requests end the listing quietly, keeping the scenes found so far.
    if (depth > kMaxIncludeDepth || work.filesLeft == 0 || platform::stopRequested())
        return;
    auto [known, added] = work.found.try_emplace(fileName, false);
    if (added)
        known->second = readPrivateText(fileName, work.texts[fileName]);
    const std::string& text = work.texts[fileName];
    // No include-chain check is made here: a file that includes itself is stopped by the depth and
    // visit limits.
    if (!known->second || text.size() > kMaxDescriptionBytes - work.bytes)
        return;
    --work.filesLeft;
    work.bytes += text.size();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (platform::stopRequested())
            return;
        // The header is the line after a {SCENE line and needs all seven fields; the old formats
        // have no {SCENE lines, so nothing is listed for them.
        if (!contains(line, "{SCENE") || !std::getline(in, line))
            continue;
        std::istringstream header(line);
        std::string name, scriplet;
        float start = 0.0f, end = 0.0f;
        int parameters = 0, camera = 0, kind = 0;
        if (!(header >> name >> scriplet >> start >> end >> parameters >> camera >> kind))
            continue;
        // An include's scenes are listed with the prefix path + "_", as the loader names them; the
        // include's own placeholder is not listed.
        if (startsWith(scriplet, kIncludeMarker)) {
            const std::string path = scriplet.substr(8);
            listScriptScenes(path, path + "_", depth + 1, work, scenes);
        } else if (camera == 0 && kind == 0) {
            scenes.push_back(
                {prefix + name, prefix.empty() ? scriplet : directoryOf(prefix) + scriplet});
        }
    }
}

} // namespace

// Static: it reads the files but touches no Demo, so it can run before any description is loaded.
std::vector<Demo::ScriptScene> Demo::scriptScenes(const std::string& fileName) {
    std::vector<ScriptScene> scenes;
    ListWork work;
    listScriptScenes(fileName, "", 0, work, scenes);
    return scenes;
}

// While reloadDescription runs, compiling goes through compileForReload instead.
bool Demo::compileScene(const std::string& sceneName, const std::string& scripletPath) {
    if (reload_)
        return compileForReload(sceneName, scripletPath);
    tavik::core::Log& log = *host_.services().log;
    std::string source;
    std::string error;
    bool compiled = false;
    // A scriplet the script budget could not compile is refused before it is read: a hostile
    // one of a gigabyte would otherwise be read and copied several times first.
    ZebDatabase* files = currentDataSource();
    // A size of 0, or no data source, skips the size test and leaves the read below to decide.
    const int32_t size = files ? files->getDataSize(scripletPath) : 0;
    if (size > 0 && static_cast<size_t>(size) > host_.largestScriplet()) {
        host_.refuseScriplet(static_cast<size_t>(size), error);
    } else if (!readPrivateText(scripletPath, source)) {
        // A missing scriplet is not fatal: createScriptScene still inserts the scene, with
        // compiled false.
        log.diagnose("scene \"" + sceneName + "\": scriplet " + scripletPath +
                     " not found; the scene never runs");
        return false;
    } else {
        compiled = host_.compileScriplet(sceneName, source, error, scripletPath);
    }
    std::string firstError;
    // The errors at the author's lines; the host's own text counts the preprocessed source.
    std::string errors;
    // Every message is logged as a diagnostic with the scriplet's path; only errors go into
    // firstError and the errors text.
    for (const CompileMessage& m : host_.compileMessages()) {
        const std::string where =
            scripletPath +
            (m.line > 0 ? " line " + std::to_string(m.line) + ", column " + std::to_string(m.column)
                        : std::string());
        log.diagnose(where + ": " + m.kind + ": " + m.text);
        if (m.kind != "error")
            continue;
        if (firstError.empty())
            firstError =
                (m.line > 0 ? scripletPath + " line " + std::to_string(m.line) : scripletPath) +
                ": " + m.text;
        errors +=
            "Scene \"" + sceneName + "\": " + (m.line > 0 ? where + ": " : "") + m.text + "\n";
    }
    if (compiled)
        return true;
    // A failed compile that left no error text returns false without taking the fatal path.
    if (!error.empty()) {
        // The box names only the scene; the compiler's words go to the script log (already
        // there as diagnostics when those are on), and the first error with the real path to
        // stderr.
        tavik::core::FatalErrors::setDetail(sourceLabel_ + firstError);
        if (errors.empty())
            errors = "Scene \"" + sceneName + "\": " + error + "\n";
        if (!log.diagnostics())
            log.write(errors);
        host_.services().fatal->engineFatal("Error compiling scene (" +
                                            tavik::core::shownName(sceneName) + ") - Abort");
    }
    return false;
}

// Always inserts the scene and returns true, even when compiling fails; the scene's compiled field
// keeps the result.
bool Demo::createScriptScene(const std::string& name, size_t layerIndex,
                             const std::string& scriplet, float start, float end) {
    // Include placeholders are never compiled.
    const bool compiled = startsWith(scriplet, kIncludeMarker) || compileScene(name, scriplet);
    Scene scene;
    scene.name = name;
    scene.scriplet = scriplet;
    scene.start = start;
    scene.end = end;
    scene.compiled = compiled;
    scene.isPlaceholder = scriplet.empty();
    insertScene(layerIndex, scene);

    // Defaults for the placement parameters: position and rotation 0, direction (1, 0, 0), up (0,
    // 1, 0) and scale 1. readScene sets the description's own values after this call, through
    // setParameter.
    static const char* const kZero[] = {"script_pos_x", "script_pos_y", "script_pos_z",
                                        "script_rot_x", "script_rot_y", "script_rot_z"};
    for (const char* key : kZero)
        host_.setDefaultParameter("float", "0", name, key);
    host_.setDefaultParameter("float", "1", name, "script_dir_x");
    host_.setDefaultParameter("float", "0", name, "script_dir_y");
    host_.setDefaultParameter("float", "0", name, "script_dir_z");
    host_.setDefaultParameter("float", "0", name, "script_up_x");
    host_.setDefaultParameter("float", "1", name, "script_up_y");
    host_.setDefaultParameter("float", "0", name, "script_up_z");
    host_.setDefaultParameter("float", "1", name, "script_scal_x");
    host_.setDefaultParameter("float", "1", name, "script_scal_y");
    host_.setDefaultParameter("float", "1", name, "script_scal_z");
    // The start and end given, already converted by the Loader, as "%f" text.
    host_.setDefaultParameter("float", formatTime(start), name, "script_time_start");
    host_.setDefaultParameter("float", formatTime(end), name, "script_time_end");
    host_.setDefaultParameter("string", "", name, "script_tag_start");
    host_.setDefaultParameter("string", "", name, "script_tag_end");
    return true;
}
