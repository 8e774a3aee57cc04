/*
 * Draws into off-screen targets for scripts and copies between targets and textures. Render-target
 * textures and surfaces are created through TextureSystem. A named scene function is run with a
 * texture level, a surface or each cube face bound as render target 0. Textures are filled from
 * the current target, or drawn back over it as quads. Each draw that rebinds the target saves the
 * previous one (and, for cubes, the transforms) first and restores it afterwards, releasing the
 * extra reference the Get calls add. Common render targets are kept in commonRenderTargets_ and
 * found by id, requested size and mipmapping.
 */
#include "core/services.h"
#include "render/device_color.h"
#include "render/render_states.h"
#include "script/types/registrar.h"
#include "textures/texture_factory.h"
#include "textures/texture_system.h"

#include <cmath>
#include <vector>

namespace tavik::textures {

namespace {

// Only scripts draw into targets, so the scene calls are those of the running script's host.
void runSceneFunction(const std::string& scene, const std::string& function) {
    // Outside a running script there is no active context, so there is no engine, no services and
    // nothing is drawn.
    asIScriptContext* context = asGetActiveContext();
    auto* services =
        script::types::boundObjectOf<core::Services>(context ? context->GetEngine() : nullptr);
    if (services && services->scenes)
        services->scenes->execSceneFunc(scene, function);
}

// Drawing into a target from inside a frame must not end the frame's own scene: the scene is
// only ended here when it was begun here.
void drawScene(IDirect3DDevice9* device, const std::string& scene, const std::string& function) {
    const bool began = SUCCEEDED(device->BeginScene());
    runSceneFunction(scene, function);
    if (began)
        device->EndScene();
}

void renderInto(IDirect3DDevice9* device, IDirect3DSurface9* target, const std::string& scene,
                const std::string& function, D3DCOLOR clear) {
    // GetRenderTarget adds a reference to the previous target; it is released only after that
    // target has been bound again.
    IDirect3DSurface9* previous = nullptr;
    device->GetRenderTarget(0, &previous);
    device->SetRenderTarget(0, target);
    // Depth is cleared with the colour, so the scene starts on an empty depth buffer in whatever
    // depth surface is bound.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
    drawScene(device, scene, function);
    device->SetRenderTarget(0, previous);
    if (previous)
        previous->Release();
}

// Pre-transformed vertex: x and y are pixel positions, rhw is 1, and one texture coordinate pair
// follows.
struct ScreenVertex {
    float x, y, z, rhw, u, v;
};
// Untransformed vertex whose x and y span -1..1, so with identity transforms or a pass-through
// vertex shader the quad covers the whole target.
struct ClipVertex {
    float x, y, z, u, v;
};
// The strides given to DrawPrimitiveUP come from these structs, so they must match the FVF layouts
// exactly: six floats and five floats.
static_assert(sizeof(ScreenVertex) == 24 && sizeof(ClipVertex) == 20);

template <class Vertex>
void drawQuad(IDirect3DDevice9* device, IDirect3DTexture9* texture, DWORD fvf,
              const Vertex (&quad)[4]) {
    // Z writes are off so the quad leaves depth untouched. They are switched back on afterwards
    // whatever they were before; all other states stay as the caller set them.
    device->SetTexture(0, texture);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetFVF(fvf);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
}

void drawScreenQuad(IDirect3DDevice9* device, IDirect3DTexture9* texture, float left, float top,
                    float right, float bottom) {
    // Strip order top-left, top-right, bottom-left, bottom-right makes two triangles, and u, v run
    // 0..1 over the quad.
    const ScreenVertex quad[4] = {{left, top, 0, 1, 0, 0},
                                  {right, top, 0, 1, 1, 0},
                                  {left, bottom, 0, 1, 0, 1},
                                  {right, bottom, 0, 1, 1, 1}};
    drawQuad(device, texture, D3DFVF_XYZRHW | D3DFVF_TEX1, quad);
}

void drawClipQuad(IDirect3DDevice9* device, IDirect3DTexture9* texture) {
    // Clip y points up, so the top edge (y 1) takes v 0 and the image is not flipped.
    const ClipVertex quad[4] = {
        {-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {-1, -1, 0, 0, 1}, {1, -1, 0, 1, 1}};
    drawQuad(device, texture, D3DFVF_XYZ | D3DFVF_TEX1, quad);
}

bool surfaceSize(IDirect3DSurface9* surface, UINT& width, UINT& height) {
    D3DSURFACE_DESC desc{};
    // Width and height are written only on success, so a caller's defaults survive a null or
    // failed surface.
    if (!surface || FAILED(surface->GetDesc(&desc)))
        return false;
    width = desc.Width;
    height = desc.Height;
    return true;
}

void stretchInto(IDirect3DDevice9* device, IDirect3DSurface9* source, UINT width, UINT height,
                 IDirect3DTexture9* texture) {
    IDirect3DSurface9* level = nullptr;
    if (FAILED(texture->GetSurfaceLevel(0, &level)) || !level)
        return;
    // Only the top-left width x height of the source is read, and it is stretched over the whole
    // of level 0 with linear filtering.
    const RECT from{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    device->StretchRect(source, &from, level, nullptr, D3DTEXF_LINEAR);
    level->Release();
}

D3DMATRIX toDevice(const Matrix4& m) {
    // Copied element by element, keeping the row layout.
    D3DMATRIX d;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            d.m[r][c] = m.m[r][c];
    return d;
}

} // namespace

void TextureSystem::clampToDisplay(int& width, int& height) const {
    // Only the width is compared. A request wider than the display becomes exactly the display
    // size, height included: 4096 x 256 on a 1920 x 1080 display gives 1920 x 1080, while 800 x
    // 4000 stays as asked.
    const core::RunState& run = *services_.run;
    if (width > run.screenWidth) {
        width = run.screenWidth;
        height = run.screenHeight;
    }
}

TextureHandle TextureSystem::makeRenderTarget(int width, int height, DWORD usage) {
    clampToDisplay(width, height);
    if (width <= 0 || height <= 0)
        return TextureHandle();
    // One level in the default pool, as render-target textures require; D3DFMT_UNKNOWN lets
    // createTexture pick its default format.
    IDirect3DTexture9* texture =
        createTexture(device(), static_cast<UINT>(width), static_cast<UINT>(height), 1, usage,
                      D3DFMT_UNKNOWN, D3DPOOL_DEFAULT);
    return texture ? TextureHandle::adopt(texture) : TextureHandle();
}

TextureHandle TextureSystem::createRenderTarget(int width, int height) {
    return makeRenderTarget(width, height, D3DUSAGE_RENDERTARGET);
}

TextureHandle TextureSystem::createMipmappedRenderTarget(int width, int height) {
    return makeRenderTarget(width, height, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP);
}

TextureHandle TextureSystem::getCommonRenderTarget(int id, int mipmapped, int width, int height) {
    // The match uses the size as requested, before clamping, so two requests that clamp to the
    // same display size still make two targets.
    for (const CommonRenderTarget& r : commonRenderTargets_)
        if (r.id == id && r.width == width && r.height == height && r.mipmapped == mipmapped)
            return r.target;
    TextureHandle target =
        mipmapped ? createMipmappedRenderTarget(width, height) : createRenderTarget(width, height);
    // The result is stored even when it is empty, so after a failed creation the same key answers
    // empty from then on.
    commonRenderTargets_.push_back({id, width, height, mipmapped, target});
    return target;
}

void TextureSystem::getRenderTargetSize(int& width, int& height) {
    IDirect3DDevice9* device = this->device();
    IDirect3DSurface9* target = nullptr;
    // Without a device or a bound target, width and height keep what the caller passed.
    if (!device || FAILED(device->GetRenderTarget(0, &target)) || !target)
        return;
    UINT w = 0, h = 0;
    if (surfaceSize(target, w, h)) {
        width = static_cast<int>(w);
        height = static_cast<int>(h);
    }
    target->Release();
}

SurfaceHandle TextureSystem::createSurfaceRenderTarget(int width, int height) {
    IDirect3DDevice9* device = this->device();
    clampToDisplay(width, height);
    if (!device || width <= 0 || height <= 0)
        return SurfaceHandle();
    IDirect3DSurface9* current = nullptr;
    D3DSURFACE_DESC desc{};
    if (FAILED(device->GetRenderTarget(0, &current)) || !current)
        return SurfaceHandle();
    // The new surface takes the format and multisampling of the current target. It is created not
    // lockable (FALSE).
    current->GetDesc(&desc);
    current->Release();
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(device->CreateRenderTarget(static_cast<UINT>(width), static_cast<UINT>(height),
                                          desc.Format, desc.MultiSampleType,
                                          desc.MultiSampleQuality, FALSE, &surface, nullptr)) ||
        !surface)
        return SurfaceHandle();
    return SurfaceHandle::adopt(surface);
}

void TextureSystem::renderToTexture(const TextureHandle& texture, const std::string& scene,
                                    const std::string& function, const ColorValue& clear) {
    IDirect3DDevice9* device = this->device();
    IDirect3DSurface9* level = nullptr;
    if (!device || !texture.get() || FAILED(texture->GetSurfaceLevel(0, &level)) || !level)
        return;
    // Only level 0 is drawn. The clear colour is packed opaque, so its alpha is ignored.
    renderInto(device, level, scene, function, render::packOpaqueDeviceColor(clear));
    level->Release();
}

void TextureSystem::renderToSurface(const SurfaceHandle& surface, const std::string& scene,
                                    const std::string& function) {
    IDirect3DDevice9* device = this->device();
    if (!device || !surface.get())
        return;
    // Surfaces are always cleared to opaque black.
    renderInto(device, surface.get(), scene, function, 0xFF000000);
}

void TextureSystem::renderToFromPosition(const CubeTextureHandle& cube, const Vector3& p,
                                         float range, const std::string& scene,
                                         const std::string& function) {
    IDirect3DDevice9* device = this->device();
    if (!device || !cube.get())
        return;
    // View, projection, target and depth surface are saved so the device's state can be put back
    // after the six faces.
    D3DMATRIX savedView{}, savedProjection{};
    device->GetTransform(D3DTS_VIEW, &savedView);
    device->GetTransform(D3DTS_PROJECTION, &savedProjection);
    IDirect3DSurface9* savedTarget = nullptr;
    IDirect3DSurface9* savedDepth = nullptr;
    device->GetRenderTarget(0, &savedTarget);
    device->GetDepthStencilSurface(&savedDepth);

    // A 90-degree field of view with aspect 1 makes each face's frustum meet its neighbours'. The
    // planes scale with range, so a range of 10 gives near 5 and far 1000.
    const Matrix4 projection =
        matrixPerspectiveFovLH(1.5707964f, 1.0f, 0.5f * range, 100.0f * range);
    const D3DMATRIX deviceProjection = toDevice(projection);
    device->SetTransform(D3DTS_PROJECTION, &deviceProjection);
    // The camera keeps the cube projection afterwards, so scene code run for each face sees the
    // matrix the device uses; only the device transforms are restored.
    renderStates_.camera().projection = projection;

    struct Face {
        Vector3 direction, up;
    };
    // Direction and up per face in D3DCUBEMAP_FACES order (+X, -X, +Y, -Y, +Z, -Z), so index f
    // names face f.
    static const Face faces[6] = {
        {{1, 0, 0}, {0, 1, 0}},  {{-1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, -1}},
        {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}},
    };
    for (UINT f = 0; f < 6; ++f) {
        const Vector3 at{p.x + faces[f].direction.x, p.y + faces[f].direction.y,
                         p.z + faces[f].direction.z};
        const D3DMATRIX view = toDevice(matrixLookAtLH(p, at, faces[f].up));
        device->SetTransform(D3DTS_VIEW, &view);
        IDirect3DSurface9* face = nullptr;
        // A face that cannot be fetched is skipped, and the others are still drawn.
        if (FAILED(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(f), 0, &face)) || !face)
            continue;
        device->SetRenderTarget(0, face);
        // The saved depth surface is bound and cleared for every face, so it must be at least as
        // large as a face.
        device->SetDepthStencilSurface(savedDepth);
        // Released right after binding: the device holds its own reference while the face is the
        // target.
        face->Release();
        // As in drawScene, EndScene follows only a BeginScene that succeeded here.
        const bool began = SUCCEEDED(device->BeginScene());
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00FF0000, 1.0f, 0);
        runSceneFunction(scene, function);
        if (began)
            device->EndScene();
    }

    device->SetRenderTarget(0, savedTarget);
    device->SetTransform(D3DTS_VIEW, &savedView);
    device->SetTransform(D3DTS_PROJECTION, &savedProjection);
    if (savedTarget)
        savedTarget->Release();
    if (savedDepth)
        savedDepth->Release();
}

void TextureSystem::renderOverlay(const TextureHandle& texture, int x, int y) {
    IDirect3DDevice9* device = this->device();
    IDirect3DSurface9* target = nullptr;
    if (!device || !texture.get() || FAILED(device->GetRenderTarget(0, &target)) || !target)
        return;
    UINT w = 0, h = 0;
    // The quad takes the size of the current render target, not the texture's, and starts at pixel
    // (x, y). If the size cannot be read it collapses to a point.
    surfaceSize(target, w, h);
    target->Release();
    const auto left = static_cast<float>(x), top = static_cast<float>(y);
    drawScreenQuad(device, texture.get(), left, top, left + static_cast<float>(w),
                   top + static_cast<float>(h));
}

void TextureSystem::renderOverlayForVertexShader(const TextureHandle& texture) {
    // Drawn at clip coordinates, for a vertex shader that passes positions through.
    if (IDirect3DDevice9* device = this->device(); device && texture.get())
        drawClipQuad(device, texture.get());
}

void TextureSystem::renderSupersampleOverlayForVertexShader(const TextureHandle& texture) {
    IDirect3DDevice9* device = this->device();
    if (!device || !texture.get())
        return;
    D3DMATRIX savedView{};
    device->GetTransform(D3DTS_VIEW, &savedView);
    // Draws the quad four times, with the view translated by (0,0), (0,1), (1,0) and (1,1).
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            const D3DMATRIX offset =
                toDevice(matrixTranslation(static_cast<float>(i), static_cast<float>(j), 0.0f));
            device->SetTransform(D3DTS_VIEW, &offset);
            drawClipQuad(device, texture.get());
        }
    }
    // After the draws, the blend factors and the stage-0 alpha operation are set through the
    // logged setters, and then the view is restored.
    renderStates_.loggedSetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    renderStates_.loggedSetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    renderStates_.loggedSetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    renderStates_.loggedSetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    renderStates_.loggedSetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    renderStates_.loggedSetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
    device->SetTransform(D3DTS_VIEW, &savedView);
}

void TextureSystem::renderScaledOverlay(const TextureHandle& texture, float x, float y,
                                        float scaleX, float scaleY) {
    IDirect3DDevice9* device = this->device();
    if (!device || !texture.get())
        return;
    // x and y are fractions of the screen measured from its centre, and the scales are fractions
    // of its size. On 1920 x 1080 with x 0, y 0 and scale 0.5, the quad spans 480..1440 by
    // 270..810.
    const int W = services_.run->screenWidth, H = services_.run->screenHeight;
    const float cx = static_cast<float>(W) * x + static_cast<float>(W / 2);
    const float cy = static_cast<float>(H) * y + static_cast<float>(H / 2);
    const float hw = scaleX * static_cast<float>(W) * 0.5f;
    const float hh = scaleY * static_cast<float>(H) * 0.5f;
    drawScreenQuad(device, texture.get(), cx - hw, cy - hh, cx + hw, cy + hh);
}

void TextureSystem::copyFromBackBuffer(const TextureHandle& texture) {
    IDirect3DDevice9* device = this->device();
    D3DSURFACE_DESC desc{};
    if (!device || !texture.get() || FAILED(texture->GetLevelDesc(0, &desc)))
        return;
    IDirect3DSurface9* source = nullptr;
    if (FAILED(device->GetRenderTarget(0, &source)) || !source)
        return;
    // The source rectangle is the texture's size at the target's top-left, so a 512 x 512 texture
    // receives the top-left 512 x 512 of a larger target, unscaled.
    stretchInto(device, source, desc.Width, desc.Height, texture.get());
    source->Release();
}

void TextureSystem::copySurfaceToTexture(const SurfaceHandle& surface,
                                         const TextureHandle& texture) {
    IDirect3DDevice9* device = this->device();
    UINT w = 0, h = 0;
    if (!device || !surface.get() || !texture.get() || !surfaceSize(surface.get(), w, h))
        return;
    // Here the whole surface is stretched over the texture's level 0.
    stretchInto(device, surface.get(), w, h, texture.get());
}

} // namespace tavik::textures
