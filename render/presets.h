#pragma once
// The named texture, blend and draw settings scripts use instead of raw state numbers. All but
// wireframe and the clip plane go through the state logs and so end with the callback.

void textureOpNull();
void textureOpStdLighting();
void textureOpModulate(int scale, float alpha);
void textureOpCustomColorStage(int stage, int op, int arg1, int arg2, int result);
void textureOpCustomAlphaStage(int stage, int op, int arg1, int arg2);

void blendOpColorBurn();
void blendOp2StageModulateAlpha();
void blendOpNull();
void blendOpAdditiveBlending();
void blendOpAdditiveBlendingNoSaturate();
void blendOpAdditiveBlendingFactor(float alpha);
void blendOpBlend(float alpha);
void blendOpAlphaDecal(float unused);
void blendOpWriteAlphaValue(float alpha);
void blendOpDecalTargetAlpha();
void blendOpDecalNoTargetAlpha();

void drawOpEnableZ(int enabled);
void drawOpEnableZWrite(int enabled);
void drawOpCCWCull();
void drawOpCWCull();
void drawOpNoCull();
void drawOpSetWireframe(int enabled);
void drawOpClipPlane(int enabled, int unused, float a, float b, float c, float d);
