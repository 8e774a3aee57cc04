#include "textures/texture_system.h"

#include "core/log.h"

#include <cstdio>

namespace tavik::textures {

namespace {

template <class Handle> Handle fetch(const NamedCache<Handle>& cache, const std::string& id) {
    if (!cache.contains(id)) {
        tavik::core::printWarning("WARNING registerSharedTexture - unknown id: " + id + "\n");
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
    return fetch(sharedTextures_, id);
}
VolumeTextureHandle TextureSystem::getSharedVolumeTexture(const std::string& id) {
    return fetch(sharedVolumeTextures_, id);
}
CubeTextureHandle TextureSystem::getSharedCubeTexture(const std::string& id) {
    return fetch(sharedCubeTextures_, id);
}

} // namespace tavik::textures
