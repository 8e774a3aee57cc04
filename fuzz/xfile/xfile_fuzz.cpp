// The X-file reader on arbitrary bytes, then the mesh built from what it read on the
// recording device, then the animated model with two draws: no crash, no read outside the input,
// no allocation the input cannot back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3dx/mesh.h"
#include "platform/d3dx/skinned_mesh.h"
#include "platform/gfx/device_base.h"
#include "platform/gfx/direct3d.h"
#include "tests/xfile/recording_device.h"

namespace {

IDirect3DDevice9* recordingDevice() {
    static IDirect3DDevice9* device = xfixtures::createRecordingDevice();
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
    std::vector<std::string> problems;
    if (auto model = tavik::d3dx::SkinnedMesh::create(file, recordingDevice(), nullptr, problems)) {
        model->draw(0.75f);
        model->draw(-0.25f);
    }
    static_cast<tavik::gfx::DeviceBase*>(recordingDevice())->clearCalls();
    return 0;
}
