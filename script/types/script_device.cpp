/*
 * Reads and writes the Direct3D 9 world transform and viewport for the script types, copying
 * between Matrix4 and D3DMATRIX byte for byte.
 */
#include "script/types/script_device.h"

#include "platform/gfx/d3d9.h"

#include <cstring>

namespace tavik::script::types {

// Matrix4 and D3DMATRIX share one layout, so values pass through a plain copy.
static_assert(sizeof(Matrix4) == sizeof(D3DMATRIX));

Matrix4 worldMatrix(IDirect3DDevice9* device) {
    D3DMATRIX world;
    // A null device and a failed GetTransform both give the identity matrix.
    if (!device || FAILED(device->GetTransform(D3DTS_WORLD, &world)))
        return matrixIdentity();
    Matrix4 result;
    std::memcpy(&result, &world, sizeof result);
    return result;
}

void setWorldMatrix(IDirect3DDevice9* device, const Matrix4& world) {
    if (!device)
        return;
    D3DMATRIX m;
    std::memcpy(&m, &world, sizeof m);
    device->SetTransform(D3DTS_WORLD, &m);
}

// width and height are written only when the function returns true.
bool viewportSize(IDirect3DDevice9* device, unsigned& width, unsigned& height) {
    D3DVIEWPORT9 viewport;
    if (!device || FAILED(device->GetViewport(&viewport)))
        return false;
    width = viewport.Width;
    height = viewport.Height;
    return true;
}

} // namespace tavik::script::types
