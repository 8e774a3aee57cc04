/*
 * Exposes three script methods on the prt type that draw a radiance-transfer object through a
 * loaded effect. Each method calls render with its own pair of albedo and noUpdate flags. render
 * wraps the effect in EffectTarget and hands it to PrtSystem::render, which decides what to set
 * and how many passes to draw. EffectTarget is an adapter that looks parameters and techniques up
 * by name on every call.
 */
#include "effects/effect_system.h"
#include "effects/prt_script.h"
#include "effects/prt_system.h"
#include "script/types/registrar.h"

namespace tavik::effects {

using script::types::boundObject;

namespace {

// A loaded effect as the radiance-transfer draw uses it; parameters it lacks are skipped.
class EffectTarget final : public PrtEffectTarget {
public:
    // Holds references only; it is built on the stack for a single draw and must not outlive the
    // effect data.
    EffectTarget(EffectSystem& system, EffectData& data) : system_(system), data_(data) {}
    void setMatrix(const char* name, const D3DMATRIX& m) override {
        effect().setMatrix(effect().parameterByName(name), m);
    }
    void setTechnique(const char* name) override {
        effect().setTechnique(effect().techniqueByName(name));
    }
    void setVector(const char* name, const float v[4]) override {
        effect().setVector(effect().parameterByName(name), v);
    }
    void setFloatArray(const char* name, const float* v, UINT count) override {
        effect().setFloatArray(effect().parameterByName(name), v, count);
    }
    // A failed begin reports zero passes, so the draw loop in PrtSystem::render draws nothing.
    UINT begin() override {
        UINT passes = 0;
        return SUCCEEDED(system_.begin(data_, passes, 0)) ? passes : 0;
    }
    void beginPass(UINT pass) override { effect().beginPass(pass); }
    void endPass() override { effect().endPass(); }
    void end() override { effect().end(); }

private:
    d3dx::Effect& effect() { return *data_.effect; }
    EffectSystem& system_;
    EffectData& data_;
};

void render(const EffectHandle& effect, PRTHandle* self, bool albedo, bool noUpdate) {
    EffectData* data = effect.get();
    // An empty effect handle, an effect with no compiled effect object, or an empty prt object
    // skips the draw silently.
    if (!data || !data->effect || !self->get())
        return;
    EffectTarget target(boundObject<EffectSystem>(), *data);
    boundObject<PrtSystem>().render(*self->get(), target, albedo, noUpdate);
}

void renderEffect(const EffectHandle& effect, PRTHandle* self) {
    render(effect, self, false, false);
}
void renderEffectWithTexture(const EffectHandle& effect, PRTHandle* self) {
    render(effect, self, true, false);
}
void renderEffectNoLightingUpdate(const EffectHandle& effect, PRTHandle* self) {
    render(effect, self, false, true);
}

} // namespace

void registerPrtRenderScriptInterface(script::types::Registrar& reg, EffectSystem& effects) {
    // Binds the effect system that render later fetches with boundObject<EffectSystem>.
    reg.bind(effects);
    reg.method("prt", "void renderEffect(effect& in)", asFUNCTION(renderEffect));
    reg.method("prt", "void renderEffectWithTexture(effect& in)",
               asFUNCTION(renderEffectWithTexture));
    reg.method("prt", "void renderEffectNoLightingUpdate(effect& in)",
               asFUNCTION(renderEffectNoLightingUpdate));
}

} // namespace tavik::effects
