// Names of Direct3D 9 state and transform numbers, so that call logs read as the calls a demo
// maker wrote.
#include "platform/gfx/state_names.h"

#include <string>

namespace tavik::gfx {
namespace {

// Expands to a case label that returns the constant's own spelling as a string literal, so the
// name and its value cannot drift apart.
#define NAMED(value)                                                                               \
    case value:                                                                                    \
        return #value;

// Covers the D3D9 render-state numbers. Any other number, including the unused ones below
// D3DRS_ZENABLE, falls to the default.
const char* renderStateName(DWORD state) {
    switch (state) {
        NAMED(D3DRS_ZENABLE)
        NAMED(D3DRS_FILLMODE)
        NAMED(D3DRS_SHADEMODE)
        NAMED(D3DRS_ZWRITEENABLE)
        NAMED(D3DRS_ALPHATESTENABLE)
        NAMED(D3DRS_LASTPIXEL)
        NAMED(D3DRS_SRCBLEND)
        NAMED(D3DRS_DESTBLEND)
        NAMED(D3DRS_CULLMODE)
        NAMED(D3DRS_ZFUNC)
        NAMED(D3DRS_ALPHAREF)
        NAMED(D3DRS_ALPHAFUNC)
        NAMED(D3DRS_DITHERENABLE)
        NAMED(D3DRS_ALPHABLENDENABLE)
        NAMED(D3DRS_FOGENABLE)
        NAMED(D3DRS_SPECULARENABLE)
        NAMED(D3DRS_FOGCOLOR)
        NAMED(D3DRS_FOGTABLEMODE)
        NAMED(D3DRS_FOGSTART)
        NAMED(D3DRS_FOGEND)
        NAMED(D3DRS_FOGDENSITY)
        NAMED(D3DRS_RANGEFOGENABLE)
        NAMED(D3DRS_STENCILENABLE)
        NAMED(D3DRS_STENCILFAIL)
        NAMED(D3DRS_STENCILZFAIL)
        NAMED(D3DRS_STENCILPASS)
        NAMED(D3DRS_STENCILFUNC)
        NAMED(D3DRS_STENCILREF)
        NAMED(D3DRS_STENCILMASK)
        NAMED(D3DRS_STENCILWRITEMASK)
        NAMED(D3DRS_TEXTUREFACTOR)
        NAMED(D3DRS_WRAP0)
        NAMED(D3DRS_WRAP1)
        NAMED(D3DRS_WRAP2)
        NAMED(D3DRS_WRAP3)
        NAMED(D3DRS_WRAP4)
        NAMED(D3DRS_WRAP5)
        NAMED(D3DRS_WRAP6)
        NAMED(D3DRS_WRAP7)
        NAMED(D3DRS_CLIPPING)
        NAMED(D3DRS_LIGHTING)
        NAMED(D3DRS_AMBIENT)
        NAMED(D3DRS_FOGVERTEXMODE)
        NAMED(D3DRS_COLORVERTEX)
        NAMED(D3DRS_LOCALVIEWER)
        NAMED(D3DRS_NORMALIZENORMALS)
        NAMED(D3DRS_DIFFUSEMATERIALSOURCE)
        NAMED(D3DRS_SPECULARMATERIALSOURCE)
        NAMED(D3DRS_AMBIENTMATERIALSOURCE)
        NAMED(D3DRS_EMISSIVEMATERIALSOURCE)
        NAMED(D3DRS_VERTEXBLEND)
        NAMED(D3DRS_CLIPPLANEENABLE)
        NAMED(D3DRS_POINTSIZE)
        NAMED(D3DRS_POINTSIZE_MIN)
        NAMED(D3DRS_POINTSPRITEENABLE)
        NAMED(D3DRS_POINTSCALEENABLE)
        NAMED(D3DRS_POINTSCALE_A)
        NAMED(D3DRS_POINTSCALE_B)
        NAMED(D3DRS_POINTSCALE_C)
        NAMED(D3DRS_MULTISAMPLEANTIALIAS)
        NAMED(D3DRS_MULTISAMPLEMASK)
        NAMED(D3DRS_PATCHEDGESTYLE)
        NAMED(D3DRS_DEBUGMONITORTOKEN)
        NAMED(D3DRS_POINTSIZE_MAX)
        NAMED(D3DRS_INDEXEDVERTEXBLENDENABLE)
        NAMED(D3DRS_COLORWRITEENABLE)
        NAMED(D3DRS_TWEENFACTOR)
        NAMED(D3DRS_BLENDOP)
        NAMED(D3DRS_POSITIONDEGREE)
        NAMED(D3DRS_NORMALDEGREE)
        NAMED(D3DRS_SCISSORTESTENABLE)
        NAMED(D3DRS_SLOPESCALEDEPTHBIAS)
        NAMED(D3DRS_ANTIALIASEDLINEENABLE)
        NAMED(D3DRS_MINTESSELLATIONLEVEL)
        NAMED(D3DRS_MAXTESSELLATIONLEVEL)
        NAMED(D3DRS_ADAPTIVETESS_X)
        NAMED(D3DRS_ADAPTIVETESS_Y)
        NAMED(D3DRS_ADAPTIVETESS_Z)
        NAMED(D3DRS_ADAPTIVETESS_W)
        NAMED(D3DRS_ENABLEADAPTIVETESSELLATION)
        NAMED(D3DRS_TWOSIDEDSTENCILMODE)
        NAMED(D3DRS_CCW_STENCILFAIL)
        NAMED(D3DRS_CCW_STENCILZFAIL)
        NAMED(D3DRS_CCW_STENCILPASS)
        NAMED(D3DRS_CCW_STENCILFUNC)
        NAMED(D3DRS_COLORWRITEENABLE1)
        NAMED(D3DRS_COLORWRITEENABLE2)
        NAMED(D3DRS_COLORWRITEENABLE3)
        NAMED(D3DRS_BLENDFACTOR)
        NAMED(D3DRS_SRGBWRITEENABLE)
        NAMED(D3DRS_DEPTHBIAS)
        NAMED(D3DRS_WRAP8)
        NAMED(D3DRS_WRAP9)
        NAMED(D3DRS_WRAP10)
        NAMED(D3DRS_WRAP11)
        NAMED(D3DRS_WRAP12)
        NAMED(D3DRS_WRAP13)
        NAMED(D3DRS_WRAP14)
        NAMED(D3DRS_WRAP15)
        NAMED(D3DRS_SEPARATEALPHABLENDENABLE)
        NAMED(D3DRS_SRCBLENDALPHA)
        NAMED(D3DRS_DESTBLENDALPHA)
        NAMED(D3DRS_BLENDOPALPHA)
    default:
        // Null signals an unknown number to nameOr, which then prints the number itself.
        return nullptr;
    }
}

// D3D9 numbers texture-stage types from 1, so 0 and any value past D3DTSS_CONSTANT have no name
// here.
const char* textureStageStateName(DWORD type) {
    switch (type) {
        NAMED(D3DTSS_COLOROP)
        NAMED(D3DTSS_COLORARG1)
        NAMED(D3DTSS_COLORARG2)
        NAMED(D3DTSS_ALPHAOP)
        NAMED(D3DTSS_ALPHAARG1)
        NAMED(D3DTSS_ALPHAARG2)
        NAMED(D3DTSS_BUMPENVMAT00)
        NAMED(D3DTSS_BUMPENVMAT01)
        NAMED(D3DTSS_BUMPENVMAT10)
        NAMED(D3DTSS_BUMPENVMAT11)
        NAMED(D3DTSS_TEXCOORDINDEX)
        NAMED(D3DTSS_BUMPENVLSCALE)
        NAMED(D3DTSS_BUMPENVLOFFSET)
        NAMED(D3DTSS_TEXTURETRANSFORMFLAGS)
        NAMED(D3DTSS_COLORARG0)
        NAMED(D3DTSS_ALPHAARG0)
        NAMED(D3DTSS_RESULTARG)
        NAMED(D3DTSS_CONSTANT)
    default:
        return nullptr;
    }
}

// Sampler types also start at 1 with D3DSAMP_ADDRESSU.
const char* samplerStateName(DWORD type) {
    switch (type) {
        NAMED(D3DSAMP_ADDRESSU)
        NAMED(D3DSAMP_ADDRESSV)
        NAMED(D3DSAMP_ADDRESSW)
        NAMED(D3DSAMP_BORDERCOLOR)
        NAMED(D3DSAMP_MAGFILTER)
        NAMED(D3DSAMP_MINFILTER)
        NAMED(D3DSAMP_MIPFILTER)
        NAMED(D3DSAMP_MIPMAPLODBIAS)
        NAMED(D3DSAMP_MAXMIPLEVEL)
        NAMED(D3DSAMP_MAXANISOTROPY)
        NAMED(D3DSAMP_SRGBTEXTURE)
        NAMED(D3DSAMP_ELEMENTINDEX)
        NAMED(D3DSAMP_DMAPOFFSET)
    default:
        return nullptr;
    }
}

#undef NAMED

// Falls back to the decimal form of the value. For example, textureStageStateText(0) yields "0",
// while textureStageStateText(1) yields "D3DTSS_COLOROP".
std::string nameOr(const char* name, DWORD value) {
    return name ? std::string(name) : std::to_string(value);
}

} // namespace

// The three public lookups differ only in which table they consult.
std::string renderStateText(DWORD state) {
    return nameOr(renderStateName(state), state);
}

std::string textureStageStateText(DWORD type) {
    return nameOr(textureStageStateName(type), type);
}

std::string samplerStateText(DWORD type) {
    return nameOr(samplerStateName(type), type);
}

// Transform types are a few scattered numbers plus ranges, so they are matched by comparison
// rather than by a table.
std::string transformText(DWORD type) {
    if (type == D3DTS_VIEW) {
        return "D3DTS_VIEW";
    }
    if (type == D3DTS_PROJECTION) {
        return "D3DTS_PROJECTION";
    }
    // Builds the stage number from the offset: D3DTS_TEXTURE0 + 3 gives "D3DTS_TEXTURE3".
    if (type >= D3DTS_TEXTURE0 && type <= D3DTS_TEXTURE7) {
        return "D3DTS_TEXTURE" + std::to_string(type - D3DTS_TEXTURE0);
    }
    if (type == D3DTS_WORLD) {
        return "D3DTS_WORLD";
    }
    // World matrices 1 to 3 have their own D3D9 names, so D3DTS_WORLD + 2 gives "D3DTS_WORLD2".
    if (type > D3DTS_WORLD && type <= D3DTS_WORLD3) {
        return "D3DTS_WORLD" + std::to_string(type - D3DTS_WORLD);
    }
    // The remaining world slots up to index 255 are shown in macro form. For example, D3DTS_WORLD
    // + 4 gives "D3DTS_WORLDMATRIX(4)".
    if (type > D3DTS_WORLD3 && type <= D3DTS_WORLD + 255) {
        return "D3DTS_WORLDMATRIX(" + std::to_string(type - D3DTS_WORLD) + ")";
    }
    // Anything else, including D3DTS_WORLD + 256, is shown as a plain decimal number.
    return std::to_string(type);
}

} // namespace tavik::gfx
