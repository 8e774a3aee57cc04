/*
 * Implements the named presets as short runs of texture-stage and render-state writes, leaving
 * every state a preset does not name at its earlier value. All writes except wireframe and the
 * clip plane go through the logged setters. Those setters record the replaced value for the
 * timeline's unwind and reach the device only when one exists.
 */
#include "render/device_color.h"
#include "render/render_states.h"

#include <cstring>

namespace tavik::render {

namespace {

// The texture factor with only an alpha byte.
DWORD alphaFactor(float alpha) {
    // Puts the channel byte in the top byte, which is alpha in the device's ARGB colour, with zero
    // colour bytes: byte 0x80 gives 0x80000000.
    return colorChannelByte(alpha) << 24;
}

// Float render states take the float's raw bits as a DWORD; memcpy copies them without type
// punning, and 0.0f gives 0.
DWORD floatBits(float f) {
    DWORD bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

} // namespace

// Stage 0 passes texture colour and alpha straight through, ignoring vertex colour and lighting.
void RenderStates::textureOpNull() {
    loggedSetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    loggedSetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    loggedSetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    loggedSetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    loggedSetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
}

// Colour is texture times lit diffuse; renormalising normals keeps lighting right when the world
// matrix scales.
void RenderStates::textureOpStdLighting() {
    loggedSetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    loggedSetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    loggedSetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    loggedSetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    loggedSetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    loggedSetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
    loggedSetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
}

void RenderStates::textureOpModulate(int scale, float alpha) {
    // 2 doubles the product and 3 quadruples it; any other scale, 1 or 4 included, gives the plain
    // product.
    const DWORD op = scale == 2   ? D3DTOP_MODULATE2X
                     : scale == 3 ? D3DTOP_MODULATE4X
                                  : D3DTOP_MODULATE;
    loggedSetTextureStageState(0, D3DTSS_COLOROP, op);
    loggedSetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    loggedSetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    loggedSetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    loggedSetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    loggedSetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Multiplying by 0x01010101 copies the byte into all four channels: 0x40 becomes 0x40404040, a
    // grey of that level with the same alpha byte. Stage 0's alpha op is left as it was.
    loggedSetRenderState(D3DRS_TEXTUREFACTOR, colorChannelByte(alpha) * 0x01010101u);
}

void RenderStates::textureOpCustomColorStage(int stage, int op, int arg1, int arg2, int result) {
    if (stage < 0 || stage > 3)
        return;
    // Op and argument numbers pass through unchecked; only the state index is range-checked by the
    // logged setter.
    loggedSetTextureStageState(stage, D3DTSS_COLOROP, static_cast<DWORD>(op));
    loggedSetTextureStageState(stage, D3DTSS_COLORARG1, static_cast<DWORD>(arg1));
    loggedSetTextureStageState(stage, D3DTSS_COLORARG2, static_cast<DWORD>(arg2));
    loggedSetTextureStageState(stage, D3DTSS_RESULTARG, static_cast<DWORD>(result));
    loggedSetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, 0);
    // Whatever stage was given, stage 0 alpha returns to texture alpha and stage 1 alpha is
    // disabled. Stage 2 is disabled entirely, which ends the stage cascade before stage 2.
    loggedSetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    loggedSetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    loggedSetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    loggedSetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    loggedSetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

void RenderStates::textureOpCustomAlphaStage(int stage, int op, int arg1, int arg2) {
    if (stage < 0 || stage > 3)
        return;
    loggedSetTextureStageState(stage, D3DTSS_ALPHAOP, static_cast<DWORD>(op));
    loggedSetTextureStageState(stage, D3DTSS_ALPHAARG1, static_cast<DWORD>(arg1));
    loggedSetTextureStageState(stage, D3DTSS_ALPHAARG2, static_cast<DWORD>(arg2));
}

// Framebuffer times drawn colour: white keeps it, black clears it.
void RenderStates::blendOpColorBurn() {
    loggedSetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    loggedSetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
    loggedSetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
}

// Stage 0 stores texture 0 in temp; stage 1 takes its colour from temp and its alpha from texture
// 1. The blend therefore uses texture 0's colour with texture 1's alpha, and both stages read
// coordinate set 0.
void RenderStates::blendOp2StageModulateAlpha() {
    loggedSetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    loggedSetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    loggedSetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    loggedSetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    loggedSetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
    loggedSetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    loggedSetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEMP);
    loggedSetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    loggedSetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    loggedSetTextureStageState(1, D3DTSS_RESULTARG, D3DTA_CURRENT);
    loggedSetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    loggedSetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    loggedSetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    loggedSetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    loggedSetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
}

// Turns blending off and resets stage 0 alpha to texture alpha; colour ops are untouched.
void RenderStates::blendOpNull() {
    loggedSetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    loggedSetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    loggedSetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    loggedSetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    loggedSetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    loggedSetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
}

void RenderStates::blendOpAdditiveBlending() {
    loggedSetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    loggedSetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    loggedSetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
}

void RenderStates::blendOpAdditiveBlendingNoSaturate() {
    // Gives src + dst - src*dst, never above 1: src 0.6 over dst 0.5 gives 0.6*0.5 + 0.5 = 0.8
    // instead of a clamped 1.1.
    loggedSetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVDESTCOLOR);
    loggedSetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    loggedSetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
}

void RenderStates::blendOpAdditiveBlendingFactor(float alpha) {
    // Adds texture colour scaled by the factor's alpha, which stage 0 takes as its alpha; byte
    // 0x40 adds about a quarter of the texture.
    loggedSetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    loggedSetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    loggedSetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    loggedSetRenderState(D3DRS_TEXTUREFACTOR, alphaFactor(alpha));
    loggedSetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    loggedSetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    loggedSetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    loggedSetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    loggedSetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
}

// Alpha comes from the factor rather than the texture; stage 0's colour op keeps its earlier
// value.
void RenderStates::blendOpBlend(float alpha) {
    loggedSetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    loggedSetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    loggedSetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    loggedSetRenderState(D3DRS_TEXTUREFACTOR, alphaFactor(alpha));
    loggedSetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    loggedSetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    loggedSetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
}

// The argument is ignored; alpha comes from whatever the stages already produce.
void RenderStates::blendOpAlphaDecal(float) {
    loggedSetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    loggedSetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    loggedSetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
}

// Sets only the factor and stage 0 alpha; blending and the blend factors keep their earlier
// values.
void RenderStates::blendOpWriteAlphaValue(float alpha) {
    loggedSetRenderState(D3DRS_TEXTUREFACTOR, alphaFactor(alpha));
    loggedSetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    loggedSetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
}

void RenderStates::blendOpDecalTargetAlpha() {
    // Weights by the target's alpha, so the target needs an alpha channel; target alpha 1 shows
    // only the drawn colour.
    loggedSetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTALPHA);
    loggedSetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVDESTALPHA);
    loggedSetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
}

void RenderStates::blendOpDecalNoTargetAlpha() {
    // Inverse weighting: target alpha 0 shows the drawn colour, and target alpha 1 keeps the
    // target.
    loggedSetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVDESTALPHA);
    loggedSetRenderState(D3DRS_DESTBLEND, D3DBLEND_DESTALPHA);
    loggedSetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
}

void RenderStates::drawOpEnableZ(int enabled) {
    loggedSetRenderState(D3DRS_ZENABLE, enabled != 0 ? TRUE : FALSE);
}

void RenderStates::drawOpEnableZWrite(int enabled) {
    loggedSetRenderState(D3DRS_ZWRITEENABLE, enabled != 0 ? TRUE : FALSE);
}

void RenderStates::drawOpCCWCull() {
    loggedSetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}
void RenderStates::drawOpCWCull() {
    loggedSetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
}
void RenderStates::drawOpNoCull() {
    loggedSetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
}

// Wireframe and the clip plane bypass the logs: they stay until a script changes them back.
void RenderStates::drawOpSetWireframe(int enabled) {
    // With no device there is no change and no record, unlike the logged presets.
    IDirect3DDevice9* d = device();
    if (!d)
        return;
    d->SetRenderState(D3DRS_FILLMODE, enabled ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
    // The negative bias pulls sloped geometry toward the viewer in depth; turning wireframe off
    // writes 0 over any bias set elsewhere.
    d->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, floatBits(enabled ? -0.6f : 0.0f));
}

// The int after enabled is ignored; only user clip plane 0 is used.
void RenderStates::drawOpClipPlane(int enabled, int, float a, float b, float c, float d) {
    IDirect3DDevice9* target = device();
    if (!target)
        return;
    if (enabled) {
        const float plane[4] = {a, b, c, d};
        // The device keeps points where a*x + b*y + c*z + d is at least zero.
        target->SetClipPlane(0, plane);
        target->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
    } else {
        // Zero clears every user clip plane's enable bit, not only plane 0's.
        target->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    }
}

} // namespace tavik::render
