#pragma once
// The script's direct device calls: transforms, clears, scene brackets and fog. None of them is
// logged, so they outlast the callback that made them (except enableTextureMatrix, whose stage
// state is logged).

#include "platform/d3dx/math3d.h"

Matrix4 deviceWorldMatrix();
Matrix4 deviceViewMatrix();
Matrix4 deviceProjectionMatrix();
void setDeviceWorldMatrix(const Matrix4& m);
void setDeviceViewMatrix(const Matrix4& m);
void setDeviceProjectionMatrix(const Matrix4& m);
// Stages 0..7; any other stage number does nothing.
void setTextureMatrix(int stage, const Matrix4& m);
// Stages 0..3 (the logged ones): COUNT3 when enabled, DISABLE otherwise.
void enableTextureMatrix(int stage, int enabled);

void setClearColor(const ColorValue& color);
void clearZBuffer();
void clearColorBuffer(const ColorValue& color);
void clearAllBuffers(const ColorValue& color);
void beginDeviceScene();
void endDeviceScene();

void enableFog(const ColorValue& color, float start, float end);
void disableFog();
