#include "script/types/script_device.h"

namespace {
IDirect3DDevice9* device = nullptr;
}

void setScriptDevice(IDirect3DDevice9* d) {
    device = d;
}
IDirect3DDevice9* scriptDevice() {
    return device;
}

Matrix4 scriptWorldMatrix() {
    return matrixIdentity();
}
void setScriptWorldMatrix(const Matrix4&) {}
bool scriptViewportSize(unsigned&, unsigned&) {
    return false;
}
