/*
 * Turns Direct3D 9 fixed-function state into OpenGL shader programs. makeFfpKey condenses device
 * state and vertex-declaration inputs, which come from vertexInputs, into a zero-padded FfpKey.
 * FfpKeyHash hashes the key's raw bytes, so programs can be cached per key. ffpVertexShader and
 * ffpFragmentShader generate GLSL from a key alone; withBlocks prepends only the uniform blocks
 * each body actually names. The fillFfpBlock overloads convert the same device state into the
 * std140 block contents, in the same order, and ffpBlockInputs says which dirty bits invalidate
 * each block.
 */
#include "platform/gfx/ffp_program.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace tavik::gfx {

// Xors each byte in and then multiplies, over every byte of the key including padding; this relies
// on makeFfpKey zeroing the whole key first, so that equal keys hash equally.
size_t FfpKeyHash::operator()(const FfpKey& key) const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&key);
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < sizeof key; ++i) {
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

// Only index-0 positions and normals count. COLOR0 and COLOR1 are the diffuse and specular
// colours. Weight and texture-coordinate sizes are component counts.
VertexInputs vertexInputs(const std::vector<D3DVERTEXELEMENT9>& elements) {
    VertexInputs in;
    for (const auto& e : elements) {
        switch (e.Usage) {
        case D3DDECLUSAGE_POSITION:
            in.position = in.position || e.UsageIndex == 0;
            break;
        case D3DDECLUSAGE_POSITIONT:
            in.positionT = true;
            break;
        case D3DDECLUSAGE_NORMAL:
            in.normal = in.normal || e.UsageIndex == 0;
            break;
        case D3DDECLUSAGE_PSIZE:
            in.pointSize = true;
            break;
        case D3DDECLUSAGE_COLOR:
            if (e.UsageIndex == 0) {
                in.diffuse = true;
            } else if (e.UsageIndex == 1) {
                in.specular = true;
            }
            break;
        case D3DDECLUSAGE_BLENDWEIGHT:
            if (e.UsageIndex == 0) {
                // FLOAT1 to FLOAT4 give 1 to 4; every other type counts as 4 weights.
                in.weights = static_cast<uint8_t>(
                    e.Type <= D3DDECLTYPE_FLOAT4 ? e.Type - D3DDECLTYPE_FLOAT1 + 1 : 4);
            }
            break;
        case D3DDECLUSAGE_TEXCOORD:
            if (e.UsageIndex < 8) {
                // FLOAT1 to FLOAT4 give 1 to 4, and SHORT2 or FLOAT16_2 give 2. Everything else,
                // for example a packed colour, gives 4; usage indices of 8 and above are ignored.
                in.texDims[e.UsageIndex] = static_cast<uint8_t>(
                    e.Type <= D3DDECLTYPE_FLOAT4 ? e.Type - D3DDECLTYPE_FLOAT1 + 1
                    : e.Type == D3DDECLTYPE_SHORT2 || e.Type == D3DDECLTYPE_FLOAT16_2 ? 2
                                                                                      : 4);
            }
            break;
        default:
            break;
        }
    }
    return in;
}

namespace {

bool argUsesTexture(DWORD arg) {
    return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE;
}

bool opUsesTexture(DWORD op) {
    return op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM ||
           op == D3DTOP_PREMODULATE;
}

// Number of arguments an operation reads. Arguments beyond this count are zeroed in the key, so
// unrelated argument state does not split the program cache.
int opArgCount(DWORD op) {
    switch (op) {
    case D3DTOP_DISABLE:
        return 0;
    case D3DTOP_SELECTARG1:
        return 1;
    case D3DTOP_MULTIPLYADD:
    case D3DTOP_LERP:
        return 3;
    default:
        return 2;
    }
}

} // namespace

// Everything is zeroed first, including padding, so that the byte-wise hash and comparison see
// only meaningful fields. Fields that depend on a disabled feature stay zero for the same reason.
FfpKey makeFfpKey(const DeviceState& s, const VertexInputs& in,
                  const TextureKind textureKinds[kMaxTextureStages], bool points) {
    FfpKey key;
    std::memset(&key, 0, sizeof key);
    const auto& rs = s.renderStates;
    key.pretransformed = in.positionT;
    key.hasNormal = in.normal;
    key.hasDiffuse = in.diffuse;
    key.hasSpecular = in.specular;
    key.hasPointSize = in.pointSize;
    // Pretransformed vertices are never lit, whatever D3DRS_LIGHTING says.
    key.lighting = !in.positionT && rs[D3DRS_LIGHTING] != 0;
    key.specular = rs[D3DRS_SPECULARENABLE] != 0;
    if (key.lighting) {
        key.normalize = rs[D3DRS_NORMALIZENORMALS] != 0;
        key.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
        key.colorVertex = rs[D3DRS_COLORVERTEX] != 0;
        key.diffuseSource = static_cast<uint8_t>(rs[D3DRS_DIFFUSEMATERIALSOURCE] & 3);
        key.ambientSource = static_cast<uint8_t>(rs[D3DRS_AMBIENTMATERIALSOURCE] & 3);
        key.specularSource = static_cast<uint8_t>(rs[D3DRS_SPECULARMATERIALSOURCE] & 3);
        key.emissiveSource = static_cast<uint8_t>(rs[D3DRS_EMISSIVEMATERIALSOURCE] & 3);
        // Lights are compacted in slot order, skipping undefined or disabled ones, up to
        // kMaxActiveLights. The light block fill uses the same walk, so lightTypes[i] describes
        // uniform light i; a zero type means an unused entry.
        UINT active = 0;
        for (const LightSlot& slot : s.lights) {
            if (active == kMaxActiveLights) {
                break;
            }
            if (slot.defined && slot.enabled) {
                key.lightTypes[active++] = static_cast<uint8_t>(slot.light.Type);
            }
        }
    }
    key.fogEnable = rs[D3DRS_FOGENABLE] != 0;
    if (key.fogEnable) {
        key.fogTable = static_cast<uint8_t>(rs[D3DRS_FOGTABLEMODE] & 3);
        // Table fog takes precedence: when FOGTABLEMODE is set, the vertex fog mode is stored as
        // zero.
        key.fogVertex = key.fogTable ? 0 : static_cast<uint8_t>(rs[D3DRS_FOGVERTEXMODE] & 3);
        key.rangeFog = rs[D3DRS_RANGEFOGENABLE] != 0;
    }
    const DWORD blend = rs[D3DRS_VERTEXBLEND];
    key.blendMatrices = 1;
    // D3DVBF_1WEIGHTS to D3DVBF_3WEIGHTS blend 2 to 4 world matrices; any other mode, and every
    // pretransformed draw, uses one matrix.
    if (!in.positionT && blend >= D3DVBF_1WEIGHTS && blend <= D3DVBF_3WEIGHTS) {
        key.blendMatrices = static_cast<uint8_t>(blend + 1);
        key.weightCount = in.weights;
    } else if (!in.positionT && blend == D3DVBF_0WEIGHTS) {
        key.blendMatrices = 1;
    }
    key.flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    // With alpha testing off, the function is stored as ALWAYS, which the fragment shader treats
    // as no test.
    key.alphaFunc = rs[D3DRS_ALPHATESTENABLE] ? static_cast<uint8_t>(rs[D3DRS_ALPHAFUNC] & 15)
                                              : static_cast<uint8_t>(D3DCMP_ALWAYS);
    // Pretransformed vertices are not clipped by user planes, but enabled distances must
    // still be written.
    key.clipPlanes = static_cast<uint8_t>(rs[D3DRS_CLIPPLANEENABLE] & 63);
    key.pointScale = rs[D3DRS_POINTSCALEENABLE] != 0 && !in.positionT;
    key.pointSprite = points && rs[D3DRS_POINTSPRITEENABLE] != 0;

    UINT stages = 0;
    for (UINT i = 0; i < kMaxTextureStages; ++i) {
        const auto& ts = s.stageStates[i];
        // Stages are read in order until the first disabled stage or an out-of-range colour op, so
        // later stages never reach the program.
        if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE || ts[D3DTSS_COLOROP] > D3DTOP_LERP) {
            break;
        }
        FfpStageKey& k = key.stages[i];
        k.colorOp = static_cast<uint8_t>(ts[D3DTSS_COLOROP]);
        // An out-of-range alpha op is stored as DISABLE, which makes the stage pass the previous
        // alpha through.
        k.alphaOp = static_cast<uint8_t>(ts[D3DTSS_ALPHAOP] > D3DTOP_LERP ? D3DTOP_DISABLE
                                                                          : ts[D3DTSS_ALPHAOP]);
        const int colorArgs = opArgCount(k.colorOp);
        const int alphaArgs = opArgCount(k.alphaOp);
        // The mask keeps the argument selector together with its complement and alpha-replicate
        // modifiers.
        k.colorArg1 = static_cast<uint8_t>(ts[D3DTSS_COLORARG1] & 0x3F);
        k.colorArg2 = colorArgs >= 2 ? static_cast<uint8_t>(ts[D3DTSS_COLORARG2] & 0x3F) : 0;
        k.colorArg0 = colorArgs >= 3 ? static_cast<uint8_t>(ts[D3DTSS_COLORARG0] & 0x3F) : 0;
        k.alphaArg1 = alphaArgs >= 1 ? static_cast<uint8_t>(ts[D3DTSS_ALPHAARG1] & 0x3F) : 0;
        k.alphaArg2 = alphaArgs >= 2 ? static_cast<uint8_t>(ts[D3DTSS_ALPHAARG2] & 0x3F) : 0;
        k.alphaArg0 = alphaArgs >= 3 ? static_cast<uint8_t>(ts[D3DTSS_ALPHAARG0] & 0x3F) : 0;
        // Only D3DTA_TEMP as the result target is distinguished; any other result argument writes
        // the current colour.
        k.resultTemp = (ts[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP;
        const bool usesTexture = argUsesTexture(k.colorArg1) ||
                                 (colorArgs >= 2 && argUsesTexture(k.colorArg2)) ||
                                 (colorArgs >= 3 && argUsesTexture(k.colorArg0)) ||
                                 (alphaArgs >= 1 && argUsesTexture(k.alphaArg1)) ||
                                 (alphaArgs >= 2 && argUsesTexture(k.alphaArg2)) ||
                                 (alphaArgs >= 3 && argUsesTexture(k.alphaArg0)) ||
                                 opUsesTexture(k.colorOp) || opUsesTexture(k.alphaOp);
        // The texture kind is recorded only when the stage reads its texture. Otherwise the field
        // stays 0, and the shaders neither declare a sampler nor sample for this stage.
        if (usesTexture) {
            k.texture = static_cast<uint8_t>(textureKinds[i]);
        }
        if (k.texture != 0) {
            const DWORD tci = ts[D3DTSS_TEXCOORDINDEX];
            k.coordIndex = static_cast<uint8_t>(tci & 7);
            // The upper bits of TEXCOORDINDEX select coordinate generation (1 normal, 2 position,
            // 3 reflection, 4 sphere map). Generation and texture transforms are dropped for
            // pretransformed vertices.
            k.coordGen = in.positionT ? 0 : static_cast<uint8_t>((tci >> 16) & 7);
            k.inputDims = in.texDims[k.coordIndex];
            const DWORD flags = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
            k.transformCount = in.positionT ? 0 : static_cast<uint8_t>(flags & 7);
            k.projected = (flags & D3DTTFF_PROJECTED) != 0;
        }
        ++stages;
    }
    key.stageCount = static_cast<uint8_t>(stages);
    return key;
}

// ------------------------------------------------------------------ program text

namespace {

struct BlockText {
    const char* declaration;
    // Unused member slots are null, and withBlocks skips them.
    const char* members[8]; // names whose use means the stage needs the block
};

// In FfpBlock order; the binding is the block's number.
const BlockText kBlocks[kFfpBlockCount] = {
    {"layout(std140, binding = 0) uniform FfpWorld {\n"
     "    layout(row_major) mat4 uWorld[4];\n"
     "    layout(row_major) mat4 uNormalMatrix[4];\n"
     "};\n",
     {"uWorld", "uNormalMatrix"}},
    {"layout(std140, binding = 1) uniform FfpCamera {\n"
     "    layout(row_major) mat4 uView;\n"
     "    layout(row_major) mat4 uProjection;\n"
     "    vec4 uViewport;\n"
     "    vec4 uPixelShift;\n"
     "    vec4 uClipPlanes[6];\n"
     "};\n",
     {"uView", "uProjection", "uViewport", "uPixelShift", "uClipPlanes"}},
    {"layout(std140, binding = 2) uniform FfpTexture {\n"
     "    layout(row_major) mat4 uTexture[8];\n"
     "};\n",
     {"uTexture"}},
    {"layout(std140, binding = 3) uniform FfpLights {\n"
     "    vec4 uLightDiffuse[8];\n"
     "    vec4 uLightSpecular[8];\n"
     "    vec4 uLightAmbient[8];\n"
     "    vec4 uLightPosition[8];\n"
     "    vec4 uLightDirection[8];\n"
     "    vec4 uLightAttenuation[8];\n"
     "    vec4 uLightSpot[8];\n"
     "    vec4 uGlobalAmbient;\n"
     "};\n",
     {"uLightDiffuse", "uLightSpecular", "uLightAmbient", "uLightPosition", "uLightDirection",
      "uLightAttenuation", "uLightSpot", "uGlobalAmbient"}},
    {"layout(std140, binding = 4) uniform FfpMaterial {\n"
     "    vec4 uMaterialDiffuse;\n"
     "    vec4 uMaterialAmbient;\n"
     "    vec4 uMaterialSpecular;\n"
     "    vec4 uMaterialEmissive;\n"
     "    vec4 uMisc;\n"
     "};\n",
     {"uMaterialDiffuse", "uMaterialAmbient", "uMaterialSpecular", "uMaterialEmissive", "uMisc"}},
    {"layout(std140, binding = 5) uniform FfpStage {\n"
     "    vec4 uTextureFactor;\n"
     "    vec4 uStageConstant[8];\n"
     "    vec4 uAlphaRef;\n"
     "};\n",
     {"uTextureFactor", "uStageConstant", "uAlphaRef"}},
    {"layout(std140, binding = 6) uniform FfpFog {\n"
     "    vec4 uFogColor;\n"
     "    vec4 uFogParams;\n"
     "};\n",
     {"uFogColor", "uFogParams"}},
};

// The version line and the declarations of the blocks `body` reads, then `body`: a stage
// that does not read a block does not have it bound.
bool usesName(const std::string& body, const char* name) {
    // Matches only where the character after the name cannot continue an identifier. For example,
    // "uTexture" inside "uTextureFactor" is followed by 'F' and does not count; the character
    // before the match is not checked.
    const size_t length = std::strlen(name);
    for (size_t at = body.find(name); at != std::string::npos; at = body.find(name, at + 1)) {
        const char next = at + length < body.size() ? body[at + length] : ' ';
        if (!std::isalnum(static_cast<unsigned char>(next)) && next != '_') {
            return true;
        }
    }
    return false;
}

std::string withBlocks(const std::string& body) {
    std::string s = "#version 450 core\n";
    // Blocks are emitted in kBlocks order, each at most once, as soon as any one of its members is
    // used.
    for (const BlockText& block : kBlocks) {
        for (const char* member : block.members) {
            if (member && usesName(body, member)) {
                s += block.declaration;
                break;
            }
        }
    }
    return s + body;
}

// Every format gets three int arguments, so formats may use at most three %d. Output longer than
// 511 characters is cut by snprintf.
void appendf(std::string& out, const char* format, int a = 0, int b = 0, int c = 0) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    out += buffer;
}

// Linear fog is (end - d) / (end - start): start 10, end 110 and d 60 give 0.5. EXP and EXP2 use
// the density in uFogParams.z. An unknown mode gives 1.0, which means no fog.
std::string fogFactor(int mode, const char* distance) {
    std::string d = distance;
    switch (mode) {
    case D3DFOG_LINEAR:
        return "clamp((uFogParams.y - " + d + ") / (uFogParams.y - uFogParams.x), 0.0, 1.0)";
    case D3DFOG_EXP:
        return "clamp(exp(-(" + d + ") * uFogParams.z), 0.0, 1.0)";
    case D3DFOG_EXP2:
        return "clamp(exp(-pow((" + d + ") * uFogParams.z, 2.0)), 0.0, 1.0)";
    default:
        return "1.0";
    }
}

// A vertex colour replaces the material value only when COLORVERTEX is on and the vertex actually
// carries that colour; otherwise the material uniform is used.
std::string materialSource(int source, const FfpKey& key, const char* material) {
    if (key.colorVertex) {
        if (source == D3DMCS_COLOR1 && key.hasDiffuse) {
            return "inDiffuse";
        }
        if (source == D3DMCS_COLOR2 && key.hasSpecular) {
            return "inSpecular";
        }
    }
    return material;
}

} // namespace

std::string ffpVertexShader(const FfpKey& key) {
    std::string s;
    // Attribute locations are fixed: 0 position, 1 weights, 3 normal, 4 diffuse, 5 specular, 6 + n
    // texture set n.
    s += "layout(location = 0) in vec4 inPosition;\n";
    if (key.weightCount) {
        s += "layout(location = 1) in vec4 inWeights;\n";
    }
    if (key.hasNormal) {
        s += "layout(location = 3) in vec3 inNormal;\n";
    }
    if (key.hasDiffuse) {
        s += "layout(location = 4) in vec4 inDiffuse;\n";
    }
    if (key.hasSpecular) {
        s += "layout(location = 5) in vec4 inSpecular;\n";
    }
    bool needTex[8] = {};
    for (int i = 0; i < key.stageCount; ++i) {
        const FfpStageKey& st = key.stages[i];
        // A texture-coordinate set is declared only when a textured stage reads it without
        // coordinate generation and the declaration supplies it.
        if (st.texture && st.coordGen == 0 && st.inputDims) {
            needTex[st.coordIndex] = true;
        }
    }
    for (int i = 0; i < 8; ++i) {
        if (needTex[i]) {
            appendf(s, "layout(location = %d) in vec4 inTex%d;\n", 6 + i, i);
        }
    }
    const char* interp = key.flat ? "flat " : "";
    s += std::string(interp) + "out vec4 vDiffuse;\n";
    s += std::string(interp) + "out vec4 vSpecular;\n";
    s += "out vec4 vTex[8];\nout float vFogDistance;\nout float vFog;\n";
    if (key.clipPlanes) {
        // When any plane is enabled, all six distances are written. Planes that are off get 1.0,
        // so they never clip.
        s += "out float gl_ClipDistance[6];\n";
    }
    s += "void main() {\n";
    s += "    vec4 texIn[8];\n";
    if (key.pretransformed) {
        // Screen-space position to NDC using the viewport and the pixel shift. With viewport
        // 0,0,640,480, x = 0 gives (0 + 0.496) * 2 / 640 - 1 ≈ -0.9985. The result is multiplied
        // by 1/rhw, so the perspective divide restores it while interpolation stays
        // perspective-correct.
        s += "    vec4 p = inPosition;\n"
             "    float w = (p.w != 0.0) ? 1.0 / p.w : 1.0;\n"
             "    vec2 ndc = (p.xy + uPixelShift.zw - uViewport.xy) * 2.0 / uViewport.zw - 1.0;\n"
             "    gl_Position = vec4(ndc * w, p.z * w, w);\n"
             "    vec3 eyePos = vec3(0.0, 0.0, p.z);\n"
             "    vec3 N = vec3(0.0, 0.0, -1.0);\n"
             "    vFogDistance = p.z;\n";
        if (key.clipPlanes) {
            s += "    for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = 1.0;\n";
        }
    } else {
        s += "    vec4 objectPos = vec4(inPosition.xyz, 1.0);\n";
        if (key.blendMatrices > 1) {
            // The last weight is 1 minus the others: with three matrices and weights 0.3 and 0.2,
            // the third is 0.5. Weights the vertex lacks are taken as 0.
            appendf(s, "    float weights[4];\n    float last = 1.0;\n");
            for (int i = 0; i < key.blendMatrices - 1; ++i) {
                if (i < key.weightCount) {
                    appendf(s, "    weights[%d] = inWeights[%d];\n", i, i);
                } else {
                    appendf(s, "    weights[%d] = 0.0;\n", i);
                }
                appendf(s, "    last -= weights[%d];\n", i);
            }
            appendf(s, "    weights[%d] = last;\n", key.blendMatrices - 1);
            s += "    vec4 worldPos = vec4(0.0);\n    vec3 worldViewNormal = vec3(0.0);\n";
            appendf(s, "    for (int i = 0; i < %d; ++i) {\n", key.blendMatrices);
            s += "        worldPos += weights[i] * (objectPos * uWorld[i]);\n";
            if (key.hasNormal) {
                s += "        worldViewNormal += weights[i] * (vec4(inNormal, 0.0) * "
                     "uNormalMatrix[i]).xyz;\n";
            }
            s += "    }\n";
        } else {
            s += "    vec4 worldPos = objectPos * uWorld[0];\n";
            if (key.hasNormal) {
                s += "    vec3 worldViewNormal = (vec4(inNormal, 0.0) * uNormalMatrix[0]).xyz;\n";
            }
        }
        // Row vectors times the row-major matrices, as in Direct3D. y is negated, and the pixel
        // shift is scaled by clip.w so that it survives the perspective divide as a fixed NDC
        // offset.
        s += "    vec4 eye = worldPos * uView;\n"
             "    vec3 eyePos = eye.xyz;\n"
             "    vec4 clip = eye * uProjection;\n"
             "    gl_Position = vec4(clip.x + clip.w * uPixelShift.x, -clip.y + clip.w * "
             "uPixelShift.y, clip.z, clip.w);\n";
        if (key.hasNormal) {
            s += key.normalize ? "    vec3 N = normalize(worldViewNormal);\n"
                               : "    vec3 N = worldViewNormal;\n";
        } else {
            s += "    vec3 N = vec3(0.0);\n";
        }
        // Eye-space z, or the screen z for pretransformed vertices, is what per-pixel table fog
        // reads.
        s += "    vFogDistance = eyePos.z;\n";
        for (int i = 0; i < 6; ++i) {
            if (key.clipPlanes & (1 << i)) {
                appendf(s, "    gl_ClipDistance[%d] = dot(worldPos, uClipPlanes[%d]);\n", i, i);
            } else if (key.clipPlanes) {
                appendf(s, "    gl_ClipDistance[%d] = 1.0;\n", i);
            }
        }
    }

    // Colours.
    if (key.lighting) {
        s += "    vec4 Cd = " + materialSource(key.diffuseSource, key, "uMaterialDiffuse") + ";\n";
        s += "    vec4 Ca = " + materialSource(key.ambientSource, key, "uMaterialAmbient") + ";\n";
        s +=
            "    vec4 Cs = " + materialSource(key.specularSource, key, "uMaterialSpecular") + ";\n";
        s +=
            "    vec4 Ce = " + materialSource(key.emissiveSource, key, "uMaterialEmissive") + ";\n";
        s += "    vec3 ambient = vec3(0.0), diffuse = vec3(0.0), specular = vec3(0.0);\n";
        s += key.localViewer ? "    vec3 V = normalize(-eyePos);\n"
                             : "    vec3 V = vec3(0.0, 0.0, -1.0);\n";
        for (int i = 0; i < 8; ++i) {
            const int type = key.lightTypes[i];
            if (!type) {
                continue;
            }
            s += "    {\n";
            if (type == D3DLIGHT_DIRECTIONAL) {
                appendf(s, "        vec3 L = -uLightDirection[%d].xyz;\n        float att = 1.0;\n",
                        i);
            } else {
                // Point and spot lights use positions already moved into view space by the light
                // block fill. A zero distance falls back to a fixed direction rather than dividing
                // by zero.
                appendf(s,
                        "        vec3 toLight = uLightPosition[%d].xyz - eyePos;\n"
                        "        float dist = length(toLight);\n"
                        "        vec3 L = dist > 0.0 ? toLight / dist : vec3(0.0, 0.0, -1.0);\n",
                        i);
                // Attenuation is 1 / (a0 + a1 d + a2 d^2), floored at 1e-20 to avoid division by
                // zero, and becomes 0 beyond the range in a.w.
                appendf(s,
                        "        vec4 a = uLightAttenuation[%d];\n"
                        "        float att = dist > a.w ? 0.0 : 1.0 / max(a.x + a.y * dist + "
                        "a.z * dist * dist, 1e-20);\n",
                        i);
                if (type == D3DLIGHT_SPOT) {
                    // uLightSpot holds the cosines of half theta and half phi. With theta 60 and
                    // phi 90 degrees these are 0.866 and 0.707; rho 0.7865 gives ((0.7865 - 0.707)
                    // / 0.159)^falloff, which is 0.5 for falloff 1.
                    appendf(s,
                            "        float rho = dot(-L, uLightDirection[%d].xyz);\n"
                            "        vec4 sp = uLightSpot[%d];\n"
                            "        float spot = rho > sp.x ? 1.0 : (rho <= sp.y ? 0.0 : "
                            "pow(max((rho - sp.y) / max(sp.x - sp.y, 1e-20), 0.0), sp.z));\n"
                            "        att *= spot;\n",
                            i, i);
                }
            }
            appendf(s,
                    "        float NdotL = max(dot(N, L), 0.0);\n"
                    "        ambient += uLightAmbient[%d].rgb * att;\n"
                    "        diffuse += uLightDiffuse[%d].rgb * NdotL * att;\n",
                    i, i);
            if (key.specular) {
                // Blinn half-vector specular with the material power from uMisc.x, added only for
                // surfaces facing the light.
                appendf(s,
                        "        if (NdotL > 0.0) {\n"
                        "            vec3 H = normalize(L + V);\n"
                        "            specular += uLightSpecular[%d].rgb * pow(max(dot(N, H), "
                        "0.0), uMisc.x) * att;\n"
                        "        }\n",
                        i);
            }
            s += "    }\n";
        }
        // Emissive plus ambient (global and per light) plus diffuse, clamped to 0..1; the alpha
        // comes from the diffuse source.
        s += "    vDiffuse = vec4(clamp(Ce.rgb + Ca.rgb * uGlobalAmbient.rgb + Ca.rgb * ambient + "
             "Cd.rgb * diffuse, 0.0, 1.0), clamp(Cd.a, 0.0, 1.0));\n";
        s += key.specular ? "    vSpecular = vec4(clamp(Cs.rgb * specular, 0.0, 1.0), 1.0);\n"
                          : "    vSpecular = vec4(0.0, 0.0, 0.0, 1.0);\n";
        // The vertex specular alpha is kept even when lit, because it is the fog value when vertex
        // fog is off.
        if (key.hasSpecular) {
            s += "    vSpecular.a = inSpecular.a;\n";
        }
    } else {
        s += key.hasDiffuse ? "    vDiffuse = inDiffuse;\n" : "    vDiffuse = vec4(1.0);\n";
        s += key.hasSpecular ? "    vSpecular = inSpecular;\n"
                             : "    vSpecular = vec4(0.0, 0.0, 0.0, 1.0);\n";
    }

    // Vertex fog.
    if (key.fogVertex) {
        const char* distance = key.rangeFog ? "length(eyePos)" : "abs(eyePos.z)";
        s += "    vFog = " + fogFactor(key.fogVertex, distance) + ";\n";
    } else {
        // Without a vertex fog formula, the specular alpha acts as the per-vertex fog factor.
        s += "    vFog = vSpecular.a;\n";
    }

    // Texture coordinates.
    for (int i = 0; i < key.stageCount; ++i) {
        const FfpStageKey& st = key.stages[i];
        // Untextured stages still get a defined varying.
        if (!st.texture) {
            appendf(s, "    vTex[%d] = vec4(0.0);\n", i);
            continue;
        }
        std::string tc;
        switch (st.coordGen) {
        case 1:
            tc = "vec4(N, 1.0)";
            break;
        case 2:
            tc = "vec4(eyePos, 1.0)";
            break;
        case 3:
            tc = "vec4(reflect(normalize(eyePos), N), 1.0)";
            break;
        case 4:
            // Sphere map: m = 2 * length(r + (0, 0, 1)), and the coordinates are r.xy / m
            // recentred on 0.5, with y flipped.
            s += "    { vec3 r = reflect(normalize(eyePos), N); float m = 2.0 * sqrt(r.x * r.x + "
                 "r.y * r.y + (r.z + 1.0) * (r.z + 1.0));\n";
            appendf(s, "      texIn[%d] = vec4(r.x / m + 0.5, -r.y / m + 0.5, 1.0, 0.0); }\n", i);
            tc = "texIn[" + std::to_string(i) + "]";
            break;
        default: {
            const std::string in = "inTex" + std::to_string(st.coordIndex);
            // Missing components are filled so that the one after the last supplied is 1. A 2D set
            // becomes (u, v, 1, 0), which lets a texture matrix add its translation row.
            switch (st.inputDims) {
            case 0:
                tc = "vec4(0.0, 0.0, 1.0, 0.0)";
                break;
            case 1:
                tc = "vec4(" + in + ".x, 1.0, 0.0, 0.0)";
                break;
            case 2:
                tc = "vec4(" + in + ".xy, 1.0, 0.0)";
                break;
            case 3:
                tc = "vec4(" + in + ".xyz, 1.0)";
                break;
            default:
                tc = in;
                break;
            }
            break;
        }
        }
        if (st.transformCount) {
            tc = "(" + tc + " * uTexture[" + std::to_string(i) + "])";
        }
        appendf(s, "    vTex[%d] = ", i);
        s += tc + ";\n";
    }
    // Point size: the render state, scaled with distance when POINTSCALEENABLE is set.
    s += "    float pointSize = uMisc.y;\n";
    if (key.pointScale) {
        // Size = viewport height * size * sqrt(1 / (A + B d + C d^2)); with A = 1 and B = C = 0
        // that is the height times the point size.
        s += "    float de = length(eyePos);\n"
             "    pointSize = uViewport.w * pointSize * sqrt(1.0 / max(uMisc.z + uMisc.w * de + "
             "uFogParams.w * de * de, 1e-20));\n";
    }
    // The stage block fill guarantees the maximum is not below the minimum, so the clamp bounds
    // are ordered.
    s += "    gl_PointSize = clamp(pointSize, uAlphaRef.y, uAlphaRef.z);\n";
    s += "}\n";
    return withBlocks(s);
}

namespace {

// D3DTA_CURRENT reads the diffuse colour in stage 0. Alpha replicate is applied before complement,
// so with both set the result is 1 minus the replicated alpha.
std::string argument(DWORD arg, int stage) {
    std::string v;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
        v = "vDiffuse";
        break;
    case D3DTA_CURRENT:
        v = stage == 0 ? "vDiffuse" : "cur";
        break;
    case D3DTA_TEXTURE:
        v = "tex";
        break;
    case D3DTA_TFACTOR:
        v = "uTextureFactor";
        break;
    case D3DTA_SPECULAR:
        v = "vSpecular";
        break;
    case D3DTA_TEMP:
        v = "temp";
        break;
    case D3DTA_CONSTANT:
        v = "uStageConstant[" + std::to_string(stage) + "]";
        break;
    default:
        v = "vec4(1.0)";
        break;
    }
    if (arg & D3DTA_ALPHAREPLICATE) {
        v = v + ".aaaa";
    }
    if (arg & D3DTA_COMPLEMENT) {
        v = "(vec4(1.0) - " + v + ")";
    }
    return v;
}

// Builds the GLSL expression for one operation from its arguments. BLENDTEXTUREALPHAPM is a1 + a2
// * (1 - tex.a). The bump-map operations return arg2 unchanged, and PREMODULATE returns arg1.
std::string operation(DWORD op, const std::string& a0, const std::string& a1,
                      const std::string& a2) {
    switch (op) {
    case D3DTOP_SELECTARG1:
        return a1;
    case D3DTOP_SELECTARG2:
        return a2;
    case D3DTOP_MODULATE:
        return a1 + " * " + a2;
    case D3DTOP_MODULATE2X:
        return "2.0 * " + a1 + " * " + a2;
    case D3DTOP_MODULATE4X:
        return "4.0 * " + a1 + " * " + a2;
    case D3DTOP_ADD:
        return a1 + " + " + a2;
    case D3DTOP_ADDSIGNED:
        return a1 + " + " + a2 + " - vec4(0.5)";
    case D3DTOP_ADDSIGNED2X:
        return "2.0 * (" + a1 + " + " + a2 + " - vec4(0.5))";
    case D3DTOP_SUBTRACT:
        return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH:
        return a1 + " + " + a2 + " * (vec4(1.0) - " + a1 + ")";
    case D3DTOP_BLENDDIFFUSEALPHA:
        return "mix(" + a2 + ", " + a1 + ", vDiffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA:
        return "mix(" + a2 + ", " + a1 + ", tex.a)";
    case D3DTOP_BLENDFACTORALPHA:
        return "mix(" + a2 + ", " + a1 + ", uTextureFactor.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM:
        return a1 + " + " + a2 + " * (1.0 - tex.a)";
    case D3DTOP_BLENDCURRENTALPHA:
        return "mix(" + a2 + ", " + a1 + ", cur.a)";
    case D3DTOP_PREMODULATE:
        return a1;
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
        return "vec4(" + a1 + ".rgb + " + a1 + ".a * " + a2 + ".rgb, " + a1 + ".a)";
    case D3DTOP_MODULATECOLOR_ADDALPHA:
        return "vec4(" + a1 + ".rgb * " + a2 + ".rgb + vec3(" + a1 + ".a), " + a1 + ".a)";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
        return "vec4((1.0 - " + a1 + ".a) * " + a2 + ".rgb + " + a1 + ".rgb, " + a1 + ".a)";
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
        return "vec4((vec3(1.0) - " + a1 + ".rgb) * " + a2 + ".rgb + vec3(" + a1 + ".a), " + a1 +
               ".a)";
    case D3DTOP_BUMPENVMAP:
    case D3DTOP_BUMPENVMAPLUMINANCE:
        return a2;
    case D3DTOP_DOTPRODUCT3:
        // With a1 = a2 = (1, 0.5, 0.5), the result is 4 * 0.25 = 1 in every channel.
        return "vec4(clamp(4.0 * dot(" + a1 + ".rgb - vec3(0.5), " + a2 +
               ".rgb - vec3(0.5)), 0.0, 1.0))";
    case D3DTOP_MULTIPLYADD:
        return a0 + " + " + a1 + " * " + a2;
    case D3DTOP_LERP:
        return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
    default:
        return a1;
    }
}

// `a` and `r` are declared by the caller as the 0..255 alpha and reference values; unknown
// functions always pass.
const char* compare(int func) {
    switch (func) {
    case D3DCMP_NEVER:
        return "false";
    case D3DCMP_LESS:
        return "a < r";
    case D3DCMP_EQUAL:
        return "a == r";
    case D3DCMP_LESSEQUAL:
        return "a <= r";
    case D3DCMP_GREATER:
        return "a > r";
    case D3DCMP_NOTEQUAL:
        return "a != r";
    case D3DCMP_GREATEREQUAL:
        return "a >= r";
    default:
        return "true";
    }
}

} // namespace

std::string ffpFragmentShader(const FfpKey& key) {
    std::string s;
    const char* interp = key.flat ? "flat " : "";
    s += std::string(interp) + "in vec4 vDiffuse;\n";
    s += std::string(interp) + "in vec4 vSpecular;\n";
    s += "in vec4 vTex[8];\nin float vFogDistance;\nin float vFog;\n";
    s += "layout(location = 0) out vec4 fragColor;\n";
    for (int i = 0; i < key.stageCount; ++i) {
        const char* type = nullptr;
        switch (static_cast<TextureKind>(key.stages[i].texture)) {
        case TextureKind::Flat:
            type = "sampler2D";
            break;
        case TextureKind::Cube:
            type = "samplerCube";
            break;
        case TextureKind::Volume:
            type = "sampler3D";
            break;
        default:
            break;
        }
        if (type) {
            // Each sampler's binding is its stage index, so textures must be bound to the units of
            // their stages.
            appendf(s, "layout(binding = %d) uniform ", i);
            s += type;
            appendf(s, " uSampler%d;\n", i);
        }
    }
    // cur starts as the diffuse colour, temp as zero and tex as white. tex is resampled in each
    // textured stage and reset to white in untextured ones.
    s += "void main() {\n"
         "    vec4 cur = vDiffuse;\n"
         "    vec4 temp = vec4(0.0);\n"
         "    vec4 tex = vec4(1.0);\n";
    for (int i = 0; i < key.stageCount; ++i) {
        const FfpStageKey& st = key.stages[i];
        s += "    {\n";
        if (st.texture) {
            if (key.pointSprite) {
                s += "        vec4 tc = vec4(gl_PointCoord, 0.0, 1.0);\n";
            } else {
                appendf(s, "        vec4 tc = vTex[%d];\n", i);
            }
            if (st.projected && !key.pointSprite) {
                // The projective divisor is the last transformed component, falling back to the
                // input size and then to 2. For example, 3 transformed components divide by tc[2];
                // point sprites never project.
                const int count = st.transformCount ? st.transformCount
                                  : st.inputDims    ? st.inputDims
                                                    : 2;
                appendf(s, "        tc /= tc[%d];\n", std::max(0, count - 1));
            }
            switch (static_cast<TextureKind>(st.texture)) {
            case TextureKind::Flat:
                appendf(s, "        tex = texture(uSampler%d, tc.xy);\n", i);
                break;
            case TextureKind::Cube:
                appendf(s, "        tex = texture(uSampler%d, tc.xyz);\n", i);
                break;
            case TextureKind::Volume:
                appendf(s, "        tex = texture(uSampler%d, tc.xyz);\n", i);
                break;
            default:
                break;
            }
        } else {
            s += "        tex = vec4(1.0);\n";
        }
        const std::string c = operation(st.colorOp, argument(st.colorArg0, i),
                                        argument(st.colorArg1, i), argument(st.colorArg2, i));
        // Each stage clamps its colour and alpha to 0..1 before they feed the next stage.
        s += "        vec3 color = clamp((" + c + ").rgb, 0.0, 1.0);\n";
        // DOTPRODUCT3 replicates its scalar into alpha, overriding the alpha operation.
        if (st.colorOp == D3DTOP_DOTPRODUCT3) {
            s += "        float alpha = color.r;\n";
        } else if (st.alphaOp == D3DTOP_DISABLE) {
            s += std::string("        float alpha = ") + (i == 0 ? "vDiffuse.a" : "cur.a") + ";\n";
        } else {
            const std::string a = operation(st.alphaOp, argument(st.alphaArg0, i),
                                            argument(st.alphaArg1, i), argument(st.alphaArg2, i));
            s += "        float alpha = clamp((" + a + ").a, 0.0, 1.0);\n";
        }
        s += st.resultTemp ? "        temp = vec4(color, alpha);\n"
                           : "        cur = vec4(color, alpha);\n";
        s += "    }\n";
    }
    if (key.specular) {
        // Specular is added after all stages and before fog.
        s += "    cur.rgb = clamp(cur.rgb + vSpecular.rgb, 0.0, 1.0);\n";
    }
    if (key.fogEnable) {
        if (key.fogTable) {
            s += "    float fog = " + fogFactor(key.fogTable, "vFogDistance") + ";\n";
        } else {
            s += "    float fog = clamp(vFog, 0.0, 1.0);\n";
        }
        // A fog factor of 1 keeps the colour, and 0 gives the fog colour.
        s += "    cur.rgb = mix(uFogColor.rgb, cur.rgb, fog);\n";
    }
    if (key.alphaFunc != D3DCMP_ALWAYS) {
        // Alpha is rounded to 0..255 to compare against the integer reference: 0.5 gives
        // floor(128.0) = 128.
        s += "    float a = floor(cur.a * 255.0 + 0.5);\n"
             "    float r = uAlphaRef.x;\n";
        s += std::string("    if (!(") + compare(key.alphaFunc) + ")) discard;\n";
    }
    s += "    fragColor = cur;\n}\n";
    return withBlocks(s);
}

// ------------------------------------------------------------------ uniforms

namespace {

// The matrices are copied unchanged; the shaders declare them row_major and multiply vectors on
// the left.
void copyMatrix(const D3DMATRIX& m, float out[16]) {
    std::memcpy(out, m.m, sizeof(float) * 16);
}

D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += a.m[i][k] * b.m[k][j];
            }
            r.m[i][j] = sum;
        }
    }
    return r;
}

// Inverse transpose of the upper 3x3, as a 4x4 with zero translation.
void normalMatrix(const D3DMATRIX& m, float out[16]) {
    const float a = m._11, b = m._12, c = m._13;
    const float d = m._21, e = m._22, f = m._23;
    const float g = m._31, h = m._32, i = m._33;
    const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const float D = -(b * i - c * h), E = a * i - c * g, F = -(a * h - b * g);
    const float G = b * f - c * e, H = -(a * f - c * d), I = a * e - b * d;
    float det = a * A + b * B + c * C;
    // A near-singular matrix uses a determinant of 1 instead of producing infinities. A uniform
    // scale of 2 gives a determinant of 8 and cofactors of 4, so normals are scaled by 0.5.
    if (std::fabs(det) < 1e-30f) {
        det = 1.0f;
    }
    const float inv = 1.0f / det;
    // The inverse is the transposed cofactor matrix over det; its transpose is the cofactors.
    const float r[16] = {A * inv, B * inv, C * inv, 0, D * inv, E * inv, F * inv, 0,
                         G * inv, H * inv, I * inv, 0, 0,       0,       0,       1};
    std::memcpy(out, r, sizeof r);
}

void colour(const D3DCOLORVALUE& c, float out[4]) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

// Unpacks an A8R8G8B8 colour into r, g, b, a floats; 0xFF808080 gives (0.502, 0.502, 0.502, 1).
void packed(D3DCOLOR c, float out[4]) {
    out[0] = ((c >> 16) & 0xFF) / 255.0f;
    out[1] = ((c >> 8) & 0xFF) / 255.0f;
    out[2] = (c & 0xFF) / 255.0f;
    out[3] = ((c >> 24) & 0xFF) / 255.0f;
}

// Float render states are stored as their bit pattern in a DWORD.
float asFloat(DWORD bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

} // namespace

// Dirty bits whose change makes a block's contents stale, so a caller can refill only the blocks
// affected. The default case covers the fog block, which reads only render states.
uint32_t ffpBlockInputs(FfpBlock block) {
    switch (block) {
    case kFfpWorldBlock:
        return kDirtyWorld | kDirtyTransforms; // normals go to view space
    case kFfpCameraBlock:
        return kDirtyTransforms | kDirtyViewport | kDirtyClipPlanes | kDirtyTargets;
    case kFfpTextureBlock:
        return kDirtyTextureTransforms;
    case kFfpLightBlock:
        return kDirtyLights | kDirtyTransforms | kDirtyRenderStates;
    case kFfpMaterialBlock:
        return kDirtyMaterial | kDirtyRenderStates;
    case kFfpStageBlock:
        return kDirtyStages | kDirtyRenderStates;
    default:
        return kDirtyRenderStates;
    }
}

void fillFfpWorld(const D3DMATRIX& world, const D3DMATRIX& view, float worldOut[16],
                  float normalOut[16]) {
    copyMatrix(world, worldOut);
    // The normal matrix comes from world times view, which is why the world block also depends on
    // the view transform.
    normalMatrix(multiply(world, view), normalOut);
}

void fillFfpBlock(const DeviceState& s, FfpWorldBlock& u) {
    for (int i = 0; i < 4; ++i) {
        fillFfpWorld(s.world[i], s.view, u.world[i], u.normalMatrix[i]);
    }
}

void fillFfpBlock(const DeviceState& s, FfpCameraBlock& u) {
    copyMatrix(s.view, u.view);
    copyMatrix(s.projection, u.projection);
    const D3DVIEWPORT9& vp = s.viewport;
    u.viewport[0] = static_cast<float>(vp.X);
    u.viewport[1] = static_cast<float>(vp.Y);
    u.viewport[2] = static_cast<float>(vp.Width);
    u.viewport[3] = static_cast<float>(vp.Height);
    // Direct3D 9 samples pixels at integer positions, OpenGL at half-integers; a hair less
    // than half a pixel also reproduces the top-left fill rule on shared edges.
    const float shift = 0.5f - 1.0f / 256.0f;
    // 2 * shift / width is shift pixels in NDC: about 0.00155 for width 640.
    u.pixelShift[0] = 2.0f * shift / static_cast<float>(vp.Width);
    u.pixelShift[1] = 2.0f * shift / static_cast<float>(vp.Height);
    u.pixelShift[2] = shift;
    u.pixelShift[3] = shift;
    for (int i = 0; i < 6; ++i) {
        std::memcpy(u.clipPlanes[i], s.clipPlanes[i].data(), sizeof(float) * 4);
    }
}

void fillFfpBlock(const DeviceState& s, FfpTextureBlock& u) {
    for (int i = 0; i < 8; ++i) {
        copyMatrix(s.textureMatrices[i], u.texture[i]);
    }
}

// Walks the lights in the same order and with the same skips and limit as makeFfpKey, so uniform
// index i matches key.lightTypes[i].
void fillFfpBlock(const DeviceState& s, FfpLightBlock& u) {
    // Slots past the active lights keep zeros, so that equal states give equal bytes.
    std::memset(&u, 0, sizeof u);
    UINT active = 0;
    const D3DMATRIX& v = s.view;
    for (const LightSlot& slot : s.lights) {
        if (active == kMaxActiveLights) {
            break;
        }
        if (!slot.defined || !slot.enabled) {
            continue;
        }
        const D3DLIGHT9& l = slot.light;
        colour(l.Diffuse, u.lightDiffuse[active]);
        colour(l.Specular, u.lightSpecular[active]);
        colour(l.Ambient, u.lightAmbient[active]);
        const D3DVECTOR& p = l.Position;
        // The position is transformed as a row vector with w = 1 into view space, where the vertex
        // shader lights.
        u.lightPosition[active][0] = p.x * v._11 + p.y * v._21 + p.z * v._31 + v._41;
        u.lightPosition[active][1] = p.x * v._12 + p.y * v._22 + p.z * v._32 + v._42;
        u.lightPosition[active][2] = p.x * v._13 + p.y * v._23 + p.z * v._33 + v._43;
        u.lightPosition[active][3] = 1.0f;
        const D3DVECTOR& d = l.Direction;
        // The direction gets rotation only, with no translation. It is normalised, and a zero
        // vector stays zero.
        float dx = d.x * v._11 + d.y * v._21 + d.z * v._31;
        float dy = d.x * v._12 + d.y * v._22 + d.z * v._32;
        float dz = d.x * v._13 + d.y * v._23 + d.z * v._33;
        const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (length > 0.0f) {
            dx /= length;
            dy /= length;
            dz /= length;
        }
        u.lightDirection[active][0] = dx;
        u.lightDirection[active][1] = dy;
        u.lightDirection[active][2] = dz;
        u.lightDirection[active][3] = 0.0f;
        u.lightAttenuation[active][0] = l.Attenuation0;
        u.lightAttenuation[active][1] = l.Attenuation1;
        u.lightAttenuation[active][2] = l.Attenuation2;
        // A directional light gets an effectively infinite range.
        u.lightAttenuation[active][3] = l.Type == D3DLIGHT_DIRECTIONAL ? 3.4e38f : l.Range;
        // Theta and phi are full cone angles; the shader compares against the cosines of their
        // halves.
        u.lightSpot[active][0] = std::cos(l.Theta * 0.5f);
        u.lightSpot[active][1] = std::cos(l.Phi * 0.5f);
        u.lightSpot[active][2] = l.Falloff;
        u.lightSpot[active][3] = 0.0f;
        ++active;
    }
    packed(s.renderStates[D3DRS_AMBIENT], u.globalAmbient);
}

void fillFfpBlock(const DeviceState& s, FfpMaterialBlock& u) {
    colour(s.material.Diffuse, u.materialDiffuse);
    colour(s.material.Ambient, u.materialAmbient);
    colour(s.material.Specular, u.materialSpecular);
    colour(s.material.Emissive, u.materialEmissive);
    const auto& rs = s.renderStates;
    u.misc[0] = s.material.Power;
    u.misc[1] = asFloat(rs[D3DRS_POINTSIZE]);
    u.misc[2] = asFloat(rs[D3DRS_POINTSCALE_A]);
    u.misc[3] = asFloat(rs[D3DRS_POINTSCALE_B]);
}

void fillFfpBlock(const DeviceState& s, FfpStageBlock& u) {
    const auto& rs = s.renderStates;
    packed(rs[D3DRS_TEXTUREFACTOR], u.textureFactor);
    for (int i = 0; i < 8; ++i) {
        packed(s.stageStates[i][D3DTSS_CONSTANT], u.stageConstant[i]);
    }
    u.alphaRef[0] = static_cast<float>(rs[D3DRS_ALPHAREF] & 0xFF);
    u.alphaRef[1] = asFloat(rs[D3DRS_POINTSIZE_MIN]);
    // The maximum is raised to at least the minimum, so that the shader's clamp always has ordered
    // bounds.
    u.alphaRef[2] = std::max(u.alphaRef[1], asFloat(rs[D3DRS_POINTSIZE_MAX]));
    u.alphaRef[3] = 0.0f;
}

void fillFfpBlock(const DeviceState& s, FfpFogBlock& u) {
    const auto& rs = s.renderStates;
    packed(rs[D3DRS_FOGCOLOR], u.fogColor);
    u.fogParams[0] = asFloat(rs[D3DRS_FOGSTART]);
    u.fogParams[1] = asFloat(rs[D3DRS_FOGEND]);
    u.fogParams[2] = asFloat(rs[D3DRS_FOGDENSITY]);
    // The w slot carries D3DRS_POINTSCALE_C for the point-size formula in the vertex shader.
    u.fogParams[3] = asFloat(rs[D3DRS_POINTSCALE_C]);
}

} // namespace tavik::gfx
