#pragma once
// The script's `light` and `material` values and the global lighting switches.

#include "platform/gfx/d3d9.h"
#include "platform/d3dx/math3d.h"

#include <string>

// The device's light structure followed by the index it was last bound to and the last value
// given to enable; scripts see the device fields as properties.
struct ScriptLight {
    D3DLIGHT9 light;
    int index;
    int enabled;
};

// A point light with every other field zero, not yet bound.
void initScriptLight(ScriptLight& light);
// Indices outside 0..7 are ignored.
void bindLight(ScriptLight& light, int index);
// Ignored for a light never bound.
void enableScriptLight(ScriptLight& light, int enabled);
// Copies every entry of a named scheme in turn into the light and binds it at index 0.
void loadLightScheme(ScriptLight& light, const std::string& name);

void initMaterial(D3DMATERIAL9& material);
// SetMaterial with this material, or with none when `current` is 0.
void setCurrentMaterial(const D3DMATERIAL9& material, int current);

void enableLight(int index, int enabled);
void setGlobalAmbient(const ColorValue& color);
void setSpecularEnabled(int enabled);
