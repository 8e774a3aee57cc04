#pragma once
// The render-state part of the script interface: transforms, clears, fog, camera, lights,
// materials, the texture/blend/draw presets and the state-log push/pop functions.

namespace tavik::script::types {
class Registrar;
}

namespace tavik::render {

class RenderStates;

// Slot RenderStates. Creates the state logs.
void registerRenderStateScriptInterface(script::types::Registrar& reg, RenderStates& renderStates);
// Slot Transforms: the view and projection accessors that come with the math types.
void registerTransformScriptInterface(script::types::Registrar& reg, RenderStates& renderStates);

} // namespace tavik::render
