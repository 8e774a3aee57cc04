#include "render/device_state.h"

#include "platform/gfx/d3d9.h"
#include "render/camera.h"
#include "render/device_color.h"
#include "render/state_logs.h"
#include "script/types/script_device.h"

#include <cstdint>
#include <cstring>

namespace {

static_assert(sizeof(Matrix4) == sizeof(D3DMATRIX));

const D3DMATRIX* asDevice(const Matrix4& m) {
    return reinterpret_cast<const D3DMATRIX*>(&m);
}

Matrix4 readTransform(D3DTRANSFORMSTATETYPE which) {
    Matrix4 m{};
    if (IDirect3DDevice9* device = scriptDevice())
        device->GetTransform(which, reinterpret_cast<D3DMATRIX*>(&m));
    return m;
}

void writeTransform(D3DTRANSFORMSTATETYPE which, const Matrix4& m) {
    if (IDirect3DDevice9* device = scriptDevice())
        device->SetTransform(which, asDevice(m));
}

void clear(DWORD flags, D3DCOLOR color) {
    if (IDirect3DDevice9* device = scriptDevice())
        device->Clear(0, nullptr, flags, color, 1.0f, 0);
}

void setRenderStateDirect(D3DRENDERSTATETYPE state, DWORD value) {
    if (IDirect3DDevice9* device = scriptDevice())
        device->SetRenderState(state, value);
}

DWORD floatBits(float f) {
    DWORD bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// A clear colour channel beyond int range keeps only its low byte, which is all the clear uses.
int clearChannel(float c) {
    const int64_t v = colorChannelValue(c);
    if (v >= INT32_MIN && v <= INT32_MAX)
        return static_cast<int>(v);
    return static_cast<int>(colorChannelByte(c));
}

} // namespace

Matrix4 deviceWorldMatrix() {
    return readTransform(D3DTS_WORLD);
}
Matrix4 deviceViewMatrix() {
    return readTransform(D3DTS_VIEW);
}
Matrix4 deviceProjectionMatrix() {
    return readTransform(D3DTS_PROJECTION);
}
void setDeviceWorldMatrix(const Matrix4& m) {
    writeTransform(D3DTS_WORLD, m);
}
void setDeviceViewMatrix(const Matrix4& m) {
    writeTransform(D3DTS_VIEW, m);
}
void setDeviceProjectionMatrix(const Matrix4& m) {
    writeTransform(D3DTS_PROJECTION, m);
}

void setTextureMatrix(int stage, const Matrix4& m) {
    if (stage < 0 || stage > 7)
        return;
    writeTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage), m);
}

void enableTextureMatrix(int stage, int enabled) {
    loggedSetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS,
                               enabled ? D3DTTFF_COUNT3 : D3DTTFF_DISABLE);
}

void setClearColor(const ColorValue& color) {
    DemoClearColor& c = demoClearColor();
    c.r = clearChannel(color.r);
    c.g = clearChannel(color.g);
    c.b = clearChannel(color.b);
}

void clearZBuffer() {
    clear(D3DCLEAR_ZBUFFER, 0xFFFFFFFFu);
}
void clearColorBuffer(const ColorValue& color) {
    clear(D3DCLEAR_TARGET, packOpaqueDeviceColor(color));
}
void clearAllBuffers(const ColorValue& color) {
    clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, packOpaqueDeviceColor(color));
}

void beginDeviceScene() {
    if (IDirect3DDevice9* device = scriptDevice())
        device->BeginScene();
}
void endDeviceScene() {
    if (IDirect3DDevice9* device = scriptDevice())
        device->EndScene();
}

void enableFog(const ColorValue& color, float start, float end) {
    setRenderStateDirect(D3DRS_FOGENABLE, TRUE);
    setRenderStateDirect(D3DRS_FOGCOLOR, packDeviceColor(color));
    setRenderStateDirect(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    setRenderStateDirect(D3DRS_FOGSTART, floatBits(start));
    setRenderStateDirect(D3DRS_FOGEND, floatBits(end));
}

void disableFog() {
    setRenderStateDirect(D3DRS_FOGENABLE, FALSE);
}
