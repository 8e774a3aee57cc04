#pragma once
// The procedural texture methods scripts call on a texture (fill, noise, blur), and the texture
// shader entry point the effects register.

#include "textures/texture_handles.h"

#include <string>

namespace tavik::core {
struct Services;
}
namespace tavik::script::types {
class Registrar;
}

namespace tavik::textures {

// texture.fill, texture.noise and texture.blur (slot Textures, after the texture family).
void registerProceduralScriptInterface(script::types::Registrar& reg);

// A texture filled by `entry` of the HLSL file (read from the working directory, not from the
// demo's data) as a texture shader; empty, with a log line, when the file cannot be read or
// does not compile.
TextureHandle generateProceduralTextureFromFile(core::Services& services, const std::string& file,
                                                const std::string& entry, int width, int height);

} // namespace tavik::textures
