/*
 * Runs the Direct3D 9 device on OpenGL 4.5 direct state access. Before each draw, GlDevice brings
 * GL up to date only for the groups that DeviceBase marked in dirty_: targets, vertex layout,
 * render states, viewport and scissor, textures and samplers. It then binds either an effect
 * program or a fixed-function program keyed by FfpKey, with its uniform blocks. GlCore owns the
 * context and keeps textures in step with their CPU copies, shared with every program. Per-draw
 * vertices, indices and uniforms go through persistently mapped rings fenced per segment.
 */
#include "platform/gfx/gl_device.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/gfx/device_base.h"
#include "platform/gfx/ffp_program.h"
#include "platform/gfx/formats.h"
#include "platform/gfx/gl_context.h"
#include "platform/gfx/gl_requirements.h"
#include "platform/gfx/live_programs.h"

namespace tavik::gfx {
namespace {

// How one Direct3D format goes to OpenGL: storage format, upload format and type, and a swizzle
// that makes missing channels read as Direct3D 9 reads them. The defaults suit A8R8G8B8, whose
// little-endian bytes are B, G, R, A, the order GL_BGRA with unsigned bytes reads.
struct GlFormat {
    GLenum internal = GL_RGBA8;
    GLenum format = GL_BGRA;
    GLenum type = GL_UNSIGNED_BYTE;
    GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    bool direct = true; // uploaded as stored; otherwise decoded to B, G, R, A bytes first
};

// Formats without a case reach the default with direct false and the defaults left in place, so
// they are decoded to B, G, R, A bytes and uploaded into GL_RGBA8 with the identity swizzle.
GlFormat glFormatFor(D3DFORMAT f) {
    GlFormat g;
    auto swz = [&](GLint r, GLint gr, GLint b, GLint a) {
        g.swizzle[0] = r;
        g.swizzle[1] = gr;
        g.swizzle[2] = b;
        g.swizzle[3] = a;
    };
    auto set = [&](GLenum internal, GLenum format, GLenum type) {
        g.internal = internal;
        g.format = format;
        g.type = type;
    };
    switch (f) {
    case D3DFMT_A8R8G8B8:
        break;
    // X formats keep their padding bits in memory; the swizzle makes alpha read as 1 whatever
    // those bits hold.
    case D3DFMT_X8R8G8B8:
        swz(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
        break;
    case D3DFMT_A8B8G8R8:
        set(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
        break;
    case D3DFMT_X8B8G8R8:
        set(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
        swz(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
        break;
    // GL's 5_6_5 packing puts red in the high bits, the same order as the Direct3D format, so no
    // swizzle is needed.
    case D3DFMT_R5G6B5:
        set(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5);
        break;
    case D3DFMT_A1R5G5B5:
        set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV);
        break;
    case D3DFMT_X1R5G5B5:
        set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV);
        swz(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
        break;
    case D3DFMT_A4R4G4B4:
        set(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV);
        break;
    case D3DFMT_X4R4G4B4:
        set(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV);
        swz(GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
        break;
    // A8 is stored in the red channel; the swizzle moves it to alpha and makes the colour channels
    // read 0.
    case D3DFMT_A8:
        set(GL_R8, GL_RED, GL_UNSIGNED_BYTE);
        swz(GL_ZERO, GL_ZERO, GL_ZERO, GL_RED);
        break;
    // Luminance is stored as red and copied into all three colour channels.
    case D3DFMT_L8:
        set(GL_R8, GL_RED, GL_UNSIGNED_BYTE);
        swz(GL_RED, GL_RED, GL_RED, GL_ONE);
        break;
    // A8L8: luminance in red, alpha in green, spread out by the swizzle.
    case D3DFMT_A8L8:
        set(GL_RG8, GL_RG, GL_UNSIGNED_BYTE);
        swz(GL_RED, GL_RED, GL_RED, GL_GREEN);
        break;
    case D3DFMT_L16:
        set(GL_R16, GL_RED, GL_UNSIGNED_SHORT);
        swz(GL_RED, GL_RED, GL_RED, GL_ONE);
        break;
    // G16R16 has no blue or alpha; both read as 1.
    case D3DFMT_G16R16:
        set(GL_RG16, GL_RG, GL_UNSIGNED_SHORT);
        swz(GL_RED, GL_GREEN, GL_ONE, GL_ONE);
        break;
    case D3DFMT_A16B16G16R16:
        set(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT);
        break;
    case D3DFMT_A2R10G10B10:
        set(GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV);
        break;
    case D3DFMT_A2B10G10R10:
        set(GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV);
        break;
    // One- and two-channel float formats also read their missing channels as 1.
    case D3DFMT_R16F:
        set(GL_R16F, GL_RED, GL_HALF_FLOAT);
        swz(GL_RED, GL_ONE, GL_ONE, GL_ONE);
        break;
    case D3DFMT_G16R16F:
        set(GL_RG16F, GL_RG, GL_HALF_FLOAT);
        swz(GL_RED, GL_GREEN, GL_ONE, GL_ONE);
        break;
    case D3DFMT_A16B16G16R16F:
        set(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT);
        break;
    case D3DFMT_R32F:
        set(GL_R32F, GL_RED, GL_FLOAT);
        swz(GL_RED, GL_ONE, GL_ONE, GL_ONE);
        break;
    case D3DFMT_G32R32F:
        set(GL_RG32F, GL_RG, GL_FLOAT);
        swz(GL_RED, GL_GREEN, GL_ONE, GL_ONE);
        break;
    case D3DFMT_A32B32G32R32F:
        set(GL_RGBA32F, GL_RGBA, GL_FLOAT);
        break;
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
        set(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT);
        break;
    case D3DFMT_D24X8:
    case D3DFMT_D32:
        set(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT);
        break;
    case D3DFMT_D32F_LOCKABLE:
        set(GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT);
        break;
    // All four are stored as GL_DEPTH24_STENCIL8, but only D24S8 is marked direct; the others are
    // not, which keeps them out of downloadLevel and the GL blit in backendStretch.
    case D3DFMT_D24S8:
    case D3DFMT_D24FS8:
    case D3DFMT_D24X4S4:
    case D3DFMT_D15S1:
        set(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8);
        g.direct = f == D3DFMT_D24S8;
        break;
    default:
        g.direct = false;
        if (!canConvert(f)) {
            g.direct = false;
        }
        break;
    }
    return g;
}

// The same count as mipChainLength: one level per halving of the largest edge, so 256 x 64 gives
// 256, 128, ..., 1, nine levels.
UINT fullChain(UINT w, UINT h, UINT d) {
    UINT levels = 1;
    for (UINT size = std::max({w, h, d}); size > 1; size >>= 1) {
        ++levels;
    }
    return levels;
}

// Anything but a cube or volume texture, plain textures and surfaces alike, is a 2D texture.
GLenum targetOf(const Image& image) {
    switch (image.type) {
    case D3DRTYPE_CUBETEXTURE:
        return GL_TEXTURE_CUBE_MAP;
    case D3DRTYPE_VOLUMETEXTURE:
        return GL_TEXTURE_3D;
    default:
        return GL_TEXTURE_2D;
    }
}

// Owns the context; outlives the device while objects made on it are alive.
// --diagnostics: OpenGL errors are said on stderr, each distinct one once.
std::atomic<bool> glDiagnostics{false};

// Function-local static: one record of messages already printed for the whole process, made on
// first use.
DistinctMessages& glErrorsSaid() {
    static DistinctMessages said;
    return said;
}

// Prints a message only the first time the record sees it, so an error repeated every frame
// appears once.
void sayGlError(const std::string& message) {
    if (glErrorsSaid().first(message))
        std::fprintf(stderr, "tavik: OpenGL error: %s\n", message.c_str());
}

// KHR_debug callback: only messages of the error type are printed. A negative length is taken as a
// null-terminated message.
void GLAPIENTRY onGlDebugMessage(GLenum, GLenum type, GLuint, GLenum, GLsizei length,
                                 const GLchar* message, const void*) {
    if (type == GL_DEBUG_TYPE_ERROR && message)
        sayGlError(length < 0 ? std::string(message) : std::string(message, length));
}

// The driver's own words through KHR_debug where it has it; otherwise the error codes,
// polled once a frame (pollGlErrors). True when the driver reports through KHR_debug.
bool listenForGlErrors() {
    if (!glDiagnostics)
        return false;
    // Whenever diagnostics are on, the version and renderer are printed for each device made,
    // whether or not KHR_debug is present.
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::fprintf(stderr, "tavik: OpenGL %s (%s)\n", version ? version : "?",
                 renderer ? renderer : "?");
    // epoxy counts 4.3 as 43; debug output is core from 4.3 on, or comes with the extension.
    if (!(epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug")))
        return false;
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous output runs the callback inside the call that failed, on this thread, so the
    // message lines up with its cause.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    // Every message is switched off first, then errors alone are switched back on, so
    // notifications and performance notes never reach the callback.
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    glDebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_ERROR, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    glDebugMessageCallback(onGlDebugMessage, nullptr);
    return true;
}

void pollGlErrors() {
    // Bounded: a lost context may report an error on every call.
    for (int i = 0; i < 16; ++i) {
        // Each glGetError call returns and clears one recorded error; the loop drains up to 16 of
        // them.
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR)
            return;
        char line[64];
        std::snprintf(line, sizeof line, "error code 0x%04X", error);
        sayGlError(line);
    }
}

// Image and buffer backend in one: texture creation, upload, read-back and deletion. The device
// and every GlProgram hold it by shared_ptr, and each delete makes its context current first.
class GlCore final : public ImageBackend, public BufferBackend {
public:
    explicit GlCore(std::unique_ptr<GlContext> context) : context(std::move(context)) {}
    // True when OpenGL errors reach the log through KHR_debug, not through polling.
    bool debugOutput = false;
    ~GlCore() override = default;

    // Does nothing for an image never uploaded (glName 0); clearing glName lets a later
    // ensureTexture make a new texture.
    void destroyImage(Image& image) override {
        if (image.glName) {
            context->makeCurrent();
            GLuint name = image.glName;
            glDeleteTextures(1, &name);
            image.glName = 0;
        }
    }

    // Reads one level back into its CPU bytes. `index` counts levels face by face, so with 4 mips
    // per face, index 9 is face 2, mip 1. Formats decoded on upload cannot be read back that way
    // and are skipped, leaving the CPU copy as it was.
    void downloadLevel(Image& image, UINT index) override {
        if (!image.glName) {
            return;
        }
        const GlFormat f = glFormatFor(image.format);
        if (!f.direct) {
            return;
        }
        Image::Level& level = image.levels[index];
        const UINT face = index / image.levelCount;
        const UINT mip = index % image.levelCount;
        // Rows are written back to back into level.bytes, with no padding at the end of a row.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // For cube maps the face is the z offset of a one-deep read; volumes read all their slices
        // from z 0.
        glGetTextureSubImage(image.glName, static_cast<GLint>(mip), 0, 0,
                             image.type == D3DRTYPE_CUBETEXTURE ? static_cast<GLint>(face) : 0,
                             static_cast<GLsizei>(level.width), static_cast<GLsizei>(level.height),
                             static_cast<GLsizei>(level.depth), f.format, f.type,
                             static_cast<GLsizei>(level.bytes.size()), level.bytes.data());
    }

    // Buffer names come from uploadBuffer; deleting needs this context current.
    void destroyBuffer(uint32_t name) override {
        context->makeCurrent();
        GLuint n = name;
        glDeleteBuffers(1, &n);
    }

    // Creates the GPU copy on first use and uploads what changed on the CPU.
    void ensureTexture(Image& image) {
        // Quick return on the common path: the texture exists and neither the CPU copy nor the
        // mips changed.
        if (image.glName && !image.cpuDirty && !image.mipsDirty) {
            return;
        }
        const GlFormat f = glFormatFor(image.format);
        if (!image.glName) {
            GLuint name = 0;
            glCreateTextures(targetOf(image), 1, &name);
            image.glName = name;
            // Autogen-mipmap images get storage for the full chain, whatever levelCount says;
            // glGenerateTextureMipmap fills the extra levels.
            const UINT levels = (image.usage & D3DUSAGE_AUTOGENMIPMAP)
                                    ? fullChain(image.width, image.height, image.depth)
                                    : image.levelCount;
            if (image.type == D3DRTYPE_VOLUMETEXTURE) {
                glTextureStorage3D(name, static_cast<GLsizei>(levels), f.internal,
                                   static_cast<GLsizei>(image.width),
                                   static_cast<GLsizei>(image.height),
                                   static_cast<GLsizei>(image.depth));
            } else {
                // Cube maps also take glTextureStorage2D, which allocates all six faces for a cube
                // map texture.
                glTextureStorage2D(name, static_cast<GLsizei>(levels), f.internal,
                                   static_cast<GLsizei>(image.width),
                                   static_cast<GLsizei>(image.height));
            }
            // Sampling stops at the last level allocated; 9 levels give a maximum level of 8.
            glTextureParameteri(name, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
            if (!formatInfo(image.format).depth) {
                glTextureParameteriv(name, GL_TEXTURE_SWIZZLE_RGBA, f.swizzle);
            }
            // A new sampled texture must take its CPU bytes now. Targets and depth buffers have
            // nothing to upload and start cleared on the GPU instead.
            image.cpuDirty = !image.isRenderTarget() && !image.isDepthStencil();
            if (image.isRenderTarget() || image.isDepthStencil()) {
                // Fresh targets start cleared, like their zeroed CPU copy.
                for (UINT l = 0; l < levels; ++l) {
                    if (image.isDepthStencil()) {
                        continue;
                    }
                    // A null value clears the level to zeros, matching the zeroed CPU copy.
                    glClearTexImage(name, static_cast<GLint>(l), f.format, f.type, nullptr);
                }
            }
        }
        // upload skips levels whose GPU copy is newer, so a level that was drawn into is not
        // overwritten by older CPU bytes.
        if (image.cpuDirty) {
            upload(image, f);
            image.cpuDirty = false;
        }
        // mipsDirty is cleared even without autogen usage, where there is nothing to generate.
        if (image.mipsDirty) {
            if (image.usage & D3DUSAGE_AUTOGENMIPMAP) {
                glGenerateTextureMipmap(image.glName);
            }
            image.mipsDirty = false;
        }
    }

    // Public, so that the device, its programs and the free functions below can reach the context.
    std::unique_ptr<GlContext> context;

private:
    // Uploads every face and mip from the CPU copy except levels marked gpuNewer. Decoded formats
    // go through one scratch buffer of width * height * depth * 4 bytes per level; a 64 x 64 DXT
    // level becomes 16384 B, G, R, A bytes, each depth slice decoded from its own slicePitch into
    // its place.
    void upload(Image& image, const GlFormat& f) {
        // Alignment 1 and row length 0: rows are read back to back, each exactly as wide as the
        // upload.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        std::vector<uint8_t> decoded;
        for (UINT face = 0; face < image.faceCount; ++face) {
            for (UINT mip = 0; mip < image.levelCount; ++mip) {
                Image::Level& level = image.level(face, mip);
                if (level.gpuNewer) {
                    continue;
                }
                const void* data = level.bytes.data();
                GLenum format = f.format, type = f.type;
                if (!f.direct) {
                    decoded.resize(static_cast<size_t>(level.width) * level.height * level.depth *
                                   4);
                    for (UINT z = 0; z < level.depth; ++z) {
                        decodeImage(image.format,
                                    level.bytes.data() + static_cast<size_t>(z) * level.slicePitch,
                                    level.pitch, level.width, level.height,
                                    decoded.data() +
                                        static_cast<size_t>(z) * level.width * level.height * 4);
                    }
                    data = decoded.data();
                    format = GL_BGRA;
                    type = GL_UNSIGNED_BYTE;
                }
                const auto w = static_cast<GLsizei>(level.width);
                const auto h = static_cast<GLsizei>(level.height);
                if (image.type == D3DRTYPE_VOLUMETEXTURE) {
                    glTextureSubImage3D(image.glName, static_cast<GLint>(mip), 0, 0, 0, w, h,
                                        static_cast<GLsizei>(level.depth), format, type, data);
                } else if (image.type == D3DRTYPE_CUBETEXTURE) {
                    // A cube face is layer `face` of a one-deep 3D upload, the direct-state-access
                    // way to address a face.
                    glTextureSubImage3D(image.glName, static_cast<GLint>(mip), 0, 0,
                                        static_cast<GLint>(face), w, h, 1, format, type, data);
                } else {
                    glTextureSubImage2D(image.glName, static_cast<GLint>(mip), 0, 0, w, h, format,
                                        type, data);
                }
            }
        }
    }
};

// Maps Direct3D primitive types to GL modes; any other value, triangle lists included, draws
// triangles.
GLenum primitiveMode(D3DPRIMITIVETYPE type) {
    switch (type) {
    case D3DPT_POINTLIST:
        return GL_POINTS;
    case D3DPT_LINELIST:
        return GL_LINES;
    case D3DPT_LINESTRIP:
        return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP:
        return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN:
        return GL_TRIANGLE_FAN;
    default:
        return GL_TRIANGLES;
    }
}

// Values without a case, D3DCMP_ALWAYS among them, compare as always.
GLenum compareFunc(DWORD f) {
    switch (f) {
    case D3DCMP_NEVER:
        return GL_NEVER;
    case D3DCMP_LESS:
        return GL_LESS;
    case D3DCMP_EQUAL:
        return GL_EQUAL;
    case D3DCMP_LESSEQUAL:
        return GL_LEQUAL;
    case D3DCMP_GREATER:
        return GL_GREATER;
    case D3DCMP_NOTEQUAL:
        return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL:
        return GL_GEQUAL;
    default:
        return GL_ALWAYS;
    }
}

// Factors without a case, D3DBLEND_ONE and the BOTH values among them, map to one; blendPair
// handles the BOTH values before this is reached.
GLenum blendFactor(DWORD b) {
    switch (b) {
    case D3DBLEND_ZERO:
        return GL_ZERO;
    case D3DBLEND_SRCCOLOR:
        return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR:
        return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA:
        return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA:
        return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA:
        return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA:
        return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR:
        return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR:
        return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT:
        return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR:
        return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR:
        return GL_ONE_MINUS_CONSTANT_COLOR;
    default:
        return GL_ONE;
    }
}

// The BOTH values set both factors from the source value and ignore `dst`: BOTHSRCALPHA gives (src
// alpha, 1 - src alpha), BOTHINVSRCALPHA the reverse.
void blendPair(DWORD src, DWORD dst, GLenum& s, GLenum& d) {
    if (src == D3DBLEND_BOTHSRCALPHA) {
        s = GL_SRC_ALPHA;
        d = GL_ONE_MINUS_SRC_ALPHA;
    } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
        s = GL_ONE_MINUS_SRC_ALPHA;
        d = GL_SRC_ALPHA;
    } else {
        s = blendFactor(src);
        d = blendFactor(dst);
    }
}

GLenum blendEquation(DWORD op) {
    switch (op) {
    case D3DBLENDOP_SUBTRACT:
        return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT:
        return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN:
        return GL_MIN;
    case D3DBLENDOP_MAX:
        return GL_MAX;
    default:
        return GL_FUNC_ADD;
    }
}

// Direct3D's SAT increments and decrements clamp, which GL calls INCR and DECR; Direct3D's plain
// INCR and DECR wrap, which GL calls INCR_WRAP and DECR_WRAP.
GLenum stencilOp(DWORD op) {
    switch (op) {
    case D3DSTENCILOP_ZERO:
        return GL_ZERO;
    case D3DSTENCILOP_REPLACE:
        return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT:
        return GL_INCR;
    case D3DSTENCILOP_DECRSAT:
        return GL_DECR;
    case D3DSTENCILOP_INVERT:
        return GL_INVERT;
    case D3DSTENCILOP_INCR:
        return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR:
        return GL_DECR_WRAP;
    default:
        return GL_KEEP;
    }
}

// Wrap is the default; MIRRORONCE becomes mirror-then-clamp-to-edge.
GLint addressMode(DWORD mode) {
    switch (mode) {
    case D3DTADDRESS_MIRROR:
        return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP:
        return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER:
        return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE:
        return GL_MIRROR_CLAMP_TO_EDGE;
    default:
        return GL_REPEAT;
    }
}

// Render and sampler states carry floats as their bit pattern in a DWORD; memcpy reads the bits
// back as a float without breaking aliasing rules.
float asFloat(DWORD bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// D3DCOLOR is 0xAARRGGBB, so 0x80FF0000 gives red 1, green 0, blue 0 and alpha 128/255, about
// 0.502.
void colourToFloats(D3DCOLOR c, float out[4]) {
    out[0] = ((c >> 16) & 0xFF) / 255.0f;
    out[1] = ((c >> 8) & 0xFF) / 255.0f;
    out[2] = (c & 0xFF) / 255.0f;
    out[3] = ((c >> 24) & 0xFF) / 255.0f;
}

// Returns 0 on any failure, with the driver's messages appended to `log`; on success `log` is left
// untouched. The shaders are deleted right after linking, since the program keeps them while it
// exists; a failed link deletes the program too.
GLuint compileProgram(const std::string& vertex, const std::string& fragment, std::string& log) {
    auto compile = [&](GLenum type, const std::string& text) -> GLuint {
        GLuint shader = glCreateShader(type);
        const char* source = text.c_str();
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            // The driver cuts a longer log to fit the 4096-byte buffer.
            char buffer[4096];
            glGetShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
            log += buffer;
            glDeleteShader(shader);
            return 0;
        }
        return shader;
    };
    GLuint vs = compile(GL_VERTEX_SHADER, vertex);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
    if (!vs || !fs) {
        if (vs) {
            glDeleteShader(vs);
        }
        if (fs) {
            glDeleteShader(fs);
        }
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buffer[4096];
        glGetProgramInfoLog(program, sizeof buffer, nullptr, buffer);
        log += buffer;
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// A program of the effect framework, bound in place of the fixed-function one.
class GlProgram final : public RefCounted<ITavikProgram> {
public:
    // Looks up the device's own uniforms once. -1 means the program does not use that uniform, and
    // applyProgram then skips it.
    GlProgram(std::shared_ptr<GlCore> core, GLuint name, std::string log)
        : core_(std::move(core)), name_(name), log_(std::move(log)) {
        fixup_ = glGetUniformLocation(name_, "tavik_posFixup");
        clipPlanes_ = glGetUniformLocation(name_, "tavik_clipPlanes");
        alphaTest_ = glGetUniformLocation(name_, "tavik_alphaTest");
    }
    // Deletes through the shared core with its context made current; holding core_ keeps the
    // context alive until every program is gone.
    ~GlProgram() override {
        core_->context->makeCurrent();
        glDeleteProgram(name_);
    }

    int GetUniformLocation(const char* uniform) override {
        return uniform ? glGetUniformLocation(name_, uniform) : -1;
    }
    // A negative location (an unknown name) or null values is refused as an invalid call, where GL
    // would ignore location -1 without a word.
    HRESULT SetFloats(int location, const float* values, UINT count) override {
        if (location < 0 || !values) {
            return D3DERR_INVALIDCALL;
        }
        glProgramUniform1fv(name_, location, static_cast<GLsizei>(count), values);
        return D3D_OK;
    }
    HRESULT SetVec4s(int location, const float* values, UINT count) override {
        if (location < 0 || !values) {
            return D3DERR_INVALIDCALL;
        }
        glProgramUniform4fv(name_, location, static_cast<GLsizei>(count), values);
        return D3D_OK;
    }
    HRESULT SetMatrices(int location, const D3DMATRIX* values, UINT count) override {
        if (location < 0 || !values) {
            return D3DERR_INVALIDCALL;
        }
        // Row-vector memory read as column-major is the transpose: v * M becomes M^T * v.
        glProgramUniformMatrix4fv(name_, location, static_cast<GLsizei>(count), GL_FALSE,
                                  &values[0]._11);
        return D3D_OK;
    }
    HRESULT SetInts(int location, const int* values, UINT count) override {
        if (location < 0 || !values) {
            return D3DERR_INVALIDCALL;
        }
        glProgramUniform1iv(name_, location, static_cast<GLsizei>(count), values);
        return D3D_OK;
    }
    // Samplers are tied to texture units by number, so the uniform holds the stage itself; stages
    // from kMaxSamplers up are refused.
    HRESULT SetSamplerStage(int location, UINT stage) override {
        if (location < 0 || stage >= kMaxSamplers) {
            return D3DERR_INVALIDCALL;
        }
        glProgramUniform1i(name_, location, static_cast<GLint>(stage));
        return D3D_OK;
    }
    const char* GetInfoLog() override { return log_.c_str(); }

    GLuint name() const { return name_; }
    GLint fixupLocation() const { return fixup_; }
    GLint clipPlanesLocation() const { return clipPlanes_; }
    GLint alphaTestLocation() const { return alphaTest_; }

private:
    std::shared_ptr<GlCore> core_;
    GLuint name_;
    std::string log_;
    GLint fixup_ = -1, clipPlanes_ = -1, alphaTest_ = -1;
    platform::LiveProgramCount counted_;
};

// Places the prelude right after a leading #version line, or adds "#version 450 core" first when
// there is none, so the prelude's declarations come before the program's code. "#version 330\nvoid
// main..." becomes "#version 330\n" + prelude + "void main...". A #version line with no newline
// gets the prelude appended at the end.
std::string withPrelude(const char* source, const char* prelude) {
    std::string text = source;
    size_t insertAt = 0;
    if (text.rfind("#version", 0) == 0) {
        insertAt = text.find('\n');
        insertAt = insertAt == std::string::npos ? text.size() : insertAt + 1;
    } else {
        text.insert(0, "#version 450 core\n");
        insertAt = std::strlen("#version 450 core\n");
    }
    text.insert(insertAt, prelude);
    return text;
}

// Programs see Direct3D's clip space: the device moves it to top-row-first storage and its
// pixel centres, and applies the user clip planes (in clip space, as Direct3D does for
// programs).
const char* kVertexPrelude =
    "uniform vec4 tavik_posFixup;\n"
    "uniform vec4 tavik_clipPlanes[6];\n"
    "out float gl_ClipDistance[6];\n"
    "vec4 tavik_fixup(vec4 p) {\n"
    "    for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = dot(p, tavik_clipPlanes[i]);\n"
    "    return vec4(p.x + p.w * tavik_posFixup.x, -p.y + p.w * tavik_posFixup.y, p.z, p.w);\n"
    "}\n";

// The alpha test Direct3D applies after a pixel shader: x is the comparison, y the reference.
const char* kFragmentPrelude =
    "uniform vec4 tavik_alphaTest;\n"
    "vec4 tavik_output(vec4 c) {\n"
    "    float a = floor(clamp(c.a, 0.0, 1.0) * 255.0 + 0.5);\n"
    "    float r = tavik_alphaTest.y;\n"
    "    int f = int(tavik_alphaTest.x);\n"
    "    bool pass = f == 1 ? false : f == 2 ? a < r : f == 3 ? a == r : f == 4 ? a <= r :\n"
    "                f == 5 ? a > r : f == 6 ? a != r : f == 7 ? a >= r : true;\n"
    "    if (!pass) discard;\n"
    "    return c;\n"
    "}\n";

// 16 MB vertex and index ring in four 4 MB segments; a user-memory draw that would not fit one
// segment goes to drawLarge.
constexpr size_t kRingSize = 16u << 20;
// llvmpipe zeroes a buffer when it is made, 0.01 s for 16 MB at every start; uniform blocks are
// small (80 to 512 bytes a draw), so their ring needs less.
constexpr size_t kUniformRingSize = 4u << 20;
// With four segments, writing has to wait only while the GPU still reads the segment it is about
// to reuse.
constexpr int kRingSegments = 4;

// A persistently mapped buffer written front to back in segments; a fence on each segment
// left keeps the writer from overtaking what the driver still reads.
struct Ring {
    GLuint name = 0;
    // CPU address of the whole buffer, mapped coherent for the device's lifetime, so memcpy into
    // it needs no flush.
    uint8_t* memory = nullptr;
    // Where the next reservation starts looking; after a reservation, the end of the bytes just
    // reserved.
    size_t offset = 0;
    size_t size = 0;
    // One fence per segment: set when writing leaves the segment, then waited on and cleared when
    // writing comes back to it.
    GLsync fences[kRingSegments] = {};
};

// Once there are more sampler objects than this, applyTextures deletes them all and starts over.
constexpr size_t kSamplerObjectLimit = 256;

// Identifies a sampler object: all sampler states of a unit, plus whether its texture has mips,
// which changes the minification filter.
struct SamplerKey {
    std::array<DWORD, kSamplerStateCount> states{};
    bool mipmapped = false;
    bool operator==(const SamplerKey& other) const {
        return states == other.states && mipmapped == other.mipmapped;
    }
};

struct SamplerKeyHash {
    // Mixes each state into the running value by xor then multiply; mipmapped only sets the
    // starting value.
    size_t operator()(const SamplerKey& key) const {
        size_t h = key.mipmapped ? 0x9E3779B97F4A7C15ull : 0;
        for (DWORD v : key.states) {
            h = (h ^ v) * 0x100000001B3ull;
        }
        return h;
    }
};

// Direct3D 9 device on one GL context. backendDraw applies the dirty groups in a fixed order:
// targets first, because render states read hasDepth_, hasStencil_, targetHasAlpha_ and
// depthScale_; the program last, because its uniforms read the rest. It then clears dirty_. Cached
// copies of what GL holds (applied_, boundTextures_, boundBuffer_, usedProgram_ and more) let each
// step skip calls when nothing changed. Clears, blits and presents change GL state outside that
// path, so they call forceRenderStates.
class GlDevice final : public DeviceBase {
public:
    GlDevice(IDirect3D9* d3d, const D3DPRESENT_PARAMETERS& params, DWORD flags, void* window,
             std::shared_ptr<GlCore> core)
        : DeviceBase(d3d, params, flags, window, false), core_(std::move(core)) {
        // Clip-space depth runs 0 to 1 as in Direct3D; y keeps GL's lower-left origin, and
        // programs flip it, which is how targets end up stored top row first.
        glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
        // One vertex array object for the device's whole life; layouts and buffers are changed on
        // it, never swapped for another.
        glCreateVertexArrays(1, &vao_);
        glBindVertexArray(vao_);
        glCreateFramebuffers(1, &drawFbo_);
        glCreateFramebuffers(1, &blitRead_);
        glCreateFramebuffers(1, &blitDraw_);
        // Persistent coherent write mapping: the pointer stays valid while the GPU reads from the
        // buffer, and writes show without flushing; the fences in reserve keep the writer off
        // bytes still in use.
        const GLbitfield storage = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        vertexRing_.size = kRingSize;
        uniformRing_.size = kUniformRingSize;
        for (Ring* ring : {&vertexRing_, &uniformRing_}) {
            const auto bytes = static_cast<GLsizeiptr>(ring->size);
            glCreateBuffers(1, &ring->name);
            glNamedBufferStorage(ring->name, bytes, nullptr, storage);
            ring->memory =
                static_cast<uint8_t*>(glMapNamedBufferRange(ring->name, 0, bytes, storage));
        }
        // Capabilities asked once: asking the driver on a draw costs more than the draw.
        GLint alignment = 0;
        glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
        // At least 16 bytes, even when the driver reports less or nothing.
        uniformAlignment_ = static_cast<size_t>(std::max(alignment, 16));
        anisotropy_ =
            epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic");
        glFrontFace(GL_CCW);
        // Flat shading takes the first vertex's colours, as Direct3D does.
        glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
        // Fixed-function programs write the point size; effect programs use glPointSize.
        glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);
        // Tight rows for every upload and read-back the device makes.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Nothing matches, so that every unit gets its sampler object on its first draw.
        for (auto& applied : appliedSamplers_) {
            applied.fill(0xFFFFFFFFu);
        }
        createDefaultTargets();
        // Immediate presentation turns vsync off; every other interval swaps once per vertical
        // blank.
        const bool immediate = params_.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE;
        core_->context->setSwapInterval(immediate ? 0 : 1);
    }

    // Deletes the GL objects the device made, with its context current; the context itself stays
    // with GlCore, which programs may still hold.
    ~GlDevice() override {
        core_->context->makeCurrent();
        for (auto& entry : programs_) {
            glDeleteProgram(entry.second);
        }
        for (Ring* ring : {&vertexRing_, &uniformRing_}) {
            for (GLsync& fence : ring->fences) {
                if (fence) {
                    glDeleteSync(fence);
                }
            }
            glUnmapNamedBuffer(ring->name);
            glDeleteBuffers(1, &ring->name);
        }
        if (largeBuffer_) {
            glDeleteBuffers(1, &largeBuffer_);
        }
        for (const auto& entry : samplerObjects_) {
            glDeleteSamplers(1, &entry.second);
        }
        glDeleteFramebuffers(1, &drawFbo_);
        glDeleteFramebuffers(1, &blitRead_);
        glDeleteFramebuffers(1, &blitDraw_);
        glDeleteVertexArrays(1, &vao_);
    }

    // Number of fixed-function programs built so far, one per distinct FfpKey.
    size_t programCount() const { return programs_.size(); }
    void makeCurrent() { core_->context->makeCurrent(); }
    GlContext& context() { return *core_->context; }

protected:
    std::shared_ptr<ImageBackend> imageBackend() override { return core_; }
    std::shared_ptr<BufferBackend> bufferBackend() override { return core_; }

    // Clears through the draw frame buffer, with the scissor test standing in for Direct3D's
    // rectangles. Each rect is cut to the viewport (and to the scissor when that test is on), and
    // empty results are skipped; with count 0 the viewport alone is cleared once. The masks are
    // opened fully because GL clears obey them.
    HRESULT backendClear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                         DWORD stencil) override {
        applyTargets();
        Surface* target = state_.renderTargets[0];
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glStencilMask(0xFF);
        glEnable(GL_SCISSOR_TEST);
        float rgba[4];
        colourToFloats(color, rgba);
        // A target without alpha gets alpha 1, so a cleared X8R8G8B8 target holds 1 whatever the
        // colour's top byte says.
        if (!formatInfo(target->format()).hasAlpha) {
            rgba[3] = 1.0f;
        }
        const D3DVIEWPORT9& vp = state_.viewport;
        LONG vx1 = static_cast<LONG>(vp.X), vy1 = static_cast<LONG>(vp.Y);
        LONG vx2 = vx1 + static_cast<LONG>(vp.Width), vy2 = vy1 + static_cast<LONG>(vp.Height);
        if (state_.renderStates[D3DRS_SCISSORTESTENABLE]) {
            // Direct3D 9 clears only inside the scissor rectangle when the test is on.
            vx1 = std::max(vx1, state_.scissor.left);
            vy1 = std::max(vy1, state_.scissor.top);
            vx2 = std::min(vx2, state_.scissor.right);
            vy2 = std::min(vy2, state_.scissor.bottom);
        }
        const DWORD n = count ? count : 1;
        const bool stencilFormat =
            state_.depthStencil && formatInfo(state_.depthStencil->format()).stencil;
        for (DWORD i = 0; i < n; ++i) {
            // With viewport 0, 0, 640 x 480 and rect (600, 400)-(700, 500), the clear covers
            // 600..640 by 400..480, a 40 x 80 scissor box.
            LONG x1 = vx1, y1 = vy1, x2 = vx2, y2 = vy2;
            if (count) {
                x1 = std::max(x1, rects[i].x1);
                y1 = std::max(y1, rects[i].y1);
                x2 = std::min(x2, rects[i].x2);
                y2 = std::min(y2, rects[i].y2);
            }
            if (x1 >= x2 || y1 >= y2) {
                continue;
            }
            glScissor(x1, y1, x2 - x1, y2 - y1);
            if (flags & D3DCLEAR_TARGET) {
                glClearNamedFramebufferfv(drawFbo_, GL_COLOR, 0, rgba);
            }
            const bool depth = flags & D3DCLEAR_ZBUFFER;
            // Stencil is cleared only when the depth buffer has stencil bits, and only the low 8
            // bits of the value are used.
            const bool sten = (flags & D3DCLEAR_STENCIL) && stencilFormat;
            if (depth && sten) {
                glClearNamedFramebufferfi(drawFbo_, GL_DEPTH_STENCIL, 0, z,
                                          static_cast<GLint>(stencil & 0xFF));
            } else if (depth) {
                glClearNamedFramebufferfv(drawFbo_, GL_DEPTH, 0, &z);
            } else if (sten) {
                const GLint s = static_cast<GLint>(stencil & 0xFF);
                glClearNamedFramebufferiv(drawFbo_, GL_STENCIL, 0, &s);
            }
        }
        // Cleared surfaces now have newer contents on the GPU than in their CPU copies.
        if (flags & D3DCLEAR_TARGET) {
            markDrawn(*target);
        }
        if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && state_.depthStencil) {
            markDrawn(*state_.depthStencil);
        }
        // Masks and the scissor changed behind the render-state cache, so the next draw sends them
        // again.
        forceRenderStates();
        return D3D_OK;
    }

    // Blits the back buffer into the window's frame buffer (0, or the fake one headless),
    // letterboxed to keep its aspect, then swaps; without a window it only flushes.
    HRESULT backendPresent() override {
        // Polling is needed only when KHR_debug is not already reporting errors.
        if (glDiagnostics && !core_->debugOutput)
            pollGlErrors();
        Surface* back = backBuffer();
        if (core_->context->hasWindow() && back) {
            core_->ensureTexture(back->image());
            glNamedFramebufferTexture(blitRead_, GL_COLOR_ATTACHMENT0, back->image().glName, 0);
            int w = 0, h = 0;
            core_->context->drawableSize(w, h);
            const GLuint window = core_->context->windowFramebuffer();
            const int bw = static_cast<int>(back->width()), bh = static_cast<int>(back->height());
            const PresentRect r = letterboxRect(bw, bh, w, h);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, window);
            glDisable(GL_SCISSOR_TEST);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            // The bars outside the letterboxed rect are cleared to black only when the image does
            // not fill the drawable.
            if (r.width != w || r.height != h) {
                const GLfloat black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                glClearNamedFramebufferfv(window, GL_COLOR, 0, black);
            }
            // Targets are stored top row first; the window's origin is at the bottom.
            if (r.width > 0 && r.height > 0) {
                // The destination runs from y = h - r.y down to h - r.y - r.height, so the top
                // stored row lands at the top of the window; with h 600, r.y 0 and r.height 600
                // that is 600 down to 0.
                glBlitNamedFramebuffer(blitRead_, window, 0, 0, bw, bh, r.x, h - r.y, r.x + r.width,
                                       h - r.y - r.height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            }
            core_->context->swap();
            // Binding the window frame buffer unbound drawFbo_, so targets and render states are
            // applied again on the next draw.
            targetsBound_ = false;
            dirty_ |= kDirtyTargets;
            forceRenderStates();
        } else {
            glFlush();
        }
        return D3D_OK;
    }

    // GL blit between two surfaces when both formats are stored as they are, neither is a volume,
    // and a depth blit keeps one format; anything else goes to DeviceBase's CPU path.
    HRESULT backendStretch(Surface& source, const RECT& sr, Surface& dest, const RECT& dr,
                           D3DTEXTUREFILTERTYPE filter) override {
        Image& si = source.image();
        Image& di = dest.image();
        const GlFormat sf = glFormatFor(si.format), df = glFormatFor(di.format);
        const bool depth = si.isDepthStencil();
        if (!sf.direct || !df.direct || si.type == D3DRTYPE_VOLUMETEXTURE ||
            di.type == D3DRTYPE_VOLUMETEXTURE || (depth && si.format != di.format)) {
            return DeviceBase::backendStretch(source, sr, dest, dr, filter);
        }
        core_->ensureTexture(si);
        core_->ensureTexture(di);
        const GLenum attachment = depth
                                      ? (formatInfo(si.format).stencil ? GL_DEPTH_STENCIL_ATTACHMENT
                                                                       : GL_DEPTH_ATTACHMENT)
                                      : GL_COLOR_ATTACHMENT0;
        attach(blitRead_, attachment, source);
        attach(blitDraw_, attachment, dest);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        const GLbitfield mask =
            depth
                ? GL_DEPTH_BUFFER_BIT | (formatInfo(si.format).stencil ? GL_STENCIL_BUFFER_BIT : 0)
                : GL_COLOR_BUFFER_BIT;
        // Rectangles pass straight through because both surfaces are stored top row first. GL
        // allows only nearest filtering for depth and stencil.
        glBlitNamedFramebuffer(blitRead_, blitDraw_, sr.left, sr.top, sr.right, sr.bottom, dr.left,
                               dr.top, dr.right, dr.bottom, mask,
                               (filter == D3DTEXF_LINEAR && !depth) ? GL_LINEAR : GL_NEAREST);
        markDrawn(dest);
        forceRenderStates();
        return D3D_OK;
    }

    // Fills a rectangle of a colour surface through blitDraw_ and a scissor box; depth, volume and
    // decoded formats go to DeviceBase instead.
    HRESULT backendColorFill(Surface& surface, const RECT& rect, D3DCOLOR color) override {
        Image& image = surface.image();
        if (!glFormatFor(image.format).direct || image.isDepthStencil() ||
            image.type == D3DRTYPE_VOLUMETEXTURE) {
            return DeviceBase::backendColorFill(surface, rect, color);
        }
        core_->ensureTexture(image);
        attach(blitDraw_, GL_COLOR_ATTACHMENT0, surface);
        glEnable(GL_SCISSOR_TEST);
        glScissor(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        float rgba[4];
        colourToFloats(color, rgba);
        glClearNamedFramebufferfv(blitDraw_, GL_COLOR, 0, rgba);
        markDrawn(surface);
        forceRenderStates();
        return D3D_OK;
    }

    // Effect programs get the preludes added first. A build failure prints the log and returns
    // E_FAIL; on success the log handed over is empty, since compileProgram appends only on
    // failure.
    HRESULT backendCreateProgram(const char* vertexGlsl, const char* fragmentGlsl,
                                 ITavikProgram** program) override {
        std::string log;
        const GLuint name = compileProgram(withPrelude(vertexGlsl, kVertexPrelude),
                                           withPrelude(fragmentGlsl, kFragmentPrelude), log);
        if (!name) {
            std::fprintf(stderr, "tavik: program does not build:\n%s\n", log.c_str());
            return E_FAIL;
        }
        *program = new GlProgram(core_, name, std::move(log));
        return D3D_OK;
    }

    // Applies state, then draws either from user memory through the vertex ring (or drawLarge) or
    // from the bound streams. A layout with no position and no program refuses the draw; a
    // fixed-function program that will not build is a driver error.
    HRESULT backendDraw(const DrawRequest& request) override {
        applyTargets();
        if (!applyVertexFormat()) {
            return D3DERR_INVALIDCALL;
        }
        applyRenderStates();
        applyViewportAndScissor();
        applyTextures();
        if (!applyProgram(request.type == D3DPT_POINTLIST)) {
            return D3DERR_DRIVERINTERNALERROR;
        }
        // Every group has now been applied, so nothing stays dirty for the next draw.
        dirty_ = 0;

        const GLenum mode = primitiveMode(request.type);
        if (request.userVertices) {
            const UINT stride = request.userStride;
            // Indexed draws copy vertices 0 through minIndex + numVertices - 1, because the
            // indices count from the start of the user array.
            const UINT vertices =
                request.indexed ? request.minIndex + request.numVertices : request.vertexCount;
            const size_t vertexBytes = static_cast<size_t>(vertices) * stride;
            const UINT indexSize = request.userIndexFormat == D3DFMT_INDEX32 ? 4 : 2;
            const size_t indexBytes =
                request.indexed ? static_cast<size_t>(request.vertexCount) * indexSize : 0;
            // The copies, plus room for aligning each part, must fit one segment. Stride 32 with
            // 1000 vertices and 3000 16-bit indices needs 32000 + 6000 + 72 bytes, well under 4
            // MB.
            if (vertexBytes + indexBytes + 2 * stride + 8 > kRingSize / kRingSegments) {
                return drawLarge(request, mode, vertexBytes, indexBytes);
            }
            Ring& ring = vertexRing_;
            // Aligned to the stride, so the offset is a whole number of vertices and can be drawn
            // from through `first` while the buffer stays bound at offset 0.
            size_t vertexOffset = reserve(ring, vertexBytes, stride);
            std::memcpy(ring.memory + vertexOffset, request.userVertices, vertexBytes);
            // The ring is bound at offset 0 once; later draws move `first` instead of binding
            // again.
            if (boundStride_ != stride || boundBuffer_ != ring.name || boundOffset_ != 0) {
                glVertexArrayVertexBuffer(vao_, 0, ring.name, 0, static_cast<GLsizei>(stride));
                boundStride_ = stride;
                boundBuffer_ = ring.name;
                boundOffset_ = 0;
            }
            // A vertexOffset of 6400 with stride 32 gives first vertex 200.
            const GLint first = static_cast<GLint>(vertexOffset / stride);
            if (request.indexed) {
                // Indices go after the vertices on a 4-byte boundary; the base vertex `first`
                // shifts them onto the copied vertices.
                const size_t indexOffset = reserve(ring, indexBytes, 4);
                std::memcpy(ring.memory + indexOffset, request.userIndices, indexBytes);
                bindElements(ring.name);
                glDrawElementsBaseVertex(
                    mode, static_cast<GLsizei>(request.vertexCount),
                    indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                    reinterpret_cast<const void*>(static_cast<uintptr_t>(indexOffset)), first);
            } else {
                glDrawArrays(mode, first, static_cast<GLsizei>(request.vertexCount));
            }
        } else {
            bindStreams();
            if (request.indexed) {
                IndexBuffer* ib = state_.indices;
                uploadBuffer(ib->storage, GL_ELEMENT_ARRAY_BUFFER);
                bindElements(ib->storage.glName);
                const UINT indexSize = ib->format == D3DFMT_INDEX32 ? 4 : 2;
                // Direct3D's base vertex is passed on as GL's, and the start index becomes a byte
                // offset: start 30 with 16-bit indices is byte 60.
                glDrawElementsBaseVertex(
                    mode, static_cast<GLsizei>(request.vertexCount),
                    indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                    reinterpret_cast<const void*>(static_cast<uintptr_t>(request.startIndex) *
                                                  indexSize),
                    request.baseVertex);
            } else {
                glDrawArrays(mode, static_cast<GLint>(request.startVertex),
                             static_cast<GLsizei>(request.vertexCount));
            }
        }
        // Only render target 0 is marked; the depth buffer is marked only when depth writes were
        // on for this draw.
        markDrawn(*state_.renderTargets[0]);
        if (state_.depthStencil && zWrites_) {
            state_.depthStencil->level().gpuNewer = true;
        }
        return D3D_OK;
    }

private:
    // Draws from memory too large for the streaming buffer go through a buffer of their own.
    HRESULT drawLarge(const DrawRequest& request, GLenum mode, size_t vertexBytes,
                      size_t indexBytes) {
        if (!largeBuffer_) {
            glCreateBuffers(1, &largeBuffer_);
        }
        // Indices start at the next 4-byte boundary after the vertices: 1002 bytes of vertices put
        // them at 1004.
        const size_t indexOffset = (vertexBytes + 3) / 4 * 4;
        // The store is given anew, at the exact size, on every large draw.
        glNamedBufferData(largeBuffer_, static_cast<GLsizeiptr>(indexOffset + indexBytes), nullptr,
                          GL_STREAM_DRAW);
        glNamedBufferSubData(largeBuffer_, 0, static_cast<GLsizeiptr>(vertexBytes),
                             request.userVertices);
        glVertexArrayVertexBuffer(vao_, 0, largeBuffer_, 0,
                                  static_cast<GLsizei>(request.userStride));
        boundBuffer_ = largeBuffer_;
        boundStride_ = request.userStride;
        boundOffset_ = 0;
        if (request.indexed) {
            glNamedBufferSubData(largeBuffer_, static_cast<GLintptr>(indexOffset),
                                 static_cast<GLsizeiptr>(indexBytes), request.userIndices);
            bindElements(largeBuffer_);
            // No base vertex here: the vertices were copied from index 0, so indices keep their
            // values.
            glDrawElements(mode, static_cast<GLsizei>(request.vertexCount),
                           request.userIndexFormat == D3DFMT_INDEX32 ? GL_UNSIGNED_INT
                                                                     : GL_UNSIGNED_SHORT,
                           reinterpret_cast<const void*>(static_cast<uintptr_t>(indexOffset)));
        } else {
            glDrawArrays(mode, 0, static_cast<GLsizei>(request.vertexCount));
        }
        markDrawn(*state_.renderTargets[0]);
        if (state_.depthStencil && zWrites_) {
            state_.depthStencil->level().gpuNewer = true;
        }
        return D3D_OK;
    }

    // Binds a surface's mip, and its face for cube maps, to a frame buffer. drawFbo_ keeps colour
    // and depth together; applyTargets clears its depth points itself.
    void attach(GLuint fbo, GLenum attachment, Surface& surface) {
        Image& image = surface.image();
        if (image.type == D3DRTYPE_CUBETEXTURE) {
            glNamedFramebufferTextureLayer(fbo, attachment, image.glName,
                                           static_cast<GLint>(surface.mip()),
                                           static_cast<GLint>(surface.face()));
        } else {
            glNamedFramebufferTexture(fbo, attachment, image.glName,
                                      static_cast<GLint>(surface.mip()));
        }
        // Only one kind of attachment at a time on the blit frame buffers.
        if (fbo != drawFbo_) {
            if (attachment != GL_COLOR_ATTACHMENT0) {
                glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, 0, 0);
            } else {
                glNamedFramebufferTexture(fbo, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
            }
        }
    }

    // The GPU copy is now the newer one; for autogen textures the other levels must be generated
    // again before the next sampling.
    void markDrawn(Surface& surface) {
        surface.level().gpuNewer = true;
        if (surface.image().usage & D3DUSAGE_AUTOGENMIPMAP) {
            surface.image().mipsDirty = true;
        }
    }

    // The next draw sends every render state and the scissor again, even where the cached values
    // match.
    void forceRenderStates() {
        dirty_ |= kDirtyRenderStates | kDirtyScissor;
        forceStates_ = true;
    }

    // Attaches render target 0 and the depth buffer to drawFbo_, making their textures first. Both
    // depth attachment points are emptied so that switching between depth-only and depth-stencil
    // formats leaves nothing stale. The target facts that render states depend on are recorded,
    // and all render states forced.
    void applyTargets() {
        if (targetsBound_ && !(dirty_ & kDirtyTargets)) {
            return;
        }
        Surface* colour = state_.renderTargets[0];
        core_->ensureTexture(colour->image());
        attach(drawFbo_, GL_COLOR_ATTACHMENT0, *colour);
        Surface* depth = state_.depthStencil;
        glNamedFramebufferTexture(drawFbo_, GL_DEPTH_ATTACHMENT, 0, 0);
        glNamedFramebufferTexture(drawFbo_, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
        hasDepth_ = false;
        hasStencil_ = false;
        if (depth) {
            core_->ensureTexture(depth->image());
            hasStencil_ = formatInfo(depth->format()).stencil;
            attach(drawFbo_, hasStencil_ ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                   *depth);
            hasDepth_ = true;
            // Largest value of the attached depth buffer, 2^16 - 1 for 16-bit formats and 2^24 - 1
            // for the rest; the depth bias is multiplied by it.
            depthScale_ = depth->format() == D3DFMT_D16 || depth->format() == D3DFMT_D16_LOCKABLE
                              ? 65535.0f
                              : 16777215.0f;
        }
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo_);
        targetHasAlpha_ = formatInfo(colour->format()).hasAlpha;
        targetsBound_ = true;
        dirty_ |= kDirtyRenderStates;
        forceStates_ = true;
    }

    // Viewport coordinates go in unchanged: storage row 0 is the top row, so GL's y and Direct3D's
    // y agree.
    void applyViewportAndScissor() {
        if (dirty_ & kDirtyViewport) {
            const D3DVIEWPORT9& vp = state_.viewport;
            glViewport(static_cast<GLint>(vp.X), static_cast<GLint>(vp.Y),
                       static_cast<GLsizei>(vp.Width), static_cast<GLsizei>(vp.Height));
            glDepthRangef(vp.MinZ, vp.MaxZ);
        }
        // Rechecked on render-state changes too, because the scissor enable is a render state. A
        // negative width or height becomes an empty box.
        if (dirty_ & (kDirtyScissor | kDirtyRenderStates)) {
            const RECT& r = state_.scissor;
            if (state_.renderStates[D3DRS_SCISSORTESTENABLE]) {
                glEnable(GL_SCISSOR_TEST);
                glScissor(r.left, r.top, std::max<LONG>(0, r.right - r.left),
                          std::max<LONG>(0, r.bottom - r.top));
            } else {
                glDisable(GL_SCISSOR_TEST);
            }
        }
    }

    // True when any state in the list differs from what was last applied, or when a full resend is
    // forced. The applied copy is updated as it goes, so every entry is checked, not only up to
    // the first difference.
    template <size_t N> bool changed(const D3DRENDERSTATETYPE (&states)[N]) {
        bool any = forceStates_;
        for (D3DRENDERSTATETYPE s : states) {
            if (applied_[s] != state_.renderStates[s]) {
                applied_[s] = state_.renderStates[s];
                any = true;
            }
        }
        return any;
    }

    // Sends each group of states only when one of its members changed. Depth and stencil tests
    // stay off when the depth buffer has no depth or no stencil bits, whatever the states say.
    void applyRenderStates() {
        if (!(dirty_ & kDirtyRenderStates)) {
            return;
        }
        const auto& rs = state_.renderStates;
        static constexpr D3DRENDERSTATETYPE depthStates[] = {D3DRS_ZENABLE, D3DRS_ZFUNC,
                                                             D3DRS_ZWRITEENABLE};
        if (changed(depthStates)) {
            if (rs[D3DRS_ZENABLE] && hasDepth_) {
                glEnable(GL_DEPTH_TEST);
                glDepthFunc(compareFunc(rs[D3DRS_ZFUNC]));
                glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
                // zWrites_ decides whether backendDraw marks the depth buffer as drawn.
                zWrites_ = rs[D3DRS_ZWRITEENABLE] != 0;
            } else {
                glDisable(GL_DEPTH_TEST);
                zWrites_ = false;
            }
        }
        static constexpr D3DRENDERSTATETYPE blendStates[] = {
            D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,      D3DRS_DESTBLEND,
            D3DRS_BLENDOP,          D3DRS_SRCBLENDALPHA, D3DRS_DESTBLENDALPHA,
            D3DRS_BLENDOPALPHA,     D3DRS_BLENDFACTOR,   D3DRS_SEPARATEALPHABLENDENABLE};
        if (changed(blendStates)) {
            if (rs[D3DRS_ALPHABLENDENABLE]) {
                glEnable(GL_BLEND);
                GLenum s, d, sa, da;
                blendPair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], s, d);
                GLenum eq = blendEquation(rs[D3DRS_BLENDOP]), eqa = eq;
                // Without separate alpha blending, alpha uses the colour factors and the colour
                // equation, since eqa started out as eq.
                if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
                    blendPair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], sa, da);
                    eqa = blendEquation(rs[D3DRS_BLENDOPALPHA]);
                } else {
                    sa = s;
                    da = d;
                }
                glBlendFuncSeparate(s, d, sa, da);
                glBlendEquationSeparate(eq, eqa);
                float c[4];
                colourToFloats(rs[D3DRS_BLENDFACTOR], c);
                glBlendColor(c[0], c[1], c[2], c[3]);
            } else {
                glDisable(GL_BLEND);
            }
        }
        static constexpr D3DRENDERSTATETYPE rasterStates[] = {
            D3DRS_CULLMODE, D3DRS_FILLMODE, D3DRS_DEPTHBIAS, D3DRS_SLOPESCALEDEPTHBIAS,
            D3DRS_POINTSIZE};
        if (changed(rasterStates)) {
            // Front faces are counter-clockwise in GL (glFrontFace above), so D3DCULL_CW culls GL
            // front faces and every value but NONE and CW culls back faces.
            switch (rs[D3DRS_CULLMODE]) {
            case D3DCULL_NONE:
                glDisable(GL_CULL_FACE);
                break;
            case D3DCULL_CW:
                glEnable(GL_CULL_FACE);
                glCullFace(GL_FRONT);
                break;
            default:
                glEnable(GL_CULL_FACE);
                glCullFace(GL_BACK);
                break;
            }
            const GLenum fill = rs[D3DRS_FILLMODE] == D3DFILL_POINT       ? GL_POINT
                                : rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                                                          : GL_FILL;
            glPolygonMode(GL_FRONT_AND_BACK, fill);
            // Both biases arrive as float bits. The depth bias is scaled by depthScale_, so 0.0001
            // on a 24-bit buffer becomes about 1678 units.
            const float bias = asFloat(rs[D3DRS_DEPTHBIAS]);
            const float slope = asFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
            if (bias != 0.0f || slope != 0.0f) {
                glEnable(GL_POLYGON_OFFSET_FILL);
                glEnable(GL_POLYGON_OFFSET_LINE);
                glEnable(GL_POLYGON_OFFSET_POINT);
                glPolygonOffset(slope, bias * depthScale_);
            } else {
                glDisable(GL_POLYGON_OFFSET_FILL);
                glDisable(GL_POLYGON_OFFSET_LINE);
                glDisable(GL_POLYGON_OFFSET_POINT);
            }
            // The size arrives as float bits; sizes below 1, including 0, are drawn at 1.
            glPointSize(std::max(1.0f, asFloat(rs[D3DRS_POINTSIZE])));
        }
        // Also rechecked when the target gains or loses alpha, since the alpha write mask depends
        // on it.
        if (changed(kMaskStates) || maskAlpha_ != targetHasAlpha_) {
            const DWORD m = rs[D3DRS_COLORWRITEENABLE];
            // Bits 0 to 3 enable red, green, blue and alpha; alpha writes stay off on targets
            // without alpha, so mask 0xF on X8R8G8B8 writes colour only.
            glColorMask((m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0 && targetHasAlpha_);
            maskAlpha_ = targetHasAlpha_;
        }
        static constexpr D3DRENDERSTATETYPE stencilStates[] = {
            D3DRS_STENCILENABLE,   D3DRS_STENCILFAIL,      D3DRS_STENCILZFAIL,
            D3DRS_STENCILPASS,     D3DRS_STENCILFUNC,      D3DRS_STENCILREF,
            D3DRS_STENCILMASK,     D3DRS_STENCILWRITEMASK, D3DRS_TWOSIDEDSTENCILMODE,
            D3DRS_CCW_STENCILFAIL, D3DRS_CCW_STENCILZFAIL, D3DRS_CCW_STENCILPASS,
            D3DRS_CCW_STENCILFUNC};
        if (changed(stencilStates)) {
            if (rs[D3DRS_STENCILENABLE] && hasStencil_) {
                glEnable(GL_STENCIL_TEST);
                // Front faces use the plain states; back faces use the CCW states only in
                // two-sided mode, and otherwise the same states as the front.
                const bool twoSided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
                const GLint ref = static_cast<GLint>(rs[D3DRS_STENCILREF] & 0xFF);
                const GLuint mask = rs[D3DRS_STENCILMASK];
                glStencilFuncSeparate(GL_FRONT, compareFunc(rs[D3DRS_STENCILFUNC]), ref, mask);
                glStencilOpSeparate(GL_FRONT, stencilOp(rs[D3DRS_STENCILFAIL]),
                                    stencilOp(rs[D3DRS_STENCILZFAIL]),
                                    stencilOp(rs[D3DRS_STENCILPASS]));
                const DWORD f = twoSided ? D3DRS_CCW_STENCILFUNC : D3DRS_STENCILFUNC;
                const DWORD fail = twoSided ? D3DRS_CCW_STENCILFAIL : D3DRS_STENCILFAIL;
                const DWORD zfail = twoSided ? D3DRS_CCW_STENCILZFAIL : D3DRS_STENCILZFAIL;
                const DWORD pass = twoSided ? D3DRS_CCW_STENCILPASS : D3DRS_STENCILPASS;
                glStencilFuncSeparate(GL_BACK, compareFunc(rs[f]), ref, mask);
                glStencilOpSeparate(GL_BACK, stencilOp(rs[fail]), stencilOp(rs[zfail]),
                                    stencilOp(rs[pass]));
                glStencilMask(rs[D3DRS_STENCILWRITEMASK]);
            } else {
                glDisable(GL_STENCIL_TEST);
            }
        }
        static constexpr D3DRENDERSTATETYPE clipStates[] = {D3DRS_CLIPPLANEENABLE};
        if (changed(clipStates)) {
            // Bit i of CLIPPLANEENABLE turns on GL clip distance i, which the programs compute for
            // planes 0 to 5.
            for (int i = 0; i < 6; ++i) {
                if (rs[D3DRS_CLIPPLANEENABLE] & (1u << i)) {
                    glEnable(GL_CLIP_DISTANCE0 + i);
                } else {
                    glDisable(GL_CLIP_DISTANCE0 + i);
                }
            }
        }
        forceStates_ = false;
    }

    // Turns the declaration, or the FVF through an element list kept per FVF code, into attribute
    // formats on vao_. Each element's usage picks an attribute location; unknown usages, and a
    // second element at a location already taken, are skipped. Returns false when the layout has
    // no position and no program is set.
    bool applyVertexFormat() {
        if (!(dirty_ & kDirtyVertexFormat) && layoutValid_) {
            return true;
        }
        const std::vector<D3DVERTEXELEMENT9>* elements;
        if (state_.declaration) {
            elements = &state_.declaration->elements;
        } else {
            auto it = fvfLayouts_.find(state_.fvf);
            if (it == fvfLayouts_.end()) {
                it = fvfLayouts_.emplace(state_.fvf, elementsFromFvf(state_.fvf)).first;
            }
            elements = &it->second;
        }
        uint32_t enabled = 0;
        for (const D3DVERTEXELEMENT9& e : *elements) {
            const int location = tavikAttributeLocation(e.Usage, e.UsageIndex);
            if (location < 0 || (enabled & (1u << location))) {
                continue;
            }
            enabled |= 1u << location;
            GLint size = 4;
            GLenum type = GL_FLOAT;
            GLboolean normalized = GL_FALSE;
            switch (e.Type) {
            case D3DDECLTYPE_FLOAT1:
                size = 1;
                break;
            case D3DDECLTYPE_FLOAT2:
                size = 2;
                break;
            case D3DDECLTYPE_FLOAT3:
                size = 3;
                break;
            case D3DDECLTYPE_D3DCOLOR:
                // Size GL_BGRA makes GL read the four bytes in B, G, R, A order, which is how a
                // D3DCOLOR lies in memory, normalized to 0..1.
                size = GL_BGRA;
                type = GL_UNSIGNED_BYTE;
                normalized = GL_TRUE;
                break;
            // UBYTE4 stays unnormalized: the bytes arrive as 0 to 255 in float attributes.
            case D3DDECLTYPE_UBYTE4:
                type = GL_UNSIGNED_BYTE;
                break;
            case D3DDECLTYPE_UBYTE4N:
                type = GL_UNSIGNED_BYTE;
                normalized = GL_TRUE;
                break;
            case D3DDECLTYPE_SHORT2:
            case D3DDECLTYPE_SHORT2N:
                size = 2;
                type = GL_SHORT;
                normalized = e.Type == D3DDECLTYPE_SHORT2N;
                break;
            case D3DDECLTYPE_SHORT4:
            case D3DDECLTYPE_SHORT4N:
                type = GL_SHORT;
                normalized = e.Type == D3DDECLTYPE_SHORT4N;
                break;
            case D3DDECLTYPE_USHORT2N:
                size = 2;
                type = GL_UNSIGNED_SHORT;
                normalized = GL_TRUE;
                break;
            case D3DDECLTYPE_USHORT4N:
                type = GL_UNSIGNED_SHORT;
                normalized = GL_TRUE;
                break;
            case D3DDECLTYPE_FLOAT16_2:
                size = 2;
                type = GL_HALF_FLOAT;
                break;
            case D3DDECLTYPE_FLOAT16_4:
                type = GL_HALF_FLOAT;
                break;
            // Packed 10-10-10-2: UDEC3 as unsigned values, DEC3N as signed normalized ones.
            case D3DDECLTYPE_UDEC3:
            case D3DDECLTYPE_DEC3N:
                type = e.Type == D3DDECLTYPE_UDEC3 ? GL_UNSIGNED_INT_2_10_10_10_REV
                                                   : GL_INT_2_10_10_10_REV;
                normalized = e.Type == D3DDECLTYPE_DEC3N;
                break;
            default:
                // Unknown types read as four floats.
                break;
            }
            glVertexArrayAttribFormat(vao_, static_cast<GLuint>(location), size, type, normalized,
                                      e.Offset);
            glVertexArrayAttribBinding(vao_, static_cast<GLuint>(location), e.Stream);
        }
        // Only attributes whose enabled state differs from the last layout's mask are switched.
        for (int location = 0; location < 16; ++location) {
            const bool on = enabled & (1u << location);
            if (on != ((enabledAttributes_ >> location) & 1u)) {
                if (on) {
                    glEnableVertexArrayAttrib(vao_, static_cast<GLuint>(location));
                } else {
                    glDisableVertexArrayAttrib(vao_, static_cast<GLuint>(location));
                }
            }
        }
        enabledAttributes_ = enabled;
        inputs_ = vertexInputs(*elements);
        layoutValid_ = true;
        dirty_ |= kDirtyVertexFormat;
        return inputs_.position || inputs_.positionT || state_.program;
    }

    // Makes the GL buffer from the whole CPU copy on first use; after that it sends only the dirty
    // byte range, so bytes 128 to 512 go as one 384-byte update, and marks the copy clean.
    void uploadBuffer(BufferStorage& storage, GLenum) {
        if (!storage.glName) {
            GLuint name = 0;
            glCreateBuffers(1, &name);
            glNamedBufferData(
                name, static_cast<GLsizeiptr>(storage.bytes.size()), storage.bytes.data(),
                (storage.usage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
            storage.glName = name;
            storage.dirtyBegin = storage.dirtyEnd = 0;
        } else if (storage.dirtyEnd > storage.dirtyBegin) {
            glNamedBufferSubData(storage.glName, storage.dirtyBegin,
                                 storage.dirtyEnd - storage.dirtyBegin,
                                 storage.bytes.data() + storage.dirtyBegin);
            storage.dirtyBegin = storage.dirtyEnd = 0;
        }
    }

    // Uploads each set stream and binds it to its binding point. Only stream 0's binding is
    // cached, because the vertex ring and drawLarge share that point; the other streams are bound
    // again on every draw.
    void bindStreams() {
        for (UINT i = 0; i < kMaxStreams; ++i) {
            StreamBinding& s = state_.streams[i];
            if (!s.buffer) {
                continue;
            }
            uploadBuffer(s.buffer->storage, GL_ARRAY_BUFFER);
            if (i == 0) {
                if (boundBuffer_ == s.buffer->storage.glName && boundStride_ == s.stride &&
                    boundOffset_ == s.offset) {
                    continue;
                }
                boundBuffer_ = s.buffer->storage.glName;
                boundStride_ = s.stride;
                boundOffset_ = s.offset;
            }
            glVertexArrayVertexBuffer(vao_, i, s.buffer->storage.glName, s.offset,
                                      static_cast<GLsizei>(s.stride));
        }
    }

    // The element buffer belongs to vao_; it is bound again only when a different buffer is
    // wanted.
    void bindElements(GLuint buffer) {
        if (boundElements_ != buffer) {
            glVertexArrayElementBuffer(vao_, buffer);
            boundElements_ = buffer;
        }
    }

    // Room for `bytes` in a streaming buffer at a multiple of `align`. True in `entered` when
    // the space begins a segment the buffer had left, whose old contents are gone.
    size_t reserve(Ring& ring, size_t bytes, size_t align, bool* entered = nullptr) {
        const size_t segment = ring.size / kRingSegments;
        // Ring offset 100 with align 32 gives offset 128.
        size_t offset = (ring.offset + align - 1) / align * align;
        // The segment holding the last byte written (the ring starts in segment 0).
        const size_t current = ring.offset == 0 ? 0 : (ring.offset - 1) / segment;
        size_t next = offset / segment;
        // A block that would cross the end of its segment moves to the start of the next, or back
        // to segment 0 when past the last segment or the buffer's end; on the 16 MB ring, 500
        // bytes at 4194000 start at 4194304 instead. The space skipped goes unused.
        if (offset + bytes > (next + 1) * segment || offset + bytes > ring.size) {
            next = next + 1;
            if (next >= kRingSegments || offset + bytes > ring.size) {
                next = 0;
            }
            offset = (next * segment + align - 1) / align * align;
        }
        // Nothing is fenced or waited on while writing stays within one segment.
        if (next != current) {
            // Fence what was written into the segment being left, wait for the one entered.
            if (ring.fences[current]) {
                glDeleteSync(ring.fences[current]);
            }
            ring.fences[current] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            if (ring.fences[next]) {
                // Waits up to five seconds for the GPU to finish with the segment entered,
                // flushing first so that the fence is sure to be reached.
                glClientWaitSync(ring.fences[next], GL_SYNC_FLUSH_COMMANDS_BIT, 5000000000ull);
                glDeleteSync(ring.fences[next]);
                ring.fences[next] = nullptr;
            }
        }
        if (entered) {
            *entered = next != current;
        }
        ring.offset = offset + bytes;
        return offset;
    }

    // With neither textures nor sampler states dirty, only the bound images are brought up to
    // date, for units below texturedUnits_, since their CPU copies may have been written.
    // Otherwise every unit is bound again and given its sampler object.
    void applyTextures() {
        if (!(dirty_ & (kDirtyTextures | kDirtySamplers))) {
            // Only the bound textures' contents may have changed (locked and written).
            for (UINT i = 0; i < texturedUnits_; ++i) {
                if (Image* image = unitImages_[i]) {
                    core_->ensureTexture(*image);
                    if (boundTextures_[i] != image->glName) {
                        glBindTextureUnit(i, image->glName);
                        boundTextures_[i] = image->glName;
                    }
                }
            }
            return;
        }
        if (samplerObjects_.size() > kSamplerObjectLimit) {
            // A state animated frame by frame (a level-of-detail bias, a border colour) would
            // otherwise make objects without end; every unit gets its object again below.
            for (const auto& entry : samplerObjects_) {
                glDeleteSamplers(1, &entry.second);
            }
            samplerObjects_.clear();
            for (auto& applied : appliedSamplers_) {
                applied.fill(0xFFFFFFFFu);
            }
        }
        texturedUnits_ = 0;
        for (UINT i = 0; i < kMaxSamplers; ++i) {
            IDirect3DBaseTexture9* texture = state_.textures[i];
            Image* image = texture ? &textureObject(texture)->image() : nullptr;
            unitImages_[i] = image;
            GLuint name = 0;
            if (image) {
                core_->ensureTexture(*image);
                name = image->glName;
                texturedUnits_ = i + 1;
            }
            if (boundTextures_[i] != name) {
                glBindTextureUnit(i, name);
                boundTextures_[i] = name;
            }
            const auto& ss = state_.samplerStates[i];
            // Mipmapped when the image has more than one level or generates them; this picks the
            // minification filter in makeSampler.
            const bool mipmapped =
                image && (image->levelCount > 1 || (image->usage & D3DUSAGE_AUTOGENMIPMAP));
            if (ss != appliedSamplers_[i] || mipmapped != samplerMips_[i]) {
                applySampler(i, ss, mipmapped);
                appliedSamplers_[i] = ss;
                samplerMips_[i] = mipmapped;
            }
        }
    }

    // One sampler object per distinct sampler state, made on first use and kept: switching
    // between textures with and without mipmaps binds another object instead of changing one.
    void applySampler(UINT i, const std::array<DWORD, kSamplerStateCount>& ss, bool mipmapped) {
        SamplerKey key;
        std::copy(ss.begin(), ss.end(), key.states.begin());
        key.mipmapped = mipmapped;
        auto it = samplerObjects_.find(key);
        if (it == samplerObjects_.end()) {
            it = samplerObjects_.emplace(key, makeSampler(ss, mipmapped)).first;
        }
        glBindSampler(i, it->second);
    }

    // Linear means at least D3DTEXF_LINEAR, so anisotropic and higher filters count as linear. The
    // mip filter counts only for mipmapped textures and when it is not D3DTEXF_NONE, and then
    // picks one of GL's four mipmap filters.
    GLuint makeSampler(const std::array<DWORD, kSamplerStateCount>& ss, bool mipmapped) {
        GLuint s = 0;
        glCreateSamplers(1, &s);
        glSamplerParameteri(s, GL_TEXTURE_WRAP_S, addressMode(ss[D3DSAMP_ADDRESSU]));
        glSamplerParameteri(s, GL_TEXTURE_WRAP_T, addressMode(ss[D3DSAMP_ADDRESSV]));
        glSamplerParameteri(s, GL_TEXTURE_WRAP_R, addressMode(ss[D3DSAMP_ADDRESSW]));
        float border[4];
        colourToFloats(ss[D3DSAMP_BORDERCOLOR], border);
        glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
        const bool magLinear = ss[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
        const bool minLinear = ss[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
        glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
        GLint minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
        if (mipmapped && ss[D3DSAMP_MIPFILTER] != D3DTEXF_NONE) {
            const bool mipLinear = ss[D3DSAMP_MIPFILTER] >= D3DTEXF_LINEAR;
            minFilter = minLinear
                            ? (mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                            : (mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
        }
        glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, minFilter);
        glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, asFloat(ss[D3DSAMP_MIPMAPLODBIAS]));
        // Direct3D's MAXMIPLEVEL names the most detailed level used, which is GL's minimum LOD: 2
        // skips levels 0 and 1.
        glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, static_cast<float>(ss[D3DSAMP_MAXMIPLEVEL]));
        // Anisotropy applies only to D3DTEXF_ANISOTROPIC minification, at least 1; without driver
        // support the parameter is never set.
        if (anisotropy_) {
            const float aniso =
                ss[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC
                    ? static_cast<float>(std::max<DWORD>(1, ss[D3DSAMP_MAXANISOTROPY]))
                    : 1.0f;
            glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY_EXT, aniso);
        }
        return s;
    }

    // Effect programs: binds the program and sends only the device uniforms it declares, when
    // their inputs changed. Fixed-function: builds the FfpKey when any input changed, looks the
    // program up or compiles it once, then refreshes the uniform blocks. Returns false only when a
    // fixed-function program will not compile.
    bool applyProgram(bool points) {
        if (state_.program) {
            auto* program = static_cast<GlProgram*>(state_.program);
            if (usedProgram_ != program->name()) {
                glUseProgram(program->name());
                usedProgram_ = program->name();
                glDisable(GL_PROGRAM_POINT_SIZE);
            }
            if (program->fixupLocation() >= 0 && (dirty_ & (kDirtyViewport | kDirtyProgram))) {
                // For a 640-wide viewport, x becomes 2 * 0.49609375 / 640, about 0.00155 clip
                // units per unit of w: just under half a pixel, since a pixel spans 2/640 of clip
                // space.
                const float shift = 0.5f - 1.0f / 256.0f;
                glProgramUniform4f(program->name(), program->fixupLocation(),
                                   2.0f * shift / state_.viewport.Width,
                                   2.0f * shift / state_.viewport.Height, 0.0f, 0.0f);
            }
            if (program->clipPlanesLocation() >= 0 &&
                (dirty_ & (kDirtyClipPlanes | kDirtyProgram))) {
                glProgramUniform4fv(program->name(), program->clipPlanesLocation(), 6,
                                    state_.clipPlanes[0].data());
            }
            if (program->alphaTestLocation() >= 0 &&
                (dirty_ & (kDirtyRenderStates | kDirtyProgram))) {
                const auto& rs = state_.renderStates;
                const float func = rs[D3DRS_ALPHATESTENABLE]
                                       ? static_cast<float>(rs[D3DRS_ALPHAFUNC])
                                       : static_cast<float>(D3DCMP_ALWAYS);
                // A disabled alpha test sends ALWAYS, which none of the prelude's compare cases
                // matches, so it falls through to true; the reference goes as its low 8 bits, the
                // 0 to 255 range the prelude compares.
                glProgramUniform4f(program->name(), program->alphaTestLocation(), func,
                                   static_cast<float>(rs[D3DRS_ALPHAREF] & 0xFF), 0.0f, 0.0f);
            }
            if (dirty_ & kDirtyProgram) {
                dirty_ |= kDirtyRenderStates;
            }
            // Leaving the fixed-function program drops its cached key and bound blocks, so coming
            // back to it rebuilds both.
            lastKeyValid_ = false;
            // The program may bind blocks of its own where the fixed-function ones were.
            blocksValid_ = 0;
            return true;
        }
        // Groups whose change can alter the key; point-sprite use also depends on the primitive
        // type, so it is compared on its own.
        constexpr uint32_t keyBits = kDirtyRenderStates | kDirtyStages | kDirtyLights |
                                     kDirtyVertexFormat | kDirtyTextures | kDirtyProgram;
        const bool sprites = points && state_.renderStates[D3DRS_POINTSPRITEENABLE];
        if (!lastKeyValid_ || (dirty_ & keyBits) || sprites != lastKey_.pointSprite) {
            TextureKind kinds[kMaxTextureStages];
            for (UINT i = 0; i < kMaxTextureStages; ++i) {
                kinds[i] = TextureKind::None;
                if (IDirect3DBaseTexture9* t = state_.textures[i]) {
                    const D3DRESOURCETYPE type = textureObject(t)->image().type;
                    kinds[i] = type == D3DRTYPE_CUBETEXTURE     ? TextureKind::Cube
                               : type == D3DRTYPE_VOLUMETEXTURE ? TextureKind::Volume
                                                                : TextureKind::Flat;
                }
            }
            const FfpKey key = makeFfpKey(state_, inputs_, kinds, points);
            // A key rebuilt but equal to the last one keeps the program already chosen.
            if (!lastKeyValid_ || !(key == lastKey_)) {
                auto it = programs_.find(key);
                if (it == programs_.end()) {
                    std::string log;
                    const GLuint program =
                        compileProgram(ffpVertexShader(key), ffpFragmentShader(key), log);
                    if (!program) {
                        std::fprintf(stderr, "tavik: fixed-function program failed:\n%s\n",
                                     log.c_str());
                        return false;
                    }
                    // Programs stay in programs_ for the device's life; the destructor deletes
                    // them.
                    it = programs_.emplace(key, program).first;
                }
                lastKey_ = key;
                lastKeyValid_ = true;
                lastProgram_ = it->second;
            }
        }
        if (usedProgram_ != lastProgram_) {
            glEnable(GL_PROGRAM_POINT_SIZE);
            glUseProgram(lastProgram_);
            usedProgram_ = lastProgram_;
        }
        refreshWorldBlock();
        refreshBlock(kFfpCameraBlock, cameraBlock_);
        refreshBlock(kFfpTextureBlock, textureBlock_);
        refreshBlock(kFfpLightBlock, lightBlock_);
        refreshBlock(kFfpMaterialBlock, materialBlock_);
        refreshBlock(kFfpStageBlock, stageBlock_);
        refreshBlock(kFfpFogBlock, fogBlock_);
        return true;
    }

    // Works a block out again after a change to its inputs and streams it to the driver only
    // when its bytes differ from the bound copy.
    template <class Block> void refreshBlock(FfpBlock index, Block& bound) {
        const uint32_t bit = 1u << index;
        // ffpBlockInputs gives the dirty bits a block is worked out from; a valid block with none
        // of them set is left as it is.
        if ((blocksValid_ & bit) && !(dirty_ & ffpBlockInputs(index))) {
            return;
        }
        Block fresh;
        fillFfpBlock(state_, fresh);
        // Equal bytes mean the copy bound earlier still holds, so no ring space is used.
        if ((blocksValid_ & bit) && std::memcmp(&fresh, &bound, sizeof fresh) == 0) {
            return;
        }
        bound = fresh;
        bindBlock(index, &bound, sizeof bound);
        blocksValid_ |= bit;
    }

    // Matrices are worked out again only for the world matrices (or view) that changed: a
    // world matrix before every draw is the commonest change of all.
    void refreshWorldBlock() {
        const uint32_t bit = 1u << kFfpWorldBlock;
        if ((blocksValid_ & bit) && !(dirty_ & ffpBlockInputs(kFfpWorldBlock))) {
            return;
        }
        // A changed view makes all four world matrices be worked out again, since each is combined
        // with the view.
        const bool viewChanged =
            !worldInputsValid_ || std::memcmp(&worldView_, &state_.view, sizeof worldView_) != 0;
        bool changed = false;
        for (int i = 0; i < 4; ++i) {
            if (viewChanged ||
                std::memcmp(&worldInputs_[i], &state_.world[i], sizeof worldInputs_[i]) != 0) {
                worldInputs_[i] = state_.world[i];
                fillFfpWorld(state_.world[i], state_.view, worldBlock_.world[i],
                             worldBlock_.normalMatrix[i]);
                changed = true;
            }
        }
        worldView_ = state_.view;
        worldInputsValid_ = true;
        // No input differed from those last worked out, so the bound copy stays.
        if (!changed && (blocksValid_ & bit)) {
            return;
        }
        bindBlock(kFfpWorldBlock, &worldBlock_, sizeof worldBlock_);
        blocksValid_ |= bit;
    }

    // Copies the block into the uniform ring at the driver's alignment and binds that range at
    // uniform binding `index`.
    void bindBlock(FfpBlock index, const void* bytes, size_t size) {
        bool entered = false;
        const size_t offset = reserve(uniformRing_, size, uniformAlignment_, &entered);
        std::memcpy(uniformRing_.memory + offset, bytes, size);
        glBindBufferRange(GL_UNIFORM_BUFFER, index, uniformRing_.name,
                          static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size));
        if (entered) {
            // The other blocks' bound copies lie in segments the ring will write over next.
            blocksValid_ &= 1u << index;
        }
    }

    // Put in a list so that changed() can handle the one colour-mask state.
    static constexpr D3DRENDERSTATETYPE kMaskStates[] = {D3DRS_COLORWRITEENABLE};

    std::shared_ptr<GlCore> core_;
    GLuint vao_ = 0, drawFbo_ = 0, blitRead_ = 0, blitDraw_ = 0;
    GLuint largeBuffer_ = 0;
    Ring vertexRing_, uniformRing_;
    // Replaced in the constructor by the driver's alignment, at least 16.
    size_t uniformAlignment_ = 256;
    bool anisotropy_ = false;
    std::unordered_map<SamplerKey, GLuint, SamplerKeyHash> samplerObjects_;
    // Sampler states last given to each unit, compared whole on each texture pass to decide
    // whether a unit needs another sampler object.
    std::array<std::array<DWORD, kSamplerStateCount>, kMaxSamplers> appliedSamplers_{};
    std::array<bool, kMaxSamplers> samplerMips_{};
    std::array<GLuint, kMaxSamplers> boundTextures_{};
    // Render-state values last sent to GL, indexed by state; changed() compares against them.
    std::array<DWORD, kRenderStateCount> applied_{};
    bool forceStates_ = true;
    bool targetsBound_ = false;
    bool hasDepth_ = false, hasStencil_ = false, targetHasAlpha_ = false, maskAlpha_ = false;
    bool zWrites_ = false;
    // Stays at the 16-bit value until a depth buffer is attached.
    float depthScale_ = 65535.0f;
    bool layoutValid_ = false;
    // Element lists made from FVF codes, kept per code so that a repeated FVF is converted only
    // once.
    std::unordered_map<DWORD, std::vector<D3DVERTEXELEMENT9>> fvfLayouts_;
    uint32_t enabledAttributes_ = 0;
    VertexInputs inputs_;
    // What vao_'s binding 0 and its element buffer hold, so that repeated binds can be skipped.
    GLuint boundBuffer_ = 0, boundElements_ = 0;
    UINT boundStride_ = 0, boundOffset_ = 0;
    std::array<Image*, kMaxSamplers> unitImages_{};
    UINT texturedUnits_ = 0; // units past the last one with a texture hold none
    std::unordered_map<FfpKey, GLuint, FfpKeyHash> programs_;
    FfpKey lastKey_{};
    bool lastKeyValid_ = false;
    // lastProgram_ is the fixed-function program for lastKey_; usedProgram_ is whatever
    // glUseProgram last got, fixed-function or effect.
    GLuint lastProgram_ = 0, usedProgram_ = 0;
    uint32_t blocksValid_ = 0; // bit per FfpBlock whose bound copy is current
    FfpWorldBlock worldBlock_{};
    // The world and view matrices last worked into worldBlock_, used to find which ones changed.
    D3DMATRIX worldInputs_[4] = {}, worldView_{};
    bool worldInputsValid_ = false;
    FfpCameraBlock cameraBlock_{};
    FfpTextureBlock textureBlock_{};
    FfpLightBlock lightBlock_{};
    FfpMaterialBlock materialBlock_{};
    FfpStageBlock stageBlock_{};
    FfpFogBlock fogBlock_{};
};

} // namespace

namespace {

// Whether a headless context can be made, found once per process. Loading the driver (Mesa and
// LLVM, relocated) is most of the cost of making a device, so it may run on a helper thread
// while the player prepares what needs no device.
class HeadlessProbe {
public:
    // Starts the probe on a helper thread unless it was already started or answered; further calls
    // do nothing.
    void start() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!answer_ && !pending_.valid()) {
            pending_ = std::async(std::launch::async, probe);
        }
    }

    // True while the helper is still working; false before start and once it has finished.
    bool running() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pending_.valid() &&
               pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }

    // Waits for the helper's answer when one was started, otherwise probes on this thread; the
    // answer is kept, so later calls return at once. The mutex is held through the wait, so
    // concurrent callers wait too.
    bool available() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!answer_) {
            answer_ = pending_.valid() ? pending_.get() : probe();
        }
        return *answer_;
    }

private:
    // The context is made current on the probing thread and let go there.
    static bool probe() {
        // The context made is destroyed on return; only whether it could be made is kept, and a
        // failure prints its error.
        std::string error;
        if (GlContext::createHeadless(error))
            return true;
        std::fprintf(stderr, "tavik: %s\n", error.c_str());
        return false;
    }

    std::mutex mutex_;
    // The helper's answer; destroying an unanswered one at exit waits for the helper.
    std::future<bool> pending_;
    std::optional<bool> answer_;
};

HeadlessProbe& headlessProbe() {
    static HeadlessProbe probe;
    return probe;
}

} // namespace

// Read by listenForGlErrors each time a device is made, and by each present.
void setGlDiagnostics(bool on) {
    glDiagnostics = on;
}

void startHeadlessProbe() {
    headlessProbe().start();
}

bool headlessProbeRunning() {
    return headlessProbe().running();
}

// For a window, the answer here is true; a window context that fails shows up later, in
// createOpenGLDevice.
bool openGLAvailable(bool headless) {
    if (!headless) {
        return true; // decided when the window's context is made
    }
    return headlessProbe().available();
}

// Makes the context, the shared GlCore and the device; on failure it prints the error and returns
// null with D3DERR_NOTAVAILABLE. Error listening is set up with the new context current, before
// the device's constructor makes its GL objects.
IDirect3DDevice9* createOpenGLDevice(IDirect3D9* d3d, const D3DPRESENT_PARAMETERS& params,
                                     DWORD behaviorFlags, void* window, bool headless,
                                     HRESULT& result) {
    std::string error;
    std::unique_ptr<GlContext> context =
        headless ? GlContext::createHeadless(error) : GlContext::createForWindow(window, error);
    if (!context) {
        std::fprintf(stderr, "tavik: %s\n", error.c_str());
        result = D3DERR_NOTAVAILABLE;
        return nullptr;
    }
    auto core = std::make_shared<GlCore>(std::move(context));
    core->debugOutput = listenForGlErrors();
    result = D3D_OK;
    return new GlDevice(d3d, params, behaviorFlags, window, std::move(core));
}

// Does nothing for devices not made here.
void makeDeviceCurrent(IDirect3DDevice9* device) {
    if (auto* gl = dynamic_cast<GlDevice*>(device)) {
        gl->makeCurrent();
    }
}

// Largest rectangle with the source's aspect that fits the drawable, centred, rounded to nearest.
// 640 x 480 into 1920 x 1080 gives width (640 * 1080 * 2 + 480) / 960 = 1440 and x = 240. Any
// non-positive size gives an empty rect.
PresentRect letterboxRect(int sourceWidth, int sourceHeight, int width, int height) {
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) {
        return {};
    }
    // The sizes are widened to 64 bits so that products such as width * sourceHeight cannot
    // overflow int.
    const int64_t sw = sourceWidth, sh = sourceHeight;
    PresentRect r{0, 0, width, height};
    // Compared in integers so that equal aspect ratios fill the drawable exactly.
    if (width * sh > height * sw) {
        r.width = static_cast<int>((sw * height * 2 + sh) / (sh * 2));
        r.x = (width - r.width) / 2;
    } else if (width * sh < height * sw) {
        r.height = static_cast<int>((sh * width * 2 + sw) / (sw * 2));
        r.y = (height - r.height) / 2;
    }
    return r;
}

// False for a device not made here, or for a windowed context, which has no fake drawable.
bool useFakeDrawable(IDirect3DDevice9* device, int width, int height) {
    auto* gl = dynamic_cast<GlDevice*>(device);
    return gl && gl->context().useFakeDrawable(width, height);
}

// Reads the window's frame buffer (the fake one headless) as R, G, B, A bytes and reverses the
// rows, since GL reads bottom row first; with height 3, output row 0 is read row 2.
bool readWindowPixels(IDirect3DDevice9* device, std::vector<uint8_t>& rgba, int& width,
                      int& height) {
    auto* gl = dynamic_cast<GlDevice*>(device);
    if (!gl || !gl->context().hasWindow()) {
        return false;
    }
    GlContext& context = gl->context();
    context.makeCurrent();
    context.drawableSize(width, height);
    if (width <= 0 || height <= 0) {
        return false;
    }
    const size_t row = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> bottomUp(row * static_cast<size_t>(height));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, context.windowFramebuffer());
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    rgba.resize(bottomUp.size());
    for (int y = 0; y < height; ++y) {
        std::copy_n(bottomUp.data() + static_cast<size_t>(height - 1 - y) * row, row,
                    rgba.data() + static_cast<size_t>(y) * row);
    }
    return true;
}

// 0 for devices not made here.
size_t fixedFunctionProgramCount(IDirect3DDevice9* device) {
    auto* gl = dynamic_cast<GlDevice*>(device);
    return gl ? gl->programCount() : 0;
}

} // namespace tavik::gfx
