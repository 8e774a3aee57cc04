#pragma once
// Textures loaded by name through the current data source, and the script interface of the
// texture family.

#include "textures/texture_handles.h"

#include <string>

class asIScriptEngine;

// Shared (cached) loads. A file that cannot be read stops the player with
// "Error loading texture (%s) - Abort"; one that does not decode gives a handle without a
// texture.
TextureHandle createTextureFromFile(const std::string& name);
TextureHandle createTextureFromFileEx(const std::string& name, bool dynamic);
CubeTextureHandle createCubeTextureFromFile(const std::string& name);
// Fatal message: "Error loading volume texture (%s) - Abort".
VolumeTextureHandle createVolumeTextureFromFile(const std::string& name);

// Registers texture, cubeTexture, volumeTexture and surface with every function of the family
// (slot Textures).
void registerTextureScriptInterface(asIScriptEngine* engine);
