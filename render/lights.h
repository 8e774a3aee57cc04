#pragma once
// The script's `light` and `material` values; RenderStates binds and enables them.

#include "platform/gfx/d3d9.h"

namespace tavik::render {

// The device's light structure followed by the index it was last bound to and the last value
// given to enable; scripts see the device fields as properties.
struct ScriptLight {
    D3DLIGHT9 light;
    int index;
    int enabled;
};

// A point light with every other field zero, not yet bound.
void initScriptLight(ScriptLight& light);
void initMaterial(D3DMATERIAL9& material);

} // namespace tavik::render
