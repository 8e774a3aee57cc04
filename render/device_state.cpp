/*
 * Carries the script's direct device calls: transform reads and writes, clears, scene brackets and
 * fog. Every call goes through device(), and when there is no device it does nothing; transform
 * reads then give an all-zero matrix. Only the texture-stage flag and the clear colour go through
 * other paths: the flag is logged, and the clear colour is stored in clearColor_ for
 * frameClearColor to read.
 */
#include "core/services.h"
#include "render/device_color.h"
#include "render/render_states.h"

#include <cstdint>
#include <cstring>

namespace tavik::render {

namespace {

// This makes the reinterpret_casts between Matrix4 and D3DMATRIX below cover exactly the same
// number of bytes.
static_assert(sizeof(Matrix4) == sizeof(D3DMATRIX));

// Direct3D 9 takes float render states such as the fog range as the float's bit pattern in a
// DWORD.
DWORD floatBits(float f) {
    DWORD bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// A clear colour channel beyond int range keeps only its low byte, which is all the clear uses.
int clearChannel(float c) {
    // For example, c = 1e10 gives 2.55e12, which does not fit in int, so only its low byte is
    // stored; smaller values are stored whole, and frameClearColor masks them later.
    const int64_t v = colorChannelValue(c);
    if (v >= INT32_MIN && v <= INT32_MAX)
        return static_cast<int>(v);
    return static_cast<int>(colorChannelByte(c));
}

void clear(IDirect3DDevice9* device, DWORD flags, D3DCOLOR color) {
    if (device)
        device->Clear(0, nullptr, flags, color, 1.0f, 0);
}

void setRenderStateDirect(IDirect3DDevice9* device, D3DRENDERSTATETYPE state, DWORD value) {
    if (device)
        device->SetRenderState(state, value);
}

} // namespace

Matrix4 RenderStates::readTransform(D3DTRANSFORMSTATETYPE which) const {
    // Starts zeroed so the caller gets a defined matrix when there is no device.
    Matrix4 m{};
    if (IDirect3DDevice9* d = device())
        d->GetTransform(which, reinterpret_cast<D3DMATRIX*>(&m));
    return m;
}

void RenderStates::writeTransform(D3DTRANSFORMSTATETYPE which, const Matrix4& m) {
    if (IDirect3DDevice9* d = device())
        d->SetTransform(which, reinterpret_cast<const D3DMATRIX*>(&m));
}

Matrix4 RenderStates::worldMatrix() const {
    return readTransform(D3DTS_WORLD);
}
Matrix4 RenderStates::viewMatrix() const {
    return readTransform(D3DTS_VIEW);
}
Matrix4 RenderStates::projectionMatrix() const {
    return readTransform(D3DTS_PROJECTION);
}
void RenderStates::setWorldMatrix(const Matrix4& m) {
    writeTransform(D3DTS_WORLD, m);
}
void RenderStates::setViewMatrix(const Matrix4& m) {
    writeTransform(D3DTS_VIEW, m);
}
void RenderStates::setProjectionMatrix(const Matrix4& m) {
    writeTransform(D3DTS_PROJECTION, m);
    // Marks the projection as set even when there is no device to receive it.
    camera_.projectionSet = true;
}

void RenderStates::setTextureMatrix(int stage, const Matrix4& m) {
    // Direct3D 9 has eight texture transform stages, D3DTS_TEXTURE0 to D3DTS_TEXTURE7.
    if (stage < 0 || stage > 7)
        return;
    writeTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage), m);
}

void RenderStates::enableTextureMatrix(int stage, int enabled) {
    // The stage is not range-checked here; the logged setter receives it as given.
    loggedSetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS,
                               enabled ? D3DTTFF_COUNT3 : D3DTTFF_DISABLE);
}

// Alpha is not kept, because frameClearColor always uses full alpha.
void RenderStates::setClearColor(const ColorValue& color) {
    clearColor_.r = clearChannel(color.r);
    clearColor_.g = clearChannel(color.g);
    clearColor_.b = clearChannel(color.b);
}

void RenderStates::clearZBuffer() {
    // Only the Z buffer is cleared here, so the colour argument has no effect.
    clear(device(), D3DCLEAR_ZBUFFER, 0xFFFFFFFFu);
}
void RenderStates::clearColorBuffer(const ColorValue& color) {
    // Clears force alpha to 255, while fog uses the colour's own alpha.
    clear(device(), D3DCLEAR_TARGET, packOpaqueDeviceColor(color));
}
void RenderStates::clearAllBuffers(const ColorValue& color) {
    clear(device(), D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, packOpaqueDeviceColor(color));
}

void RenderStates::beginScene() {
    if (IDirect3DDevice9* d = device())
        d->BeginScene();
}
void RenderStates::endScene() {
    if (IDirect3DDevice9* d = device())
        d->EndScene();
}

void RenderStates::enableFog(const ColorValue& color, float start, float end) {
    IDirect3DDevice9* d = device();
    setRenderStateDirect(d, D3DRS_FOGENABLE, TRUE);
    setRenderStateDirect(d, D3DRS_FOGCOLOR, packDeviceColor(color));
    // Linear table fog fades from the start distance to the end distance, both passed as float
    // bits.
    setRenderStateDirect(d, D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    setRenderStateDirect(d, D3DRS_FOGSTART, floatBits(start));
    setRenderStateDirect(d, D3DRS_FOGEND, floatBits(end));
}

void RenderStates::disableFog() {
    setRenderStateDirect(device(), D3DRS_FOGENABLE, FALSE);
}

} // namespace tavik::render
