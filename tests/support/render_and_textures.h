#pragma once
// The render states and texture system a test builds on its services, and their script
// registrations in their slots (transforms, textures, render states). Declare it after the
// device and before anything that holds its textures: its registries release them.

#include "core/services.h"
#include "render/render_script.h"
#include "render/render_states.h"
#include "script/script_registry.h"
#include "script/types/registrar.h"
#include "textures/texture_script.h"
#include "textures/texture_system.h"

struct RenderAndTextures {
    explicit RenderAndTextures(tavik::core::Services& services)
        : states(services), textures(services, states) {}
    RenderAndTextures(const RenderAndTextures&) = delete;
    RenderAndTextures& operator=(const RenderAndTextures&) = delete;

    // The three slots, as the run fills them.
    void addTo(tavik::script::ScriptInterface& interface) {
        using tavik::script::Slot;
        using tavik::script::types::Registrar;
        interface.add(Slot::Transforms, [this](Registrar& r) {
            tavik::render::registerTransformScriptInterface(r, states);
        });
        interface.add(Slot::Textures, [this](Registrar& r) {
            tavik::textures::registerTextureScriptInterface(r, textures);
        });
        interface.add(Slot::RenderStates, [this](Registrar& r) {
            tavik::render::registerRenderStateScriptInterface(r, states);
        });
    }

    tavik::render::RenderStates states;
    tavik::textures::TextureSystem textures;
};
