// Direct3D 9 names of render, texture-stage and sampler states and of transforms.
#pragma once

#include <string>

#include "platform/gfx/d3d9.h"

namespace tavik::gfx {

// The constant's name, or the decimal number for one Direct3D 9 does not define.
std::string renderStateText(DWORD state);
std::string textureStageStateText(DWORD type);
std::string samplerStateText(DWORD type);
// "D3DTS_VIEW", "D3DTS_TEXTURE3", "D3DTS_WORLD", "D3DTS_WORLD1".."D3DTS_WORLD3",
// "D3DTS_WORLDMATRIX(n)" above.
std::string transformText(DWORD type);

} // namespace tavik::gfx
