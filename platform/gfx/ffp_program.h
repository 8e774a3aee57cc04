// The fixed-function pipeline as GLSL: a key that captures every state the generated program
// depends on, and the program text for a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/gfx/device_base.h"

namespace tavik::gfx {

enum class TextureKind : uint8_t { None = 0, Flat = 1, Cube = 2, Volume = 3 };

struct FfpStageKey {
    uint8_t colorOp, colorArg0, colorArg1, colorArg2;
    uint8_t alphaOp, alphaArg0, alphaArg1, alphaArg2;
    uint8_t resultTemp;
    uint8_t texture;    // TextureKind
    uint8_t coordIndex; // which vertex texture coordinate set
    uint8_t coordGen;   // TCI mode >> 16
    uint8_t transformCount;
    uint8_t projected;
    uint8_t inputDims; // components of the vertex's coordinate set (0 when absent)
    uint8_t pad;
};

// Plain bytes: compared and hashed as memory, so every field is always written.
struct FfpKey {
    uint8_t pretransformed, hasNormal, hasDiffuse, hasSpecular, hasPointSize;
    uint8_t lighting, normalize, localViewer, specular, colorVertex;
    uint8_t diffuseSource, ambientSource, specularSource, emissiveSource;
    uint8_t fogEnable, fogTable, fogVertex, rangeFog;
    uint8_t blendMatrices; // 1..4 world matrices mixed per vertex
    uint8_t weightCount;   // weights present in the vertex
    uint8_t flat, alphaFunc, clipPlanes, pointScale;
    uint8_t lightTypes[8]; // D3DLIGHTTYPE of each active light, 0 unused
    uint8_t stageCount;    // stages before the first disabled colour operation
    uint8_t pointSprite;   // points drawn as textured squares
    uint8_t pad[2];
    FfpStageKey stages[kMaxTextureStages];

    bool operator==(const FfpKey& other) const {
        return std::memcmp(this, &other, sizeof *this) == 0;
    }
};

struct FfpKeyHash {
    size_t operator()(const FfpKey& key) const;
};

struct VertexInputs {
    bool position = false, positionT = false, normal = false, diffuse = false, specular = false;
    bool pointSize = false;
    uint8_t weights = 0;
    uint8_t texDims[8] = {};
};

VertexInputs vertexInputs(const std::vector<D3DVERTEXELEMENT9>& elements);

// `textureKinds` gives the kind of texture bound to each stage; `points` whether the draw is a
// point list (point sprites apply to points only).
FfpKey makeFfpKey(const DeviceState& state, const VertexInputs& inputs,
                  const TextureKind textureKinds[kMaxTextureStages], bool points = false);

std::string ffpVertexShader(const FfpKey& key);
std::string ffpFragmentShader(const FfpKey& key);

// The uniform data of the generated programs, std140, split by how often it changes so that
// a draw uploads only the blocks whose values changed. Each block has its own binding.
enum FfpBlock : uint32_t {
    kFfpWorldBlock,    // world and normal matrices: typically before every draw
    kFfpCameraBlock,   // view, projection, viewport, clip planes: per frame or pass
    kFfpTextureBlock,  // texture coordinate transforms
    kFfpLightBlock,    // active lights in view space and the global ambient colour
    kFfpMaterialBlock, // material colours and power, point size and scale
    kFfpStageBlock,    // texture factor, stage constants, alpha reference, point size limits
    kFfpFogBlock,      // fog colour and parameters
    kFfpBlockCount,
};

struct alignas(16) FfpWorldBlock {
    float world[4][16];
    float normalMatrix[4][16];
};
struct alignas(16) FfpCameraBlock {
    float view[16];
    float projection[16];
    float viewport[4]; // x, y, width, height
    float pixelShift[4];
    float clipPlanes[6][4];
};
struct alignas(16) FfpTextureBlock {
    float texture[8][16];
};
struct alignas(16) FfpLightBlock {
    float lightDiffuse[8][4];
    float lightSpecular[8][4];
    float lightAmbient[8][4];
    float lightPosition[8][4];
    float lightDirection[8][4];
    float lightAttenuation[8][4];
    float lightSpot[8][4];
    float globalAmbient[4];
};
struct alignas(16) FfpMaterialBlock {
    float materialDiffuse[4];
    float materialAmbient[4];
    float materialSpecular[4];
    float materialEmissive[4];
    float misc[4]; // power, point size, point scale a, b
};
struct alignas(16) FfpStageBlock {
    float textureFactor[4];
    float stageConstant[8][4];
    float alphaRef[4]; // reference, point size minimum and maximum
};
struct alignas(16) FfpFogBlock {
    float fogColor[4];
    float fogParams[4]; // start, end, density, point scale c
};

// Device state changes (DirtyBits) after which a block's values must be worked out again.
uint32_t ffpBlockInputs(FfpBlock block);

// One world matrix and its normal matrix (inverse transpose of world times view).
void fillFfpWorld(const D3DMATRIX& world, const D3DMATRIX& view, float worldOut[16],
                  float normalOut[16]);

// Fill a block from the device state (lights and planes carried into view space).
void fillFfpBlock(const DeviceState& state, FfpWorldBlock& out);
void fillFfpBlock(const DeviceState& state, FfpCameraBlock& out);
void fillFfpBlock(const DeviceState& state, FfpTextureBlock& out);
void fillFfpBlock(const DeviceState& state, FfpLightBlock& out);
void fillFfpBlock(const DeviceState& state, FfpMaterialBlock& out);
void fillFfpBlock(const DeviceState& state, FfpStageBlock& out);
void fillFfpBlock(const DeviceState& state, FfpFogBlock& out);

} // namespace tavik::gfx
