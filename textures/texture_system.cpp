/*
 * Keeps references to the run's services and render states; device() reads the services' device on
 * every call.
 */
#include "textures/texture_system.h"

#include "core/services.h"

namespace tavik::textures {

TextureSystem::TextureSystem(core::Services& services, render::RenderStates& renderStates)
    : services_(services), renderStates_(renderStates) {}

IDirect3DDevice9* TextureSystem::device() const {
    return services_.device;
}

} // namespace tavik::textures
