/*
 * Connects script lights and materials to the device's eight light slots. A ScriptLight is a
 * D3DLIGHT9 followed by its slot index and enabled flag; it starts as a zeroed point light with
 * index -1 and is bound to a slot by bindLight. Enabling and the lighting switch go through the
 * logged setters, while light data and materials are sent directly to the device. loadLightScheme
 * copies the entries of a named scheme into one light, one after another.
 */
#include "render/lights.h"

#include "render/device_color.h"
#include "render/render_states.h"

#include <cstring>

namespace tavik::render {

namespace {

// The layout is a D3DLIGHT9 followed by the two int fields, index and enabled, with no padding.
static_assert(sizeof(ScriptLight) == sizeof(D3DLIGHT9) + 2 * sizeof(int));
// The matching sizes let the scheme's colour and vector be copied with memcpy into the light's D3D
// fields.
static_assert(sizeof(D3DCOLORVALUE) == sizeof(ColorValue) && sizeof(D3DVECTOR) == sizeof(Vector3));

bool validLightIndex(int index) {
    return index >= 0 && index < 8;
}

} // namespace

void initScriptLight(ScriptLight& light) {
    std::memset(&light, 0, sizeof light);
    light.light.Type = D3DLIGHT_POINT;
    // An index of -1 marks the light as unbound, so enableScriptLight ignores it until bindLight
    // is called.
    light.index = -1;
}

void initMaterial(D3DMATERIAL9& material) {
    std::memset(&material, 0, sizeof material);
}

void RenderStates::bindLight(ScriptLight& light, int index) {
    if (!validLightIndex(index))
        return;
    light.index = index;
    loggedLightEnable(index, true);
    D3DLIGHT9& l = light.light;
    // A point or spot light with all three attenuation terms zero gets a constant term of 1, which
    // also stays in the script's light afterwards.
    if (l.Type != D3DLIGHT_DIRECTIONAL && l.Attenuation0 == 0.0f && l.Attenuation1 == 0.0f &&
        l.Attenuation2 == 0.0f)
        l.Attenuation0 = 1.0f;
    if (IDirect3DDevice9* d = device()) {
        // SetLight and the lighting switch are sent straight to the device here, while the slot's
        // enable goes through the logged setter.
        d->SetLight(static_cast<DWORD>(index), &l);
        d->SetRenderState(D3DRS_LIGHTING, TRUE);
    }
}

void RenderStates::enableScriptLight(ScriptLight& light, int enabled) {
    if (!validLightIndex(light.index))
        return;
    light.enabled = enabled;
    loggedLightEnable(light.index, enabled != 0);
    loggedSetRenderState(D3DRS_LIGHTING, TRUE);
}

void RenderStates::loadLightScheme(ScriptLight& light, const std::string& name) {
    auto it = lightSchemes_.find(name);
    if (it == lightSchemes_.end())
        return;
    // A copy: the scheme is only read, but binding must not see it change under it.
    const std::vector<LightSchemeEntry> entries = it->second.entries;
    // Every entry is bound to slot 0, so the last entry decides the result; for example, with two
    // entries the light ends up as the second. An empty scheme leaves the light unchanged.
    for (const LightSchemeEntry& e : entries) {
        std::memcpy(&light.light.Diffuse, &e.color, sizeof e.color);
        light.light.Theta = e.value;
        std::memcpy(&light.light.Direction, &e.vector, sizeof e.vector);
        light.light.Type = e.kind == 0 ? D3DLIGHT_DIRECTIONAL : D3DLIGHT_POINT;
        bindLight(light, 0);
        light.enabled = 1;
        loggedLightEnable(0, true);
        loggedSetRenderState(D3DRS_LIGHTING, TRUE);
    }
}

void RenderStates::setCurrentMaterial(const D3DMATERIAL9& material, int current) {
    if (IDirect3DDevice9* d = device())
        d->SetMaterial(current ? &material : nullptr);
}

void RenderStates::enableLight(int index, int enabled) {
    if (!validLightIndex(index))
        return;
    // This enables or disables a slot directly, with no ScriptLight involved.
    loggedLightEnable(index, enabled != 0);
    loggedSetRenderState(D3DRS_LIGHTING, TRUE);
}

void RenderStates::setGlobalAmbient(const ColorValue& color) {
    loggedSetRenderState(D3DRS_AMBIENT, packDeviceColor(color));
    loggedSetRenderState(D3DRS_LIGHTING, TRUE);
}

void RenderStates::setSpecularEnabled(int enabled) {
    loggedSetRenderState(D3DRS_SPECULARENABLE, enabled != 0 ? TRUE : FALSE);
}

} // namespace tavik::render
