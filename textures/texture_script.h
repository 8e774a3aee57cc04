#pragma once
// The texture family of the script interface: texture, cubeTexture, volumeTexture and surface
// with every function of the family.

namespace tavik::script::types {
class Registrar;
}

namespace tavik::textures {

class TextureSystem;

// Slot Textures.
void registerTextureScriptInterface(script::types::Registrar& reg, TextureSystem& textures);

} // namespace tavik::textures
