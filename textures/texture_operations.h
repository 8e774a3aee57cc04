#pragma once
// What scripts do with a texture they hold: create, bind, sample settings, read back, copy,
// save. Every operation acts on the process's device (scriptDevice()) and does nothing on an
// empty handle unless it says otherwise.

#include "textures/texture_handles.h"

#include <string>

class VectorN;

// A full mip chain in the managed pool, the library's default format.
TextureHandle createEmptyTexture(int width, int height);
// A render-target cube with automatic mip generation, its edge limited to the display width.
CubeTextureHandle createEmptyCubeTexture(int size);

void setCurrentTexture(const TextureHandle& texture, int stage);
// Unbinds the stage whatever the handle holds.
void removeCurrentTexture(int stage);

// Level 0 into `values`: channel 0..3 one of R, G, B, A per texel; 4 A, R, G, B; 5 and above
// R, G, B (other channels above 5 leave zeros). width and height receive the level's size
// (0 for an empty handle).
void getTextureData(const TextureHandle& texture, int channel, VectorN& values, int& width,
                    int& height);
void copyTextureTo(const TextureHandle& source, const TextureHandle& target);
// Leaves both untouched for an empty handle.
void getTextureSize(const TextureHandle& texture, int& width, int& height);

// 2 anisotropic, 1 or -1 linear, anything else point; on magnification, minification and mip.
void setSamplerFilter(int stage, int mode);
// U and V addressing; 0 means wrap.
void setSamplerRepeatStyle(int stage, int mode);

// Writes a DDS file below the working directory; a name that would leave it (absolute, drive
// letter, "..") or is longer than 1023 characters is refused with a line in the script log.
bool saveCubeTextureToFile(const CubeTextureHandle& texture, const std::string& name);
