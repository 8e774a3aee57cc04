#pragma once
// The radiance-transfer type and functions as scripts see them.

namespace tavik::script::types {
class Registrar;
}

namespace tavik::effects {

class EffectSystem;
class PrtSystem;

// Slot Prt, first: prt, createSharedPRTWithLighting, createSharedPRT, newInstanceForMesh.
void registerPrtScriptInterface(script::types::Registrar& reg, PrtSystem& prt);
// Slot Prt, after it: the three render methods (they take the effect type).
void registerPrtRenderScriptInterface(script::types::Registrar& reg, EffectSystem& effects);
// Typed array Prt: arrayPRT.
void registerPrtArrayScriptInterface(script::types::Registrar& reg);

} // namespace tavik::effects
