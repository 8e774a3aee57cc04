#pragma once
// The one graphics device, as the script types and functions reach it. The player entry sets it
// once the device exists; until then the device reads give neutral answers and writes are
// dropped.

#include "platform/d3dx/math3d.h"

class IDirect3DDevice9;

void setScriptDevice(IDirect3DDevice9* device);
IDirect3DDevice9* scriptDevice();

// The device's world transform; the identity without a device.
Matrix4 scriptWorldMatrix();
void setScriptWorldMatrix(const Matrix4& world);
// The current viewport's size; false without a device.
bool scriptViewportSize(unsigned& width, unsigned& height);
