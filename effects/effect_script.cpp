// Thin native functions: each checks its handle and forwards to the effect or the subsystem.
#include "effects/effect_script.h"

#include "core/log.h"
#include "effects/effect_system.h"
#include "platform/d3dx/math3d.h"
#include "script/types/registrar.h"
#include "script/types/script_containers.h"
#include "script/types/script_device.h"
#include "textures/procedural_script.h"

#include <angelscript.h>

#include <cstring>
#include <strings.h>
#include <vector>

namespace tavik::effects {

namespace {

using script::types::boundObject;

// Null when the handle holds no effect data. Every native that needs the compiled effect goes
// through this, so an empty script handle gives 0 or does nothing.
d3dx::Effect* effectOf(EffectHandle* self) {
    EffectData* data = self->get();
    return data ? data->effect.get() : nullptr;
}

// Goes through the subsystem's shared load, so a name that already failed comes back as an empty
// handle, with no new compile and no new log line.
EffectHandle createEffectFromFile(std::string name) {
    return boundObject<EffectSystem>().load(name);
}

// The third script argument is accepted for the registered signature but not used.
TextureHandle generateProcedural(std::string file, std::string entry, std::string, int width,
                                 int height) {
    return textures::generateProceduralTextureFromFile(script::types::scriptServices(), file, entry,
                                                       width, height);
}

// 1 when the handle holds effect data, 0 for the empty handle a failed load gives.
int isValid(EffectHandle* self) {
    return self->get() ? 1 : 0;
}
// Under --diagnostics, once per file and name: a name a script gives that the effect lacks, and
// the effect's name that differs from it only in letter case, the likely slip.
template <class Names>
void sayUnknown(const d3dx::Effect& e, const char* what, const std::string& name, Names known) {
    // Nothing is said without a log or with diagnostics off. The known names are gathered only
    // past this check, which is why they arrive as a function.
    core::Log* log = boundObject<EffectSystem>().services().log;
    if (!log || !log->diagnostics())
        return;
    // Example: setTechnique("render") on an effect with "Render" gives: effect "x.fx" has no
    // technique "render" (names are case-sensitive: did you mean "Render"?).
    std::string text = "effect \"" + e.fileName() + "\" has no " + what + " \"" + name + "\"";
    // Only a name of the same length that matches ignoring case is offered, and only the first
    // such name.
    for (const std::string& k : known())
        if (k.size() == name.size() && strcasecmp(k.c_str(), name.c_str()) == 0) {
            text += " (names are case-sensitive: did you mean \"" + k + "\"?)";
            break;
        }
    // The key joins the kind, the file and the name with newlines. A missing name is said once for
    // each effect file, and a technique and a parameter of the same name are said separately.
    log->diagnoseOnce(std::string("effect ") + what + "\n" + e.fileName() + "\n" + name, text);
}
d3dx::TechniqueHandle techniqueNamed(const d3dx::Effect& e, const std::string& name) {
    const d3dx::TechniqueHandle t = e.techniqueByName(name);
    if (!t)
        sayUnknown(e, "technique", name, [&] {
            std::vector<std::string> known;
            // Techniques are walked by index until technique(i) gives a null handle.
            for (size_t i = 0; e.technique(i); ++i)
                known.push_back(e.techniqueName(e.technique(i)));
            return known;
        });
    return t;
}
d3dx::ParameterHandle parameterNamed(const d3dx::Effect& e, const std::string& name) {
    const d3dx::ParameterHandle p = e.parameterByName(name);
    if (!p)
        sayUnknown(e, "parameter", name, [&] {
            std::vector<std::string> known;
            for (size_t i = 0; i < e.parameterCount(); ++i)
                known.push_back(e.describe(e.parameter(i)).name);
            return known;
        });
    return p;
}

// 1 only when the effect exists, has the technique and validates it on the device.
int validateTechnique(const std::string& name, EffectHandle* self) {
    d3dx::Effect* e = effectOf(self);
    const d3dx::TechniqueHandle t = e ? techniqueNamed(*e, name) : nullptr;
    return t && SUCCEEDED(e->validateTechnique(t)) ? 1 : 0;
}
int setTechnique(const std::string& name, EffectHandle* self) {
    d3dx::Effect* e = effectOf(self);
    const d3dx::TechniqueHandle t = e ? techniqueNamed(*e, name) : nullptr;
    return t && SUCCEEDED(e->setTechnique(t)) ? 1 : 0;
}
// Goes through EffectSystem::begin, so the transforms are bound before Begin. An empty handle
// gives 0 and leaves passes as it was.
int begin(unsigned& passes, int flags, EffectHandle* self) {
    EffectData* data = self->get();
    return data ? boundObject<EffectSystem>().begin(*data, passes, static_cast<DWORD>(flags)) : 0;
}
int end(EffectHandle* self) {
    EffectData* data = self->get();
    // Ends the effect, then unbinds every texture a script set since the last cleanup.
    return data ? boundObject<EffectSystem>().end(*data) : 0;
}
int endNoCleanup(EffectHandle* self) {
    // Ends the effect but keeps the texture parameters bound, for a script that calls cleanup
    // itself later.
    d3dx::Effect* e = effectOf(self);
    return e ? e->end() : 0;
}
int beginPass(unsigned pass, EffectHandle* self) {
    d3dx::Effect* e = effectOf(self);
    return e ? e->beginPass(pass) : 0;
}
int endPass(EffectHandle* self) {
    d3dx::Effect* e = effectOf(self);
    return e ? e->endPass() : 0;
}
int commitChanges(EffectHandle* self) {
    d3dx::Effect* e = effectOf(self);
    return e ? e->commitChanges() : 0;
}
void cleanup(EffectHandle* self) {
    // Unbinds the textures remembered by setParamTexture without ending the effect.
    if (EffectData* data = self->get())
        EffectSystem::cleanup(*data);
}

// Plain, cube and volume textures share this template. The texture is set only when the effect has
// the named parameter, and EffectSystem::setTexture remembers the name for cleanup.
template <class Handle> void setParamTexture(std::string name, Handle texture, EffectHandle* self) {
    EffectData* data = self->get();
    if (data && parameterNamed(*data->effect, name))
        EffectSystem::setTexture(*data, name, texture.get());
}

// The setters: by name, result codes ignored, a missing parameter a no-op (null handle).
template <class F> void withParameter(EffectHandle* self, const std::string& name, F set) {
    // An empty script handle skips the lookup and the setter. A missing name still reports its
    // diagnostic once.
    if (d3dx::Effect* e = effectOf(self))
        set(*e, parameterNamed(*e, name));
}
void setParamFloat(std::string name, const float& v, EffectHandle* self) {
    withParameter(self, name, [&](d3dx::Effect& e, auto p) { e.setFloat(p, v); });
}
void setParamInt(std::string name, const int& v, EffectHandle* self) {
    withParameter(self, name, [&](d3dx::Effect& e, auto p) { e.setInt(p, v); });
}
void setParamVectorN(std::string name, VectorN& v, EffectHandle* self) {
    // An empty vectorN sets nothing. Otherwise all its floats go to the parameter as one array.
    if (v.size() <= 0)
        return;
    withParameter(self, name, [&](d3dx::Effect& e, auto p) {
        e.setFloatArray(p, v.data(), static_cast<UINT>(v.size()));
    });
}
void setParamVector4Array(std::string name, VectorN& v, EffectHandle* self) {
    // Only whole groups of four count: 10 floats give 2 vectors and drop the last 2, and fewer
    // than 4 floats set nothing.
    const int vectors = v.size() / 4;
    if (vectors <= 0)
        return;
    withParameter(self, name, [&](d3dx::Effect& e, auto p) {
        e.setVectorArray(p, v.data(), static_cast<UINT>(vectors));
    });
}
void setParamVector(std::string name, const Vector3& v, EffectHandle* self) {
    // w is 1, so a vector3 reaches a float4 parameter as a point.
    const float value[4] = {v.x, v.y, v.z, 1.0f};
    withParameter(self, name, [&](d3dx::Effect& e, auto p) { e.setVector(p, value); });
}
void setParamColor(std::string name, const ColorValue& c, EffectHandle* self) {
    const float value[4] = {c.r, c.g, c.b, c.a};
    withParameter(self, name, [&](d3dx::Effect& e, auto p) { e.setVector(p, value); });
}
void setParamMatrix(std::string name, const Matrix4& m, EffectHandle* self) {
    D3DMATRIX d;
    // Copied byte for byte, which needs Matrix4 to have the same 16-float layout as D3DMATRIX.
    std::memcpy(&d, &m, sizeof d);
    withParameter(self, name, [&](d3dx::Effect& e, auto p) { e.setMatrix(p, d); });
}

PostProcessHandle createBlur(int width, int height, double radius) {
    // Built by the subsystem for a target of width × height, with radius scaling how far the quads
    // are shifted.
    return boundObject<EffectSystem>().createBlur(width, height, radius);
}
void executePostProcess(TextureHandle& first, TextureHandle& second, float strength,
                        PostProcessHandle* self) {
    // An empty handle does nothing. The blurred result ends in first.
    if (PostProcessData* post = self->get())
        boundObject<EffectSystem>().executePostProcess(*post, first, second, strength);
}

} // namespace

void registerEffectScriptInterface(script::types::Registrar& reg, EffectSystem& effects) {
    // Binds the subsystem that the natives above look up with boundObject<EffectSystem>().
    reg.bind(effects);
    // The value type is registered before any declaration that names "effect".
    reg.valueType<EffectHandle>("effect");
    const char* e = "effect";
    reg.function("effect createEffectFromFile(string)", asFUNCTION(createEffectFromFile));
    reg.method(e, "int isValid()", asFUNCTION(isValid));
    reg.method(e, "int validateTechnique(string &in)", asFUNCTION(validateTechnique));
    reg.method(e, "int setTechnique(string &in)", asFUNCTION(setTechnique));
    // uint &inout lets the script read the pass count back.
    reg.method(e, "int begin(uint &inout,int)", asFUNCTION(begin));
    reg.method(e, "int end()", asFUNCTION(end));
    reg.method(e, "int endNoCleanup()", asFUNCTION(endNoCleanup));
    reg.method(e, "int beginPass(uint)", asFUNCTION(beginPass));
    reg.method(e, "int endPass()", asFUNCTION(endPass));
    reg.method(e, "int commitChanges()", asFUNCTION(commitChanges));
    reg.method(e, "void setParamTexture(string,texture)",
               asFUNCTION(setParamTexture<TextureHandle>));
    reg.method(e, "void setParamCubeTexture(string,cubeTexture)",
               asFUNCTION(setParamTexture<CubeTextureHandle>));
    reg.method(e, "void setParamVolumeTexture(string,volumeTexture)",
               asFUNCTION(setParamTexture<VolumeTextureHandle>));
    reg.method(e, "void setParamFloat(string,float &in)", asFUNCTION(setParamFloat));
    reg.method(e, "void setParamInt(string,int &in)", asFUNCTION(setParamInt));
    reg.method(e, "void setParamVectorN(string,vectorN &in)", asFUNCTION(setParamVectorN));
    reg.method(e, "void setParamVector(string,vector3 &in)", asFUNCTION(setParamVector));
    reg.method(e, "void setParamVector4Array(string,vectorN &in)",
               asFUNCTION(setParamVector4Array));
    reg.method(e, "void setParamColor(string,color &in)", asFUNCTION(setParamColor));
    reg.method(e, "void setParamMatrix(string,matrix4 &in)", asFUNCTION(setParamMatrix));
    reg.method(e, "void cleanup()", asFUNCTION(cleanup));
    reg.function("texture generateProceduralTextureFromFile(string,string,string,int,int)",
                 asFUNCTION(generateProcedural));
}

void registerPostProcessScriptInterface(script::types::Registrar& reg, EffectSystem& effects) {
    // Binds the same subsystem as the effect interface does, so both can be registered against one
    // EffectSystem.
    reg.bind(effects);
    reg.valueType<PostProcessHandle>("postProcess");
    reg.method("postProcess", "void executePostProcess(texture &inout,texture &inout,float)",
               asFUNCTION(executePostProcess));
    reg.function("postProcess createBlur(int,int,double)", asFUNCTION(createBlur));
}

} // namespace tavik::effects
