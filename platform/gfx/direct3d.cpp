/*
 * Implements the entry object of a Direct3D 9-shaped API on top of either a recording device or an
 * OpenGL device, plus free helpers around it. Direct3DCreate9 checks the SDK version and, for the
 * OpenGL backends, that OpenGL can be used, then returns a Direct3D object that remembers the
 * chosen backend. Its CreateDevice validates the adapter, device type, vertex-processing flags and
 * formats, then builds a RecordingDevice or calls createOpenGLDevice. Direct3DPrepare and
 * Direct3DPreparing drive the headless probe, which exists only for the headless backend. The
 * remaining functions name result codes, rebuild mip levels, and read the back buffer for PNG
 * capture.
 */
#include "platform/gfx/direct3d.h"

#include <cstring>

#include "platform/gfx/device_base.h"
#include "platform/gfx/formats.h"
#include "platform/gfx/gl_device.h"

#include "platform/gfx/png_writer.h"

namespace tavik::gfx {
namespace {

// Device with no window-system output; it builds its default targets at construction, so a caller
// can use it as soon as it is created.
class RecordingDevice final : public DeviceBase {
public:
    RecordingDevice(IDirect3D9* d3d, const D3DPRESENT_PARAMETERS& params, DWORD flags, void* window)
        : DeviceBase(d3d, params, flags, window, true) {
        createDefaultTargets();
    }
};

// Exposes exactly one adapter (index 0) and hands out devices of the backend fixed at
// construction.
class Direct3D final : public RefCounted<IDirect3D9> {
public:
    explicit Direct3D(GraphicsBackend backend) : backend_(backend) {}

    UINT GetAdapterCount() override { return 1; }

    // Caps come from a throwaway RecordingDevice made with a null IDirect3D9, zeroed present
    // parameters and no window, so the answer does not depend on the backend; the device type
    // argument is ignored.
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE, D3DCAPS9* caps) override {
        if (adapter != 0 || !caps) {
            return D3DERR_INVALIDCALL;
        }
        D3DPRESENT_PARAMETERS params{};
        RecordingDevice probe(nullptr, params, 0, nullptr);
        return probe.GetDeviceCaps(caps);
    }

    // Only adapter 0 with the HAL device type is accepted, and at least one vertex-processing flag
    // must be set; otherwise this returns D3DERR_NOTAVAILABLE or D3DERR_INVALIDCALL.
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, void* focusWindow, DWORD flags,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override {
        if (!device || !params) {
            return D3DERR_INVALIDCALL;
        }
        *device = nullptr;
        if (adapter != 0 || type != D3DDEVTYPE_HAL) {
            return D3DERR_NOTAVAILABLE;
        }
        if (!(flags & (D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                       D3DCREATE_MIXED_VERTEXPROCESSING))) {
            return D3DERR_INVALIDCALL;
        }
        // Only three 16- and 32-bit back-buffer formats, or D3DFMT_UNKNOWN, are accepted; anything
        // else gives D3DERR_NOTAVAILABLE rather than D3DERR_INVALIDCALL.
        if (params->BackBufferFormat != D3DFMT_X8R8G8B8 &&
            params->BackBufferFormat != D3DFMT_R5G6B5 &&
            params->BackBufferFormat != D3DFMT_A8R8G8B8 &&
            params->BackBufferFormat != D3DFMT_UNKNOWN) {
            return D3DERR_NOTAVAILABLE;
        }
        // An auto depth-stencil buffer needs a format whose formatInfo reports a depth part.
        if (params->EnableAutoDepthStencil && !formatInfo(params->AutoDepthStencilFormat).depth) {
            return D3DERR_INVALIDCALL;
        }
        if (backend_ == GraphicsBackend::Recording) {
            *device = new RecordingDevice(this, *params, flags, focusWindow);
            return D3D_OK;
        }
        // The device window in the parameters wins over the focus window; the headless backend
        // needs neither and is passed null.
        void* window = params->hDeviceWindow ? params->hDeviceWindow : focusWindow;
        const bool headless = backend_ == GraphicsBackend::OpenGLHeadless;
        if (!headless && !window) {
            return D3DERR_INVALIDCALL;
        }
        HRESULT result = D3D_OK;
        *device =
            createOpenGLDevice(this, *params, flags, headless ? nullptr : window, headless, result);
        // createOpenGLDevice reports its failure code through `result`, which is used only when it
        // returned null.
        return *device ? D3D_OK : result;
    }

private:
    GraphicsBackend backend_;
};

} // namespace
} // namespace tavik::gfx

IDirect3D9* Direct3DCreate9(UINT sdkVersion, GraphicsBackend backend) {
    if (sdkVersion != D3D_SDK_VERSION) {
        return nullptr;
    }
    // The Recording backend skips the OpenGL check, so it can be created where no OpenGL context
    // is possible.
    if (backend != GraphicsBackend::Recording &&
        !tavik::gfx::openGLAvailable(backend == GraphicsBackend::OpenGLHeadless)) {
        return nullptr;
    }
    return new tavik::gfx::Direct3D(backend);
}

void Direct3DSetDiagnostics(bool on) {
    tavik::gfx::setGlDiagnostics(on);
}

void Direct3DPrepare(GraphicsBackend backend) {
    if (backend == GraphicsBackend::OpenGLHeadless) {
        tavik::gfx::startHeadlessProbe();
    }
}

bool Direct3DPreparing(GraphicsBackend backend) {
    return backend == GraphicsBackend::OpenGLHeadless && tavik::gfx::headlessProbeRunning();
}

const char* DXGetErrorString(HRESULT hr) {
    switch (hr) {
    case D3D_OK:
        return "S_OK";
    case S_FALSE:
        return "S_FALSE";
    case D3DERR_WRONGTEXTUREFORMAT:
        return "D3DERR_WRONGTEXTUREFORMAT";
    case D3DERR_UNSUPPORTEDCOLOROPERATION:
        return "D3DERR_UNSUPPORTEDCOLOROPERATION";
    case D3DERR_UNSUPPORTEDCOLORARG:
        return "D3DERR_UNSUPPORTEDCOLORARG";
    case D3DERR_UNSUPPORTEDALPHAOPERATION:
        return "D3DERR_UNSUPPORTEDALPHAOPERATION";
    case D3DERR_UNSUPPORTEDALPHAARG:
        return "D3DERR_UNSUPPORTEDALPHAARG";
    case D3DERR_TOOMANYOPERATIONS:
        return "D3DERR_TOOMANYOPERATIONS";
    case D3DERR_CONFLICTINGTEXTUREFILTER:
        return "D3DERR_CONFLICTINGTEXTUREFILTER";
    case D3DERR_UNSUPPORTEDFACTORVALUE:
        return "D3DERR_UNSUPPORTEDFACTORVALUE";
    case D3DERR_CONFLICTINGRENDERSTATE:
        return "D3DERR_CONFLICTINGRENDERSTATE";
    case D3DERR_UNSUPPORTEDTEXTUREFILTER:
        return "D3DERR_UNSUPPORTEDTEXTUREFILTER";
    case D3DERR_DRIVERINTERNALERROR:
        return "D3DERR_DRIVERINTERNALERROR";
    case D3DERR_NOTFOUND:
        return "D3DERR_NOTFOUND";
    case D3DERR_MOREDATA:
        return "D3DERR_MOREDATA";
    case D3DERR_DEVICELOST:
        return "D3DERR_DEVICELOST";
    case D3DERR_DEVICENOTRESET:
        return "D3DERR_DEVICENOTRESET";
    case D3DERR_NOTAVAILABLE:
        return "D3DERR_NOTAVAILABLE";
    case D3DERR_OUTOFVIDEOMEMORY:
        return "D3DERR_OUTOFVIDEOMEMORY";
    case D3DERR_INVALIDDEVICE:
        return "D3DERR_INVALIDDEVICE";
    case D3DERR_INVALIDCALL:
        return "D3DERR_INVALIDCALL";
    case D3DERR_DRIVERINVALIDCALL:
        return "D3DERR_DRIVERINVALIDCALL";
    case D3DERR_WASSTILLDRAWING:
        return "D3DERR_WASSTILLDRAWING";
    case E_FAIL:
        return "E_FAIL";
    case E_NOTIMPL:
        return "E_NOTIMPL";
    case E_OUTOFMEMORY:
        return "E_OUTOFMEMORY";
    case E_INVALIDARG:
        return "E_INVALIDARG";
    default:
        return "Unknown";
    }
}

// Textures created with D3DUSAGE_AUTOGENMIPMAP are handed to their own GenerateMipSubLevels; any
// other texture is filtered on the CPU. That path rejects compressed formats and formats
// canConvert refuses.
HRESULT filterTextureLevels(IDirect3DBaseTexture9* texture) {
    tavik::gfx::TextureObject* object = texture ? tavik::gfx::textureObject(texture) : nullptr;
    if (!object) {
        return D3DERR_INVALIDCALL;
    }
    tavik::gfx::Image& image = object->image();
    if (image.usage & D3DUSAGE_AUTOGENMIPMAP) {
        texture->GenerateMipSubLevels();
        return D3D_OK;
    }
    if (tavik::gfx::isCompressed(image.format) || !tavik::gfx::canConvert(image.format)) {
        return D3DERR_INVALIDCALL;
    }
    tavik::gfx::generateMipsOnCpu(image);
    return D3D_OK;
}

bool readBackBuffer(IDirect3DDevice9* device, std::vector<uint8_t>& bgra, UINT& width,
                    UINT& height) {
    if (!device) {
        return false;
    }
    IDirect3DSurface9* back = nullptr;
    if (FAILED(device->GetBackBuffer(0, 0, 0, &back))) {
        return false;
    }
    // The back buffer is treated as this module's Surface type so that its size and format can be
    // read directly.
    auto* surface = static_cast<tavik::gfx::Surface*>(back);
    D3DLOCKED_RECT locked;
    bool ok = false;
    // width and height are written only when the lock succeeds; on failure the out-parameters keep
    // what the caller passed. The size is computed in size_t, so 1920 x 1080 gives 8,294,400 bytes
    // without UINT overflow.
    if (SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        width = surface->width();
        height = surface->height();
        bgra.resize(static_cast<size_t>(width) * height * 4);
        tavik::gfx::decodeImage(surface->format(), static_cast<const uint8_t*>(locked.pBits),
                                static_cast<UINT>(locked.Pitch), width, height, bgra.data());
        surface->UnlockRect();
        ok = true;
    }
    // Released on both paths, since GetBackBuffer returned a counted reference.
    back->Release();
    return ok;
}

bool captureBackBufferPng(IDirect3DDevice9* device, const std::string& pngPath) {
    std::vector<uint8_t> pixels;
    UINT width = 0, height = 0;
    if (!readBackBuffer(device, pixels, width, height)) {
        return false;
    }
    // Swaps bytes 0 and 2 of each 4-byte pixel, so B, G, R, A becomes R, G, B, A as writePngRgba
    // expects.
    for (size_t i = 0; i < pixels.size(); i += 4) {
        std::swap(pixels[i], pixels[i + 2]); // B, G, R, A to R, G, B, A
    }
    return tavik::gfx::writePngRgba(pngPath, width, height, pixels);
}
