#include "render/presets.h"

#include "platform/gfx/d3d9.h"
#include "render/device_color.h"
#include "render/state_logs.h"
#include "script/types/script_device.h"

#include <cstring>

namespace {

void rs(D3DRENDERSTATETYPE state, DWORD value) {
    loggedSetRenderState(state, value);
}

void tss(int stage, D3DTEXTURESTAGESTATETYPE state, DWORD value) {
    loggedSetTextureStageState(stage, state, value);
}

// The texture factor with only an alpha byte.
DWORD alphaFactor(float alpha) {
    return colorChannelByte(alpha) << 24;
}

DWORD floatBits(float f) {
    DWORD bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

} // namespace

void textureOpNull() {
    tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    tss(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    tss(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    tss(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    tss(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
}

void textureOpStdLighting() {
    tss(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    tss(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    tss(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    tss(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    tss(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
    rs(D3DRS_NORMALIZENORMALS, TRUE);
}

void textureOpModulate(int scale, float alpha) {
    const DWORD op = scale == 2   ? D3DTOP_MODULATE2X
                     : scale == 3 ? D3DTOP_MODULATE4X
                                  : D3DTOP_MODULATE;
    tss(0, D3DTSS_COLOROP, op);
    tss(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    tss(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    rs(D3DRS_ALPHABLENDENABLE, TRUE);
    rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    rs(D3DRS_TEXTUREFACTOR, colorChannelByte(alpha) * 0x01010101u);
}

void textureOpCustomColorStage(int stage, int op, int arg1, int arg2, int result) {
    if (stage < 0 || stage > 3)
        return;
    tss(stage, D3DTSS_COLOROP, static_cast<DWORD>(op));
    tss(stage, D3DTSS_COLORARG1, static_cast<DWORD>(arg1));
    tss(stage, D3DTSS_COLORARG2, static_cast<DWORD>(arg2));
    tss(stage, D3DTSS_RESULTARG, static_cast<DWORD>(result));
    tss(stage, D3DTSS_TEXCOORDINDEX, 0);
    tss(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    tss(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    tss(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    tss(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    tss(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

void textureOpCustomAlphaStage(int stage, int op, int arg1, int arg2) {
    if (stage < 0 || stage > 3)
        return;
    tss(stage, D3DTSS_ALPHAOP, static_cast<DWORD>(op));
    tss(stage, D3DTSS_ALPHAARG1, static_cast<DWORD>(arg1));
    tss(stage, D3DTSS_ALPHAARG2, static_cast<DWORD>(arg2));
}

void blendOpColorBurn() {
    rs(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    rs(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
    rs(D3DRS_ALPHABLENDENABLE, TRUE);
}

void blendOp2StageModulateAlpha() {
    tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    tss(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    tss(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    tss(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    tss(0, D3DTSS_RESULTARG, D3DTA_TEMP);
    tss(1, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    tss(1, D3DTSS_COLORARG2, D3DTA_TEMP);
    tss(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    tss(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    tss(1, D3DTSS_RESULTARG, D3DTA_CURRENT);
    rs(D3DRS_ALPHABLENDENABLE, TRUE);
    rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    tss(0, D3DTSS_TEXCOORDINDEX, 0);
    tss(1, D3DTSS_TEXCOORDINDEX, 0);
}

void blendOpNull() {
    rs(D3DRS_SRCBLEND, D3DBLEND_ONE);
    rs(D3DRS_DESTBLEND, D3DBLEND_ONE);
    rs(D3DRS_ALPHABLENDENABLE, FALSE);
    tss(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    tss(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    tss(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
}

void blendOpAdditiveBlending() {
    rs(D3DRS_SRCBLEND, D3DBLEND_ONE);
    rs(D3DRS_DESTBLEND, D3DBLEND_ONE);
    rs(D3DRS_ALPHABLENDENABLE, TRUE);
}

void blendOpAdditiveBlendingNoSaturate() {
    rs(D3DRS_SRCBLEND, D3DBLEND_INVDESTCOLOR);
    rs(D3DRS_DESTBLEND, D3DBLEND_ONE);
    rs(D3DRS_ALPHABLENDENABLE, TRUE);
}

void blendOpAdditiveBlendingFactor(float alpha) {
    rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rs(D3DRS_DESTBLEND, D3DBLEND_ONE);
    rs(D3DRS_ALPHABLENDENABLE, TRUE);
    rs(D3DRS_TEXTUREFACTOR, alphaFactor(alpha));
    tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    tss(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    tss(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    tss(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    tss(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
}

void blendOpBlend(float alpha) {
    rs(D3DRS_ALPHABLENDENABLE, TRUE);
    rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    rs(D3DRS_TEXTUREFACTOR, alphaFactor(alpha));
    tss(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    tss(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    tss(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
}

void blendOpAlphaDecal(float) {
    rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    rs(D3DRS_ALPHABLENDENABLE, TRUE);
}

void blendOpWriteAlphaValue(float alpha) {
    rs(D3DRS_TEXTUREFACTOR, alphaFactor(alpha));
    tss(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    tss(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
}

void blendOpDecalTargetAlpha() {
    rs(D3DRS_SRCBLEND, D3DBLEND_DESTALPHA);
    rs(D3DRS_DESTBLEND, D3DBLEND_INVDESTALPHA);
    rs(D3DRS_ALPHABLENDENABLE, TRUE);
}

void blendOpDecalNoTargetAlpha() {
    rs(D3DRS_SRCBLEND, D3DBLEND_INVDESTALPHA);
    rs(D3DRS_DESTBLEND, D3DBLEND_DESTALPHA);
    rs(D3DRS_ALPHABLENDENABLE, TRUE);
}

void drawOpEnableZ(int enabled) {
    rs(D3DRS_ZENABLE, enabled != 0 ? TRUE : FALSE);
}

void drawOpEnableZWrite(int enabled) {
    rs(D3DRS_ZWRITEENABLE, enabled != 0 ? TRUE : FALSE);
}

void drawOpCCWCull() {
    rs(D3DRS_CULLMODE, D3DCULL_CCW);
}
void drawOpCWCull() {
    rs(D3DRS_CULLMODE, D3DCULL_CW);
}
void drawOpNoCull() {
    rs(D3DRS_CULLMODE, D3DCULL_NONE);
}

// Wireframe and the clip plane bypass the logs: they stay until a script changes them back.
void drawOpSetWireframe(int enabled) {
    IDirect3DDevice9* device = scriptDevice();
    if (!device)
        return;
    device->SetRenderState(D3DRS_FILLMODE, enabled ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
    device->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, floatBits(enabled ? -0.6f : 0.0f));
}

void drawOpClipPlane(int enabled, int, float a, float b, float c, float d) {
    IDirect3DDevice9* device = scriptDevice();
    if (!device)
        return;
    if (enabled) {
        const float plane[4] = {a, b, c, d};
        device->SetClipPlane(0, plane);
        device->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
    } else {
        device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    }
}
