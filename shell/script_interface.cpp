/*
 * Puts each subsystem's registrar (audio, textures, transforms, render states) into the slot that
 * fixes its place in the registration order.
 */
#include "shell/script_interface.h"

#include "audio/audio_script.h"
#include "render/render_script.h"
#include "script/script_registry.h"
#include "textures/texture_loading.h"

void installScriptInterface() {
    setScriptRegistrar(ScriptRegistrationSlot::Audio, registerAudioScriptInterface);
    setScriptRegistrar(ScriptRegistrationSlot::Textures, registerTextureScriptInterface);
    setScriptRegistrar(ScriptRegistrationSlot::Transforms, registerTransformScriptInterface);
    setScriptRegistrar(ScriptRegistrationSlot::RenderStates, registerRenderStateScriptInterface);
}
