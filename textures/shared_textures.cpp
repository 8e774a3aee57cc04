#include "textures/shared_textures.h"

#include "core/log.h"
#include "storage/named_cache.h"

#include <cstdio>

namespace {

NamedCache<TextureHandle>& textures() {
    static auto* cache = new NamedCache<TextureHandle>; // kept to the very end of the process
    return *cache;
}
NamedCache<VolumeTextureHandle>& volumeTextures() {
    static auto* cache = new NamedCache<VolumeTextureHandle>;
    return *cache;
}
NamedCache<CubeTextureHandle>& cubeTextures() {
    static auto* cache = new NamedCache<CubeTextureHandle>;
    return *cache;
}

template <class Handle> Handle fetch(const NamedCache<Handle>& cache, const std::string& id) {
    if (!cache.contains(id)) {
        tavik::core::printWarning("WARNING registerSharedTexture - unknown id: " + id + "\n");
        return Handle();
    }
    return cache.fetch(id);
}

} // namespace

void setSharedTexture(const std::string& id, const TextureHandle& texture) {
    textures().store(id, texture);
}
void setSharedVolumeTexture(const std::string& id, const VolumeTextureHandle& texture) {
    volumeTextures().store(id, texture);
}
void setSharedCubeTexture(const std::string& id, const CubeTextureHandle& texture) {
    cubeTextures().store(id, texture);
}
TextureHandle getSharedTexture(const std::string& id) {
    return fetch(textures(), id);
}
VolumeTextureHandle getSharedVolumeTexture(const std::string& id) {
    return fetch(volumeTextures(), id);
}
CubeTextureHandle getSharedCubeTexture(const std::string& id) {
    return fetch(cubeTextures(), id);
}
