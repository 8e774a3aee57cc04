/*
 * Loads effect files through the current data source and recompiles them in place on reload,
 * carrying script-set values over to the new code. Before each Begin it reads the device's world,
 * view and projection transforms and writes them, with their products and inverses, into
 * parameters found by conventional names and semantics. Texture parameters set through setTexture
 * are remembered by name, so end or cleanup can unbind them. The blur builds 17 shifted quads into
 * a vertex buffer once, then on each run copies the current render target into the first texture
 * and blends the quads back and forth between the two textures.
 */
#include "effects/effect_system.h"

#include "core/log.h"
#include "core/run_state.h"
#include "platform/d3dx/effect/program_cache.h"
#include "platform/d3dx/math3d.h"
#include "platform/gfx/live_programs.h"
#include "render/render_states.h"
#include "storage/zeb_database.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tavik::effects {

namespace {

// Matrix4 and D3DMATRIX are converted by copying bytes, which needs both to be 16 floats in the
// same order.
Matrix4 toMath(const D3DMATRIX& d) {
    Matrix4 m;
    std::memcpy(&m, &d, sizeof m);
    return m;
}
D3DMATRIX toDevice(const Matrix4& m) {
    D3DMATRIX d;
    std::memcpy(&d, &m, sizeof d);
    return d;
}
D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    return toDevice(matrixMultiply(toMath(a), toMath(b)));
}
// A singular matrix has no inverse: the parameter then keeps its previous value.
bool inverse(const D3DMATRIX& m, D3DMATRIX& out) {
    Matrix4 result;
    float determinant = 0;
    if (!matrixInverse(toMath(m), result, determinant))
        return false;
    out = toDevice(result);
    return true;
}
// Without a device each transform reads as the identity, so the binding below never calls a null
// device.
D3DMATRIX transform(IDirect3DDevice9* device, D3DTRANSFORMSTATETYPE which) {
    D3DMATRIX m = toDevice(matrixIdentity());
    if (device)
        device->GetTransform(which, &m);
    return m;
}

// One geometry draw's effect pass. begin runs the full EffectSystem::begin, transform binding
// included, and opens pass 0; end closes the pass and the effect.
class DrawPass final : public geometry::EffectPass {
public:
    DrawPass(EffectSystem& system, EffectHandle effect)
        : system_(system), effect_(std::move(effect)) {}
    bool begin() override {
        EffectData* data = effect_.get();
        if (!data)
            return false;
        UINT passes = 0;
        if (FAILED(system_.begin(*data, passes, 0)))
            return false;
        // Begin succeeded here, so when there is no pass or pass 0 will not open, the effect is
        // ended before returning false, and a false begin leaves nothing open.
        if (passes == 0 || FAILED(data->effect->beginPass(0))) {
            data->effect->end();
            return false;
        }
        return true;
    }
    // Unlike EffectSystem::end, this leaves the bound texture parameters in place.
    void end() override {
        if (EffectData* data = effect_.get()) {
            data->effect->endPass();
            data->effect->end();
        }
    }

private:
    EffectSystem& system_;
    EffectHandle effect_;
};

// Number of scalars a parameter holds: a float4x4 gives 16, and an array of 3 float3 gives 9. An
// element count below 1 counts as one.
size_t valueCount(const d3dx::ParameterDesc& d) {
    return static_cast<size_t>(d.rows) * d.columns * std::max(1, d.elements);
}
// Base type, rows, columns, element count and matrix flag must all match before a value or texture
// is copied across a reload.
bool sameType(const d3dx::ParameterDesc& a, const d3dx::ParameterDesc& b) {
    return a.type == b.type && a.rows == b.rows && a.columns == b.columns &&
           a.elements == b.elements && a.matrix == b.matrix;
}
bool numeric(d3dx::BaseType t) {
    return t == d3dx::BaseType::Bool || t == d3dx::BaseType::Int || t == d3dx::BaseType::Float;
}

// One slot for each parameter index. Bool, int and float parameters are read as floats; every
// other parameter keeps an empty vector.
std::vector<std::vector<float>> fileValuesOf(const d3dx::Effect& e) {
    std::vector<std::vector<float>> values(e.parameterCount());
    for (size_t i = 0; i < values.size(); ++i) {
        const d3dx::ParameterDesc d = e.describe(e.parameter(i));
        if (!numeric(d.type))
            continue;
        values[i].resize(valueCount(d));
        e.getFloatArray(e.parameter(i), values[i].data(), static_cast<UINT>(values[i].size()));
    }
    return values;
}

// What scripts set on the old effect, onto the new one where a parameter of the same name and
// type exists; the new file's values stand for the rest.
void carryOver(const EffectData& old, d3dx::Effect& fresh) {
    // Walks the old effect's parameters and finds each one in the new effect by name, so a
    // parameter that was renamed or changed its shape is dropped.
    const d3dx::Effect& e = *old.effect;
    for (size_t i = 0; i < e.parameterCount(); ++i) {
        const d3dx::ParameterHandle p = e.parameter(i);
        const d3dx::ParameterDesc d = e.describe(p);
        const d3dx::ParameterHandle q = fresh.parameterByName(d.name);
        if (!q || !sameType(d, fresh.describe(q)))
            continue;
        // A texture is carried over whatever it is. An old parameter with no texture leaves the
        // new effect's value.
        if (d3dx::isTextureType(d.type)) {
            if (IDirect3DBaseTexture9* texture = e.getTexture(p))
                fresh.setTexture(q, texture);
        } else if (numeric(d.type)) {
            std::vector<float> now(valueCount(d));
            e.getFloatArray(p, now.data(), static_cast<UINT>(now.size()));
            // Example: a float the file gives as 1 and a script set to 2 is copied, while one
            // still at 1 keeps the new file's value, so an edited default takes effect. An index
            // past fileValues counts as set by a script.
            if (i >= old.fileValues.size() || now != old.fileValues[i])
                fresh.setFloatArray(q, now.data(), static_cast<UINT>(now.size()));
        }
    }
    // The current technique is matched by its position in the list, not by its name. When the new
    // effect has fewer techniques, the new effect's own choice stays.
    for (size_t t = 0; e.technique(t); ++t)
        if (e.technique(t) == e.currentTechnique() && fresh.technique(t))
            fresh.setTechnique(fresh.technique(t));
}

} // namespace

// Refuses before compiling when there is no device or the live programs have reached the cap. On
// success the payload is a new EffectData that the caller takes over.
bool ZebDataHandler_Effect::load(const uint8_t* bytes, int32_t byteCount, void*& payload,
                                 std::string& error) {
    if (!device_) {
        error = name_ + ": no device";
        return false;
    }
    if (programCap_ != kNoProgramCap && platform::livePrograms() >= programCap_) {
        error = name_ + ": refused, the effects already hold " + std::to_string(programCap_) +
                " programs (the most a run keeps)";
        return false;
    }
    // A byteCount of zero or less gives an empty text to compile.
    const std::string text(reinterpret_cast<const char*>(bytes),
                           byteCount > 0 ? static_cast<size_t>(byteCount) : 0);
    // Included files come from the same data source as the effect.
    const d3dx::IncludeHandler includes = [](const std::string& file, std::string& out) {
        return readPrivateText(file, out);
    };
    auto effect = d3dx::Effect::create(device_, text, name_, includes, cache_, error);
    if (!effect)
        return false;
    auto data = std::make_unique<EffectData>();
    // Read straight after compiling, before any script has set a value, so carryOver can later
    // tell values a script set from the file's own.
    data->fileValues = fileValuesOf(*effect);
    data->effect = std::move(effect);
    data->boundTextures.reserve(16);
    payload = data.release();
    return true;
}

EffectHandle EffectSystem::load(const std::string& name) {
    // The failure key joins the base directory and the name, so the same name under another
    // directory is a separate entry.
    const std::string key = baseDirectory() + name;
    if (failed_.count(key))
        return EffectHandle();
    EffectHandle loaded;
    std::string error;
    ZebDatabase* source = currentDataSource();
    ZebDataHandler_Effect handler(device(), cache_, name, programCap_);
    if (!source || !source->loadResource(name, handler, loaded, 0, error) || !loaded) {
        // Compiler messages contain "file(line)". An empty error, or one with no parenthesis, is
        // replaced by the plain "cannot be read".
        if (error.empty() || error.find('(') == std::string::npos)
            error = name + ": cannot be read";
        services_.log->write("effect not loaded: " + error + "\n");
        // Without a device nothing could have compiled: a later try may succeed.
        if (device())
            failed_.insert(key);
        return EffectHandle();
    }
    return EffectHandle(loaded);
}

// Returns notUsed when no live handle came from the file, failed when the file cannot be read
// again or a compile fails, and reloaded otherwise. Each loaded copy gets its own compile from the
// same bytes. A failed compile returns at once, so copies earlier in the list already run the new
// code while later ones keep the old.
storage::Reload EffectSystem::reload(const std::string& file, std::string& error) {
    // A name whose first load failed is tried afresh the next time a scene asks for it.
    std::erase_if(failed_, [&](const std::string& key) { return storage::sameFile(key, file); });
    std::vector<EffectData*> loads;
    for (ZebSmartPointerAbstract* cached : storage::cachedLoadsOf(file))
        if (auto* handle = dynamic_cast<EffectHandle*>(cached); handle && handle->get())
            loads.push_back(handle->get());
    if (loads.empty())
        return storage::Reload::notUsed;
    std::vector<uint8_t> bytes;
    if (!storage::readAgain(file, bytes, error))
        return storage::Reload::failed;
    for (EffectData* data : loads) {
        ZebDataHandler_Effect handler(device(), cache_, file);
        void* payload = nullptr;
        if (!handler.load(bytes.data(), static_cast<int32_t>(bytes.size()), payload, error))
            return storage::Reload::failed;
        // Only the compiled effect and the file values move into the existing EffectData. The
        // transform handles are looked up again at the next begin.
        std::unique_ptr<EffectData> fresh(static_cast<EffectData*>(payload));
        carryOver(*data, *fresh->effect);
        // Between frames no pass is open. Bound texture names stay: cleanup finds them by name.
        data->effect = std::move(fresh->effect);
        data->fileValues = std::move(fresh->fileValues);
    }
    return storage::Reload::reloaded;
}

// Runs on every begin. It reads view and projection from the device, looks up the object
// parameters' handles afresh, and writes the view-only parameters at once.
void EffectSystem::prepareTransforms(EffectData& data) {
    d3dx::Effect& e = *data.effect;
    data.view = transform(device(), D3DTS_VIEW);
    data.projection = transform(device(), D3DTS_PROJECTION);

    data.hWorldViewProjection = e.parameterByName("WorldViewProjection");
    data.hWorld = e.parameterByName("world");
    data.hWorldInverseTranspose = e.parameterByName("worldInverseTranspose");
    data.hWorldView = e.parameterBySemantic("WORLDVIEW");
    // The semantic "WORLDVIEW" is tried first, and "WorldView" only when no parameter has the
    // first.
    if (!data.hWorldView)
        data.hWorldView = e.parameterBySemantic("WorldView");
    data.hWorldViewProjectionSemantic = e.parameterBySemantic("WORLDVIEWPROJECTION");
    data.hWorldViewInverse = e.parameterBySemantic("WorldViewInverse");
    data.hWorldSemantic = e.parameterBySemantic("WORLD");

    // Each value from the transforms as the device holds them at that moment.
    const auto view = [&] { return transform(device(), D3DTS_VIEW); };
    const auto projection = [&] { return transform(device(), D3DTS_PROJECTION); };
    D3DMATRIX m;
    // ViewInverse is set both by name and by semantic. A singular view leaves both as they were.
    if (auto p = e.parameterByName("ViewInverse"); p && inverse(view(), m))
        e.setMatrix(p, m);
    if (auto p = e.parameterBySemantic("View"))
        e.setMatrix(p, view());
    if (auto p = e.parameterBySemantic("ViewProjection"))
        e.setMatrix(p, multiply(view(), projection()));
    if (auto p = e.parameterBySemantic("ViewInverse"); p && inverse(view(), m))
        e.setMatrix(p, m);
    if (auto p = e.parameterBySemantic("PROJECTION"))
        e.setMatrix(p, projection());
}

// View is read again, but projection comes from the last prepareTransforms, so that must run
// first. With row vectors, world W gives W·V and then W·V·P.
void EffectSystem::setObjectTransforms(EffectData& data, const D3DMATRIX& world) {
    d3dx::Effect& e = *data.effect;
    data.view = transform(device(), D3DTS_VIEW);
    const D3DMATRIX worldView = multiply(world, data.view);
    const D3DMATRIX worldViewProjection = multiply(worldView, data.projection);
    D3DMATRIX m;
    if (data.hWorldViewProjection)
        e.setMatrix(data.hWorldViewProjection, worldViewProjection);
    if (data.hWorldViewInverse && inverse(worldView, m))
        e.setMatrix(data.hWorldViewInverse, m);
    if (data.hWorld)
        e.setMatrix(data.hWorld, world);
    // The transpose of the world's inverse. A singular world, such as a scale of 0, leaves the
    // parameter as it was.
    if (data.hWorldInverseTranspose && inverse(world, m))
        e.setMatrix(data.hWorldInverseTranspose, d3dx::transposed(m));
    if (data.hWorldView)
        e.setMatrix(data.hWorldView, worldView);
    if (data.hWorldViewProjectionSemantic)
        e.setMatrix(data.hWorldViewProjectionSemantic, worldViewProjection);
    if (data.hWorldSemantic)
        e.setMatrix(data.hWorldSemantic, world);
}

// The transforms are bound even when Begin then fails. passes is nonzero only when Begin returns
// D3D_OK.
HRESULT EffectSystem::begin(EffectData& data, UINT& passes, DWORD flags) {
    prepareTransforms(data);
    setObjectTransforms(data, transform(device(), D3DTS_WORLD));
    UINT count = 0;
    const HRESULT result = data.effect->begin(&count, flags);
    passes = result == D3D_OK ? count : 0;
    return result;
}

HRESULT EffectSystem::end(EffectData& data) {
    // The textures are unbound whether or not End succeeded.
    const HRESULT result = data.effect->end();
    cleanup(data);
    return result;
}

void EffectSystem::cleanup(EffectData& data) {
    // Each name is looked up again, because reload replaces the effect but keeps boundTextures.
    for (const std::string& name : data.boundTextures)
        data.effect->setTexture(data.effect->parameterByName(name), nullptr);
    data.boundTextures.clear();
}

void EffectSystem::setTexture(EffectData& data, const std::string& name,
                              IDirect3DBaseTexture9* texture) {
    // A null texture or a missing parameter changes nothing. A name is remembered once, however
    // often it is set.
    const d3dx::ParameterHandle p = data.effect->parameterByName(name);
    if (!texture || !p)
        return;
    data.effect->setTexture(p, texture);
    for (const std::string& bound : data.boundTextures)
        if (bound == name)
            return;
    data.boundTextures.push_back(name);
}

std::unique_ptr<geometry::EffectPass> EffectSystem::drawPass(const EffectHandle& effect) {
    // The handle is copied into the pass, which keeps the effect data alive as long as the pass
    // exists.
    return std::make_unique<DrawPass>(*this, effect);
}

// ---------------------------------------------------------------- post-process

PostProcessData::~PostProcessData() {
    // Only the vertex buffer is released here; sharedTarget lets go through its own handle.
    if (quadBuffer)
        quadBuffer->Release();
}

// Four vertices per row, with x or y moved along the row's axis by steps × k pixels. Example:
// width 256 and radius 1 give k = 2, so the row {1, -4, ...} moves its quad 8 pixels left. 17 rows
// give 68 vertices.
BlurQuads makeBlurQuads(int width, int height, double radius) {
    struct Row {
        int axis; // 0 none, 1 x, 2 y
        int steps;
        float weight;
        int code;
    };
    // Each row holds the axis, the shift in units of k, the quad's blend weight and the target
    // code that executePostProcess reads.
    static const Row rows[PostProcessData::kQuads] = {
        {0, 0, 0.3f, 0},   {1, 2, 0.6f, 0},  {1, -2, 0.6f, 0}, {1, 4, 0.45f, -1},
        {1, -4, 0.45f, 0}, {1, 3, 0.6f, -2}, {1, -3, 0.6f, 0}, {1, 6, 0.45f, -2},
        {1, -6, 0.45f, 0}, {2, 2, 0.6f, -1}, {2, -2, 0.6f, 0}, {2, 4, 0.45f, -2},
        {2, -4, 0.45f, 0}, {2, 3, 0.6f, -2}, {2, -3, 0.6f, 0}, {2, 6, 0.45f, -1},
        {2, -6, 0.45f, 0}};
    // The width scales both axes.
    const double k = static_cast<double>(width) * radius / 128.0;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // Corners in triangle-strip order, top-left, top-right, bottom-left, bottom-right, with u and
    // v from 0 to 1 covering the whole texture.
    const float corners[4][4] = {{0, 0, 0, 0}, {w, 0, 1, 0}, {0, h, 0, 1}, {w, h, 1, 1}};
    uint32_t white = 0xFFFFFFFF;
    float whiteBits;
    // The diffuse colour is a 32-bit value stored in a float array, so its bits are copied rather
    // than converted.
    std::memcpy(&whiteBits, &white, 4);

    BlurQuads out;
    for (const Row& row : rows) {
        const float offset = static_cast<float>(row.steps * k);
        for (const auto& c : corners) {
            const float x = c[0] + (row.axis == 1 ? offset : 0.0f);
            const float y = c[1] + (row.axis == 2 ? offset : 0.0f);
            out.vertices.insert(out.vertices.end(), {x, y, 0.0f, 1.0f, whiteBits, c[2], c[3]});
        }
        out.weights.push_back(row.weight);
        out.codes.push_back(row.code);
    }
    return out;
}

// The weights and codes are kept even when the vertex buffer cannot be made. executePostProcess
// then returns early, because quadBuffer stays null.
PostProcessHandle EffectSystem::createBlur(int width, int height, double radius) {
    auto post = std::make_unique<PostProcessData>();
    const BlurQuads quads = makeBlurQuads(width, height, radius);
    post->weights = quads.weights;
    post->targetCodes = quads.codes;
    // 68 vertices × 7 floats × 4 bytes = 1904 bytes, which matches kStride 28 for each vertex.
    const UINT bytes = static_cast<UINT>(quads.vertices.size() * sizeof(float));
    if (device() &&
        SUCCEEDED(device()->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, PostProcessData::kFvf,
                                               D3DPOOL_DEFAULT, &post->quadBuffer, nullptr))) {
        void* p = nullptr;
        if (SUCCEEDED(post->quadBuffer->Lock(0, 0, &p, 0))) {
            std::memcpy(p, quads.vertices.data(), bytes);
            post->quadBuffer->Unlock();
        }
    }
    post->sharedTarget = textures_.getCommonRenderTarget(-1, 0, width, height);
    return PostProcessHandle::adopt(post.release());
}

namespace {

IDirect3DSurface9* topSurface(const TextureHandle& texture) {
    IDirect3DSurface9* s = nullptr;
    // GetSurfaceLevel adds a reference, which executePostProcess gives back through release.
    texture->GetSurfaceLevel(0, &s);
    return s;
}
void release(IDirect3DSurface9* s) {
    if (s)
        s->Release();
}
// The alpha byte of the texture factor: the low 8 bits of the truncated product.
DWORD factorAlpha(float weight, float strength) {
    // Example: weight 0.6 and strength 1 give 153, so 0x99000000. Strength 2 gives 306, whose low
    // 8 bits are 50. A product that is not finite or is out of range gives 0.
    const float v = weight * strength * 255.0f;
    const double limit = static_cast<double>(std::numeric_limits<int64_t>::max());
    const int64_t t = std::isfinite(v) && std::fabs(v) < limit ? static_cast<int64_t>(v) : 0;
    return static_cast<DWORD>((static_cast<uint64_t>(t) & 0xFF) << 24);
}

} // namespace

// Copies the screen rectangle of the current target into first, then draws each quad
// alpha-blended, with weight × strength as its alpha. A row's code switches the target and the
// source texture, so the passes move back and forth between the two textures.
void EffectSystem::executePostProcess(const PostProcessData& post, const TextureHandle& first,
                                      const TextureHandle& second, float strength) {
    IDirect3DDevice9* d = device();
    if (!d || !first || !second || !post.quadBuffer)
        return;
    IDirect3DSurface9* s2 = topSurface(second);
    IDirect3DSurface9* s1 = topSurface(first);
    IDirect3DSurface9* old = nullptr;
    // GetRenderTarget adds a reference. The original target is set back and released at the end.
    d->GetRenderTarget(0, &old);

    // The scene is ended and begun again around every render target change.
    d->EndScene();
    d->SetRenderTarget(0, s2);
    d->BeginScene();
    // The copied rectangle has the run's screen size, and StretchRect scales it to the whole of
    // first.
    const RECT screen{0, 0, core::runState().screenWidth, core::runState().screenHeight};
    d->StretchRect(old, &screen, s1, nullptr, D3DTEXF_LINEAR);

    d->SetTexture(0, first.get());
    d->SetFVF(PostProcessData::kFvf);
    d->SetStreamSource(0, post.quadBuffer, 0, PostProcessData::kStride);
    // The marks let the unwind calls at the end undo the logged states. The sampler states and
    // z-write are set back by hand.
    renderStates_.markRenderStateLog();
    renderStates_.markTextureStageLog(0);
    renderStates_.loggedSetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    renderStates_.loggedSetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    renderStates_.loggedSetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    renderStates_.loggedSetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    // Alpha comes only from the texture factor, so factorAlpha gives each quad its blend weight.
    renderStates_.loggedSetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    renderStates_.loggedSetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_CURRENT);

    const D3DSAMPLERSTATETYPE saved[4] = {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_ADDRESSU,
                                          D3DSAMP_ADDRESSV};
    DWORD values[4] = {};
    for (int i = 0; i < 4; ++i)
        d->GetSamplerState(0, saved[i], &values[i]);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);

    // Clears s2 to zero before the first rows draw into it.
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 0.0f, 0);
    renderStates_.loggedSetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
    d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);

    int lastSwitch = 0; // 0 none, 1 to the first texture, 2 to the second
    for (int i = 0; i < post.quadCount; ++i) {
        const int code = post.targetCodes[static_cast<size_t>(i)];
        // Code -1 draws the second texture into first and -2 draws first into the second; 0 keeps
        // the current target. Example: rows 1 to 3 draw first into s2, and row 4 then switches to
        // s1 with second as its source.
        if (code == -1 || code == -2) {
            d->EndScene();
            d->SetRenderTarget(0, code == -1 ? s1 : s2);
            d->BeginScene();
            d->SetTexture(0, code == -1 ? second.get() : first.get());
            lastSwitch = code == -1 ? 1 : 2;
        }
        d->SetRenderState(D3DRS_TEXTUREFACTOR,
                          factorAlpha(post.weights[static_cast<size_t>(i)], strength));
        // Quad i uses the four vertices from 4 × i, drawn as a two-triangle strip.
        d->DrawPrimitive(D3DPT_TRIANGLESTRIP, static_cast<UINT>(4 * i), 2);
    }

    for (int i = 0; i < 4; ++i)
        d->SetSamplerState(0, saved[i], values[i]);
    d->EndScene();
    // The first texture always ends with the result.
    if (lastSwitch != 1)
        d->StretchRect(s2, nullptr, s1, nullptr, D3DTEXF_NONE);
    d->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    d->SetRenderTarget(0, old);
    d->BeginScene();
    d->SetTexture(0, nullptr);
    release(s2);
    release(s1);
    release(old);
    // The logged states are undone only after the original target is back in place.
    renderStates_.unwindRenderStateLog();
    renderStates_.unwindTextureStageLog(0);
}

} // namespace tavik::effects
