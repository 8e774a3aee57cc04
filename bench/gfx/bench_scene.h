// The draw patterns of the device benchmark and the data both sides draw from, so that the
// device and the hand-written OpenGL loop do the same work.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/gfx/d3d9.h"

namespace tavik::gfxbench {

constexpr int kWidth = 256;
constexpr int kHeight = 256;
constexpr int kDraws = 10000;
constexpr int kLitDraws = 2000;
constexpr int kSwitchEvery = 10;
constexpr int kLights = 8;

enum class Pattern {
    TextureChange,          // pretransformed quads from memory, texture changed every ten
    BlendChange,            // the same, blending switched on and off every ten
    WorldPerDraw,           // one quad from a vertex buffer, a world matrix before every draw
    MaterialPerDraw,        // lit quads, a material before every draw
    MovingLight,            // lit by eight point lights, one of them moved every frame
    MipAlternation,         // a mipmapped and a single-level texture, alternating every ten
    FogAndTextureTransform, // fog and texture matrix changed every ten quads
    ProgramSwitch,          // two programs of the programmable path alternating every ten
};

inline const char* patternName(Pattern p) {
    constexpr const char* names[] = {"texture_change",
                                     "blend_change",
                                     "world_per_draw",
                                     "material_per_draw",
                                     "moving_light",
                                     "mip_alternation",
                                     "fog_and_texture_transform",
                                     "program_switch"};
    return names[static_cast<int>(p)];
}

// D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1
struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
    float u, v;
};

// D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1
struct ColourVertex {
    float x, y, z;
    D3DCOLOR colour;
    float u, v;
};

// D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1
struct LitVertex {
    float x, y, z, nx, ny, nz, u, v;
};

constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kGreenish = 0xFF80FF80u;
constexpr uint32_t kMipColour = 0xFFC0C0FFu;

// A spread of positions in [-0.9, 0.9] from a draw number.
inline float spread(int i, int salt) {
    uint32_t h = static_cast<uint32_t>(i) * 8u + static_cast<uint32_t>(salt);
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return static_cast<float>(h % 1800u) / 1000.0f - 0.9f;
}

inline D3DCOLOR colourOf(int i) {
    return 0xFF000000u | (static_cast<uint32_t>(i) * 2654435761u >> 8);
}

inline std::vector<ScreenVertex> screenQuads() {
    std::vector<ScreenVertex> v;
    v.reserve(kDraws * 4);
    for (int q = 0; q < kDraws; ++q) {
        const float x = static_cast<float>((q * 37) % (kWidth - 8));
        const float y = static_cast<float>((q * 53) % (kHeight - 8));
        const D3DCOLOR c = colourOf(q);
        v.push_back({x, y, 0.5f, 1.0f, c, 0, 0});
        v.push_back({x + 8, y, 0.5f, 1.0f, c, 1, 0});
        v.push_back({x, y + 8, 0.5f, 1.0f, c, 0, 1});
        v.push_back({x + 8, y + 8, 0.5f, 1.0f, c, 1, 1});
    }
    return v;
}

// One quad of side 1 around the origin, moved by the world matrix.
inline std::vector<ColourVertex> unitQuad() {
    return {{-0.5f, 0.5f, 0, 0xFFFFC0A0u, 0, 0},
            {0.5f, 0.5f, 0, 0xFFA0FFC0u, 1, 0},
            {-0.5f, -0.5f, 0, 0xFFC0A0FFu, 0, 1},
            {0.5f, -0.5f, 0, 0xFFFFFFFFu, 1, 1}};
}

// Quads of side 0.07 already in place; z from 0.1 to 0.9 for the fog.
inline std::vector<ColourVertex> placedQuads() {
    std::vector<ColourVertex> v;
    v.reserve(kDraws * 4);
    for (int q = 0; q < kDraws; ++q) {
        const float x = spread(q, 1), y = spread(q, 2);
        const float z = 0.1f + 0.8f * static_cast<float>(q % 97) / 96.0f;
        const D3DCOLOR c = colourOf(q);
        v.push_back({x, y + 0.07f, z, c, 0, 0});
        v.push_back({x + 0.07f, y + 0.07f, z, c, 1, 0});
        v.push_back({x, y, z, c, 0, 1});
        v.push_back({x + 0.07f, y, z, c, 1, 1});
    }
    return v;
}

// Lit quads of side 0.1 facing the viewer, their normals tilted a little each.
inline std::vector<LitVertex> litQuads() {
    std::vector<LitVertex> v;
    v.reserve(kDraws * 4);
    for (int q = 0; q < kDraws; ++q) {
        const float x = spread(q, 3), y = spread(q, 4);
        float nx = spread(q, 5) * 0.4f, ny = spread(q, 6) * 0.4f, nz = -1.0f;
        const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
        nx /= length;
        ny /= length;
        nz /= length;
        v.push_back({x, y + 0.1f, 0.5f, nx, ny, nz, 0, 0});
        v.push_back({x + 0.1f, y + 0.1f, 0.5f, nx, ny, nz, 1, 0});
        v.push_back({x, y, 0.5f, nx, ny, nz, 0, 1});
        v.push_back({x + 0.1f, y, 0.5f, nx, ny, nz, 1, 1});
    }
    return v;
}

inline D3DMATRIX identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Scaled to 0.06 and moved; row-vector convention, as Direct3D stores it.
inline D3DMATRIX worldFor(int i) {
    D3DMATRIX m = identity();
    m._11 = m._22 = m._33 = 0.06f;
    m._41 = spread(i, 7);
    m._42 = spread(i, 8);
    m._43 = 0.5f;
    return m;
}

inline D3DMATERIAL9 materialFor(int i) {
    D3DMATERIAL9 m{};
    const float r = 0.3f + 0.7f * static_cast<float>(i % 7) / 6.0f;
    const float g = 0.3f + 0.7f * static_cast<float>(i % 5) / 4.0f;
    const float b = 0.3f + 0.7f * static_cast<float>(i % 3) / 2.0f;
    m.Diffuse = {r, g, b, 1.0f};
    m.Ambient = {b, r, g, 1.0f};
    return m;
}

constexpr D3DCOLOR kGlobalAmbient = 0xFF202020u;

// Shines along +z, towards the quads.
inline D3DLIGHT9 directionalLight() {
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {0.9f, 0.8f, 0.7f, 1.0f};
    l.Direction = {0.2f, -0.3f, 1.0f};
    l.Range = 0;
    return l;
}

// Eight point lights in front of the quads; the first circles with the frame number.
inline D3DLIGHT9 pointLight(int k, int frame) {
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_POINT;
    const float c = 0.1f + 0.02f * static_cast<float>(k);
    l.Diffuse = {c, 0.12f, 0.25f - c * 0.5f, 1.0f};
    const float angle =
        static_cast<float>(k) * 0.785f + (k == 0 ? 0.05f * static_cast<float>(frame) : 0);
    l.Position = {std::cos(angle) * 0.8f, std::sin(angle) * 0.8f, -0.5f};
    l.Range = 100.0f;
    l.Attenuation0 = 1.0f;
    return l;
}

inline D3DMATERIAL9 whiteMaterial() {
    D3DMATERIAL9 m{};
    m.Diffuse = {1, 1, 1, 1};
    return m;
}

struct Fog {
    D3DCOLOR colour;
    float start, end;
};

inline Fog fogFor(int change) {
    return {0xFF000000u | (static_cast<uint32_t>(change) * 0x9E3779B9u >> 8),
            0.05f * static_cast<float>(change % 4), 1.0f + 0.1f * static_cast<float>(change % 3)};
}

inline D3DMATRIX textureMatrixFor(int change) {
    D3DMATRIX m = identity();
    m._31 = 0.01f * static_cast<float>(change % 10); // (u, v, 1, 0): the third row moves
    m._32 = 0.02f * static_cast<float>(change % 5);
    return m;
}

// Two programs of the programmable path: sampled texture, or a flat tint.
constexpr const char* kProgramVertex = R"(
layout(location = 0) in vec4 position;
layout(location = 6) in vec2 uv;
uniform mat4 world;
out vec2 vUv;
void main() {
    gl_Position = FIXUP(world * vec4(position.xyz, 1.0));
    vUv = uv;
}
)";
constexpr const char* kProgramTextured = R"(
layout(binding = 0) uniform sampler2D image;
in vec2 vUv;
out vec4 colour;
void main() { colour = texture(image, vUv); }
)";
constexpr const char* kProgramTinted = R"(
uniform vec4 tint;
in vec2 vUv;
out vec4 colour;
void main() { colour = tint + vec4(vUv * 0.0, 0.0, 0.0); }
)";
constexpr float kTint[4] = {0.25f, 0.5f, 1.0f, 1.0f};

} // namespace tavik::gfxbench
