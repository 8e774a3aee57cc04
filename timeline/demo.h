#pragma once
// The demo: layers of scenes on a timeline, loaded from a description file and played frame by
// frame through the script host.

#include "platform/d3dx/math3d.h"
#include "timeline/camera_path.h"
#include "timeline/curve.h"

#include <istream>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class IDirect3DDevice9;
class ScriptHost;
struct PRTData;
struct PrtPool;
namespace tavik::render {
class RenderStates;
}

// What the demo shows while it prepares (the player's loading screen).
class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;
    // p in [0, 1].
    virtual void draw(float p) = 0;
};

// Loads a radiance-transfer entry's meshes and precomputes it while the demo starts; false when
// a mesh cannot be loaded.
class PrtPreparation {
public:
    virtual ~PrtPreparation() = default;
    virtual bool prepare(PRTData& entry) = 0;
};

struct Scene {
    std::string name;
    std::string scriplet;
    std::string includePath; // the included description it came from; "INCLUDE" for an include
    float start = -1.0f;
    float end = -1.0f; // -1: never ends
    std::string tagStart, tagEnd;
    bool initDone = false;
    bool begun = false;
    float includeDuration = 0.0f;
    float includeLength = 0.0f;
    bool compiled = true;
    bool isCamera = false;
    CameraPath cameraPath;
    bool isCurve = false;
    Curve curve;
    bool isPath = false;
    bool isPlaceholder = false;
    bool locked = false;
    bool enabled = true;

    bool isScript() const { return !isCamera && !isCurve && !isPath; }
    bool activeAt(float t) const { return start <= t && (end >= t || end == -1.0f); }
    float progressAt(float t) const;
};

using Layer = std::vector<Scene>;

class Demo {
public:
    // The description's radiance-transfer entries go into prtPool.
    Demo(ScriptHost& host, PrtPool& prtPool, tavik::render::RenderStates& renderStates);
    ~Demo();
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    // Reads a description through the current data source. includePath is empty for the
    // top-level file and the file's own path for an include; maxEnd selects scan mode (only the
    // largest end time is wanted).
    bool load(const std::string& fileName, const std::string& includePath, float* maxEnd);
    // The scriplets loading the description would compile, with the scenes they are for, read
    // from its scene headers and its includes' without checks (for compiling ahead; none for
    // the older formats).
    struct ScriptScene {
        std::string name;
        std::string scriplet;
    };
    static std::vector<ScriptScene> scriptScenes(const std::string& fileName);
    // Why the last top-level load failed: "file line N: reason"; empty after a success.
    const std::string& loadError() const { return loadError_; }
    // Put in front of a scriplet's path in the line stderr gets when it fails to compile: the
    // folder of loose files, or the archive's path and ": ".
    void setSourceLabel(const std::string& label) { sourceLabel_ = label; }
    // Runs every scene's init (and prepares the PRT pool) while display shows the progress.
    // Without a precomputation the pool's entries are only counted.
    void start(ProgressDisplay& display, PrtPreparation* precomputation = nullptr);
    // One frame of the four scheduling passes at the host's current time.
    void frame();

    // The scene called name, or the fallback scene "NoScene".
    Scene& findScene(const std::string& name);
    bool hasScene(const std::string& name) const { return sceneIndex_.count(name) != 0; }
    size_t insertScene(size_t layerIndex, const Scene& scene);
    bool createScriptScene(const std::string& name, size_t layerIndex, const std::string& scriplet,
                           float start, float end);

    const std::vector<Layer>& layers() const {
        settleOrder();
        return layers_;
    }
    std::vector<Layer>& layers() {
        settleOrder();
        return layers_;
    }
    const std::map<std::string, float>& timeTags() const { return timeTags_; }
    bool busy() const { return busy_; }

    // Live reload (--watch). A changed scriplet compiled again for every scene that runs it;
    // false, with why, when it does not compile: those scenes run on as they were.
    bool reloadScriplet(const std::string& path, std::string& why);
    // The description read again: scenes that keep their name and scriplet keep their module
    // and state, new ones start, removed ones stop. False, with why, when it does not load or a
    // new scriplet does not compile: the demo plays on as it was.
    bool reloadDescription(const std::string& fileName, std::string& why);
    bool usesScriplet(const std::string& path) const;
    // Back to the start (the Home key): every scene counts as not begun, so those active at the
    // next frame's time run begin again.
    void rewind();

private:
    class Loader;
    friend class Loader;

    bool compileScene(const std::string& sceneName, const std::string& scripletPath);
    struct Reload;
    bool compileForReload(const std::string& sceneName, const std::string& scripletPath);
    void indexInserted(size_t layerIndex, size_t position);
    // Scenes arriving out of start order are appended and their layer is sorted once, when the
    // order is next needed: inserting each in place moved every later scene (quadratic loads).
    void settleOrder() const;

    void publishCurvesAndPaths(float t);
    void publishSceneValues(const Scene& scene, float t);
    void applyTags(Scene& scene);
    void placeScene(const Scene& scene);
    void restoreScene(const Scene& scene);
    // Under --diagnostics: says once that a scene drew through a projection nothing has set.
    void noteIdentityProjection(const Scene& scene, unsigned drawsBefore);
    void applyCamera(const Scene& scene, float t);
    void runMarked(const Scene& scene, int callback);
    void initStacksOnce();
    IDirect3DDevice9* device();

    ScriptHost& host_;
    PrtPool& prtPool_;
    tavik::render::RenderStates& renderStates_; // camera, clear colour, state logs, light schemes
    mutable std::vector<Layer> layers_;
    std::map<std::string, float> timeTags_;
    // Hashed: a sorted map compared long shared name prefixes on every insert and lookup.
    mutable std::unordered_map<std::string, std::pair<size_t, size_t>> sceneIndex_;
    mutable bool unsorted_ = false;
    bool busy_ = false;
    bool stacksReady_ = false;
    float timeOffset_ = 0.0f;
    float timeScale_ = 1.0f;
    size_t layerBase_ = 0;
    std::string namePrefix_;
    std::vector<std::string> includeChain_; // includes being read, outermost first
    // What one top-level load has done so far: each include file is read and scanned once and
    // kept for the load, renaming resumes where the last search for a name stopped, and the
    // totals bound the load (a file included twice at every level doubles the work per level).
    struct IncludeFile {
        bool found = false;
        std::string text;
        bool scanned = false;
        float length = 1.0f;
    };
    struct LoadWork {
        bool active = false;
        std::unordered_map<std::string, IncludeFile> files;
        std::unordered_map<std::string, int> nextSuffix;
        size_t includes = 0;
        size_t scenes = 0;
        size_t bytes = 0;
    };
    LoadWork work_;
    Matrix4 savedWorld_;
    Scene fallbackScene_;
    std::string loadError_;
    Reload* reload_ = nullptr; // while reloadDescription reads the description again
    std::string sourceLabel_;
};
