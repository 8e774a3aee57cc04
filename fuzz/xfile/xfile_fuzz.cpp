// The X-file reader on arbitrary bytes, then the mesh built from what it read on the
// recording device: no crash, no read outside the input, no allocation the input cannot back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/d3dx/mesh.h"
#include "platform/gfx/device_base.h"
#include "platform/gfx/direct3d.h"

namespace {

IDirect3DDevice9* recordingDevice() {
    static IDirect3DDevice9* device = [] {
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::Recording);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = pp.BackBufferHeight = 4;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        IDirect3DDevice9* d = nullptr;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &d);
        return d;
    }();
    return device;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavik::d3dx::XFile file;
    if (!tavik::d3dx::readXFile(data, size, file).ok) {
        return 0;
    }
    tavik::d3dx::Mesh* mesh = nullptr;
    std::string error;
    if (SUCCEEDED(tavik::d3dx::meshFromXFile(file, tavik::d3dx::D3DXMESH_SYSTEMMEM,
                                             recordingDevice(), nullptr, &mesh, &error))) {
        mesh->DrawSubset(0);
        static_cast<tavik::gfx::DeviceBase*>(recordingDevice())->clearCalls();
        mesh->Release();
    }
    return 0;
}
