#pragma once
// The effect and post-process types and functions as scripts see them.

namespace tavik::script::types {
class Registrar;
}

namespace tavik::effects {

class EffectSystem;

// effect, createEffectFromFile, its methods and generateProceduralTextureFromFile (slot Effects).
void registerEffectScriptInterface(script::types::Registrar& reg, EffectSystem& effects);
// postProcess, executePostProcess and createBlur (slot PostProcess).
void registerPostProcessScriptInterface(script::types::Registrar& reg, EffectSystem& effects);

} // namespace tavik::effects
