#pragma once
// The texture subsystem of the run: textures loaded by name through the current data source,
// render targets and off-screen drawing, overlays, what scripts do with a texture they hold,
// and the registries through which scenes hand textures to each other by id. The run owns one,
// so every scriplet engine sees the same shared textures and common render targets. The device
// is read from the services when used; every operation does nothing without one (and on an
// empty handle unless it says otherwise).

#include "platform/d3dx/math3d.h"
#include "storage/named_cache.h"
#include "storage/resource_reload.h"
#include "textures/texture_factory.h"
#include "textures/texture_handles.h"

#include <string>
#include <vector>

class VectorN;

namespace tavik::core {
struct Services;
}
namespace tavik::render {
class RenderStates;
}

namespace tavik::textures {

class TextureSystem {
public:
    TextureSystem(core::Services& services, render::RenderStates& renderStates);
    TextureSystem(const TextureSystem&) = delete;
    TextureSystem& operator=(const TextureSystem&) = delete;

    IDirect3DDevice9* device() const;

    // ---- Loading (shared, cached loads) ----
    // A file that cannot be read stops the player with "Error loading texture (%s) - Abort";
    // one that does not decode gives a handle without a texture.
    TextureHandle createTextureFromFile(const std::string& name);
    TextureHandle createTextureFromFileEx(const std::string& name, bool dynamic);
    // createTextureFromFile in three steps, private and uncached: the file read (failing as
    // above), its texels converted, which needs neither the device nor the run (any thread
    // may do it: the player converts its loading pictures while the device is made), and the
    // texture made.
    struct FileBytes {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    FileBytes readTextureFile(const std::string& name);
    static PreparedTexture prepareTexture(const FileBytes& file);
    TextureHandle createTextureFromPrepared(PreparedTexture& prepared);
    CubeTextureHandle createCubeTextureFromFile(const std::string& name);
    // Fatal message: "Error loading volume texture (%s) - Abort".
    VolumeTextureHandle createVolumeTextureFromFile(const std::string& name);
    // Loads a changed file (relative to the demo's folder) into the textures loaded from it,
    // with their first load's kind and options: every handle, shared registration and binding
    // shows the new picture. A file that does not load keeps the old one.
    storage::Reload reload(const std::string& file, std::string& error);

    // ---- Shared textures ----
    // Entries are never removed, so a stored texture lives as long as the run.
    void setSharedTexture(const std::string& id, const TextureHandle& texture);
    void setSharedVolumeTexture(const std::string& id, const VolumeTextureHandle& texture);
    void setSharedCubeTexture(const std::string& id, const CubeTextureHandle& texture);
    // An unknown id prints "WARNING registerSharedTexture - unknown id: <id>" to standard
    // output and answers an empty handle.
    TextureHandle getSharedTexture(const std::string& id);
    VolumeTextureHandle getSharedVolumeTexture(const std::string& id);
    CubeTextureHandle getSharedCubeTexture(const std::string& id);

    // ---- Render targets and off-screen drawing ----
    // Requested widths beyond the display width give the display size instead.
    TextureHandle createRenderTarget(int width, int height);
    TextureHandle createMipmappedRenderTarget(int width, int height);
    // The first common target with this id, size and mipmapped value, made on first request
    // and kept for the rest of the run.
    TextureHandle getCommonRenderTarget(int id, int mipmapped, int width, int height);
    // The size of the device's current render target 0; untouched without one.
    void getRenderTargetSize(int& width, int& height);
    SurfaceHandle createSurfaceRenderTarget(int width, int height);
    // Runs `function` of `scene` with the target as render target 0, after clearing it to the
    // colour (alpha ignored) and depth 1.
    void renderToTexture(const TextureHandle& texture, const std::string& scene,
                         const std::string& function, const ColorValue& clear);
    void renderToSurface(const SurfaceHandle& surface, const std::string& scene,
                         const std::string& function);
    // The six faces seen from `position` with a 90-degree projection; the camera keeps that
    // projection afterwards, the device gets its own transforms back.
    void renderToFromPosition(const CubeTextureHandle& cube, const Vector3& position, float range,
                              const std::string& scene, const std::string& function);
    void renderOverlay(const TextureHandle& texture, int x, int y);
    void renderOverlayForVertexShader(const TextureHandle& texture);
    void renderSupersampleOverlayForVertexShader(const TextureHandle& texture);
    void renderScaledOverlay(const TextureHandle& texture, float x, float y, float scaleX,
                             float scaleY);
    void copyFromBackBuffer(const TextureHandle& texture);
    void copySurfaceToTexture(const SurfaceHandle& surface, const TextureHandle& texture);

    // ---- Operations on a texture scripts hold ----
    // A full mip chain in the managed pool, the library's default format.
    TextureHandle createEmptyTexture(int width, int height);
    // A render-target cube with automatic mip generation, its edge limited to the display
    // width.
    CubeTextureHandle createEmptyCubeTexture(int size);
    void setCurrentTexture(const TextureHandle& texture, int stage);
    // Unbinds the stage whatever the handle holds.
    void removeCurrentTexture(int stage);
    // Level 0 into `values`: channel 0..3 one of R, G, B, A per texel; 4 A, R, G, B; 5 and
    // above R, G, B (other channels above 5 leave zeros). width and height receive the level's
    // size (0 for an empty handle).
    void getTextureData(const TextureHandle& texture, int channel, VectorN& values, int& width,
                        int& height);
    void copyTextureTo(const TextureHandle& source, const TextureHandle& target);
    // Leaves both untouched for an empty handle.
    static void getTextureSize(const TextureHandle& texture, int& width, int& height);
    // 2 anisotropic, 1 or -1 linear, anything else point; on magnification, minification and
    // mip.
    void setSamplerFilter(int stage, int mode);
    // U and V addressing; 0 means wrap.
    void setSamplerRepeatStyle(int stage, int mode);
    // Writes a DDS file below the working directory; a name that would leave it (absolute,
    // drive letter, "..") or is longer than 1023 characters is refused with a line in the
    // script log.
    bool saveCubeTextureToFile(const CubeTextureHandle& texture, const std::string& name);

private:
    struct CommonRenderTarget {
        int id, width, height, mipmapped;
        TextureHandle target;
    };

    void clampToDisplay(int& width, int& height) const;
    TextureHandle makeRenderTarget(int width, int height, DWORD usage);

    core::Services& services_;
    render::RenderStates& renderStates_;
    NamedCache<TextureHandle> sharedTextures_;
    NamedCache<VolumeTextureHandle> sharedVolumeTextures_;
    NamedCache<CubeTextureHandle> sharedCubeTextures_;
    std::vector<CommonRenderTarget> commonRenderTargets_;
};

} // namespace tavik::textures
