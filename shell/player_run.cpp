/*
 * Wires the run's subsystems together when the run is built. The constructor sends refusals from
 * the loose-file source and the memory budget to the run's log, then installs the script
 * interface. That interface is a set of registration functions keyed by slot, each bound to the
 * subsystem object it exposes. attachDevice publishes the device to the services and the resource
 * budget once it exists. reloadResource hands a changed file to the owning subsystem.
 */
#include "shell/player_run.h"

#include "audio/audio_script.h"
#include "effects/effect_script.h"
#include "effects/prt_script.h"
#include "fonts/font_script.h"
#include "geometry/mesh_script.h"
#include "geometry/sprite_script.h"
#include "physics/physics_script.h"
#include "render/render_script.h"
#include "textures/procedural_script.h"
#include "textures/texture_script.h"

using tavik::script::Slot;
using tavik::script::types::Registrar;

// The body runs after every member is built in declaration order, so each subsystem the lambdas
// below capture already exists.
PlayerRun::PlayerRun() {
    // Names a demo may not open go to the run's log (--log), like the scripts' own refusals.
    filesystem_.setReporter(
        [this](const std::string& line) { services_.services.log->write("tavik: " + line); });
    // So do objects refused by the memory budget.
    services_.budget.setReport([this](const std::string& line) {
        services_.services.log->write("tavik: " + line + "\n");
    });
    installScriptInterface();
}

void PlayerRun::installScriptInterface() {
    // The sprites receive effect passes through an opaque pointer, which is cast back to an
    // EffectHandle for the effect system.
    sprites_.setEffectPasses(
        [this](void* effect) { return effects_.drawPass(*static_cast<EffectHandle*>(effect)); });
    // A slot may carry several registrations: Textures, Geometry and Prt each get more than one
    // below.
    interface_.add(Slot::Transforms, [this](Registrar& r) {
        tavik::render::registerTransformScriptInterface(r, renderStates_);
    });
    interface_.add(Slot::Textures, [this](Registrar& r) {
        tavik::textures::registerTextureScriptInterface(r, textures_);
    });
    // Procedural textures need no subsystem object, so the function is registered as it is.
    interface_.add(Slot::Textures, tavik::textures::registerProceduralScriptInterface);
    interface_.add(Slot::Effects, [this](Registrar& r) {
        tavik::effects::registerEffectScriptInterface(r, effects_);
    });
    interface_.add(Slot::Geometry, [this](Registrar& r) {
        tavik::geometry::registerMeshScriptInterface(r, meshes_);
    });
    interface_.add(Slot::Geometry, [this](Registrar& r) {
        tavik::geometry::registerVertexBufferScriptInterface(r, sprites_);
    });
    interface_.add(Slot::Geometry, [this](Registrar& r) {
        tavik::geometry::registerSkinnedMeshScriptInterface(r, meshes_);
    });
    interface_.add(Slot::Geometry, [this](Registrar& r) {
        tavik::geometry::registerSpriteScriptInterface(r, sprites_);
    });
    interface_.add(Slot::Fonts,
                   [this](Registrar& r) { tavik::fonts::registerFontScriptInterface(r, fonts_); });
    interface_.add(Slot::RenderStates, [this](Registrar& r) {
        tavik::render::registerRenderStateScriptInterface(r, renderStates_);
    });
    interface_.add(Slot::PostProcess, [this](Registrar& r) {
        tavik::effects::registerPostProcessScriptInterface(r, effects_);
    });
    // These are queried on each call rather than copied, so physics always sees the current scene
    // name and camera.
    physics_.sceneName = [this] { return host_.sceneState().name; };
    physics_.camera = [this] {
        const tavik::render::CameraState& c = renderStates_.camera();
        return tavik::physics::CameraView{{c.position, c.target, c.up}, c.view, c.projection};
    };
    interface_.add(Slot::Physics, [this](Registrar& r) {
        tavik::physics::registerPhysicsScriptInterface(r, physics_);
    });
    interface_.add(Slot::Audio, registerAudioScriptInterface);
    interface_.add(Slot::SpacePartition, tavik::geometry::registerSpacePartitionScriptInterface);
    interface_.add(Slot::Prt,
                   [this](Registrar& r) { tavik::effects::registerPrtScriptInterface(r, prt_); });
    interface_.add(Slot::Prt, [this](Registrar& r) {
        tavik::effects::registerPrtRenderScriptInterface(r, effects_);
    });
    // Array types of meshes, physics objects and radiance-transfer entries get registrations of
    // their own, separate from the slots.
    interface_.addTypedArray(tavik::script::TypedArray::Mesh,
                             tavik::geometry::registerMeshArrayScriptInterface);
    interface_.addTypedArray(tavik::script::TypedArray::PhysObj,
                             tavik::physics::registerPhysicsArrayScriptInterface);
    interface_.addTypedArray(tavik::script::TypedArray::Prt,
                             tavik::effects::registerPrtArrayScriptInterface);
}

void PlayerRun::attachDevice(IDirect3DDevice9* device) {
    services_.services.device = device;
    tavik::gfx::attachResourceBudget(device, services_.services.budget);
}

// Textures, effects and fonts are tried in that order; the first one that does not answer notUsed
// decides the result. If none uses the file, notUsed is returned.
tavik::shell::ResourceReload PlayerRun::reloadResource(const std::string& file, std::string& why) {
    using tavik::storage::Reload;
    Reload result = textures_.reload(file, why);
    if (result == Reload::notUsed)
        result = effects_.reload(file, why);
    if (result == Reload::notUsed)
        result = fonts_.reload(file, why);
    return result;
}
