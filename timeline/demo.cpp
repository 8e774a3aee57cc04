// The demo model and its playback: which scenes run at a time, in which order, placed where.

#include "timeline/demo.h"

#include "core/fatal_errors.h"
#include "core/log.h"
#include "core/run_state.h"
#include "effects/prt_pool.h"
#include "platform/gfx/d3d9.h"
#include "platform/message_box.h"
#include "platform/stop_request.h"
#include "render/render_states.h"
#include "script/scene_functions.h"
#include "script/script_host.h"
#include "script/types/script_device.h"
#include "timeline/timeline_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using tavik::core::runState;
using tavik::script::types::setWorldMatrix;
using tavik::script::types::worldMatrix;

namespace {

// The default timeline: one camera scene over the first 45 seconds.
Scene demoPathScene() {
    Scene scene;
    scene.name = "DemoPath";
    scene.scriplet = "DemoPath";
    scene.start = 0.0f;
    scene.end = 45.0f;
    scene.isCamera = true;
    return scene;
}

} // namespace

float Scene::progressAt(float t) const {
    const float p = (t - start) / (end - start);
    if (std::isnan(p))
        return p;
    return p < 0.0f ? 0.0f : (p > 1.0f ? 1.0f : p);
}

Demo::Demo(ScriptHost& host, PrtPool& prtPool, tavik::render::RenderStates& renderStates)
    : host_(host), prtPool_(prtPool), renderStates_(renderStates), savedWorld_(matrixIdentity()) {
    fallbackScene_.name = "NoScene";
    fallbackScene_.scriplet = "NoScriplet";
    insertScene(0, demoPathScene());
    attachScriptTimeline(host_, this);
}

Demo::~Demo() {
    detachScriptTimeline(host_, this);
}

Scene& Demo::findScene(const std::string& name) {
    auto it = sceneIndex_.find(name);
    if (it == sceneIndex_.end())
        return fallbackScene_;
    return layers_[it->second.first][it->second.second];
}

namespace {

// Start order with NaN starts after every number, so that sorting has a strict weak order.
bool startsBefore(const Scene& a, const Scene& b) {
    if (std::isnan(b.start))
        return !std::isnan(a.start);
    return !std::isnan(a.start) && a.start < b.start;
}

} // namespace

size_t Demo::insertScene(size_t layerIndex, const Scene& scene) {
    if (layers_.size() < layerIndex + 1)
        layers_.resize(layerIndex + 1);
    Layer& layer = layers_[layerIndex];
    // A scene goes after every scene starting no later; appended now, it reaches that place
    // when the layer is sorted (stably, so equal starts keep their arrival order).
    if (!layer.empty() && startsBefore(scene, layer.back()))
        unsorted_ = true;
    layer.push_back(scene);
    indexInserted(layerIndex, layer.size() - 1);
    return layer.size() - 1;
}

void Demo::indexInserted(size_t layerIndex, size_t position) {
    // A name used twice names the last scene in layer order, as a full rebuild would.
    const std::pair<size_t, size_t> here{layerIndex, position};
    auto [it, added] = sceneIndex_.try_emplace(layers_[layerIndex][position].name, here);
    if (added)
        return;
    const auto [oldLayer, oldPosition] = it->second;
    if (oldLayer < layerIndex ||
        (oldLayer == layerIndex &&
         !startsBefore(layers_[layerIndex][position], layers_[oldLayer][oldPosition])))
        it->second = here;
}

void Demo::settleOrder() const {
    if (!unsorted_)
        return;
    unsorted_ = false;
    for (Layer& layer : layers_)
        if (!std::is_sorted(layer.begin(), layer.end(), startsBefore))
            std::stable_sort(layer.begin(), layer.end(), startsBefore);
    sceneIndex_.clear();
    for (size_t l = 0; l < layers_.size(); ++l)
        for (size_t p = 0; p < layers_[l].size(); ++p)
            sceneIndex_[layers_[l][p].name] = {l, p};
}

void Demo::publishCurvesAndPaths(float t) {
    TimelineValues& values = timelineValues();
    values.curvesByName.clear();
    for (const Layer& layer : layers_)
        for (const Scene& scene : layer) {
            if (scene.isCurve) {
                values.curvesByName[scene.name] = scene.curve;
                values.curveValues[scene.name] =
                    scene.curve.valueAt((t - scene.start) / (scene.end - scene.start));
            } else if (scene.isPath) {
                values.pathsByName[scene.name] = scene.cameraPath;
                values.pathValues[scene.name] = scene.cameraPath.positionAt(t - scene.start);
            }
        }
}

void Demo::publishSceneValues(const Scene& scene, float t) {
    // A scene that starts its music in this callback starts it at the frame's demo time; every
    // scene of the frame writes the same target, so a later one cannot undo an earlier one's
    // music start. In the first frame of a run begun later (--start) the music plays from
    // where it would be by now, counted from the scene's own start.
    runState().seekTarget = t;
    runState().callbackSceneStart = std::max(scene.start, 0.0f);
    ScriptSceneState& state = host_.sceneState();
    state.start = scene.start;
    state.end = scene.end;
    state.progress = scene.progressAt(t);
    state.name = scene.name;
}

namespace {
std::string seconds(float t) {
    char text[48];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(t));
    return text;
}
} // namespace

void Demo::applyTags(Scene& scene) {
    if (scene.tagStart.empty() && scene.tagEnd.empty())
        return;
    std::string unknown;
    auto tagTime = [&](const std::string& tag, float time) {
        if (tag.empty())
            return time;
        auto it = timeTags_.find(tag);
        if (it != timeTags_.end())
            return it->second;
        unknown = tag;
        return 0.0f;
    };
    const float a = tagTime(scene.tagStart, scene.start);
    const float b = tagTime(scene.tagEnd, scene.end);
    const bool moved = a + 0.1f < b && a >= 0.0f;
    if (moved) {
        scene.start = a;
        scene.end = b;
    }
    if (!unknown.empty())
        host_.services().log->diagnoseOnce(
            "tag\n" + scene.name + "\n" + unknown,
            "scene \"" + scene.name + "\": time tag \"" + unknown +
                "\" is not in {TIMETAGS} and counts as time 0" +
                (moved ? "; the scene now runs from " + seconds(a) + " to " + seconds(b)
                       : "; the scene keeps its own times"));
    if (scene.isCamera || scene.isPath)
        scene.cameraPath.rescale((b - a) - scene.cameraPath.duration());
}

namespace {

struct Placement {
    Vector3 pos{0, 0, 0}, scale{1, 1, 1}, rot{0, 0, 0}, dir{1, 0, 0}, up{0, 1, 0};
    bool hasRot = false, hasDir = false;
};

Placement readPlacement(const ScriptHost& host, const std::string& name) {
    Placement p;
    auto get = [&](const char* key, float& out) { return host.getParameterFloat(name, key, out); };
    get("script_pos_x", p.pos.x);
    get("script_pos_y", p.pos.y);
    get("script_pos_z", p.pos.z);
    get("script_scal_x", p.scale.x);
    get("script_scal_y", p.scale.y);
    get("script_scal_z", p.scale.z);
    if (get("script_rot_x", p.rot.x)) {
        p.hasRot = true;
        get("script_rot_y", p.rot.y);
        get("script_rot_z", p.rot.z);
    }
    if (get("script_dir_x", p.dir.x)) {
        p.hasDir = true;
        get("script_dir_y", p.dir.y);
        get("script_dir_z", p.dir.z);
        get("script_up_x", p.up.x);
        get("script_up_y", p.up.y);
        get("script_up_z", p.up.z);
    }
    return p;
}

// S x B x Rz x Ry x Rx x world x T, with row vectors.
Matrix4 composePlacement(const Placement& p, const Matrix4& world) {
    Matrix4 m = matrixScaling(p.scale.x, p.scale.y, p.scale.z);
    if (p.hasDir) {
        const Vector3 side = vec3Cross(p.dir, p.up);
        Matrix4 basis = matrixIdentity();
        const Vector3 rows[3] = {p.dir, p.up, side};
        for (int r = 0; r < 3; ++r) {
            basis.m[r][0] = rows[r].x;
            basis.m[r][1] = rows[r].y;
            basis.m[r][2] = rows[r].z;
        }
        m = matrixMultiply(m, basis);
    }
    if (p.hasRot) {
        m = matrixMultiply(m, matrixRotationZ(p.rot.z));
        m = matrixMultiply(m, matrixRotationY(p.rot.y));
        m = matrixMultiply(m, matrixRotationX(p.rot.x));
    }
    m = matrixMultiply(m, world);
    return matrixMultiply(m, matrixTranslation(p.pos.x, p.pos.y, p.pos.z));
}

} // namespace

void Demo::placeScene(const Scene& scene) {
    TimelineValues& values = timelineValues();
    const bool included = !scene.includePath.empty();
    if (included) {
        savedWorld_ = worldMatrix(device());
        values.includeTransform =
            composePlacement(readPlacement(host_, scene.includePath), savedWorld_);
    } else {
        values.includeTransform = matrixIdentity();
    }
    savedWorld_ = worldMatrix(device());
    const Placement p = readPlacement(host_, scene.name);
    ScriptSceneState& state = host_.sceneState();
    state.pos = p.pos;
    state.scale = p.scale;
    state.rot = p.rot;
    state.dir = p.dir;
    state.up = p.up;
    setWorldMatrix(device(),
                   matrixMultiply(values.includeTransform, composePlacement(p, savedWorld_)));
}

void Demo::restoreScene(const Scene& scene) {
    setWorldMatrix(device(), savedWorld_);
    // The original restored an included scene's world twice (once for the include, once for
    // the scene); call-sequence comparisons with it expect both calls.
    if (!scene.includePath.empty())
        setWorldMatrix(device(), savedWorld_);
}

void Demo::applyCamera(const Scene& scene, float t) {
    const CameraPath& path = scene.cameraPath;
    const float u = t - scene.start;
    float nearPlane = 0.0f, farPlane = 0.0f, fov = 0.0f, aspect = 0.0f;
    path.clipPlanesAt(u, nearPlane, farPlane);
    path.fovAndAspectAt(u, fov, aspect);
    renderStates_.refreshTimelineCamera(path.positionAt(u), path.targetAt(u), path.upAt(u),
                                        nearPlane, farPlane, fov, aspect);
}

// The stacks read the device's state once, before the first callback that may change it.
void Demo::initStacksOnce() {
    if (!stacksReady_) {
        renderStates_.initStacks();
        stacksReady_ = true;
    }
}

void Demo::runMarked(const Scene& scene, int callback) {
    renderStates_.mark();
    host_.runCallback(scene.name, callback);
    renderStates_.unwind();
}

void Demo::start(ProgressDisplay& display, PrtPreparation* precomputation) {
    settleOrder();
    busy_ = true;
    initStacksOnce();
    renderStates_.mark();
    publishCurvesAndPaths(host_.currentTime());

    int total = 0;
    for (const Layer& layer : layers_)
        for (const Scene& scene : layer)
            if (scene.isScript() && scene.compiled)
                ++total;
    total += 2 * static_cast<int>(prtPool_.entries.size());
    int done = 0;
    auto progress = [&] {
        display.draw(total > 0 ? static_cast<float>(done) / static_cast<float>(total) : 0.0f);
    };

    for (Layer& layer : layers_)
        for (Scene& scene : layer) {
            if (!scene.isScript() || !scene.compiled || scene.isPlaceholder)
                continue;
            // Music started by an init function starts at its beginning.
            runState().seekTarget = 0.0f;
            runState().callbackSceneStart = 0.0f;
            ScriptSceneState& state = host_.sceneState();
            state.start = scene.start;
            state.end = scene.end;
            state.progress = 0.0f;
            state.name = scene.name;
            progress();
            if (!scene.initDone) {
                runMarked(scene, kCallbackInit);
                scene.initDone = true;
            }
            ++done;
        }

    for (auto& [name, handle] : prtPool_.entries) {
        PRTData* entry = handle.get();
        if (!entry || entry->meshFile.empty())
            continue;
        progress();
        done += 2;
        if (!precomputation)
            continue;
        // The mesh loader's stop names only the file; this names the line that asked for it.
        const std::string where =
            sourceLabel_ +
            (entry->origin.empty() ? std::string("the description") : entry->origin) +
            ": PRT pool entry \"" + name + "\" names mesh " + entry->meshFile +
            (entry->hasBlocker() ? " and blocker " + entry->blockerFile : std::string());
        tavik::core::FatalErrors::setDetail(where);
        const bool prepared = precomputation->prepare(*entry);
        tavik::core::FatalErrors::setDetail({});
        if (!prepared) {
            renderStates_.unwind();
            if (platform::stopRequested()) // not a missing mesh: the user asked to stop
                return;
            platform::showMessageBox("Error", "Error loading mesh",
                                     platform::MessageIcon::Exclamation);
            std::fprintf(stderr, "%s, which did not load\n", where.c_str());
            return;
        }
    }
    renderStates_.unwind();
    busy_ = false;
}

void Demo::frame() {
    if (busy_)
        return;
    settleOrder();
    initStacksOnce();
    renderStates_.mark();
    const float t = host_.currentTime();
    publishCurvesAndPaths(t);
    timelineValues().globalTimeTags = timeTags_;

    // Pass A: tags, init, begin and preRender.
    for (Layer& layer : layers_)
        for (Scene& scene : layer) {
            if (scene.isPlaceholder)
                continue;
            applyTags(scene);
            if (!scene.isScript() || !scene.compiled || !scene.enabled)
                continue;
            publishSceneValues(scene, t);
            if (!scene.initDone) {
                runMarked(scene, kCallbackInit);
                scene.initDone = true;
            }
            if (!scene.activeAt(t))
                continue;
            if (!scene.begun) {
                runMarked(scene, kCallbackBegin);
                scene.begun = true;
            }
            renderStates_.mark();
            placeScene(scene);
            host_.runCallback(scene.name, kCallbackPreRender);
            restoreScene(scene);
            renderStates_.unwind();
        }

    // Pass B: exported parameters reach the active scenes that import them.
    std::vector<std::string> active;
    for (const Layer& layer : layers_)
        for (const Scene& scene : layer)
            if (scene.compiled && scene.activeAt(t))
                active.push_back(scene.name);
    host_.linkParameters(active);

    IDirect3DDevice9* device = this->device();
    if (device) {
        device->BeginScene();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
                      renderStates_.frameClearColor(), 1.0f, 0);
    }

    // Pass C: cameras and render, in layer order and start order within a layer.
    for (Layer& layer : layers_)
        for (Scene& scene : layer) {
            if (!scene.compiled || !scene.enabled || scene.isPlaceholder)
                continue;
            publishSceneValues(scene, t);
            if (!scene.activeAt(t))
                continue;
            if (scene.isCamera) {
                if (!renderStates_.isInteractiveCamera())
                    applyCamera(scene, t);
            } else if (scene.isScript()) {
                placeScene(scene);
                const UINT drawsBefore = device ? device->GetTransformedDrawCount() : 0;
                host_.runCallback(scene.name, kCallbackRender);
                noteIdentityProjection(scene, drawsBefore);
                restoreScene(scene);
            }
        }

    // Pass D: postRender, and end for scenes whose span has passed.
    for (Layer& layer : layers_)
        for (Scene& scene : layer) {
            if (!scene.isScript() || !scene.compiled || !scene.enabled || scene.isPlaceholder)
                continue;
            publishSceneValues(scene, t);
            if (scene.activeAt(t))
                runMarked(scene, kCallbackPostRender);
            if (scene.end < t && scene.end != -1.0f && scene.begun) {
                runMarked(scene, kCallbackEnd);
                scene.begun = false;
            }
        }

    if (device)
        device->EndScene();
    renderStates_.unwind();
}

// Without a camera scene the device keeps its identity view and projection, which shows only
// what lies within -1..1 of the eye at the origin, flat: a scene that draws so is usually a demo
// whose camera was never set.
void Demo::noteIdentityProjection(const Scene& scene, unsigned drawsBefore) {
    tavik::core::Log& log = *host_.services().log;
    IDirect3DDevice9* device = this->device();
    if (!log.diagnostics() || !device || renderStates_.camera().projectionSet ||
        device->GetTransformedDrawCount() == drawsBefore)
        return;
    const Matrix4 projection = renderStates_.projectionMatrix();
    const Matrix4 identity = matrixIdentity();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (projection.m[r][c] != identity.m[r][c])
                return;
    log.diagnoseOnce("identity projection",
                     "scene \"" + scene.name +
                         "\" draws in 3D with the identity projection: nothing has set one (no "
                         "camera scene is active and no script called setCameraPerspective or "
                         "setProjectionMatrix), so nothing is seen in perspective");
}

IDirect3DDevice9* Demo::device() {
    return host_.services().device;
}
