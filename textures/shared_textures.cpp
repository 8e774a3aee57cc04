/*
 * Keeps three id-keyed stores through which scenes hand 2D, volume and cube textures to each
 * other. A set stores the handle under its id, and a get looks it up through one shared helper. A
 * get of an id that was never set prints a warning on every call, records a one-time diagnostic
 * when diagnostics are on, and answers an empty handle.
 */
#include "textures/texture_system.h"

#include "core/log.h"
#include "core/services.h"

#include <cstdio>

namespace tavik::textures {

namespace {

template <class Handle>
Handle fetch(const NamedCache<Handle>& cache, const std::string& id, core::Log* log,
             const char* kind) {
    // The printed warning names registerSharedTexture for all three kinds.
    if (!cache.contains(id)) {
        tavik::core::printWarning("WARNING registerSharedTexture - unknown id: " + id + "\n");
        // The warning repeats every frame; the diagnostic says once what to look for.
        if (log && log->diagnostics())
            log->diagnoseOnce(std::string(kind) + "\n" + id,
                              "get" + std::string(kind) + "(\"" + id + "\"): no scene has set " +
                                  "this id (set" + kind + " in an init that runs earlier); " +
                                  "the answer is empty");
        return Handle();
    }
    return cache.fetch(id);
}

} // namespace

void TextureSystem::setSharedTexture(const std::string& id, const TextureHandle& texture) {
    sharedTextures_.store(id, texture);
}
void TextureSystem::setSharedVolumeTexture(const std::string& id,
                                           const VolumeTextureHandle& texture) {
    sharedVolumeTextures_.store(id, texture);
}
void TextureSystem::setSharedCubeTexture(const std::string& id, const CubeTextureHandle& texture) {
    sharedCubeTextures_.store(id, texture);
}
TextureHandle TextureSystem::getSharedTexture(const std::string& id) {
    return fetch(sharedTextures_, id, services_.log, "SharedTexture");
}
VolumeTextureHandle TextureSystem::getSharedVolumeTexture(const std::string& id) {
    return fetch(sharedVolumeTextures_, id, services_.log, "SharedVolumeTexture");
}
CubeTextureHandle TextureSystem::getSharedCubeTexture(const std::string& id) {
    return fetch(sharedCubeTextures_, id, services_.log, "SharedCubeTexture");
}

} // namespace tavik::textures
