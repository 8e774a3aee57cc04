/*
 * Runs Direct3D 9 style effects on a device that links GLSL programs. create parses the text,
 * makes an EffectParameter per declaration with its initial values, and has a Builder turn each
 * pass into state operations and a linked program, compiling HLSL stages (memoised in a
 * ProgramCache) or generating fixed-function ones. Unless told not to, begin captures the device
 * states the technique can touch; beginPass evaluates each state from the current parameter values
 * and sets the ones that evaluate; commitChanges loads parameter values into the program's
 * registers and binds samplers; end restores the capture. Setters change only parameter values,
 * which reach the device at beginPass or commitChanges.
 */
#include "platform/d3dx/effect/effect.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <unordered_map>

#include "platform/d3dx/effect/program_cache.h"
#include "platform/d3dx/effect/shader_compiler.h"

namespace tavik::d3dx {

namespace {

// Each element of a shader array is a program of its own.
constexpr size_t kMaxShaderArray = 64;

// A name as written in effect text, with the Direct3D value it stands for. Every table of these is
// searched in order, comparing names without regard to case.
struct NamedValue {
    const char* name;
    DWORD value;
};

// The render-state names a pass may assign. stateOp tries this table before the stage and sampler
// tables, so a name found here is always taken as a render state.
const NamedValue kRenderStates[] = {
    {"ZENABLE", D3DRS_ZENABLE},
    {"FILLMODE", D3DRS_FILLMODE},
    {"SHADEMODE", D3DRS_SHADEMODE},
    {"ZWRITEENABLE", D3DRS_ZWRITEENABLE},
    {"ALPHATESTENABLE", D3DRS_ALPHATESTENABLE},
    {"LASTPIXEL", D3DRS_LASTPIXEL},
    {"SRCBLEND", D3DRS_SRCBLEND},
    {"DESTBLEND", D3DRS_DESTBLEND},
    {"CULLMODE", D3DRS_CULLMODE},
    {"ZFUNC", D3DRS_ZFUNC},
    {"ALPHAREF", D3DRS_ALPHAREF},
    {"ALPHAFUNC", D3DRS_ALPHAFUNC},
    {"DITHERENABLE", D3DRS_DITHERENABLE},
    {"ALPHABLENDENABLE", D3DRS_ALPHABLENDENABLE},
    {"FOGENABLE", D3DRS_FOGENABLE},
    {"SPECULARENABLE", D3DRS_SPECULARENABLE},
    {"FOGCOLOR", D3DRS_FOGCOLOR},
    {"FOGTABLEMODE", D3DRS_FOGTABLEMODE},
    {"FOGSTART", D3DRS_FOGSTART},
    {"FOGEND", D3DRS_FOGEND},
    {"FOGDENSITY", D3DRS_FOGDENSITY},
    {"RANGEFOGENABLE", D3DRS_RANGEFOGENABLE},
    {"STENCILENABLE", D3DRS_STENCILENABLE},
    {"STENCILFAIL", D3DRS_STENCILFAIL},
    {"STENCILZFAIL", D3DRS_STENCILZFAIL},
    {"STENCILPASS", D3DRS_STENCILPASS},
    {"STENCILFUNC", D3DRS_STENCILFUNC},
    {"STENCILREF", D3DRS_STENCILREF},
    {"STENCILMASK", D3DRS_STENCILMASK},
    {"STENCILWRITEMASK", D3DRS_STENCILWRITEMASK},
    {"TEXTUREFACTOR", D3DRS_TEXTUREFACTOR},
    {"WRAP0", D3DRS_WRAP0},
    {"WRAP1", D3DRS_WRAP1},
    {"WRAP2", D3DRS_WRAP2},
    {"WRAP3", D3DRS_WRAP3},
    {"WRAP4", D3DRS_WRAP4},
    {"WRAP5", D3DRS_WRAP5},
    {"WRAP6", D3DRS_WRAP6},
    {"WRAP7", D3DRS_WRAP7},
    {"CLIPPING", D3DRS_CLIPPING},
    {"LIGHTING", D3DRS_LIGHTING},
    {"AMBIENT", D3DRS_AMBIENT},
    {"FOGVERTEXMODE", D3DRS_FOGVERTEXMODE},
    {"COLORVERTEX", D3DRS_COLORVERTEX},
    {"LOCALVIEWER", D3DRS_LOCALVIEWER},
    {"NORMALIZENORMALS", D3DRS_NORMALIZENORMALS},
    {"DIFFUSEMATERIALSOURCE", D3DRS_DIFFUSEMATERIALSOURCE},
    {"SPECULARMATERIALSOURCE", D3DRS_SPECULARMATERIALSOURCE},
    {"AMBIENTMATERIALSOURCE", D3DRS_AMBIENTMATERIALSOURCE},
    {"EMISSIVEMATERIALSOURCE", D3DRS_EMISSIVEMATERIALSOURCE},
    {"VERTEXBLEND", D3DRS_VERTEXBLEND},
    {"CLIPPLANEENABLE", D3DRS_CLIPPLANEENABLE},
    {"POINTSIZE", D3DRS_POINTSIZE},
    {"POINTSIZE_MIN", D3DRS_POINTSIZE_MIN},
    {"POINTSPRITEENABLE", D3DRS_POINTSPRITEENABLE},
    {"POINTSCALEENABLE", D3DRS_POINTSCALEENABLE},
    {"POINTSCALE_A", D3DRS_POINTSCALE_A},
    {"POINTSCALE_B", D3DRS_POINTSCALE_B},
    {"POINTSCALE_C", D3DRS_POINTSCALE_C},
    {"MULTISAMPLEANTIALIAS", D3DRS_MULTISAMPLEANTIALIAS},
    {"MULTISAMPLEMASK", D3DRS_MULTISAMPLEMASK},
    {"PATCHEDGESTYLE", D3DRS_PATCHEDGESTYLE},
    {"DEBUGMONITORTOKEN", D3DRS_DEBUGMONITORTOKEN},
    {"POINTSIZE_MAX", D3DRS_POINTSIZE_MAX},
    {"INDEXEDVERTEXBLENDENABLE", D3DRS_INDEXEDVERTEXBLENDENABLE},
    {"COLORWRITEENABLE", D3DRS_COLORWRITEENABLE},
    {"TWEENFACTOR", D3DRS_TWEENFACTOR},
    {"BLENDOP", D3DRS_BLENDOP},
    {"POSITIONDEGREE", D3DRS_POSITIONDEGREE},
    {"NORMALDEGREE", D3DRS_NORMALDEGREE},
    {"SCISSORTESTENABLE", D3DRS_SCISSORTESTENABLE},
    {"SLOPESCALEDEPTHBIAS", D3DRS_SLOPESCALEDEPTHBIAS},
    {"ANTIALIASEDLINEENABLE", D3DRS_ANTIALIASEDLINEENABLE},
    {"MINTESSELLATIONLEVEL", D3DRS_MINTESSELLATIONLEVEL},
    {"MAXTESSELLATIONLEVEL", D3DRS_MAXTESSELLATIONLEVEL},
    {"ADAPTIVETESS_X", D3DRS_ADAPTIVETESS_X},
    {"ADAPTIVETESS_Y", D3DRS_ADAPTIVETESS_Y},
    {"ADAPTIVETESS_Z", D3DRS_ADAPTIVETESS_Z},
    {"ADAPTIVETESS_W", D3DRS_ADAPTIVETESS_W},
    {"ENABLEADAPTIVETESSELLATION", D3DRS_ENABLEADAPTIVETESSELLATION},
    {"TWOSIDEDSTENCILMODE", D3DRS_TWOSIDEDSTENCILMODE},
    {"CCW_STENCILFAIL", D3DRS_CCW_STENCILFAIL},
    {"CCW_STENCILZFAIL", D3DRS_CCW_STENCILZFAIL},
    {"CCW_STENCILPASS", D3DRS_CCW_STENCILPASS},
    {"CCW_STENCILFUNC", D3DRS_CCW_STENCILFUNC},
    {"COLORWRITEENABLE1", D3DRS_COLORWRITEENABLE1},
    {"COLORWRITEENABLE2", D3DRS_COLORWRITEENABLE2},
    {"COLORWRITEENABLE3", D3DRS_COLORWRITEENABLE3},
    {"BLENDFACTOR", D3DRS_BLENDFACTOR},
    {"SRGBWRITEENABLE", D3DRS_SRGBWRITEENABLE},
    {"DEPTHBIAS", D3DRS_DEPTHBIAS},
    {"WRAP8", D3DRS_WRAP8},
    {"WRAP9", D3DRS_WRAP9},
    {"WRAP10", D3DRS_WRAP10},
    {"WRAP11", D3DRS_WRAP11},
    {"WRAP12", D3DRS_WRAP12},
    {"WRAP13", D3DRS_WRAP13},
    {"WRAP14", D3DRS_WRAP14},
    {"WRAP15", D3DRS_WRAP15},
    {"SEPARATEALPHABLENDENABLE", D3DRS_SEPARATEALPHABLENDENABLE},
    {"SRCBLENDALPHA", D3DRS_SRCBLENDALPHA},
    {"DESTBLENDALPHA", D3DRS_DESTBLENDALPHA},
    {"BLENDOPALPHA", D3DRS_BLENDOPALPHA},
};
// Texture-stage state names. A pass writes them with a stage index, as in ColorOp[1], and that
// index goes into StateOp::index.
const NamedValue kStageStates[] = {
    {"COLOROP", D3DTSS_COLOROP},
    {"COLORARG1", D3DTSS_COLORARG1},
    {"COLORARG2", D3DTSS_COLORARG2},
    {"ALPHAOP", D3DTSS_ALPHAOP},
    {"ALPHAARG1", D3DTSS_ALPHAARG1},
    {"ALPHAARG2", D3DTSS_ALPHAARG2},
    {"BUMPENVMAT00", D3DTSS_BUMPENVMAT00},
    {"BUMPENVMAT01", D3DTSS_BUMPENVMAT01},
    {"BUMPENVMAT10", D3DTSS_BUMPENVMAT10},
    {"BUMPENVMAT11", D3DTSS_BUMPENVMAT11},
    {"TEXCOORDINDEX", D3DTSS_TEXCOORDINDEX},
    {"BUMPENVLSCALE", D3DTSS_BUMPENVLSCALE},
    {"BUMPENVLOFFSET", D3DTSS_BUMPENVLOFFSET},
    {"TEXTURETRANSFORMFLAGS", D3DTSS_TEXTURETRANSFORMFLAGS},
    {"COLORARG0", D3DTSS_COLORARG0},
    {"ALPHAARG0", D3DTSS_ALPHAARG0},
    {"RESULTARG", D3DTSS_RESULTARG},
    {"CONSTANT", D3DTSS_CONSTANT},
};
// Sampler state names, used both for pass assignments such as AddressU[0] and for the states
// inside a sampler parameter's block.
const NamedValue kSamplerStates[] = {
    {"ADDRESSU", D3DSAMP_ADDRESSU},       {"ADDRESSV", D3DSAMP_ADDRESSV},
    {"ADDRESSW", D3DSAMP_ADDRESSW},       {"BORDERCOLOR", D3DSAMP_BORDERCOLOR},
    {"MAGFILTER", D3DSAMP_MAGFILTER},     {"MINFILTER", D3DSAMP_MINFILTER},
    {"MIPFILTER", D3DSAMP_MIPFILTER},     {"MIPMAPLODBIAS", D3DSAMP_MIPMAPLODBIAS},
    {"MAXMIPLEVEL", D3DSAMP_MAXMIPLEVEL}, {"MAXANISOTROPY", D3DSAMP_MAXANISOTROPY},
    {"SRGBTEXTURE", D3DSAMP_SRGBTEXTURE}, {"ELEMENTINDEX", D3DSAMP_ELEMENTINDEX},
    {"DMAPOFFSET", D3DSAMP_DMAPOFFSET},
};
// The value tables from here on hold the names an enumerated state accepts. The state decides
// which table is searched, so ZERO means D3DBLEND_ZERO for SRCBLEND and D3DSTENCILOP_ZERO for
// STENCILFAIL.
const NamedValue kBlend[] = {
    {"ZERO", D3DBLEND_ZERO},
    {"ONE", D3DBLEND_ONE},
    {"SRCCOLOR", D3DBLEND_SRCCOLOR},
    {"INVSRCCOLOR", D3DBLEND_INVSRCCOLOR},
    {"SRCALPHA", D3DBLEND_SRCALPHA},
    {"INVSRCALPHA", D3DBLEND_INVSRCALPHA},
    {"DESTALPHA", D3DBLEND_DESTALPHA},
    {"INVDESTALPHA", D3DBLEND_INVDESTALPHA},
    {"DESTCOLOR", D3DBLEND_DESTCOLOR},
    {"INVDESTCOLOR", D3DBLEND_INVDESTCOLOR},
    {"SRCALPHASAT", D3DBLEND_SRCALPHASAT},
    {"BOTHSRCALPHA", D3DBLEND_BOTHSRCALPHA},
    {"BOTHINVSRCALPHA", D3DBLEND_BOTHINVSRCALPHA},
    {"BLENDFACTOR", D3DBLEND_BLENDFACTOR},
    {"INVBLENDFACTOR", D3DBLEND_INVBLENDFACTOR},
};
const NamedValue kCmp[] = {
    {"NEVER", D3DCMP_NEVER},
    {"LESS", D3DCMP_LESS},
    {"EQUAL", D3DCMP_EQUAL},
    {"LESSEQUAL", D3DCMP_LESSEQUAL},
    {"GREATER", D3DCMP_GREATER},
    {"NOTEQUAL", D3DCMP_NOTEQUAL},
    {"GREATEREQUAL", D3DCMP_GREATEREQUAL},
    {"ALWAYS", D3DCMP_ALWAYS},
};
const NamedValue kCull[] = {
    {"NONE", D3DCULL_NONE},
    {"CW", D3DCULL_CW},
    {"CCW", D3DCULL_CCW},
};
const NamedValue kFill[] = {
    {"POINT", D3DFILL_POINT},
    {"WIREFRAME", D3DFILL_WIREFRAME},
    {"SOLID", D3DFILL_SOLID},
};
const NamedValue kShade[] = {
    {"FLAT", D3DSHADE_FLAT},
    {"GOURAUD", D3DSHADE_GOURAUD},
    {"PHONG", D3DSHADE_PHONG},
};
const NamedValue kStencilOp[] = {
    {"KEEP", D3DSTENCILOP_KEEP},       {"ZERO", D3DSTENCILOP_ZERO},
    {"REPLACE", D3DSTENCILOP_REPLACE}, {"INCRSAT", D3DSTENCILOP_INCRSAT},
    {"DECRSAT", D3DSTENCILOP_DECRSAT}, {"INVERT", D3DSTENCILOP_INVERT},
    {"INCR", D3DSTENCILOP_INCR},       {"DECR", D3DSTENCILOP_DECR},
};
const NamedValue kBlendOp[] = {
    {"ADD", D3DBLENDOP_ADD},
    {"SUBTRACT", D3DBLENDOP_SUBTRACT},
    {"REVSUBTRACT", D3DBLENDOP_REVSUBTRACT},
    {"MIN", D3DBLENDOP_MIN},
    {"MAX", D3DBLENDOP_MAX},
};
const NamedValue kTextureOp[] = {
    {"DISABLE", D3DTOP_DISABLE},
    {"SELECTARG1", D3DTOP_SELECTARG1},
    {"SELECTARG2", D3DTOP_SELECTARG2},
    {"MODULATE", D3DTOP_MODULATE},
    {"MODULATE2X", D3DTOP_MODULATE2X},
    {"MODULATE4X", D3DTOP_MODULATE4X},
    {"ADD", D3DTOP_ADD},
    {"ADDSIGNED", D3DTOP_ADDSIGNED},
    {"ADDSIGNED2X", D3DTOP_ADDSIGNED2X},
    {"SUBTRACT", D3DTOP_SUBTRACT},
    {"ADDSMOOTH", D3DTOP_ADDSMOOTH},
    {"BLENDDIFFUSEALPHA", D3DTOP_BLENDDIFFUSEALPHA},
    {"BLENDTEXTUREALPHA", D3DTOP_BLENDTEXTUREALPHA},
    {"BLENDFACTORALPHA", D3DTOP_BLENDFACTORALPHA},
    {"BLENDTEXTUREALPHAPM", D3DTOP_BLENDTEXTUREALPHAPM},
    {"BLENDCURRENTALPHA", D3DTOP_BLENDCURRENTALPHA},
    {"PREMODULATE", D3DTOP_PREMODULATE},
    {"MODULATEALPHA_ADDCOLOR", D3DTOP_MODULATEALPHA_ADDCOLOR},
    {"MODULATECOLOR_ADDALPHA", D3DTOP_MODULATECOLOR_ADDALPHA},
    {"MODULATEINVALPHA_ADDCOLOR", D3DTOP_MODULATEINVALPHA_ADDCOLOR},
    {"MODULATEINVCOLOR_ADDALPHA", D3DTOP_MODULATEINVCOLOR_ADDALPHA},
    {"BUMPENVMAP", D3DTOP_BUMPENVMAP},
    {"BUMPENVMAPLUMINANCE", D3DTOP_BUMPENVMAPLUMINANCE},
    {"DOTPRODUCT3", D3DTOP_DOTPRODUCT3},
    {"MULTIPLYADD", D3DTOP_MULTIPLYADD},
    {"LERP", D3DTOP_LERP},
};
// COMPLEMENT and ALPHAREPLICATE are modifier bits; an expression such as TEXTURE | COMPLEMENT
// combines them through the bitwise | in evaluate.
const NamedValue kTextureArg[] = {
    {"DIFFUSE", D3DTA_DIFFUSE},
    {"CURRENT", D3DTA_CURRENT},
    {"TEXTURE", D3DTA_TEXTURE},
    {"TFACTOR", D3DTA_TFACTOR},
    {"SPECULAR", D3DTA_SPECULAR},
    {"TEMP", D3DTA_TEMP},
    {"CONSTANT", D3DTA_CONSTANT},
    {"COMPLEMENT", D3DTA_COMPLEMENT},
    {"ALPHAREPLICATE", D3DTA_ALPHAREPLICATE},
};
const NamedValue kFilter[] = {
    {"NONE", D3DTEXF_NONE},
    {"POINT", D3DTEXF_POINT},
    {"LINEAR", D3DTEXF_LINEAR},
    {"ANISOTROPIC", D3DTEXF_ANISOTROPIC},
    {"PYRAMIDALQUAD", D3DTEXF_PYRAMIDALQUAD},
    {"GAUSSIANQUAD", D3DTEXF_GAUSSIANQUAD},
};
const NamedValue kAddress[] = {
    {"WRAP", D3DTADDRESS_WRAP},
    {"MIRROR", D3DTADDRESS_MIRROR},
    {"CLAMP", D3DTADDRESS_CLAMP},
    {"BORDER", D3DTADDRESS_BORDER},
    {"MIRRORONCE", D3DTADDRESS_MIRRORONCE},
};
const NamedValue kFog[] = {
    {"NONE", D3DFOG_NONE},
    {"EXP", D3DFOG_EXP},
    {"EXP2", D3DFOG_EXP2},
    {"LINEAR", D3DFOG_LINEAR},
};
const NamedValue kMaterialSource[] = {
    {"MATERIAL", D3DMCS_MATERIAL},
    {"COLOR1", D3DMCS_COLOR1},
    {"COLOR2", D3DMCS_COLOR2},
};
const NamedValue kVertexBlend[] = {
    {"DISABLE", D3DVBF_DISABLE},   {"1WEIGHTS", D3DVBF_1WEIGHTS}, {"2WEIGHTS", D3DVBF_2WEIGHTS},
    {"3WEIGHTS", D3DVBF_3WEIGHTS}, {"TWEENING", D3DVBF_TWEENING}, {"0WEIGHTS", D3DVBF_0WEIGHTS},
};
const NamedValue kZBuffer[] = {
    {"FALSE", D3DZB_FALSE},
    {"TRUE", D3DZB_TRUE},
    {"USEW", D3DZB_USEW},
};
const NamedValue kLightType[] = {
    {"POINT", D3DLIGHT_POINT},
    {"SPOT", D3DLIGHT_SPOT},
    {"DIRECTIONAL", D3DLIGHT_DIRECTIONAL},
};
const NamedValue kTransformFlags[] = {
    {"DISABLE", D3DTTFF_DISABLE}, {"COUNT1", D3DTTFF_COUNT1}, {"COUNT2", D3DTTFF_COUNT2},
    {"COUNT3", D3DTTFF_COUNT3},   {"COUNT4", D3DTTFF_COUNT4}, {"PROJECTED", D3DTTFF_PROJECTED},
};
const NamedValue kTexCoordIndex[] = {
    {"PASSTHRU", D3DTSS_TCI_PASSTHRU},
    {"CAMERASPACENORMAL", D3DTSS_TCI_CAMERASPACENORMAL},
    {"CAMERASPACEPOSITION", D3DTSS_TCI_CAMERASPACEPOSITION},
    {"CAMERASPACEREFLECTIONVECTOR", D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR},
    {"SPHEREMAP", D3DTSS_TCI_SPHEREMAP},
};
// Searched for any bare name that the state's own table and TRUE/FALSE did not match, so RED |
// GREEN | BLUE works for every COLORWRITEENABLE variant.
const NamedValue kColorWrite[] = {
    {"RED", D3DCOLORWRITEENABLE_RED},
    {"GREEN", D3DCOLORWRITEENABLE_GREEN},
    {"BLUE", D3DCOLORWRITEENABLE_BLUE},
    {"ALPHA", D3DCOLORWRITEENABLE_ALPHA},
};

// A linear search. `out` changes only on a match, and false leaves it as it was.
template <size_t N> bool lookup(const NamedValue (&table)[N], const std::string& name, DWORD& out) {
    for (const NamedValue& v : table) {
        if (strcasecmp(v.name, name.c_str()) == 0) {
            out = v.value;
            return true;
        }
    }
    return false;
}

// Sizes are compared first, so strcasecmp runs only on strings of equal length.
bool iequal(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The float's bit pattern, which is how float-valued states such as FOGSTART are passed to the
// device; 1.0f gives 0x3F800000.
DWORD floatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// A state's integer: the low 32 bits of the whole number, so 0xFFFFFFFF and -1 agree.
DWORD toDword(double x) {
    if (!std::isfinite(x)) {
        return 0;
    }
    // The value is clamped into the int64 range so that the cast is defined; nextafter gives the
    // largest double below 2^63. For example, -1.0 becomes int64 -1, then all ones, and its low 32
    // bits are 0xFFFFFFFF. NaN and infinities already returned 0.
    const double limit = 9223372036854775808.0; // 2^63
    const double whole = std::clamp(std::trunc(x), -limit, std::nextafter(limit, 0.0));
    return static_cast<DWORD>(static_cast<uint64_t>(static_cast<int64_t>(whole)));
}

// Packs r, g, b, a in [0,1] as A8R8G8B8, rounding to the nearest byte. Missing or NaN components
// become 0, or 1 for alpha. For example, {1, 0.5, 0} gives alpha 255, red 255, green 0.5*255+0.5 =
// 128 and blue 0, so 0xFFFF8000.
DWORD packColour(const std::vector<double>& v) {
    auto byte = [&](size_t i, double fallback) {
        const double x = i < v.size() && !std::isnan(v[i]) ? v[i] : fallback;
        return static_cast<DWORD>(std::clamp(x, 0.0, 1.0) * 255.0 + 0.5);
    };
    return byte(3, 1.0f) << 24 | byte(0, 0.0f) << 16 | byte(1, 0.0f) << 8 | byte(2, 0.0f);
}

// Which enumeration a state's value names come from.
enum class ValueKind { Number, Float, Colour, Enum };
// Tells evaluate where a state's bare names come from and tells stateValue how to turn the first
// value into a DWORD. The default (Number, no table) makes names fall through to TRUE/FALSE,
// colour-write names and parameters.
struct StateValueInfo {
    ValueKind kind = ValueKind::Number;
    const NamedValue* table = nullptr;
    size_t size = 0;
};
// Carries the array's length with the pointer, so evaluate can scan the table without knowing its
// type.
template <size_t N> StateValueInfo enumOf(const NamedValue (&t)[N]) {
    return {ValueKind::Enum, t, N};
}

// Render states not listed here take plain integers, so a name given for them resolves only
// through TRUE/FALSE, the colour-write bits or a parameter.
StateValueInfo renderStateValue(DWORD rs) {
    switch (rs) {
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
    case D3DRS_SRCBLENDALPHA:
    case D3DRS_DESTBLENDALPHA:
        return enumOf(kBlend);
    case D3DRS_ZFUNC:
    case D3DRS_ALPHAFUNC:
    case D3DRS_STENCILFUNC:
    case D3DRS_CCW_STENCILFUNC:
        return enumOf(kCmp);
    case D3DRS_CULLMODE:
        return enumOf(kCull);
    case D3DRS_FILLMODE:
        return enumOf(kFill);
    case D3DRS_SHADEMODE:
        return enumOf(kShade);
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
    case D3DRS_CCW_STENCILFAIL:
    case D3DRS_CCW_STENCILZFAIL:
    case D3DRS_CCW_STENCILPASS:
        return enumOf(kStencilOp);
    case D3DRS_BLENDOP:
    case D3DRS_BLENDOPALPHA:
        return enumOf(kBlendOp);
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE:
        return enumOf(kFog);
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
        return enumOf(kMaterialSource);
    case D3DRS_VERTEXBLEND:
        return enumOf(kVertexBlend);
    case D3DRS_ZENABLE:
        return enumOf(kZBuffer);
    case D3DRS_FOGSTART:
    case D3DRS_FOGEND:
    case D3DRS_FOGDENSITY:
    case D3DRS_POINTSIZE:
    case D3DRS_POINTSIZE_MIN:
    case D3DRS_POINTSIZE_MAX:
    case D3DRS_POINTSCALE_A:
    case D3DRS_POINTSCALE_B:
    case D3DRS_POINTSCALE_C:
    case D3DRS_TWEENFACTOR:
    case D3DRS_DEPTHBIAS:
    case D3DRS_SLOPESCALEDEPTHBIAS:
        return {ValueKind::Float, nullptr, 0};
    case D3DRS_FOGCOLOR:
    case D3DRS_AMBIENT:
    case D3DRS_TEXTUREFACTOR:
    case D3DRS_BLENDFACTOR:
        return {ValueKind::Colour, nullptr, 0};
    default:
        return {};
    }
}

// The value kind for texture-stage states: the operation and argument enumerations, bump-matrix
// floats, and CONSTANT as a colour.
StateValueInfo stageStateValue(DWORD tss) {
    switch (tss) {
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP:
        return enumOf(kTextureOp);
    case D3DTSS_COLORARG0:
    case D3DTSS_COLORARG1:
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAARG0:
    case D3DTSS_ALPHAARG1:
    case D3DTSS_ALPHAARG2:
    case D3DTSS_RESULTARG:
        return enumOf(kTextureArg);
    case D3DTSS_TEXTURETRANSFORMFLAGS:
        return enumOf(kTransformFlags);
    case D3DTSS_TEXCOORDINDEX:
        return enumOf(kTexCoordIndex);
    case D3DTSS_BUMPENVMAT00:
    case D3DTSS_BUMPENVMAT01:
    case D3DTSS_BUMPENVMAT10:
    case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE:
    case D3DTSS_BUMPENVLOFFSET:
        return {ValueKind::Float, nullptr, 0};
    case D3DTSS_CONSTANT:
        return {ValueKind::Colour, nullptr, 0};
    default:
        return {};
    }
}

// Sampler states left out of this switch, such as MAXANISOTROPY and MAXMIPLEVEL, take integers;
// MIPMAPLODBIAS is sent as float bits.
StateValueInfo samplerStateValue(DWORD samp) {
    switch (samp) {
    case D3DSAMP_ADDRESSU:
    case D3DSAMP_ADDRESSV:
    case D3DSAMP_ADDRESSW:
        return enumOf(kAddress);
    case D3DSAMP_MAGFILTER:
    case D3DSAMP_MINFILTER:
    case D3DSAMP_MIPFILTER:
        return enumOf(kFilter);
    case D3DSAMP_MIPMAPLODBIAS:
        return {ValueKind::Float, nullptr, 0};
    case D3DSAMP_BORDERCOLOR:
        return {ValueKind::Colour, nullptr, 0};
    default:
        return {};
    }
}

} // namespace

// Swaps rows and columns; used by setMatrixTranspose, so a caller holding column-major data can
// still fill the parameter row by row.
D3DMATRIX transposed(const D3DMATRIX& m) {
    D3DMATRIX t;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            t.m[r][c] = m.m[c][r];
        }
    }
    return t;
}

// ---------------------------------------------------------------- the effect's data

struct EffectParameter {
    // The name is the key in EffectData::parametersByName; the semantic is compared without regard
    // to case by parameterBySemantic.
    std::string name, semantic;
    TypeDesc type;
    std::vector<Annotation> annotations;
    // Every value, arrays and members in order, matrices by rows; doubles so that an int or
    // dword a state reads keeps all 32 bits.
    std::vector<double> values;
    // A reference the parameter holds: setTexture takes it, and replacing the texture or
    // destroying EffectData releases it.
    IDirect3DBaseTexture9* texture = nullptr;
    // The string initialiser, if any; getString returns it.
    std::string text;
    // Points into EffectData::source.parameters, which lives as long as the effect, and is reached
    // for the initialiser and the sampler block.
    const ParameterDecl* decl = nullptr;
    // Set in create from a register name starting with s or S; bindStage uses it as the unit when
    // it is below 16.
    int samplerRegister = -1; // register(sN)
};

// One operation of a pass: a state and the expression that gives its value.
struct StateOp {
    // The kind selects the device call in beginPass and end, and which fields of SavedState
    // collectSaved fills.
    enum class Kind {
        Render,
        Stage,
        Sampler,
        Texture,
        SamplerObject, // Sampler[n] = (s)
        Light,
        LightEnable,
        Material,
        Transform,
    } kind = Kind::Render;
    DWORD index = 0; // stage, sampler unit, light index, transform
    DWORD type = 0;  // state number, or field for lights and materials
    // The value kind of the state, which evaluate and stateValue use to resolve names and to
    // encode the result.
    StateValueInfo value;
    // Points into the parsed source held by EffectData, and is evaluated again each time the pass
    // begins.
    const Expression* expression = nullptr;
};

// How one stage of a pass gets its parameters: the program, the uniform array of its vec4
// registers, and, for each parameter it reads, the float slots that receive the parameter's
// values.
struct StageBinding {
    ITavikProgram* program = nullptr;
    // The uniform location of the register array, or -1 when the stage has none. In stage 0 of a
    // pass without a program, -2 records an explicit NULL shader, which beginPass turns into
    // unbinding the program.
    int registerLocation = -1;
    uint32_t registerCount = 0;
    struct Constant {
        const EffectParameter* parameter;
        // Float indices into the pass's register array, one per parameter value in order;
        // commitChanges writes values[i] to slot registers[i].
        std::vector<uint32_t> registers;
    };
    std::vector<Constant> constants;
};

// A sampler parameter placed on one texture unit, with each uniform location, at most one per
// stage, that must be pointed at that unit.
struct SamplerUse {
    const EffectParameter* sampler = nullptr;
    UINT unit = 0;
    std::vector<int> locations;
};

struct EffectPass {
    std::string name;
    std::vector<Annotation> annotations;
    std::vector<StateOp> ops;
    ITavikProgram* program = nullptr;
    StageBinding stages[2];
    std::vector<SamplerUse> samplers;
    // Staging floats, registerCount*4 per stage and zeroed at build time; commitChanges refills
    // them from the parameters and uploads them whole.
    std::vector<float> registers[2];
    // A stage the pass leaves out is generated: the fixed-function transform of the device's
    // transforms (or pretransformed vertices), or diffuse colour times the stage-0 texture.
    bool generatedVertex = false, generatedPixel = false;
    // Uniform locations of the generated stages' inputs, looked up by name after linking; -1 when
    // the program does not have one, and generatedUniforms then skips it.
    int ffWvp = -1, ffViewport = -1, ffFlags = -1, ffTexture = -1, ffPixelFlags = -1;
    // `VertexShader = (shaders[Index]);`: one built pass per element of the shader array,
    // chosen by the integer parameter when the pass begins.
    const EffectParameter* selector = nullptr;
    std::vector<EffectPass> variants;

    // Picks the variant the selector's first value names, truncated and clamped. With 4 variants,
    // 2.7 gives 2, -1 gives 0, 10 gives 3 and NaN gives 0. A pass with no selector is its own
    // build.
    EffectPass& chosen() {
        if (!selector || variants.empty()) {
            return *this;
        }
        const float v = selector->values.empty() ? 0.0f : selector->values[0];
        const long long last = static_cast<long long>(variants.size()) - 1;
        const long long k = std::isfinite(v) ? std::clamp(static_cast<long long>(v), 0LL, last) : 0;
        return variants[static_cast<size_t>(k)];
    }

    // Visits this pass first, then each variant depth-first. It is used to release programs and to
    // collect the states every build can touch.
    template <typename F> void forEachBuilt(F&& f) {
        f(*this);
        for (EffectPass& v : variants) {
            v.forEachBuilt(f);
        }
    }
    template <typename F> void forEachBuilt(F&& f) const {
        f(*this);
        for (const EffectPass& v : variants) {
            v.forEachBuilt(f);
        }
    }
};

struct EffectTechnique {
    std::string name;
    std::vector<Annotation> annotations;
    std::vector<EffectPass> passes;
    std::string invalid; // why the technique cannot run ("" when it can)
};

// What Begin saved, to be restored by End.
struct SavedState {
    StateOp::Kind kind;
    DWORD index, type;
    DWORD value = 0;
    D3DLIGHT9 light{};
    BOOL enabled = FALSE;
    D3DMATERIAL9 material{};
    D3DMATRIX matrix{};
    // Holds the reference GetTexture returned; end releases it after setting it back.
    IDirect3DBaseTexture9* texture = nullptr;
};

// Everything one Effect owns. The parameters and techniques hold pointers into `source`, so that
// must outlive them, and they must stay in place after create.
struct EffectData {
    IDirect3DDevice9* device = nullptr;
    EffectSource source;
    std::vector<std::unique_ptr<EffectParameter>> parameters;
    // Names are unique (the parser refuses a second declaration); looked up for every
    // reference in states and shaders.
    std::unordered_map<std::string, EffectParameter*> parametersByName;
    std::vector<std::unique_ptr<EffectTechnique>> techniques;
    // The technique begin and beginPass use; create sets it to the first technique, and
    // setTechnique changes it only outside begin and end.
    EffectTechnique* current = nullptr;
    bool begun = false;
    // The index of the pass between beginPass and endPass, and -1 otherwise; commitChanges does
    // nothing at -1.
    int activePass = -1;
    EffectPass* activeBuilt = nullptr; // the active pass, or the shader-array element it chose
    std::vector<SavedState> saved;
    // Set by begin when any built pass binds or unbinds a program and shader state is being saved;
    // end then puts savedProgram back.
    bool saveProgram = false;
    ITavikProgram* savedProgram = nullptr;

    // Releases the texture references the parameters hold, the programs of every built pass
    // including shader-array variants, and a program captured by a begin with no matching end.
    ~EffectData() {
        for (auto& p : parameters) {
            if (p->texture) {
                p->texture->Release();
            }
        }
        for (auto& t : techniques) {
            for (EffectPass& pass : t->passes) {
                pass.forEachBuilt([](EffectPass& built) {
                    if (built.program) {
                        built.program->Release();
                    }
                });
            }
        }
        if (savedProgram) {
            savedProgram->Release();
        }
    }

    // An exact, case-sensitive match, unlike the state and value names.
    EffectParameter* find(const std::string& name) const {
        const auto it = parametersByName.find(name);
        return it == parametersByName.end() ? nullptr : it->second;
    }

    // ------------------------------------------------------------ expressions
    bool evaluate(const Expression& e, const StateValueInfo& info, std::vector<double>& out,
                  int depth = 0) const {
        // Refuses expressions nested more than 64 deep, so a pathological initialiser fails the
        // evaluation instead of exhausting the stack.
        if (depth > 64) {
            return false;
        }
        switch (e.kind) {
        // Every kind appends to `out` instead of replacing it, so a List can concatenate its
        // children's values.
        case Expression::Kind::Number:
            out.push_back(e.number);
            return true;
        case Expression::Kind::Null:
            out.push_back(0.0);
            return true;
        case Expression::Kind::Name:
        case Expression::Kind::Reference: {
            DWORD v = 0;
            // A bare name is tried as a value of the state's own table first, then as TRUE/FALSE,
            // then as a colour-write bit, and only then as a parameter. So a parameter named like
            // an enumeration value is hidden in that state.
            if (e.kind == Expression::Kind::Name) {
                if (info.table) {
                    for (size_t i = 0; i < info.size; ++i) {
                        if (strcasecmp(info.table[i].name, e.text.c_str()) == 0) {
                            out.push_back(static_cast<double>(info.table[i].value));
                            return true;
                        }
                    }
                }
                if (iequal(e.text, "TRUE") || iequal(e.text, "FALSE")) {
                    out.push_back(iequal(e.text, "TRUE") ? 1.0 : 0.0);
                    return true;
                }
                if (lookup(kColorWrite, e.text, v)) {
                    out.push_back(static_cast<double>(v));
                    return true;
                }
            }
            if (const EffectParameter* p = find(e.text)) {
                // A parameter contributes all of its current values; a float4 gives four and a
                // float4x4 sixteen, in row order.
                out.insert(out.end(), p->values.begin(), p->values.end());
                return true;
            }
            return false;
        }
        case Expression::Kind::Unary: {
            std::vector<double> a;
            if (!evaluate(*e.children[0], info, a, depth + 1)) {
                return false;
            }
            for (double& x : a) {
                // Applied to each value on its own; ~0 gives 4294967295, because toDword works on
                // the low 32 bits.
                x = e.text == "-"   ? -x
                    : e.text == "!" ? (x == 0.0 ? 1.0 : 0.0)
                    : e.text == "~" ? static_cast<double>(~toDword(x))
                                    : x;
            }
            out.insert(out.end(), a.begin(), a.end());
            return true;
        }
        case Expression::Kind::Binary: {
            std::vector<double> a, b;
            if (!evaluate(*e.children[0], info, a, depth + 1) ||
                !evaluate(*e.children[1], info, b, depth + 1) || a.empty() || b.empty()) {
                return false;
            }
            // The shorter operand repeats its last value. For example, {1,2,3} * {2} gives
            // {2,4,6}, and {1,2} + {10,20,30} gives {11,22,32}.
            const size_t n = std::max(a.size(), b.size());
            for (size_t i = 0; i < n; ++i) {
                const double x = a[std::min(i, a.size() - 1)], y = b[std::min(i, b.size() - 1)];
                const std::string& op = e.text;
                const DWORD ix = toDword(x), iy = toDword(y);
                // Division and modulo by zero give 0. The bitwise operators work on the low 32
                // bits of each value, and any operator not listed here is taken as ||.
                out.push_back(op == "+"    ? x + y
                              : op == "-"  ? x - y
                              : op == "*"  ? x * y
                              : op == "/"  ? (y != 0.0 ? x / y : 0.0)
                              : op == "%"  ? (y != 0.0 ? std::fmod(x, y) : 0.0)
                              : op == "|"  ? static_cast<double>(ix | iy)
                              : op == "&"  ? static_cast<double>(ix & iy)
                              : op == "==" ? static_cast<double>(x == y)
                              : op == "!=" ? static_cast<double>(x != y)
                              : op == "<"  ? static_cast<double>(x < y)
                              : op == ">"  ? static_cast<double>(x > y)
                              : op == "<=" ? static_cast<double>(x <= y)
                              : op == ">=" ? static_cast<double>(x >= y)
                              : op == "&&" ? static_cast<double>(x != 0 && y != 0)
                                           : static_cast<double>(x != 0 || y != 0));
            }
            return true;
        }
        // A list is its children's values one after another, so { a, b } with float2 parameters
        // gives four values.
        case Expression::Kind::List:
            for (const auto& c : e.children) {
                if (!evaluate(*c, info, out, depth + 1)) {
                    return false;
                }
            }
            return true;
        // For an indexed parameter, each element is elementFloats wide. For float4x4 m[3], m[1]
        // gives values 16 to 31. Anything else is indexed one value at a time.
        case Expression::Kind::Index: {
            std::vector<double> base, index;
            if (!evaluate(*e.children[0], info, base, depth + 1) ||
                !evaluate(*e.children[1], info, index, depth + 1) || index.empty()) {
                return false;
            }
            const EffectParameter* p =
                e.children[0]->kind == Expression::Kind::Name ? find(e.children[0]->text) : nullptr;
            const size_t width = p ? static_cast<size_t>(p->type.elementFloats()) : 1;
            // Rejects an index that is NaN or not below the value count, because the comparison is
            // false. A negative index clamps to element 0.
            if (!(index[0] < static_cast<double>(base.size()))) {
                return false;
            }
            const size_t at = static_cast<size_t>(std::max(0.0, index[0])) * width;
            if (at + width > base.size()) {
                return false;
            }
            out.insert(out.end(), base.begin() + static_cast<ptrdiff_t>(at),
                       base.begin() + static_cast<ptrdiff_t>(at + width));
            return true;
        }
        default:
            return false;
        }
    }

    // Only the first value matters, except for a colour given as three or more values, which is
    // packed. A single colour value is taken as a DWORD already, so 0xFF0000 stays as written, and
    // {1, 0, 0} packs to 0xFFFF0000.
    bool stateValue(const StateOp& op, DWORD& out) const {
        std::vector<double> v;
        if (!evaluate(*op.expression, op.value, v) || v.empty()) {
            return false;
        }
        switch (op.value.kind) {
        case ValueKind::Float:
            out = floatBits(static_cast<float>(v[0]));
            break;
        case ValueKind::Colour:
            out = v.size() >= 3 ? packColour(v) : toDword(v[0]);
            break;
        default:
            out = toDword(v[0]);
            break;
        }
        return true;
    }

    // The sampler's block (texture and sampler states) on its unit, and the program's sampler
    // uniforms pointed at that unit.
    void applySampler(const SamplerUse& use, ITavikProgram* program) const {
        // The texture starts as the sampler parameter's own and is replaced by a Texture
        // assignment in its block, which may name a texture parameter or NULL.
        IDirect3DBaseTexture9* texture = use.sampler->texture;
        for (const StateAssignment& s : use.sampler->decl->samplerStates) {
            if (iequal(s.name, "Texture")) {
                const EffectParameter* t = objectOf(*s.value);
                texture = t ? t->texture : nullptr;
                continue;
            }
            StateOp op;
            op.kind = StateOp::Kind::Sampler;
            // create has already rejected unknown names in every sampler block, so the lookup
            // finds a state here.
            lookup(kSamplerStates, s.name, op.type);
            op.value = samplerStateValue(op.type);
            op.expression = s.value.get();
            DWORD v = 0;
            if (stateValue(op, v)) {
                device->SetSamplerState(use.unit, static_cast<D3DSAMPLERSTATETYPE>(op.type), v);
            }
        }
        device->SetTexture(use.unit, texture);
        // For a Sampler[n] pass state this is called without a program, and only the unit's
        // texture and states are set.
        if (program) {
            for (int location : use.locations) {
                if (location >= 0) {
                    program->SetSamplerStage(location, use.unit);
                }
            }
        }
    }

    // The parameter an object-valued expression names: <tex>, (tex) or tex.
    const EffectParameter* objectOf(const Expression& e) const {
        // Only a bare or parenthesised name can name an object; anything else gives null, which
        // callers treat as no texture.
        if (e.kind == Expression::Kind::Name || e.kind == Expression::Kind::Reference) {
            return find(e.text);
        }
        return nullptr;
    }
};

namespace {

// ---------------------------------------------------------------- building

std::string scalarName(BaseType b) {
    // Anything other than int or bool is spelled float, which buildStageSource uses for the static
    // it converts a shadow register into.
    return b == BaseType::Int ? "int" : b == BaseType::Bool ? "bool" : "float";
}
// A matrix is written as rowsxcolumns (float4x4) and a vector as its width (float3); a scalar gets
// no suffix.
std::string shapeSuffix(const TypeDesc& t) {
    if (t.matrix) {
        return std::to_string(t.rows) + "x" + std::to_string(t.columns);
    }
    return t.columns > 1 ? std::to_string(t.columns) : "";
}
std::string arraySuffix(const TypeDesc& t) {
    std::string s;
    for (int n : t.arraySizes) {
        s += "[" + std::to_string(n) + "]";
    }
    return s;
}

// True only when every member at every depth is float, because the constant block holds structs as
// they are and has no shadow for int or bool members.
bool structIsFloat(const TypeDesc& t) {
    if (t.base != BaseType::Struct) {
        return t.base == BaseType::Float;
    }
    for (const Member& m : t.members) {
        if (!structIsFloat(*m.type)) {
            return false;
        }
    }
    return true;
}

// Collects every identifier-shaped token, keywords included. A parameter whose name appears
// anywhere in the text, even in a comment or string, counts as used.
std::set<std::string> identifiersIn(const std::string& text) {
    std::set<std::string> out;
    for (size_t i = 0; i < text.size();) {
        if (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '_') {
            size_t j = i;
            while (j < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) {
                ++j;
            }
            out.insert(text.substr(i, j - i));
            i = j;
        } else {
            ++i;
        }
    }
    return out;
}

// `float a[4] = (float[4])v;` (a vector cast to an array, as the Direct3D 9 compiler takes it)
// becomes `float a[4] = { (v)[0], (v)[1], (v)[2], (v)[3] };`, which glslang takes. Only a
// cast of a name with members and indices on one line is rewritten; lines keep their count.
std::string rewriteArrayCasts(const std::string& text) {
    // The cast must name one of these scalar types as a whole word, so (floaty[2]) does not match.
    static const char* const kScalars[] = {"float", "half", "int", "uint", "bool", "double"};
    const auto isIdent = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    };
    const auto skipBlanks = [&](size_t k) {
        while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) {
            ++k;
        }
        return k;
    };
    std::string out;
    size_t copied = 0;
    for (size_t at = text.find('('); at != std::string::npos; at = text.find('(', at + 1)) {
        size_t k = skipBlanks(at + 1);
        const char* scalar = nullptr;
        for (const char* s : kScalars) {
            const size_t n = std::strlen(s);
            if (text.compare(k, n, s) == 0 && (k + n >= text.size() || !isIdent(text[k + n]))) {
                scalar = s;
                k += n;
                break;
            }
        }
        // `at` points at the opening parenthesis, and what follows must be blanks, a scalar,
        // blanks and [.
        if (!scalar || (k = skipBlanks(k)) >= text.size() || text[k] != '[') {
            continue;
        }
        k = skipBlanks(k + 1);
        int count = 0;
        // Only up to three digits are read (the loop stops once count reaches 100), and the count
        // must be 1 to 16, so a long number cannot overflow. For example, (float[3])v.xyz becomes
        // { (v.xyz)[0], (v.xyz)[1], (v.xyz)[2] }.
        while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])) &&
               count < 100) {
            count = count * 10 + (text[k++] - '0');
        }
        k = skipBlanks(k);
        if (count < 1 || count > 16 || k >= text.size() || text[k] != ']') {
            continue;
        }
        k = skipBlanks(k + 1);
        if (k >= text.size() || text[k] != ')') {
            continue;
        }
        const size_t from = skipBlanks(k + 1);
        size_t end = from;
        if (end >= text.size() ||
            !(std::isalpha(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
            continue;
        }
        while (end < text.size()) {
            if (isIdent(text[end]) || text[end] == '.') {
                ++end;
            } else if (text[end] == '[') {
                // An index bracket must close on the same line; otherwise the operand ends before
                // it. This keeps the rewrite on one line, so the line count stays the same.
                const size_t close = text.find(']', end);
                const size_t line = text.find('\n', end);
                if (close == std::string::npos || (line != std::string::npos && line < close)) {
                    break;
                }
                end = close + 1;
            } else {
                break;
            }
        }
        const std::string operand = text.substr(from, end - from);
        // Copies the text between the last rewrite and this cast, then the element list in place
        // of the cast and its operand.
        out.append(text, copied, at - copied);
        out += "{ ";
        for (int i = 0; i < count; ++i) {
            out += (i ? ", (" : "(") + operand + ")[" + std::to_string(i) + "]";
        }
        out += " }";
        copied = end;
        // Scanning resumes after the operand, so text already rewritten is not scanned again.
        at = end - 1;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

// The HLSL one stage compiles: the parameters as a constant block, the samplers, every
// struct, static and function of the file, and an entry that binds compile arguments.
struct StageSource {
    std::string text;
    // compile's `where` callback uses this to turn a compiler line number back into a line of the
    // effect source.
    std::vector<int> lines; // per generated line: line of the preprocessed text, 0 if generated
};

// Records one line number per newline, counting up from firstLine. With firstLine 0, every line
// records 0, which marks generated text. Characters after the last newline record nothing, so
// every caller ends its text with a newline.
void appendLines(StageSource& s, const std::string& text, int firstLine) {
    int line = firstLine;
    for (char c : text) {
        s.text += c;
        if (c == '\n') {
            s.lines.push_back(line);
            line = firstLine ? line + 1 : 0;
        }
    }
}

bool buildStageSource(const EffectSource& src, ShaderStage stage, const Expression& compile,
                      const std::string& blockName, StageSource& out, std::string& entry,
                      std::string& error) {
    std::string body;
    for (const ShaderChunk& c : src.chunks) {
        // The whole program text, used only to find which parameters and sampler lookups the code
        // mentions.
        body += src.source.text.substr(c.begin, c.end - c.begin) + "\n";
    }
    const std::set<std::string> used = identifiersIn(body);

    // Each stage gets its own block name, so the vertex and pixel blocks of one program do not
    // clash.
    std::string header = "cbuffer " + blockName + " {\n";
    std::string statics, samplers;
    for (const ParameterDecl& p : src.parameters) {
        if (!used.count(p.name)) {
            continue;
        }
        const TypeDesc& t = p.type;
        // The declared majority is kept; a matrix that declares neither gets no qualifier here.
        const std::string major = t.rowMajor ? "row_major " : t.columnMajor ? "column_major " : "";
        if (t.base == BaseType::Float) {
            header +=
                "  " + major + "float" + shapeSuffix(t) + " " + p.name + arraySuffix(t) + ";\n";
        } else if (t.base == BaseType::Struct) {
            if (!structIsFloat(t)) {
                error = src.source.where(p.line) + ": struct parameters with int or bool members "
                                                   "are not supported";
                return false;
            }
            header += "  " + major + t.structName + " " + p.name + arraySuffix(t) + ";\n";
        } else if (t.base == BaseType::Int || t.base == BaseType::Bool) {
            // Direct3D 9 keeps these in float registers too.
            if (!t.arraySizes.empty()) {
                error = src.source.where(p.line) + ": arrays of int or bool parameters are not "
                                                   "supported";
                return false;
            }
            // An int or bool parameter is stored as a float named tavik_c_<name> and read through
            // a static of its own type. For example, int n becomes float tavik_c_n in the block
            // and static int n = (int)tavik_c_n. bindStage strips the prefix to find the parameter
            // again.
            const std::string shadow = "tavik_c_" + p.name;
            header += "  " + major + "float" + shapeSuffix(t) + " " + shadow + ";\n";
            const std::string type = scalarName(t.base) + shapeSuffix(t);
            statics +=
                "static " + type + " " + p.name + " = " +
                (t.base == BaseType::Bool ? "(" + shadow + " != 0)" : "(" + type + ")" + shadow) +
                ";\n";
        } else if (isSamplerType(t.base)) {
            if (!t.arraySizes.empty()) {
                error = src.source.where(p.line) + ": arrays of samplers are not supported";
                return false;
            }
            std::string type = t.base == BaseType::Sampler1D     ? "sampler1D"
                               : t.base == BaseType::Sampler3D   ? "sampler3D"
                               : t.base == BaseType::SamplerCube ? "samplerCUBE"
                                                                 : "sampler2D";
            if (t.base == BaseType::Sampler) {
                // An untyped sampler takes the type its lookups give it.
                const auto typedUse = [&](const char* fn) {
                    for (size_t at = body.find(fn); at != std::string::npos;
                         at = body.find(fn, at + 1)) {
                        size_t k = at + std::strlen(fn);
                        while (k < body.size() &&
                               std::isspace(static_cast<unsigned char>(body[k]))) {
                            ++k;
                        }
                        if (body.compare(k, p.name.size(), p.name) == 0 &&
                            (k + p.name.size() >= body.size() ||
                             !(std::isalnum(static_cast<unsigned char>(body[k + p.name.size()])) ||
                               body[k + p.name.size()] == '_'))) {
                            return true;
                        }
                    }
                    return false;
                };
                // Cube lookups win over 3D, and 3D over 1D; a sampler with none of these stays
                // sampler2D.
                if (typedUse("texCUBE(") || typedUse("texCUBEproj(") || typedUse("texCUBElod(") ||
                    typedUse("texCUBEbias(")) {
                    type = "samplerCUBE";
                } else if (typedUse("tex3D(") || typedUse("tex3Dproj(") || typedUse("tex3Dlod(")) {
                    type = "sampler3D";
                } else if (typedUse("tex1D(")) {
                    type = "sampler1D";
                }
            }
            samplers += type + " " + p.name + ";\n";
        }
    }
    // A last member of the block, so it has at least one member even when the code uses no
    // parameter.
    header += "  float4 tavik_pad;\n};\n";

    // Types first (parameters may be of them), then the parameters, then the rest in order.
    out = StageSource{};
    // Struct and type definitions come first so that the constant block can use them; every other
    // chunk follows with its array casts rewritten.
    for (const ShaderChunk& c : src.chunks) {
        if (c.typeDefinition) {
            appendLines(out, src.source.text.substr(c.begin, c.end - c.begin) + "\n", c.line);
        }
    }
    appendLines(out, header + statics + samplers, 0);
    for (const ShaderChunk& c : src.chunks) {
        if (!c.typeDefinition) {
            appendLines(out,
                        rewriteArrayCasts(src.source.text.substr(c.begin, c.end - c.begin)) + "\n",
                        c.line);
        }
    }

    const FunctionDecl* f = nullptr;
    // There is no break, so with several functions of that name the last one declared is the
    // entry.
    for (const FunctionDecl& fn : src.functions) {
        if (fn.name == compile.function) {
            f = &fn;
        }
    }
    if (!f) {
        error = src.source.where(compile.line) + ": no function named '" + compile.function + "'";
        return false;
    }
    (void)stage;
    entry = f->name;
    // A compile with no arguments uses the function as it is, with no wrapper.
    if (compile.children.empty()) {
        return true;
    }
    // Compile arguments bind to the function's uniform parameters (the first ones when none
    // is marked uniform); the rest stay shader inputs of a wrapper entry.
    std::vector<bool> bound(f->params.size(), false);
    size_t next = 0;
    const bool anyUniform = std::any_of(f->params.begin(), f->params.end(),
                                        [](const FunctionParam& p) { return p.isUniform; });
    std::vector<std::string> args(f->params.size());
    for (const auto& arg : compile.children) {
        // When some parameters are marked uniform, arguments skip the others. For f(float4 p :
        // POSITION, uniform float k) and compile vs_2_0 f(2.0), k gets 2.0, and the wrapper is
        // float4 tavik_entry(float4 p : POSITION) that returns f(p, 2.0).
        while (next < f->params.size() && anyUniform && !f->params[next].isUniform) {
            ++next;
        }
        if (next >= f->params.size()) {
            error = src.source.where(compile.line) + ": too many arguments for '" + f->name + "'";
            return false;
        }
        bound[next] = true;
        args[next] = arg->sourceText;
        ++next;
    }
    std::string wrapper = f->returnType + " tavik_entry(";
    std::string call = f->name + "(";
    bool firstParam = true;
    for (size_t i = 0; i < f->params.size(); ++i) {
        // Bound parameters get the argument's source text; the rest are passed through from the
        // wrapper's own parameters, which are declared with their original text, semantics
        // included.
        call += (i ? ", " : "") + (bound[i] ? args[i] : f->params[i].name);
        if (!bound[i]) {
            wrapper += (firstParam ? "" : ", ") + f->params[i].text;
            firstParam = false;
        }
    }
    wrapper += ")";
    if (!f->returnSemantic.empty()) {
        wrapper += " : " + f->returnSemantic;
    }
    wrapper += " { " + std::string(f->returnType == "void" ? "" : "return ") + call + "); }\n";
    appendLines(out, wrapper, 0);
    entry = "tavik_entry";
    return true;
}

// Maps a compile profile to its stage, ignoring case; any other profile is refused by compile as
// unsupported.
bool profileStage(const std::string& profile, ShaderStage& stage) {
    static const char* kVertex[] = {"vs_1_1", "vs_2_0", "vs_2_a", "vs_2_sw", "vs_3_0"};
    static const char* kPixel[] = {"ps_1_1", "ps_1_2", "ps_1_3",  "ps_1_4", "ps_2_0",
                                   "ps_2_a", "ps_2_b", "ps_2_sw", "ps_3_0"};
    for (const char* p : kVertex) {
        if (iequal(profile, p)) {
            stage = ShaderStage::Vertex;
            return true;
        }
    }
    for (const char* p : kPixel) {
        if (iequal(profile, p)) {
            stage = ShaderStage::Pixel;
            return true;
        }
    }
    return false;
}

// The vertex stage used when a pass has no VertexShader. It reads attributes at locations 0 and 4
// to 9 and passes diffuse, specular and four texture coordinates out at locations 0 to 5. For
// pretransformed vertices, flags.x maps screen pixels to clip space and multiplies by w to undo
// the divide. With viewport X 0 and width 800, z holds 0.0025, so x = 400 gives 400*0.0025-1 = 0,
// the centre. Otherwise the position is multiplied by tavik_ff_wvp.
const char* kGeneratedVertex = R"(#version 450
layout(location = 0) in vec4 tavik_a_position;
layout(location = 4) in vec4 tavik_a_diffuse;
layout(location = 5) in vec4 tavik_a_specular;
layout(location = 6) in vec4 tavik_a_tex0;
layout(location = 7) in vec4 tavik_a_tex1;
layout(location = 8) in vec4 tavik_a_tex2;
layout(location = 9) in vec4 tavik_a_tex3;
uniform mat4 tavik_ff_wvp;
uniform vec4 tavik_ff_viewport;
uniform vec4 tavik_ff_flags;
layout(location = 0) out vec4 tavik_v0;
layout(location = 1) out vec4 tavik_v1;
layout(location = 2) out vec4 tavik_v2;
layout(location = 3) out vec4 tavik_v3;
layout(location = 4) out vec4 tavik_v4;
layout(location = 5) out vec4 tavik_v5;
void main() {
    vec4 p = tavik_a_position;
    vec4 clip;
    if (tavik_ff_flags.x > 0.5) {
        float w = p.w != 0.0 ? 1.0 / p.w : 1.0;
        clip = vec4(((p.x - tavik_ff_viewport.x) * tavik_ff_viewport.z - 1.0) * w,
                    (1.0 - (p.y - tavik_ff_viewport.y) * tavik_ff_viewport.w) * w, p.z * w, w);
    } else {
        clip = tavik_ff_wvp * vec4(p.xyz, 1.0);
    }
    gl_Position = tavik_fixup(clip);
    tavik_v0 = tavik_ff_flags.y > 0.5 ? tavik_a_diffuse : vec4(1.0);
    tavik_v1 = tavik_ff_flags.z > 0.5 ? tavik_a_specular : vec4(0.0);
    tavik_v2 = tavik_a_tex0;
    tavik_v3 = tavik_a_tex1;
    tavik_v4 = tavik_a_tex2;
    tavik_v5 = tavik_a_tex3;
}
)";

CompiledStage generatedVertexStage() {
    CompiledStage s;
    s.glsl = kGeneratedVertex;
    // The outputs the generated vertex stage writes. They are passed to the pixel compile as
    // vertexOutputs and to generatedPixelStage, so both see what is available.
    s.varyings = {0, 1, 2, 3, 4, 5};
    return s;
}

// Reads colour from location 0 and texture coordinates from location 2, but declares each as an
// input only if the vertex stage writes it. Otherwise colour is the constant white and coordinates
// the constant (0,0,0,1), so the link does not need an output that is missing.
CompiledStage generatedPixelStage(const std::set<int>& written) {
    CompiledStage s;
    s.glsl = "#version 450\n";
    // Only locations 0 and 2 are read: the diffuse colour, multiplied by the stage-0 texture when
    // tavik_ff_pixel.x is set.
    for (int v : {0, 2}) {
        const std::string name = "tavik_v" + std::to_string(v);
        s.glsl += written.count(v)
                      ? "layout(location = " + std::to_string(v) + ") in vec4 " + name + ";\n"
                      : "const vec4 " + name + " = vec4(" +
                            (v == 0 ? "1.0" : "0.0, 0.0, 0.0, 1.0") + ");\n";
    }
    s.glsl += "uniform sampler2D tavik_ff_texture;\n"
              "uniform vec4 tavik_ff_pixel;\n"
              "layout(location = 0) out vec4 tavik_colour;\n"
              "void main() {\n"
              "    vec4 c = clamp(tavik_v0, 0.0, 1.0);\n"
              "    if (tavik_ff_pixel.x > 0.5) c *= texture(tavik_ff_texture, tavik_v2.xy);\n"
              "    tavik_colour = tavik_output(c);\n"
              "}\n";
    return s;
}

} // namespace

// ---------------------------------------------------------------- creation

namespace {

// Holds the effect being built and the shared cache while create walks the techniques. fail
// formats a message at a source line into `error` and returns false, so each step can return its
// result directly.
struct Builder {
    EffectData& d;
    ProgramCache* cache;
    std::string& error;
    const std::string& fileName;

    bool fail(int line, const std::string& message) {
        error = d.source.source.where(line) + ": " + message;
        return false;
    }

    bool compile(const Expression& e, ShaderStage expected, const std::set<int>& vertexOutputs,
                 CompiledStage& out) {
        ShaderStage stage;
        // The profile must belong to the slot it is assigned to, so PixelShader = compile vs_2_0
        // f() fails here.
        if (!profileStage(e.text, stage) || stage != expected) {
            return fail(e.line, "unsupported shader profile '" + e.text + "'");
        }
        StageSource source;
        StageRequest request;
        request.stage = stage;
        request.blockName = stage == ShaderStage::Vertex ? "tavik_vsc" : "tavik_psc";
        if (!buildStageSource(d.source, stage, e, request.blockName, source, request.entry,
                              error)) {
            return false;
        }
        request.source = source.text;
        request.vertexOutputs = vertexOutputs;
        const PreprocessedText& pre = d.source.source;
        const std::vector<int>& lines = source.lines;
        const int fallback = e.line;
        // Compiler diagnostics give lines of the generated text. They are mapped back to effect
        // lines, and lines the builder generated fall back to the line of the compile expression.
        request.where = [&pre, &lines, fallback](int line) {
            const int mapped =
                line >= 1 && static_cast<size_t>(line) <= lines.size() ? lines[line - 1] : 0;
            return pre.where(mapped ? mapped : fallback);
        };
        // The key is made from the whole request, so passes that compile the same text for the
        // same stage share one compile within this create, and across creates when the caller
        // gives a cache.
        const std::string key = cache ? ProgramCache::keyOf(request) : std::string();
        if (cache && cache->find(key, out)) {
            return true;
        }
        if (!compileStage(request, out, error)) {
            return false;
        }
        if (cache) {
            cache->store(key, out);
        }
        return true;
    }

    // A shader array parameter (`VertexShader shaders[4] = { compile ..., ... };`).
    const Expression* shaderArray(const Expression& e) const {
        // A reference counts only if it names a VertexShader or PixelShader parameter whose
        // initialiser is a list.
        if (e.kind != Expression::Kind::Name && e.kind != Expression::Kind::Reference) {
            return nullptr;
        }
        const EffectParameter* p = d.find(e.text);
        if (!p || !p->decl || !p->decl->initializer ||
            p->decl->initializer->kind != Expression::Kind::List ||
            (p->type.base != BaseType::VertexShader && p->type.base != BaseType::PixelShader)) {
            return nullptr;
        }
        return p->decl->initializer.get();
    }

    // The parameter that picks an element of a shader array at run time, if `e` is such a pick.
    const EffectParameter* shaderSelector(const Expression& e) const {
        // Only an index that is a bare name or reference of a single-valued parameter makes a
        // run-time pick. A numeric index is resolved once, at build time, in shaderExpression.
        if (e.kind != Expression::Kind::Index || e.children.size() != 2 ||
            !shaderArray(*e.children[0])) {
            return nullptr;
        }
        const Expression& index = *e.children[1];
        if (index.kind != Expression::Kind::Name && index.kind != Expression::Kind::Reference) {
            return nullptr;
        }
        const EffectParameter* p = d.find(index.text);
        return p && p->values.size() == 1 ? p : nullptr;
    }

    // `element` is the shader-array element this build of the pass stands for.
    const Expression* shaderExpression(const Expression* e, int line, bool& isNull,
                                       size_t element = 0) {
        isNull = false;
        // For an array element, a numeric index picks that element; an out-of-range number is
        // turned into the list size so the range check below fails. A parameter index picks
        // `element`, the variant being built.
        if (e->kind == Expression::Kind::Index && e->children.size() == 2) {
            if (const Expression* list = shaderArray(*e->children[0])) {
                size_t k = element;
                if (e->children[1]->kind == Expression::Kind::Number) {
                    const double n = e->children[1]->number;
                    k = n >= 0 && n < static_cast<double>(list->children.size())
                            ? static_cast<size_t>(n)
                            : list->children.size();
                } else if (!shaderSelector(*e)) {
                    fail(line, "a shader array's index must be a number or an integer parameter");
                    return nullptr;
                }
                if (k >= list->children.size()) {
                    fail(line, "shader array index out of range");
                    return nullptr;
                }
                e = list->children[k].get();
            }
        }
        // NULL, directly or through a parameter initialised to NULL, sets isNull and returns null,
        // which pass reads as an explicit request for no shader.
        if (e->kind == Expression::Kind::Null) {
            isNull = true;
            return nullptr;
        }
        if (e->kind == Expression::Kind::Compile) {
            return e;
        }
        // A shader parameter initialised with a compile expression stands for that compile.
        if (e->kind == Expression::Kind::Name || e->kind == Expression::Kind::Reference) {
            const EffectParameter* p = d.find(e->text);
            if (p && p->decl && p->decl->initializer &&
                p->decl->initializer->kind == Expression::Kind::Compile) {
                return p->decl->initializer.get();
            }
            if (p && p->decl && p->decl->initializer &&
                p->decl->initializer->kind == Expression::Kind::Null) {
                isNull = true;
                return nullptr;
            }
        }
        fail(line, "a shader must be 'compile profile function(...)' or NULL");
        return nullptr;
    }

    bool stateOp(const StateAssignment& s, EffectPass& pass) {
        StateOp op;
        op.expression = s.value.get();
        // An assignment without [n] has index -1 and is taken as unit, stage or light 0.
        const DWORD index = s.index < 0 ? 0 : static_cast<DWORD>(s.index);
        DWORD v = 0;
        // The field numbers applyLight switches on; 0 is the type, the only field with named
        // values.
        static const std::pair<const char*, DWORD> kLight[] = {
            {"LightType", 0},         {"LightDiffuse", 1},       {"LightSpecular", 2},
            {"LightAmbient", 3},      {"LightPosition", 4},      {"LightDirection", 5},
            {"LightRange", 6},        {"LightFalloff", 7},       {"LightAttenuation0", 8},
            {"LightAttenuation1", 9}, {"LightAttenuation2", 10}, {"LightTheta", 11},
            {"LightPhi", 12}};
        // The field numbers applyMaterial switches on; MaterialPower is 4.
        static const std::pair<const char*, DWORD> kMaterial[] = {{"MaterialDiffuse", 0},
                                                                  {"MaterialAmbient", 1},
                                                                  {"MaterialSpecular", 2},
                                                                  {"MaterialEmissive", 3},
                                                                  {"MaterialPower", 4}};
        if (iequal(s.name, "Texture")) {
            op.kind = StateOp::Kind::Texture;
            op.index = index;
        } else if (iequal(s.name, "Sampler")) {
            op.kind = StateOp::Kind::SamplerObject;
            op.index = index;
        } else if (lookup(kRenderStates, s.name, v)) {
            op.kind = StateOp::Kind::Render;
            op.type = v;
            op.value = renderStateValue(v);
        } else if (lookup(kStageStates, s.name, v)) {
            op.kind = StateOp::Kind::Stage;
            op.index = index;
            op.type = v;
            op.value = stageStateValue(v);
        } else if (lookup(kSamplerStates, s.name, v)) {
            op.kind = StateOp::Kind::Sampler;
            op.index = index;
            op.type = v;
            op.value = samplerStateValue(v);
        } else if (iequal(s.name, "LightEnable")) {
            op.kind = StateOp::Kind::LightEnable;
            op.index = index;
        } else if (iequal(s.name, "WorldTransform") || iequal(s.name, "ViewTransform") ||
                   iequal(s.name, "ProjectionTransform") || iequal(s.name, "TextureTransform")) {
            op.kind = StateOp::Kind::Transform;
            // The numbers of the device's transform slots: the world matrix n at 256+n, view at 2,
            // projection at 3, and texture matrix n at 16+n, with n capped at 7.
            op.index = iequal(s.name, "WorldTransform")        ? 256 + index
                       : iequal(s.name, "ViewTransform")       ? 2
                       : iequal(s.name, "ProjectionTransform") ? 3
                                                               : 16 + std::min<DWORD>(index, 7);
        } else {
            bool found = false;
            for (const auto& [name, field] : kLight) {
                if (iequal(s.name, name)) {
                    op.kind = StateOp::Kind::Light;
                    op.index = index;
                    op.type = field;
                    op.value = field == 0 ? enumOf(kLightType) : StateValueInfo{};
                    found = true;
                }
            }
            for (const auto& [name, field] : kMaterial) {
                if (iequal(s.name, name)) {
                    op.kind = StateOp::Kind::Material;
                    op.type = field;
                    found = true;
                }
            }
            if (!found) {
                return fail(s.line, "unknown state '" + s.name + "'");
            }
        }
        // Values must make sense now, so that a typo fails the load rather than a draw.
        if (op.kind != StateOp::Kind::Texture && op.kind != StateOp::Kind::SamplerObject) {
            // The probe uses the parameters' initial values, so a state that names an unknown
            // parameter or indexes past an array fails at load time.
            std::vector<double> probe;
            if (!d.evaluate(*op.expression, op.value, probe) || probe.empty()) {
                return fail(s.line, "cannot evaluate the value of '" + s.name + "'");
            }
        } else if (op.expression->kind != Expression::Kind::Null && !d.objectOf(*op.expression)) {
            return fail(s.line, "'" + s.name + "' needs a parameter");
        }
        pass.ops.push_back(op);
        return true;
    }

    bool bindStage(EffectPass& pass, int which, const CompiledStage& stage,
                   std::set<UINT>& usedUnits) {
        StageBinding& b = pass.stages[which];
        b.program = pass.program;
        b.registerCount = stage.registerCount;
        // -1 when the compiled stage has no register array; commitChanges then skips the stage.
        b.registerLocation = stage.registerArray.empty()
                                 ? -1
                                 : pass.program->GetUniformLocation(stage.registerArray.c_str());
        for (const ConstantBinding& c : stage.constants) {
            std::string name = c.member;
            // Shadow members of int and bool parameters are found by their parameter's name,
            // without the tavik_c_ prefix.
            if (name.rfind("tavik_c_", 0) == 0) {
                name.erase(0, 8);
            }
            const EffectParameter* p = d.find(name);
            if (p) {
                b.constants.push_back({p, c.registers});
            }
        }
        pass.registers[which].assign(static_cast<size_t>(stage.registerCount) * 4, 0.0f);
        for (const SamplerBinding& s : stage.samplers) {
            const EffectParameter* p = d.find(s.name);
            if (!p) {
                continue;
            }
            const int location = pass.program->GetUniformLocation(s.glslName.c_str());
            // A sampler used by both stages keeps one unit and gains a second uniform location, so
            // both stages read the same unit.
            auto existing = std::find_if(pass.samplers.begin(), pass.samplers.end(),
                                         [&](const SamplerUse& u) { return u.sampler == p; });
            if (existing != pass.samplers.end()) {
                existing->locations.push_back(location);
                continue;
            }
            SamplerUse use;
            use.sampler = p;
            // An explicit register below 16 is used as it is. Otherwise the sampler takes the
            // lowest unit not yet used; with s0 and s1 declared, automatic samplers start at unit
            // 2.
            if (p->samplerRegister >= 0 && p->samplerRegister < 16) {
                use.unit = static_cast<UINT>(p->samplerRegister);
            } else {
                while (usedUnits.count(use.unit)) {
                    ++use.unit;
                }
            }
            // Reached only when automatic assignment runs past unit 15.
            if (use.unit >= 16) {
                return fail(p->decl ? p->decl->line : 0, "too many samplers in one pass");
            }
            usedUnits.insert(use.unit);
            use.locations.push_back(location);
            pass.samplers.push_back(use);
        }
        return true;
    }

    // Called with element -1 for a pass declaration. If its shader states pick from shader arrays
    // by a parameter, it builds one variant per element by calling itself with that element. All
    // arrays must share the same parameter, and the count is the smallest array's size, so arrays
    // of 4 and 3 shaders give 3 variants.
    bool pass(const PassDecl& decl, EffectPass& pass, int element = -1) {
        pass.name = decl.name;
        pass.annotations = decl.annotations;
        if (element < 0) {
            const EffectParameter* selector = nullptr;
            size_t count = 0;
            for (const StateAssignment& s : decl.states) {
                const EffectParameter* p = s.value ? shaderSelector(*s.value) : nullptr;
                if (!p) {
                    continue;
                }
                if (selector && selector != p) {
                    return fail(s.line, "the shader arrays of one pass must share their index");
                }
                selector = p;
                const size_t n = shaderArray(*s.value->children[0])->children.size();
                count = count ? std::min(count, n) : n;
            }
            if (selector) {
                if (count == 0 || count > kMaxShaderArray) {
                    return fail(decl.line, "a shader array needs 1 to " +
                                               std::to_string(kMaxShaderArray) + " shaders");
                }
                pass.selector = selector;
                pass.variants.resize(count);
                for (size_t k = 0; k < count; ++k) {
                    if (!this->pass(decl, pass.variants[k], static_cast<int>(k))) {
                        return false;
                    }
                }
                return true;
            }
        }
        const Expression* shaders[2] = {nullptr, nullptr};
        bool nulls[2] = {false, false};
        for (const StateAssignment& s : decl.states) {
            // Shader states are handled apart from the other states and never become a StateOp.
            const int which = iequal(s.name, "VertexShader")  ? 0
                              : iequal(s.name, "PixelShader") ? 1
                                                              : -1;
            if (which >= 0) {
                bool isNull = false;
                shaders[which] = shaderExpression(s.value.get(), s.line, isNull,
                                                  element < 0 ? 0 : static_cast<size_t>(element));
                if (!shaders[which] && !isNull) {
                    return false;
                }
                nulls[which] = isNull;
                continue;
            }
            if (!stateOp(s, pass)) {
                return false;
            }
        }
        // A pass with no shaders runs with whatever program the device has, or unbinds it when one
        // of the shaders was given as NULL.
        if (!shaders[0] && !shaders[1]) {
            pass.program = nullptr;
            pass.stages[0].registerLocation = nulls[0] || nulls[1] ? -2 : -1; // -2: unbind
            return true;
        }
        // A missing stage is generated: a pass with only a PixelShader gets the generated vertex
        // stage, and a pass with only a VertexShader gets the generated pixel stage.
        CompiledStage vs, ps;
        if (shaders[0]) {
            if (!compile(*shaders[0], ShaderStage::Vertex, {}, vs)) {
                return false;
            }
        } else {
            vs = generatedVertexStage();
            pass.generatedVertex = true;
        }
        if (shaders[1]) {
            // The pixel stage is compiled against the vertex stage's outputs, so it can tell which
            // of its inputs the vertex stage provides.
            if (!compile(*shaders[1], ShaderStage::Pixel, vs.varyings, ps)) {
                return false;
            }
        } else {
            ps = generatedPixelStage(vs.varyings);
            pass.generatedPixel = true;
        }
        if (d.device->CreateProgram(vs.glsl.c_str(), ps.glsl.c_str(), &pass.program) != D3D_OK ||
            !pass.program) {
            return fail(decl.line, "the device cannot build the program of this pass");
        }
        ITavikProgram* program = pass.program;
        // Looked up whether or not a stage was generated; a program built from two compiled stages
        // simply has none of these uniforms.
        pass.ffWvp = program->GetUniformLocation("tavik_ff_wvp");
        pass.ffViewport = program->GetUniformLocation("tavik_ff_viewport");
        pass.ffFlags = program->GetUniformLocation("tavik_ff_flags");
        pass.ffTexture = program->GetUniformLocation("tavik_ff_texture");
        pass.ffPixelFlags = program->GetUniformLocation("tavik_ff_pixel");
        // Seeded with every explicit sampler register in the effect, so an automatically placed
        // sampler does not take a unit another sampler declared.
        std::set<UINT> units;
        for (const auto& p : d.parameters) {
            if (p->samplerRegister >= 0) {
                units.insert(static_cast<UINT>(p->samplerRegister));
            }
        }
        return bindStage(pass, 0, vs, units) && bindStage(pass, 1, ps, units);
    }
};

// Values start at zero and are filled from the numbers, or negated numbers, of the initialiser,
// walked in order. Float parameters round each value through float; int and bool keep the whole
// value. float4 v = 0.5 fills all four with 0.5, while float3 v = {1, 2} gives {1, 2, 0}. A string
// initialiser is kept as text.
void initialValues(EffectParameter& p) {
    p.values.assign(static_cast<size_t>(std::max(0, p.type.totalFloats())), 0.0);
    if (!p.decl || !p.decl->initializer) {
        return;
    }
    // Floats hold what a float holds; int, uint, dword and bool keep their whole value.
    const bool whole = p.type.base == BaseType::Int || p.type.base == BaseType::Bool;
    auto value = [&](double x) { return whole ? x : static_cast<double>(static_cast<float>(x)); };
    std::vector<double> flat;
    std::function<void(const Expression&)> walk = [&](const Expression& e) {
        if (e.kind == Expression::Kind::Number) {
            flat.push_back(value(e.number));
        } else if (e.kind == Expression::Kind::Unary && e.text == "-" && !e.children.empty() &&
                   e.children[0]->kind == Expression::Kind::Number) {
            flat.push_back(value(-e.children[0]->number));
        } else if (e.kind == Expression::Kind::List) {
            for (const auto& c : e.children) {
                walk(*c);
            }
        } else if (e.kind == Expression::Kind::String) {
            p.text = e.text;
        }
    };
    walk(*p.decl->initializer);
    // A single number fills every component; two or more numbers are copied in order, and any
    // beyond the parameter's size are dropped.
    if (flat.size() == 1 && !p.values.empty()) {
        // A scalar initialiser fills every component, as a cast would.
        std::fill(p.values.begin(), p.values.end(), flat[0]);
        return;
    }
    std::copy_n(flat.begin(), std::min(flat.size(), p.values.size()), p.values.begin());
}

} // namespace

Effect::~Effect() = default;

std::unique_ptr<Effect> Effect::create(IDirect3DDevice9* device, const std::string& source,
                                       const std::string& fileName, const IncludeHandler& includes,
                                       ProgramCache* cache, std::string& error) {
    // Built here instead of through make_unique, because create is the only way to make an Effect.
    std::unique_ptr<Effect> effect(new Effect());
    effect->d_ = std::make_unique<EffectData>();
    EffectData& d = *effect->d_;
    d.device = device;
    if (!loadEffectSource(source, fileName, includes, d.source, error)) {
        return nullptr;
    }
    for (const ParameterDecl& decl : d.source.parameters) {
        auto p = std::make_unique<EffectParameter>();
        p->name = decl.name;
        p->semantic = decl.semantic;
        p->type = decl.type;
        p->annotations = decl.annotations;
        p->decl = &decl;
        // register(s3) or register(S3) gives unit 3; atoi yields 0 for a name with no digits after
        // the letter.
        if (decl.registerName.size() > 1 &&
            (decl.registerName[0] == 's' || decl.registerName[0] == 'S')) {
            p->samplerRegister = std::atoi(decl.registerName.c_str() + 1);
        }
        if (isTextureType(p->type.base) || isSamplerType(p->type.base) ||
            p->type.base == BaseType::String || p->type.base == BaseType::VertexShader ||
            p->type.base == BaseType::PixelShader) {
            p->type.rows = p->type.columns = 0;
        }
        initialValues(*p);
        // emplace keeps the first entry for a name; duplicate names are refused by the parser
        // before this point.
        d.parametersByName.emplace(p->name, p.get());
        d.parameters.push_back(std::move(p));
    }
    // Passes that share a shader compile it once, cache or not.
    ProgramCache local;
    // When the caller gives no cache, a local one still lets passes of this effect share compiled
    // stages.
    Builder b{d, cache ? cache : &local, error, fileName};
    for (const TechniqueDecl& t : d.source.techniques) {
        auto technique = std::make_unique<EffectTechnique>();
        technique->name = t.name;
        technique->annotations = t.annotations;
        technique->passes.resize(t.passes.size());
        for (size_t i = 0; i < t.passes.size(); ++i) {
            // One failing pass fails the whole create, with `error` set by the Builder.
            if (!b.pass(t.passes[i], technique->passes[i])) {
                return nullptr;
            }
        }
        d.techniques.push_back(std::move(technique));
    }
    // Sampler blocks are checked once, like pass states.
    for (const auto& p : d.parameters) {
        // Only the names and the Texture target are checked; values are evaluated each time the
        // sampler is applied.
        for (const StateAssignment& s : p->decl->samplerStates) {
            DWORD v = 0;
            if (iequal(s.name, "Texture")) {
                if (s.value->kind != Expression::Kind::Null && !d.objectOf(*s.value)) {
                    error = d.source.source.where(s.line) + ": 'Texture' needs a parameter";
                    return nullptr;
                }
            } else if (!lookup(kSamplerStates, s.name, v)) {
                error = d.source.source.where(s.line) + ": unknown sampler state '" + s.name + "'";
                return nullptr;
            }
        }
    }
    // The first technique is current at the start, so begin works without a call to setTechnique.
    d.current = d.techniques.empty() ? nullptr : d.techniques.front().get();
    return effect;
}

// ---------------------------------------------------------------- lookups

ParameterHandle Effect::parameterByName(const std::string& name) const {
    return d_->find(name);
}

// Matches the semantic without regard to case and returns the first match in declaration order;
// parameters without a semantic never match.
ParameterHandle Effect::parameterBySemantic(const std::string& semantic) const {
    for (const auto& p : d_->parameters) {
        if (!p->semantic.empty() && iequal(p->semantic, semantic)) {
            return p.get();
        }
    }
    return nullptr;
}

// Technique names, unlike semantics, are compared case-sensitively.
TechniqueHandle Effect::techniqueByName(const std::string& name) const {
    for (const auto& t : d_->techniques) {
        if (t->name == name) {
            return t.get();
        }
    }
    return nullptr;
}

TechniqueHandle Effect::technique(size_t index) const {
    return index < d_->techniques.size() ? d_->techniques[index].get() : nullptr;
}
std::string Effect::techniqueName(TechniqueHandle t) const {
    return t ? t->name : std::string();
}
const std::string& Effect::fileName() const {
    // The first file of the preprocessed source, which is the one given to create; included files
    // come after it.
    return d_->source.source.files.front();
}
size_t Effect::parameterCount() const {
    return d_->parameters.size();
}
ParameterHandle Effect::parameter(size_t index) const {
    return index < d_->parameters.size() ? d_->parameters[index].get() : nullptr;
}

// elements is 0 for a parameter that is not an array; annotations is their count.
ParameterDesc Effect::describe(ParameterHandle p) const {
    ParameterDesc desc;
    if (!p) {
        return desc;
    }
    desc.name = p->name;
    desc.semantic = p->semantic;
    desc.type = p->type.base;
    desc.rows = p->type.rows;
    desc.columns = p->type.columns;
    desc.matrix = p->type.matrix;
    desc.elements = p->type.arraySizes.empty() ? 0 : p->type.elementCount();
    desc.annotations = p->annotations.size();
    return desc;
}

namespace {
const Annotation* findAnnotation(const std::vector<Annotation>& list, const std::string& name) {
    for (const Annotation& a : list) {
        if (a.name == name) {
            return &a;
        }
    }
    return nullptr;
}
} // namespace

const Annotation* Effect::annotation(ParameterHandle p, const std::string& name) const {
    return p ? findAnnotation(p->annotations, name) : nullptr;
}
const Annotation* Effect::annotation(TechniqueHandle t, const std::string& name) const {
    return t ? findAnnotation(t->annotations, name) : nullptr;
}

// Fails when the technique has a recorded reason or the device rejects its current state through
// ValidateDevice.
HRESULT Effect::validateTechnique(TechniqueHandle t) const {
    if (!t) {
        return D3DERR_INVALIDCALL;
    }
    DWORD passes = 0;
    return t->invalid.empty() && d_->device->ValidateDevice(&passes) == D3D_OK ? D3D_OK : E_FAIL;
}

HRESULT Effect::setTechnique(TechniqueHandle t) {
    // Refused between begin and end, because end restores what the current technique saved.
    if (!t || d_->begun) {
        return D3DERR_INVALIDCALL;
    }
    d_->current = const_cast<EffectTechnique*>(t);
    return D3D_OK;
}
TechniqueHandle Effect::currentTechnique() const {
    return d_->current;
}

// ---------------------------------------------------------------- begin and end

namespace {

// Lists every device state that any build of any pass of the technique can change, with no
// duplicates. A Sampler[n] state and each sampler a program uses save the unit's texture and,
// unless sampler saving is off, every sampler state from ADDRESSU to DMAPOFFSET. A light is saved
// whole per index, and the material once.
void collectSaved(const EffectTechnique& t, DWORD flags, std::vector<SavedState>& out,
                  bool& program) {
    program = false;
    auto add = [&](StateOp::Kind kind, DWORD index, DWORD type) {
        for (const SavedState& s : out) {
            if (s.kind == kind && s.index == index && s.type == type) {
                return;
            }
        }
        SavedState s{};
        s.kind = kind;
        s.index = index;
        s.type = type;
        out.push_back(s);
    };
    const bool samplers = !(flags & kDoNotSaveSamplerState);
    std::vector<const EffectPass*> built;
    for (const EffectPass& pass : t.passes) {
        pass.forEachBuilt([&](const EffectPass& b) { built.push_back(&b); });
    }
    for (const EffectPass* each : built) {
        const EffectPass& pass = *each;
        // The program is saved if any build binds a program or unbinds one through an explicit
        // NULL, unless shader saving is off.
        if (pass.program || pass.stages[0].registerLocation == -2) {
            program = !(flags & kDoNotSaveShaderState);
        }
        for (const StateOp& op : pass.ops) {
            switch (op.kind) {
            case StateOp::Kind::Sampler:
                if (samplers) {
                    add(op.kind, op.index, op.type);
                }
                break;
            case StateOp::Kind::SamplerObject:
                add(StateOp::Kind::Texture, op.index, 0);
                if (samplers) {
                    for (DWORD s = D3DSAMP_ADDRESSU; s <= D3DSAMP_DMAPOFFSET; ++s) {
                        add(StateOp::Kind::Sampler, op.index, s);
                    }
                }
                break;
            case StateOp::Kind::Light:
                add(op.kind, op.index, 0);
                break;
            case StateOp::Kind::Material:
                add(op.kind, 0, 0);
                break;
            default:
                add(op.kind, op.index, op.type);
            }
        }
        for (const SamplerUse& use : pass.samplers) {
            add(StateOp::Kind::Texture, use.unit, 0);
            if (samplers) {
                for (DWORD s = D3DSAMP_ADDRESSU; s <= D3DSAMP_DMAPOFFSET; ++s) {
                    add(StateOp::Kind::Sampler, use.unit, s);
                }
            }
        }
    }
}

} // namespace

// Saves the states collectSaved lists, reads each from the device, then marks the effect begun.
// The pass count it reports is the technique's passes; shader-array variants are not counted
// separately.
HRESULT Effect::begin(UINT* passes, DWORD flags) {
    EffectData& d = *d_;
    if (!d.current || d.begun) {
        return D3DERR_INVALIDCALL;
    }
    d.saved.clear();
    if (!(flags & kDoNotSaveState)) {
        collectSaved(*d.current, flags, d.saved, d.saveProgram);
        IDirect3DDevice9* dev = d.device;
        for (SavedState& s : d.saved) {
            switch (s.kind) {
            case StateOp::Kind::Render:
                dev->GetRenderState(static_cast<D3DRENDERSTATETYPE>(s.type), &s.value);
                break;
            case StateOp::Kind::Stage:
                dev->GetTextureStageState(s.index, static_cast<D3DTEXTURESTAGESTATETYPE>(s.type),
                                          &s.value);
                break;
            case StateOp::Kind::Sampler:
                dev->GetSamplerState(s.index, static_cast<D3DSAMPLERSTATETYPE>(s.type), &s.value);
                break;
            case StateOp::Kind::Texture:
                dev->GetTexture(s.index, &s.texture);
                break;
            case StateOp::Kind::Light:
            case StateOp::Kind::LightEnable:
                // A Light and a LightEnable entry both capture the whole light and its enable
                // flag, so end can restore either one completely.
                dev->GetLight(s.index, &s.light);
                dev->GetLightEnable(s.index, &s.enabled);
                break;
            case StateOp::Kind::Material:
                dev->GetMaterial(&s.material);
                break;
            case StateOp::Kind::Transform:
                dev->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(s.index), &s.matrix);
                break;
            default:
                break;
            }
        }
        if (d.saveProgram) {
            // The program bound now; end sets it back and releases the reference.
            d.device->GetProgram(&d.savedProgram);
        }
    } else {
        d.saveProgram = false;
    }
    d.begun = true;
    if (passes) {
        *passes = static_cast<UINT>(d.current->passes.size());
    }
    return D3D_OK;
}

namespace {

// Applies one light field by its number in kLight. Colours take up to four values, with alpha 1 by
// default; positions and directions take three; the rest take the first value. A type outside
// point to directional becomes directional.
void applyLight(D3DLIGHT9& l, DWORD field, const std::vector<float>& v) {
    auto colour = [&](D3DCOLORVALUE& c) {
        c.r = v.size() > 0 ? v[0] : 0;
        c.g = v.size() > 1 ? v[1] : 0;
        c.b = v.size() > 2 ? v[2] : 0;
        c.a = v.size() > 3 ? v[3] : 1;
    };
    auto vec = [&](D3DVECTOR& p) {
        p.x = v.size() > 0 ? v[0] : 0;
        p.y = v.size() > 1 ? v[1] : 0;
        p.z = v.size() > 2 ? v[2] : 0;
    };
    const float f = v.empty() ? 0.0f : v[0];
    switch (field) {
    case 0:
        if (const DWORD type = toDword(f); type >= D3DLIGHT_POINT && type <= D3DLIGHT_DIRECTIONAL) {
            l.Type = static_cast<D3DLIGHTTYPE>(type);
        } else {
            l.Type = D3DLIGHT_DIRECTIONAL;
        }
        break;
    case 1:
        colour(l.Diffuse);
        break;
    case 2:
        colour(l.Specular);
        break;
    case 3:
        colour(l.Ambient);
        break;
    case 4:
        vec(l.Position);
        break;
    case 5:
        vec(l.Direction);
        break;
    case 6:
        l.Range = f;
        break;
    case 7:
        l.Falloff = f;
        break;
    case 8:
        l.Attenuation0 = f;
        break;
    case 9:
        l.Attenuation1 = f;
        break;
    case 10:
        l.Attenuation2 = f;
        break;
    case 11:
        l.Theta = f;
        break;
    default:
        l.Phi = f;
        break;
    }
}

// Applies one material field by its number in kMaterial; colours default alpha to 1, and power
// takes the first value.
void applyMaterial(D3DMATERIAL9& m, DWORD field, const std::vector<float>& v) {
    D3DCOLORVALUE c{v.size() > 0 ? v[0] : 0, v.size() > 1 ? v[1] : 0, v.size() > 2 ? v[2] : 0,
                    v.size() > 3 ? v[3] : 1};
    switch (field) {
    case 0:
        m.Diffuse = c;
        break;
    case 1:
        m.Ambient = c;
        break;
    case 2:
        m.Specular = c;
        break;
    case 3:
        m.Emissive = c;
        break;
    default:
        m.Power = v.empty() ? 0.0f : v[0];
        break;
    }
}

} // namespace

namespace {

// Light and material fields of a pass, gathered so that each light is set once, whole.
struct PendingFixedFunction {
    // Keyed by light index, so several fields of one light in a pass end in a single SetLight.
    std::map<DWORD, D3DLIGHT9> lights;
    bool material = false;
    D3DMATERIAL9 materialValue{};
};

} // namespace

// Applies the chosen build of the pass: it binds or unbinds the program, then sets each state from
// the current parameter values, skipping any that fail to evaluate. Lights and material are merged
// field by field into the device's current values and set once at the end. It then calls
// commitChanges, so a pass starts with its registers and samplers loaded.
HRESULT Effect::beginPass(UINT index) {
    EffectData& d = *d_;
    if (!d.begun || d.activePass >= 0 || index >= d.current->passes.size()) {
        return D3DERR_INVALIDCALL;
    }
    // The variant is fixed at this point; changing the selector parameter during a pass takes
    // effect only at the next beginPass.
    EffectPass& pass = d.current->passes[index].chosen();
    d.activeBuilt = &pass;
    IDirect3DDevice9* dev = d.device;
    if (pass.program) {
        dev->SetProgram(pass.program);
    } else if (pass.stages[0].registerLocation == -2) {
        dev->SetProgram(nullptr);
    }
    PendingFixedFunction pending;
    for (const StateOp& op : pass.ops) {
        DWORD v = 0;
        switch (op.kind) {
        case StateOp::Kind::Render:
            if (d.stateValue(op, v)) {
                dev->SetRenderState(static_cast<D3DRENDERSTATETYPE>(op.type), v);
            }
            break;
        case StateOp::Kind::Stage:
            if (d.stateValue(op, v)) {
                dev->SetTextureStageState(op.index, static_cast<D3DTEXTURESTAGESTATETYPE>(op.type),
                                          v);
            }
            break;
        case StateOp::Kind::Sampler:
            if (d.stateValue(op, v)) {
                dev->SetSamplerState(op.index, static_cast<D3DSAMPLERSTATETYPE>(op.type), v);
            }
            break;
        case StateOp::Kind::Texture: {
            const EffectParameter* p = d.objectOf(*op.expression);
            dev->SetTexture(op.index, p ? p->texture : nullptr);
            break;
        }
        case StateOp::Kind::SamplerObject:
            if (const EffectParameter* s = d.objectOf(*op.expression)) {
                d.applySampler(SamplerUse{s, op.index, {}}, nullptr);
            }
            break;
        case StateOp::Kind::LightEnable:
            if (d.stateValue(op, v)) {
                dev->LightEnable(op.index, v != 0);
            }
            break;
        case StateOp::Kind::Light:
        case StateOp::Kind::Material:
        case StateOp::Kind::Transform: {
            std::vector<double> exact;
            if (!d.evaluate(*op.expression, op.value, exact)) {
                break;
            }
            std::vector<float> values(exact.size());
            std::transform(exact.begin(), exact.end(), values.begin(),
                           [](double x) { return static_cast<float>(x); });
            if (op.kind == StateOp::Kind::Light) {
                auto it = pending.lights.find(op.index);
                if (it == pending.lights.end()) {
                    // Starts from these values, which GetLight overwrites with the light at that
                    // index.
                    D3DLIGHT9 current{};
                    current.Type = D3DLIGHT_DIRECTIONAL;
                    current.Diffuse = {1, 1, 1, 0};
                    current.Direction = {0, 0, 1};
                    dev->GetLight(op.index, &current);
                    it = pending.lights.emplace(op.index, current).first;
                }
                applyLight(it->second, op.type, values);
            } else if (op.kind == StateOp::Kind::Material) {
                if (!pending.material) {
                    dev->GetMaterial(&pending.materialValue);
                    pending.material = true;
                }
                applyMaterial(pending.materialValue, op.type, values);
            } else if (values.size() >= 16) {
                D3DMATRIX m;
                std::memcpy(&m, values.data(), sizeof m);
                dev->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(op.index), &m);
            }
            break;
        }
        }
    }
    // Checked again because a pass may set other fields of a light without setting its type.
    for (auto& [lightIndex, light] : pending.lights) {
        if (light.Type < D3DLIGHT_POINT || light.Type > D3DLIGHT_DIRECTIONAL) {
            light.Type = D3DLIGHT_DIRECTIONAL;
        }
        dev->SetLight(lightIndex, &light);
    }
    if (pending.material) {
        dev->SetMaterial(&pending.materialValue);
    }
    d.activePass = static_cast<int>(index);
    return commitChanges();
}

namespace {

// Row-vector order, as Direct3D uses, so world times view times projection gives the
// world-view-projection matrix.
D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX m{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += a.m[r][k] * b.m[k][c];
            }
            m.m[r][c] = sum;
        }
    }
    return m;
}

// What a generated stage needs of the device as things stand: transforms, viewport, whether
// the vertices are pretransformed and carry colours, whether stage 0 has a texture.
void generatedUniforms(IDirect3DDevice9* dev, EffectPass& pass) {
    ITavikProgram* program = pass.program;
    if (pass.generatedVertex) {
        D3DMATRIX world{}, view{}, projection{};
        dev->GetTransform(D3DTS_WORLD, &world);
        dev->GetTransform(D3DTS_VIEW, &view);
        dev->GetTransform(D3DTS_PROJECTION, &projection);
        // Read from the device each time, so transforms set between passes or draws reach the
        // generated stage at the next commitChanges.
        const D3DMATRIX wvp = multiply(multiply(world, view), projection);
        if (pass.ffWvp >= 0) {
            program->SetMatrices(pass.ffWvp, &wvp, 1);
        }
        D3DVIEWPORT9 vp{};
        dev->GetViewport(&vp);
        // The scale maps pixels to the -1 to 1 range; 800 pixels wide gives 2/800 = 0.0025. An
        // empty viewport gets 0 instead of a division by zero.
        const float viewport[4] = {static_cast<float>(vp.X), static_cast<float>(vp.Y),
                                   vp.Width ? 2.0f / static_cast<float>(vp.Width) : 0.0f,
                                   vp.Height ? 2.0f / static_cast<float>(vp.Height) : 0.0f};
        if (pass.ffViewport >= 0) {
            program->SetVec4s(pass.ffViewport, viewport, 1);
        }
        DWORD fvf = 0;
        dev->GetFVF(&fvf);
        bool pretransformed = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
        bool diffuse = (fvf & D3DFVF_DIFFUSE) != 0, specular = (fvf & D3DFVF_SPECULAR) != 0;
        IDirect3DVertexDeclaration9* decl = nullptr;
        // The vertex declaration is consulted only when no FVF is set.
        if (!fvf && dev->GetVertexDeclaration(&decl) == D3D_OK && decl) {
            UINT count = 0;
            decl->GetDeclaration(nullptr, &count);
            std::vector<D3DVERTEXELEMENT9> elements(count);
            decl->GetDeclaration(elements.data(), &count);
            for (const D3DVERTEXELEMENT9& e : elements) {
                // Stream 0xFF is the end marker of a declaration.
                if (e.Stream == 0xFF) {
                    break;
                }
                pretransformed |= e.Usage == D3DDECLUSAGE_POSITIONT;
                diffuse |= e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex == 0;
                specular |= e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex == 1;
            }
            decl->Release();
        }
        const float flags[4] = {pretransformed ? 1.0f : 0.0f, diffuse ? 1.0f : 0.0f,
                                specular ? 1.0f : 0.0f, 0.0f};
        if (pass.ffFlags >= 0) {
            program->SetVec4s(pass.ffFlags, flags, 1);
        }
    }
    if (pass.generatedPixel) {
        IDirect3DBaseTexture9* texture = nullptr;
        dev->GetTexture(0, &texture);
        // Only a 2D texture turns sampling on; a cube or volume texture on stage 0 leaves the
        // colour unsampled.
        const bool flat = texture && texture->GetType() == D3DRTYPE_TEXTURE;
        if (texture) {
            texture->Release();
        }
        const float flags[4] = {flat ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
        if (pass.ffPixelFlags >= 0) {
            program->SetVec4s(pass.ffPixelFlags, flags, 1);
        }
        if (pass.ffTexture >= 0) {
            program->SetSamplerStage(pass.ffTexture, 0);
        }
    }
}

} // namespace

// Reloads the active pass from the current parameter values. For each stage with registers, it
// writes every bound parameter's values into its float slots and uploads all registerCount vec4s.
// It then refreshes generated-stage inputs from the device and reapplies every sampler. beginPass
// calls it, and callers call it again after changing parameters inside a pass.
HRESULT Effect::commitChanges() {
    EffectData& d = *d_;
    if (!d.begun || !d.current) {
        return D3DERR_INVALIDCALL;
    }
    if (d.activePass < 0) {
        return D3D_OK;
    }
    EffectPass& pass =
        d.activeBuilt ? *d.activeBuilt : d.current->passes[static_cast<size_t>(d.activePass)];
    if (pass.program) {
        for (int which = 0; which < 2; ++which) {
            StageBinding& b = pass.stages[which];
            std::vector<float>& regs = pass.registers[which];
            if (b.registerLocation < 0 || regs.empty()) {
                continue;
            }
            for (const StageBinding::Constant& c : b.constants) {
                // A parameter with more values than slots writes only as many as it has slots, and
                // a slot past the array is skipped.
                const size_t n = std::min(c.registers.size(), c.parameter->values.size());
                for (size_t i = 0; i < n; ++i) {
                    if (c.registers[i] < regs.size()) {
                        regs[c.registers[i]] = static_cast<float>(c.parameter->values[i]);
                    }
                }
            }
            // The whole array is uploaded each time, so slots no parameter fills keep the zeros
            // from build time.
            pass.program->SetVec4s(b.registerLocation, regs.data(), b.registerCount);
        }
    }
    if (pass.generatedVertex || pass.generatedPixel) {
        generatedUniforms(d.device, pass);
    }
    for (const SamplerUse& use : pass.samplers) {
        d.applySampler(use, pass.program);
    }
    return D3D_OK;
}

// Only leaves the pass; the states it set stay on the device until end.
HRESULT Effect::endPass() {
    if (d_->activePass < 0) {
        return D3DERR_INVALIDCALL;
    }
    d_->activePass = -1;
    d_->activeBuilt = nullptr;
    return D3D_OK;
}

HRESULT Effect::end() {
    EffectData& d = *d_;
    if (!d.begun) {
        return D3DERR_INVALIDCALL;
    }
    d.activePass = -1;
    d.activeBuilt = nullptr;
    IDirect3DDevice9* dev = d.device;
    // Restores in the reverse of the order begin captured. Each value written back is the one read
    // at begin, so the states of all the passes are undone.
    for (auto it = d.saved.rbegin(); it != d.saved.rend(); ++it) {
        SavedState& s = *it;
        switch (s.kind) {
        case StateOp::Kind::Render:
            dev->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s.type), s.value);
            break;
        case StateOp::Kind::Stage:
            dev->SetTextureStageState(s.index, static_cast<D3DTEXTURESTAGESTATETYPE>(s.type),
                                      s.value);
            break;
        case StateOp::Kind::Sampler:
            dev->SetSamplerState(s.index, static_cast<D3DSAMPLERSTATETYPE>(s.type), s.value);
            break;
        case StateOp::Kind::Texture:
            // Sets back the texture captured at begin, then drops the reference GetTexture
            // returned.
            dev->SetTexture(s.index, s.texture);
            if (s.texture) {
                s.texture->Release();
            }
            break;
        case StateOp::Kind::Light:
        case StateOp::Kind::LightEnable:
            dev->SetLight(s.index, &s.light);
            dev->LightEnable(s.index, s.enabled);
            break;
        case StateOp::Kind::Material:
            dev->SetMaterial(&s.material);
            break;
        case StateOp::Kind::Transform:
            dev->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(s.index), &s.matrix);
            break;
        default:
            break;
        }
    }
    d.saved.clear();
    if (d.saveProgram) {
        // Also unbinds when the captured program was null, so a program a pass bound does not stay
        // in place.
        dev->SetProgram(d.savedProgram);
        if (d.savedProgram) {
            d.savedProgram->Release();
            d.savedProgram = nullptr;
        }
    }
    d.begun = false;
    return D3D_OK;
}

// ---------------------------------------------------------------- setters

namespace {
// Structs count as numeric, so they are filled as one flat run of values.
bool numeric(ParameterHandle p) {
    return p && (p->type.base == BaseType::Float || p->type.base == BaseType::Int ||
                 p->type.base == BaseType::Bool || p->type.base == BaseType::Struct);
}
EffectParameter* writable(ParameterHandle p) {
    return const_cast<EffectParameter*>(p);
}
} // namespace

// Copies rows by columns from the top left of each D3DMATRIX; a float3x3 takes m[0..2][0..2].
// Copying stops at the first matrix that would not fit, and the call still returns D3D_OK.
HRESULT Effect::setMatrixArray(ParameterHandle p, const D3DMATRIX* m, UINT count) {
    if (!numeric(p) || !m || !p->type.matrix) {
        return D3DERR_INVALIDCALL;
    }
    EffectParameter* w = writable(p);
    const int rows = p->type.rows, columns = p->type.columns;
    const size_t per = static_cast<size_t>(rows) * columns;
    for (UINT i = 0; i < count && (i + 1) * per <= w->values.size(); ++i) {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                w->values[i * per + static_cast<size_t>(r) * columns + c] = m[i].m[r][c];
            }
        }
    }
    return D3D_OK;
}
HRESULT Effect::setMatrix(ParameterHandle p, const D3DMATRIX& m) {
    return setMatrixArray(p, &m, 1);
}
HRESULT Effect::setMatrixTranspose(ParameterHandle p, const D3DMATRIX& m) {
    const D3DMATRIX t = transposed(m);
    return setMatrixArray(p, &t, 1);
}

// At most as many values as the parameter holds are copied; with fewer, the rest keep their old
// values.
HRESULT Effect::setFloatArray(ParameterHandle p, const float* v, UINT count) {
    if (!numeric(p) || (!v && count)) {
        return D3DERR_INVALIDCALL;
    }
    EffectParameter* w = writable(p);
    std::copy_n(v, std::min<size_t>(count, w->values.size()), w->values.begin());
    return D3D_OK;
}
HRESULT Effect::setFloat(ParameterHandle p, float v) {
    return setFloatArray(p, &v, 1);
}
// Sets only the first value, keeping the whole int, since values are doubles.
HRESULT Effect::setInt(ParameterHandle p, int v) {
    if (!numeric(p)) {
        return D3DERR_INVALIDCALL;
    }
    EffectParameter* w = writable(p);
    if (!w->values.empty()) {
        w->values[0] = v;
    }
    return D3D_OK;
}
// Stored as 1 or 0 through setFloat; a bool parameter's shadow reads it as true when it is not 0.
HRESULT Effect::setBool(ParameterHandle p, bool v) {
    return setFloat(p, v ? 1.0f : 0.0f);
}

// The source holds four floats per vector, and each element takes the first min(width, 4) of them.
// For float3 a[2], the call reads v[0..2] into a[0] and v[4..6] into a[1]. Vectors past the
// parameter's size are dropped.
HRESULT Effect::setVectorArray(ParameterHandle p, const float* v, UINT count) {
    if (!numeric(p) || (!v && count)) {
        return D3DERR_INVALIDCALL;
    }
    EffectParameter* w = writable(p);
    const size_t per = static_cast<size_t>(std::max(1, p->type.elementFloats()));
    const size_t take = std::min<size_t>(per, 4);
    for (UINT i = 0; i < count && (i + 1) * per <= w->values.size(); ++i) {
        std::copy_n(v + 4 * i, take, w->values.begin() + static_cast<ptrdiff_t>(i * per));
    }
    return D3D_OK;
}
HRESULT Effect::setVector(ParameterHandle p, const float v[4]) {
    return setVectorArray(p, v, 1);
}

HRESULT Effect::setTexture(ParameterHandle p, IDirect3DBaseTexture9* texture) {
    if (!p || !isTextureType(p->type.base)) {
        return D3DERR_INVALIDCALL;
    }
    EffectParameter* w = writable(p);
    // The new texture is referenced before the old one is released, so setting the texture already
    // held does not free it.
    if (texture) {
        texture->AddRef();
    }
    if (w->texture) {
        w->texture->Release();
    }
    w->texture = texture;
    return D3D_OK;
}

// Copies at most the parameter's value count, narrowed to float; values of int or bool parameters
// above float precision come back rounded.
HRESULT Effect::getFloatArray(ParameterHandle p, float* v, UINT count) const {
    if (!numeric(p) || (!v && count)) {
        return D3DERR_INVALIDCALL;
    }
    std::transform(p->values.begin(),
                   p->values.begin() +
                       static_cast<ptrdiff_t>(std::min<size_t>(count, p->values.size())),
                   v, [](double x) { return static_cast<float>(x); });
    return D3D_OK;
}
IDirect3DBaseTexture9* Effect::getTexture(ParameterHandle p) const {
    return p ? p->texture : nullptr;
}
// The string initialiser, or empty for a null handle or a parameter without one.
std::string Effect::getString(ParameterHandle p) const {
    return p ? p->text : std::string();
}

} // namespace tavik::d3dx
