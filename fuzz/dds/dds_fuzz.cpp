// Feeds arbitrary bytes to the DDS reader, then through the texture factory on a recording
// device (which keeps texels on the CPU), as a demo's texture files would arrive.
#include "platform/gfx/direct3d.h"
#include "textures/dds.h"
#include "textures/texture_factory.h"

#include <cstdlib>

namespace {

IDirect3DDevice9* recordingDevice() {
    static IDirect3DDevice9* device = [] {
        IDirect3DDevice9* d = nullptr;
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::Recording);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 64;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        if (d3d)
            d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                              &d);
        return d;
    }();
    return device;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavik::dds::Image image;
    std::string error;
    if (tavik::dds::read(data, size, image, error)) {
        // What was read writes out and reads back the same.
        const std::vector<uint8_t> file = tavik::dds::write(image);
        tavik::dds::Image again;
        if (!tavik::dds::read(file.data(), file.size(), again, error) ||
            again.surfaces != image.surfaces || again.format != image.format)
            std::abort();
    }
    IDirect3DDevice9* device = recordingDevice();
    if (!device)
        return 0;
    tavik::textures::TextureFileOptions options;
    if (IDirect3DTexture9* t =
            tavik::textures::createTextureFromFileInMemory(device, data, size, options))
        t->Release();
    options.usage = D3DUSAGE_DYNAMIC;
    options.format = D3DFMT_A8R8G8B8;
    if (IDirect3DTexture9* t =
            tavik::textures::createTextureFromFileInMemory(device, data, size, options))
        t->Release();
    if (IDirect3DCubeTexture9* c =
            tavik::textures::createCubeTextureFromFileInMemory(device, data, size))
        c->Release();
    if (IDirect3DVolumeTexture9* v =
            tavik::textures::createVolumeTextureFromFileInMemory(device, data, size))
        v->Release();
    return 0;
}
