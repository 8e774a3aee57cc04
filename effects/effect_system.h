#pragma once
// The effects subsystem the run owns: effects loaded by name through the data source and shared,
// the automatic binding of the device's world, view and projection transforms to parameters of
// conventional names and semantics, the cleanup of texture parameters a script set, the drawing
// operations the geometry, radiance-transfer and physics code call, and the blur post-process.

#include "core/services.h"
#include "geometry/effect_pass.h"
#include "platform/d3dx/effect/effect.h"
#include "platform/gfx/d3d9.h"
#include "storage/resource_reload.h"
#include "storage/zeb_data_handler.h"
#include "storage/zeb_smart_pointer.h"
#include "textures/texture_handles.h"
#include "textures/texture_system.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tavik::d3dx {
class ProgramCache;
}

namespace tavik::effects {

struct EffectData {
    std::unique_ptr<d3dx::Effect> effect;
    std::vector<std::string> boundTextures; // texture parameters set since the last cleanup
    d3dx::ParameterHandle hWorldViewProjection = nullptr, hWorld = nullptr,
                          hWorldInverseTranspose = nullptr, hWorldView = nullptr,
                          hWorldViewProjectionSemantic = nullptr, hWorldViewInverse = nullptr,
                          hWorldSemantic = nullptr;
    D3DMATRIX view{}, projection{};
    // Each numeric parameter's values as the file gave them (by index): what differs was set
    // by a script, and survives a reload.
    std::vector<std::vector<float>> fileValues;
};

} // namespace tavik::effects

using EffectHandle = ZebSmartPointer<tavik::effects::EffectData,
                                     DeleteDestruct<tavik::effects::EffectData>, EffectNameFunctor>;

namespace tavik::effects {

inline constexpr long kNoProgramCap = -1;

// Compiles an effect file's bytes on the device; a file that does not parse or compile gives
// no payload and its message ("file(line): message") in `error`.
class ZebDataHandler_Effect final : public ZebDataHandler {
public:
    // `programCap`: the effect is refused when the live programs already reach it.
    ZebDataHandler_Effect(IDirect3DDevice9* device, d3dx::ProgramCache* cache, std::string name,
                          long programCap = kNoProgramCap)
        : device_(device), cache_(cache), name_(std::move(name)), programCap_(programCap) {}
    bool load(const uint8_t* bytes, int32_t byteCount, void*& payload, std::string& error) override;

private:
    IDirect3DDevice9* device_;
    d3dx::ProgramCache* cache_;
    std::string name_;
    long programCap_;
};

// The blur of the post-process: 17 shifted full-target quads with their weights and the render
// target each one switches to.
struct PostProcessData {
    static constexpr int kQuads = 17;
    static constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    static constexpr UINT kStride = 28;

    PostProcessData() = default;
    PostProcessData(const PostProcessData&) = delete;
    PostProcessData& operator=(const PostProcessData&) = delete;
    virtual ~PostProcessData();

    IDirect3DVertexBuffer9* quadBuffer = nullptr;
    std::vector<float> weights;
    std::vector<int> targetCodes; // 0 keep, -1 to the first texture, -2 to the second
    int quadCount = kQuads;
    TextureHandle sharedTarget;
};

} // namespace tavik::effects

using PostProcessHandle = ZebSmartPointer<tavik::effects::PostProcessData,
                                          DeleteDestruct<tavik::effects::PostProcessData>>;

namespace tavik::effects {

// The 68 vertices (x, y, z, rhw, diffuse, u, v) and per-quad weights and target codes of the
// blur for a width x height target.
struct BlurQuads {
    std::vector<float> vertices; // 7 values a vertex; the colour is stored by its bits
    std::vector<float> weights;
    std::vector<int> codes;
};
BlurQuads makeBlurQuads(int width, int height, double radius);

class EffectSystem {
public:
    // `cache` (may be null) keeps compiled programs across loads and runs; the run owns it. The
    // post-processes use the logged states and the common render targets.
    EffectSystem(core::Services& services, render::RenderStates& renderStates,
                 textures::TextureSystem& textures, d3dx::ProgramCache* cache)
        : services_(services), renderStates_(renderStates), textures_(textures), cache_(cache) {}

    // Shared load through the current data source; an empty handle and a log line when the
    // file is missing or does not compile. A failed name is not tried again in this run, so a
    // scene that asks every frame neither recompiles nor floods the log.
    EffectHandle load(const std::string& name);
    // Compiles a changed file (relative to the demo's folder) into the effects loaded from it:
    // handles stay valid, the technique keeps its place, and values scripts set survive in
    // parameters of the same name and type. A file that does not compile keeps the old effect
    // and gives the compiler's message. A file that failed its first load may be loaded again.
    storage::Reload reload(const std::string& file, std::string& error);

    // The automatic transform binding: view parameters and handles, then the object ones.
    void prepareTransforms(EffectData& data);
    void setObjectTransforms(EffectData& data, const D3DMATRIX& world);
    // Binding, then Begin with the flags; the pass count is 0 on failure.
    HRESULT begin(EffectData& data, UINT& passes, DWORD flags);
    HRESULT end(EffectData& data);
    static void cleanup(EffectData& data);
    // Sets a texture parameter and remembers it for cleanup.
    static void setTexture(EffectData& data, const std::string& name,
                           IDirect3DBaseTexture9* texture);

    // The current technique's first pass for one geometry draw; the handle is kept alive while
    // the pass exists.
    std::unique_ptr<geometry::EffectPass> drawPass(const EffectHandle& effect);

    PostProcessHandle createBlur(int width, int height, double radius);
    void executePostProcess(const PostProcessData& post, const TextureHandle& first,
                            const TextureHandle& second, float strength);

    core::Services& services() { return services_; }

    // Each loaded effect is kept for the run and its programs cost the graphics driver about a
    // megabyte each: past this many live programs a new effect file is refused.
    static constexpr long kDefaultProgramCap = 256;
    void setProgramCap(long cap) { programCap_ = cap; }

private:
    IDirect3DDevice9* device() const { return services_.device; }

    core::Services& services_;
    render::RenderStates& renderStates_;
    textures::TextureSystem& textures_;
    d3dx::ProgramCache* cache_;
    long programCap_ = kDefaultProgramCap;
    std::set<std::string> failed_;
};

} // namespace tavik::effects
