#pragma once
// The render-state part of the script interface: transforms, clears, fog, camera, lights,
// materials, the texture/blend/draw presets and the state-log push/pop functions.

namespace tavik::script::types {
class Registrar;
}

// Slot RenderStates. The first call creates the state logs.
void registerRenderStateScriptInterface(tavik::script::types::Registrar& reg);
// Slot Transforms: the view and projection accessors that come with the math types.
void registerTransformScriptInterface(tavik::script::types::Registrar& reg);
