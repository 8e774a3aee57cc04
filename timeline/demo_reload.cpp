// Live reload for --watch: a changed scriplet or description replaces what runs without
// restarting the demo, and a change that does not load leaves the demo as it was.
#include "effects/prt_pool.h"
#include "script/script_host.h"
#include "storage/zeb_database.h"
#include "timeline/demo.h"

#include <algorithm>
#include <cstdlib>
#include <map>

struct Demo::Reload {
    std::map<std::string, std::string> modules; // scene name -> scriplet its module came from
    std::string failure;
};

namespace {

std::string normalised(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    while (path.rfind("./", 0) == 0)
        path.erase(0, 2);
    return path;
}

// The first compiler error with the file and line, else the host's own words.
std::string compileFailure(const ScriptHost& host, const std::string& path,
                           const std::string& error) {
    for (const CompileMessage& m : host.compileMessages())
        if (m.kind == "error")
            return path + (m.line > 0 ? " line " + std::to_string(m.line) : std::string()) + ": " +
                   m.text;
    std::string text = error;
    std::replace(text.begin(), text.end(), '\n', ' ');
    return path + ": " + text;
}

} // namespace

bool Demo::usesScriplet(const std::string& path) const {
    const std::string wanted = normalised(path);
    for (const Layer& layer : layers())
        for (const Scene& scene : layer)
            if (scene.isScript() && !scene.isPlaceholder && normalised(scene.scriplet) == wanted)
                return true;
    return false;
}

void Demo::rewind() {
    for (Layer& layer : layers())
        for (Scene& scene : layer)
            scene.begun = false;
}

bool Demo::reloadScriplet(const std::string& path, std::string& why) {
    const std::string wanted = normalised(path);
    const float t = host_.currentTime();
    std::string source;
    bool read = false, used = false, ok = true;
    why.clear();
    for (Layer& layer : layers())
        for (Scene& scene : layer) {
            if (!scene.isScript() || scene.isPlaceholder || normalised(scene.scriplet) != wanted)
                continue;
            used = true;
            if (!read && !readPrivateText(scene.scriplet, source)) {
                why = path + ": cannot be read";
                return false;
            }
            read = true;
            std::string error;
            const bool fresh = !host_.hasScriplet(scene.name);
            const bool compiled =
                fresh ? host_.compileScriplet(scene.name, source, error, scene.scriplet)
                      : host_.recompileScriplet(scene.name, source, error);
            if (!compiled) {
                ok = false;
                why += (why.empty() ? "" : "; ") + compileFailure(host_, path, error);
                continue;
            }
            scene.compiled = true;
            if (fresh) {
                // Never ran (its file was missing): the next frame starts it like any scene.
                scene.initDone = scene.begun = false;
                continue;
            }
            // The new module's globals start afresh: it is initialised again, and begun again
            // when the scene had begun.
            publishSceneValues(scene, t);
            runMarked(scene, kCallbackInit);
            if (scene.begun)
                runMarked(scene, kCallbackBegin);
        }
    if (!used)
        why = path + ": no scene runs it";
    return used && ok;
}

bool Demo::reloadDescription(const std::string& fileName, std::string& why) {
    // A slip in the layers is found first by a read that changes nothing: the full read below
    // empties the light schemes and the time tags before it reads them again. (The older
    // formats cannot be read that way.)
    std::string text;
    if (readPrivateText(fileName, text) && std::atoi(text.c_str()) >= 5) {
        float end = 0.0f;
        loadError_.clear();
        if (!load(fileName, "", &end)) {
            why = loadError_.empty() ? fileName + ": cannot be loaded" : loadError_;
            return false;
        }
    }
    Reload reload;
    for (const Layer& layer : layers())
        for (const Scene& scene : layer)
            if (scene.isScript() && scene.compiled && host_.hasScriplet(scene.name))
                reload.modules[scene.name] = normalised(scene.scriplet);
    // Put back when the new text does not load.
    const std::vector<Layer> savedLayers = layers_;
    const auto savedIndex = sceneIndex_;
    const auto savedTags = timeTags_;
    // Prepared radiance transfer stays as it is: its entries are not read again.
    const auto savedPrt = prtPool_.entries;

    layers_.clear();
    sceneIndex_.clear();
    reload_ = &reload;
    const bool loaded = load(fileName, "", nullptr);
    reload_ = nullptr;
    prtPool_.entries = savedPrt;
    if (!loaded || !reload.failure.empty()) {
        why = !loaded ? loadError_ : reload.failure;
        if (why.empty())
            why = fileName + ": cannot be loaded";
        layers_ = savedLayers;
        sceneIndex_ = savedIndex;
        timeTags_ = savedTags;
        return false;
    }
    // A scene that kept its name and scriplet is where it was in its run.
    std::map<std::string, const Scene*> before;
    for (const Layer& layer : savedLayers)
        for (const Scene& scene : layer)
            before[scene.name] = &scene;
    for (Layer& layer : layers())
        for (Scene& scene : layer) {
            const auto old = before.find(scene.name);
            if (old == before.end() || !scene.isScript() ||
                normalised(old->second->scriplet) != normalised(scene.scriplet))
                continue;
            scene.initDone = old->second->initDone;
            scene.begun = old->second->begun;
        }
    why.clear();
    return true;
}

bool Demo::compileForReload(const std::string& sceneName, const std::string& scripletPath) {
    const auto kept = reload_->modules.find(sceneName);
    if (kept != reload_->modules.end() && kept->second == normalised(scripletPath))
        return true;
    std::string source, error;
    if (!readPrivateText(scripletPath, source)) {
        if (reload_->failure.empty())
            reload_->failure =
                "scene \"" + sceneName + "\": scriplet " + scripletPath + " not found";
        return false;
    }
    if (host_.compileScriplet(sceneName, source, error, scripletPath))
        return true;
    if (reload_->failure.empty())
        reload_->failure = compileFailure(host_, scripletPath, error);
    return false;
}
