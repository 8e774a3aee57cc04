#pragma once
// Our effect object with the behaviour of the utility library's effect interface: parameters
// by name and semantic, techniques and passes, Begin/BeginPass/CommitChanges/EndPass/End with
// the states a technique changes saved and restored, and the parameter setters. Shaders run
// on the device's programmable path; passes without shaders use the fixed-function pipeline.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3dx/effect/effect_source.h"
#include "platform/gfx/d3d9.h"

namespace tavik::d3dx {

class ProgramCache;
struct EffectData;

// Handles are stable pointers owned by the effect; null means "none".
struct EffectParameter;
struct EffectTechnique;
using ParameterHandle = const EffectParameter*;
using TechniqueHandle = const EffectTechnique*;

// Begin flags, with the utility library's values.
constexpr DWORD kDoNotSaveState = 1;
constexpr DWORD kDoNotSaveShaderState = 2;
constexpr DWORD kDoNotSaveSamplerState = 4;

struct ParameterDesc {
    std::string name, semantic;
    BaseType type = BaseType::Float;
    int rows = 1, columns = 1, elements = 0; // elements: 0 when not an array
    bool matrix = false;
    size_t annotations = 0;
};

class Effect {
public:
    ~Effect();
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    // Parses the text, compiles every shader of every pass and creates the programs. Null
    // with `error` ("file(line): message") on failure. `cache` may be null.
    static std::unique_ptr<Effect> create(IDirect3DDevice9* device, const std::string& source,
                                          const std::string& fileName,
                                          const IncludeHandler& includes, ProgramCache* cache,
                                          std::string& error);

    // Lookups: names are case-sensitive, semantics are not.
    ParameterHandle parameterByName(const std::string& name) const;
    ParameterHandle parameterBySemantic(const std::string& semantic) const;
    TechniqueHandle techniqueByName(const std::string& name) const;
    TechniqueHandle technique(size_t index) const;
    std::string techniqueName(TechniqueHandle t) const;
    // The name the effect was created with, for messages.
    const std::string& fileName() const;
    size_t parameterCount() const;
    ParameterHandle parameter(size_t index) const;
    ParameterDesc describe(ParameterHandle p) const;
    // An annotation of a parameter, technique or pass (by name); null when absent.
    const Annotation* annotation(ParameterHandle p, const std::string& name) const;
    const Annotation* annotation(TechniqueHandle t, const std::string& name) const;

    HRESULT validateTechnique(TechniqueHandle t) const;
    HRESULT setTechnique(TechniqueHandle t);
    TechniqueHandle currentTechnique() const;

    HRESULT begin(UINT* passes, DWORD flags);
    HRESULT beginPass(UINT pass);
    HRESULT commitChanges();
    HRESULT endPass();
    HRESULT end();

    // Setters: D3DERR_INVALIDCALL for a null handle or a value of the wrong kind.
    HRESULT setMatrix(ParameterHandle p, const D3DMATRIX& m);
    HRESULT setMatrixArray(ParameterHandle p, const D3DMATRIX* m, UINT count);
    HRESULT setMatrixTranspose(ParameterHandle p, const D3DMATRIX& m);
    HRESULT setFloat(ParameterHandle p, float v);
    HRESULT setInt(ParameterHandle p, int v);
    HRESULT setBool(ParameterHandle p, bool v);
    HRESULT setFloatArray(ParameterHandle p, const float* v, UINT count);
    HRESULT setVector(ParameterHandle p, const float v[4]);
    HRESULT setVectorArray(ParameterHandle p, const float* v, UINT count); // count 4-vectors
    HRESULT setTexture(ParameterHandle p, IDirect3DBaseTexture9* texture);
    HRESULT getFloatArray(ParameterHandle p, float* v, UINT count) const;
    IDirect3DBaseTexture9* getTexture(ParameterHandle p) const; // not add-refed
    std::string getString(ParameterHandle p) const;

private:
    Effect() = default;
    std::unique_ptr<EffectData> d_;
};

// Row-vector matrix helpers the effect uses: element (r, c) is m[r][c].
D3DMATRIX transposed(const D3DMATRIX& m);

} // namespace tavik::d3dx
