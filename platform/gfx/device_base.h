// The device half both backends share: every Set/Get with Direct3D 9's defaults and checks,
// object creation and binding references, and an optional log of every call. Backends
// override the hooks that touch pixels.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gfx/d3d9.h"
#include "platform/gfx/resources.h"

namespace tavik::gfx {

constexpr UINT kWorldMatrixCount = 256;
constexpr UINT kMaxStreams = 16;
// With the sixteen samplers 0..15 and the five D3D9 samplers 256..260, this gives 21 slots, so
// samplerStates and textures are dense tables of 21 entries instead of 261.
constexpr UINT kSamplerSlots = kMaxSamplers + 5; // 0..15, then 256..260
// renderTargets has one entry, so index 0 is the only colour target the state can hold.
constexpr UINT kMaxRenderTargets = 1;

// Sampler number (0..15, 256..260) to table slot, or -1.
int samplerSlot(DWORD sampler);

// What one stream holds for drawing: offset and stride are in bytes, and frequency starts at 1,
// the D3D9 default for a stream that is not instanced.
struct StreamBinding {
    VertexBuffer* buffer = nullptr;
    UINT offset = 0;
    UINT stride = 0;
    UINT frequency = 1;
};

// defined and enabled are separate flags because D3D9 lets SetLight and LightEnable be called on
// an index in either order; unlike the other tables, lights is a vector rather than a fixed array.
struct LightSlot {
    D3DLIGHT9 light{};
    bool defined = false;
    bool enabled = false;
};

// Which groups of state changed since the backend last looked.
enum DirtyBits : uint32_t {
    // Each group has its own bit so groups combine with |: a render-state change plus a texture
    // change is 0x8 | 0x40 = 0x48.
    kDirtyTransforms = 1u << 0,
    kDirtyLights = 1u << 1,
    kDirtyMaterial = 1u << 2,
    kDirtyRenderStates = 1u << 3,
    kDirtyStages = 1u << 4,
    kDirtySamplers = 1u << 5,
    kDirtyTextures = 1u << 6,
    kDirtyViewport = 1u << 7,
    kDirtyTargets = 1u << 8,
    kDirtyClipPlanes = 1u << 9,
    kDirtyVertexFormat = 1u << 10,
    kDirtyScissor = 1u << 11,
    kDirtyProgram = 1u << 12,
    kDirtyWorld = 1u << 13, // world matrices; kDirtyTransforms is view and projection
    kDirtyTextureTransforms = 1u << 14,
    // Every bit is set, including bits no group uses; dirty_ starts with this value, so the first
    // look sees every group as changed.
    kDirtyAll = 0xFFFFFFFFu,
};

// The whole settable pipeline state as one copyable value, so recordingSnapshot_ can hold a full
// second copy of it.
struct DeviceState {
    std::array<DWORD, kRenderStateCount> renderStates{};
    // Indexed first by texture stage, then by D3DTEXTURESTAGESTATETYPE.
    std::array<std::array<DWORD, kTextureStageStateCount>, kMaxTextureStages> stageStates{};
    // The outer index is the slot samplerSlot returns, not the raw sampler number, so sampler 256
    // sits at slot 16.
    std::array<std::array<DWORD, kSamplerStateCount>, kSamplerSlots> samplerStates{};
    D3DMATRIX view{}, projection{};
    std::array<D3DMATRIX, kMaxTextureStages> textureMatrices{};
    std::array<D3DMATRIX, kWorldMatrixCount> world{};
    std::vector<LightSlot> lights;
    D3DMATERIAL9 material{};
    // Six user clip planes, each stored as the four coefficients a, b, c, d of the plane equation.
    std::array<std::array<float, 4>, 6> clipPlanes{};
    D3DVIEWPORT9 viewport{};
    RECT scissor{};
    DWORD fvf = 0;
    VertexDeclaration* declaration = nullptr;
    std::array<StreamBinding, kMaxStreams> streams{};
    IndexBuffer* indices = nullptr;
    // Indexed by sampler slot like samplerStates, so samplers 256..260 have their own texture
    // bindings.
    std::array<IDirect3DBaseTexture9*, kSamplerSlots> textures{};
    std::array<Surface*, kMaxRenderTargets> renderTargets{};
    Surface* depthStencil = nullptr;
    ITavikProgram* program = nullptr;
    D3DCLIPSTATUS9 clipStatus{};
    bool inScene = false;
    BOOL softwareVertexProcessing = FALSE;
};

// The fixed default values Direct3D 9 gives a new device.
void resetToDefaults(DeviceState& state, bool autoDepthStencil);

// A draw as the backend receives it; indexed draws count indices in `vertexCount`.
struct DrawRequest {
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    UINT primitiveCount = 0;
    UINT vertexCount = 0;
    bool indexed = false;
    // Signed because DrawIndexedPrimitive takes an INT base vertex index, which may be negative.
    INT baseVertex = 0;
    UINT startVertex = 0;
    UINT startIndex = 0;
    UINT minIndex = 0;
    UINT numVertices = 0;
    // Caller memory for the UP draw forms, stepped by userStride bytes per vertex, instead of a
    // bound stream.
    const void* userVertices = nullptr;
    UINT userStride = 0;
    const void* userIndices = nullptr;
    // D3DFMT_INDEX16 is 2 bytes per index and D3DFMT_INDEX32 is 4, so the format decides how
    // userIndices is read.
    D3DFORMAT userIndexFormat = D3DFMT_INDEX16;
};

// D3D9 draws are sized in primitives, so this converts a primitive count to a vertex count; under
// D3D9's rules, 4 triangles need 12 vertices as a list and 6 as a strip.
UINT verticesForPrimitives(D3DPRIMITIVETYPE type, UINT primitiveCount);

// Vertex elements of a flexible vertex format, and their stride.
std::vector<D3DVERTEXELEMENT9> elementsFromFvf(DWORD fvf);
// Under D3D9's FVF layout, D3DFVF_XYZ | D3DFVF_DIFFUSE is a 12-byte position plus a 4-byte colour,
// a 16-byte stride.
UINT fvfStride(DWORD fvf);
// Bytes in one element of a D3DDECLTYPE, for example 12 for D3DDECLTYPE_FLOAT3 and 4 for
// D3DDECLTYPE_D3DCOLOR.
UINT declTypeSize(BYTE type);

// Held only through the unique_ptr recordingStart_, so a forward declaration is enough here.
class StateBlock;

// Backends derive from this class and override the protected backend hooks; state_ and dirty_ are
// protected so a backend can read the current pipeline state and which groups have changed.
class DeviceBase : public IDirect3DDevice9 {
public:
    // recordCalls sets record_; d3d, behaviorFlags and focusWindow are kept in d3d_,
    // behaviorFlags_ and focusWindow_.
    DeviceBase(IDirect3D9* d3d, const D3DPRESENT_PARAMETERS& params, DWORD behaviorFlags,
               void* focusWindow, bool recordCalls);
    ~DeviceBase() override;

    // refs_ starts at 1 for the creator's reference, and it is atomic so AddRef and Release may
    // run on different threads.
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT TestCooperativeLevel() override;
    UINT GetAvailableTextureMem() override;
    HRESULT EvictManagedResources() override;
    HRESULT GetDirect3D(IDirect3D9** d3d) override;
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
    HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
    HRESULT Present(const RECT* sourceRect, const RECT* destRect, void* window,
                    const void* dirtyRegion) override;
    HRESULT GetBackBuffer(UINT swapChain, UINT backBuffer, DWORD type,
                          IDirect3DSurface9** surface) override;
    HRESULT SetDialogBoxMode(BOOL enable) override;
    BOOL GetSoftwareVertexProcessing() override;
    HRESULT SetSoftwareVertexProcessing(BOOL software) override;

    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                          D3DPOOL pool, IDirect3DTexture9** texture, void* shared) override;
    HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                void* shared) override;
    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture9** texture, void* shared) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9** buffer, void* shared) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** buffer, void* shared) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                               D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL lockable,
                               IDirect3DSurface9** surface, void* shared) override;
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                      D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard,
                                      IDirect3DSurface9** surface, void* shared) override;
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, void* shared) override;
    HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                          IDirect3DSurface9* dest, const POINT* destPoint) override;
    HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) override;
    HRESULT GetFrontBufferData(UINT swapChain, IDirect3DSurface9* dest) override;
    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                        const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override;
    HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override;

    // state_.renderTargets has kMaxRenderTargets entries, so only index 0 has a place to be
    // stored.
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* target) override;
    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** target) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;

    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override;

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
    HRESULT SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT GetMaterial(D3DMATERIAL9* material) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
    HRESULT GetLight(DWORD index, D3DLIGHT9* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
    HRESULT SetClipPlane(DWORD index, const float* plane) override;
    HRESULT GetClipPlane(DWORD index, float* plane) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT SetClipStatus(const D3DCLIPSTATUS9* status) override;
    HRESULT GetClipStatus(D3DCLIPSTATUS9* status) override;
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
    // sampler may be 0..15 or 256..260; samplerSlot maps it to a table slot and returns -1 for any
    // other number.
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
    HRESULT ValidateDevice(DWORD* passes) override;
    HRESULT SetScissorRect(const RECT* rect) override;
    HRESULT GetScissorRect(RECT* rect) override;
    HRESULT SetNPatchMode(float segments) override;
    float GetNPatchMode() override;

    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
    // In D3D9, baseVertexIndex is added to every fetched index and may be negative; minVertexIndex
    // and numVertices bound the vertices the indices refer to.
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex,
                                 UINT numVertices, UINT startIndex, UINT primitiveCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData,
                            UINT vertexStride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices,
                                   UINT primitiveCount, const void* indexData,
                                   D3DFORMAT indexFormat, const void* vertexData,
                                   UINT vertexStride) override;
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** decl) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) override;
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) override;
    HRESULT SetFVF(DWORD fvf) override;
    HRESULT GetFVF(DWORD* fvf) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                            UINT stride) override;
    HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset,
                            UINT* stride) override;
    HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override;
    HRESULT GetStreamSourceFreq(UINT stream, UINT* setting) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* indices) override;
    HRESULT GetIndices(IDirect3DIndexBuffer9** indices) override;

    // Not part of D3D9: a program is built from GLSL vertex and fragment source and then bound
    // with SetProgram.
    HRESULT CreateProgram(const char* vertexGlsl, const char* fragmentGlsl,
                          ITavikProgram** program) override;
    HRESULT SetProgram(ITavikProgram* program) override;
    HRESULT GetProgram(ITavikProgram** program) override;
    UINT GetTransformedDrawCount() override;
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) override;
    // BeginStateBlock and EndStateBlock bracket a recording; recordingStart_ is non-null only
    // between them.
    HRESULT BeginStateBlock() override;
    HRESULT EndStateBlock(IDirect3DStateBlock9** block) override;

    // The log of calls (recording backend only) and the state, for tests and services.
    const std::vector<std::string>& calls() const { return calls_; }
    // Clears calls_ only; ids_ and nextId_ are left as they are, so an object keeps the same id in
    // the log after a clear.
    void clearCalls() { calls_.clear(); }
    const DeviceState& state() const { return state_; }
    Surface* backBuffer() { return backBuffer_; }
    const D3DPRESENT_PARAMETERS& presentParameters() const { return params_; }
    // What the objects made from now on are charged to (null: nothing).
    void setResourceBudget(ResourceBudget* budget) { budget_ = budget; }
    ResourceBudget* resourceBudget() const { return budget_; }

protected:
    // Called by the backend's constructor once its context exists.
    void createDefaultTargets();

    // Both return null by default, meaning the base class has no image or buffer backend to give
    // to the objects it creates.
    virtual std::shared_ptr<ImageBackend> imageBackend() { return nullptr; }
    virtual std::shared_ptr<BufferBackend> bufferBackend() { return nullptr; }
    // Like the other hooks below, the default succeeds and does nothing, so a backend overrides
    // only the hooks it needs.
    virtual HRESULT backendClear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) {
        return D3D_OK;
    }
    virtual HRESULT backendDraw(const DrawRequest&) { return D3D_OK; }
    virtual HRESULT backendPresent() { return D3D_OK; }
    // Copies between two images; the default works on the CPU copies.
    virtual HRESULT backendStretch(Surface& source, const RECT& sourceRect, Surface& dest,
                                   const RECT& destRect, D3DTEXTUREFILTERTYPE filter);
    virtual HRESULT backendColorFill(Surface& surface, const RECT& rect, D3DCOLOR color);
    virtual HRESULT backendCreateProgram(const char* vertexGlsl, const char* fragmentGlsl,
                                         ITavikProgram** program);
    // Does nothing unless a backend overrides it.
    virtual void backendSetSwapInterval(UINT) {}

    DeviceState state_;
    // Starts with every bit set, so the backend's first look treats all state as changed.
    uint32_t dirty_ = kDirtyAll;
    D3DPRESENT_PARAMETERS params_{};

private:
    // The backend's draw, counted when the fixed-function pipeline transforms its vertices.
    HRESULT countedDraw(const DrawRequest& request);
    // The tally countedDraw keeps; it starts at 0.
    UINT transformedDraws_ = 0;
    // A variadic template, so each call site passes its own mix of argument types.
    template <class... Args> void log(const char* name, const Args&... args);
    std::string idOf(const void* object);
    void name(const void* object);
    // Const, so checking a draw never changes device state.
    HRESULT validateDraw() const;
    // Keeps extents_ in step with the current vertex layout.
    void updateLayoutExtents();
    // Signed 64-bit, so a negative base vertex or the sum of two UINTs fits without wrapping.
    bool streamsCover(int64_t firstVertex, int64_t lastVertex) const;
    HRESULT finishCreateSurface(std::shared_ptr<Image> image, IDirect3DSurface9** out,
                                const char* call);
    // An image charged to the budget before its memory is taken; null when refused (`hr`
    // says why).
    std::shared_ptr<Image> makeBudgetedImage(const char* what, D3DRESOURCETYPE type, UINT width,
                                             UINT height, UINT depth, UINT levels, UINT faces,
                                             DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                             HRESULT& hr);
    // Returns whether the buffer of length bytes was charged; what and of describe the request.
    bool chargeBuffer(const char* what, const char* of, UINT length, BudgetCharge& charge);

    IDirect3D9* d3d_;
    DWORD behaviorFlags_;
    void* focusWindow_;
    bool record_;
    std::vector<std::string> calls_;
    // Maps an object's pointer to a number; nextId_ is the next number to give out and starts at
    // 1.
    std::unordered_map<const void*, int> ids_;
    int nextId_ = 1;
    std::atomic<ULONG> refs_{1};
    ResourceBudget* budget_ = nullptr;
    // Null until a backend's constructor calls createDefaultTargets.
    Surface* backBuffer_ = nullptr;
    Surface* autoDepth_ = nullptr;
    // 0 is the D3D9 default N-patch mode, in which N-patches are off.
    float nPatchSegments_ = 0.0f;
    // The state when recording of a state block began (null when not recording).
    std::unique_ptr<StateBlock> recordingStart_;
    // A second full copy of the device state, held while a state block is being recorded, like
    // recordingStart_.
    std::unique_ptr<DeviceState> recordingSnapshot_;
    // Bytes of each vertex the current layout reads from each stream (0: stream unused).
    std::array<UINT, kMaxStreams> extents_{};
};

} // namespace tavik::gfx
