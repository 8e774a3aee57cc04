#include "shell/player_run.h"

#include "audio/audio_script.h"
#include "render/render_script.h"
#include "script/types/script_device.h"
#include "textures/texture_loading.h"

using tavik::script::Slot;
using tavik::script::types::Registrar;

PlayerRun::PlayerRun() {
    installScriptInterface();
}

void PlayerRun::installScriptInterface() {
    interface_.add(Slot::Transforms, registerTransformScriptInterface);
    interface_.add(Slot::Textures, registerTextureScriptInterface);
    interface_.add(Slot::RenderStates, registerRenderStateScriptInterface);
    interface_.add(Slot::Audio, registerAudioScriptInterface);
}

void PlayerRun::attachDevice(IDirect3DDevice9* device) {
    services_.services.device = device;
    setScriptDevice(device);
}
