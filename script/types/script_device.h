#pragma once
// The run's services as the script types reach them, and the few device reads and writes they
// make. The script host binds its services to every engine it creates.

#include "core/services.h"
#include "platform/d3dx/math3d.h"
#include "script/types/registrar.h"

class IDirect3DDevice9;

namespace tavik::script::types {

// The services of the host whose script is running.
inline core::Services& scriptServices() {
    return boundObject<core::Services>();
}

// The device's world transform; the identity without a device.
Matrix4 worldMatrix(IDirect3DDevice9* device);
// Dropped without a device.
void setWorldMatrix(IDirect3DDevice9* device, const Matrix4& world);
// The current viewport's size; false without a device.
bool viewportSize(IDirect3DDevice9* device, unsigned& width, unsigned& height);

} // namespace tavik::script::types
