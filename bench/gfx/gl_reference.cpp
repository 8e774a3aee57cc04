/*
 * Draws each benchmark pattern with plain OpenGL 4.5 into an offscreen RGBA8 texture and reads the
 * picture back, so it can be compared with the device's picture and timed against it. init creates
 * a headless context, the render target, every shader program, a persistently mapped ring buffer
 * for screen-space vertices, static vertex buffers and one-colour textures, and create only hands
 * out the object once init succeeds. frame clears the target, switches on the pattern to one
 * private draw routine, then copies the target into pixels_. Each routine sets only the uniforms
 * its pattern changes. Uniforms are written by explicit location, so every C++ call must match the
 * layout numbers in the shader strings.
 */
#include "gl_reference.h"

#include <epoxy/gl.h>

#include <cstring>
#include <string>

#include "platform/gfx/gl_context.h"

namespace tavik::gfxbench {
namespace {

// Direct3D's clip space as the device presents it: rows stored top first, pixel centres a
// hair under half a pixel away, so that both pictures agree.
std::string prelude() {
    // shift is 0.5 - 1/256 = 0.49609375 of a pixel. A pixel spans 2/kWidth in normalised
    // coordinates, so adding p.w * 2 * shift / kWidth before the divide moves x by shift pixels. y
    // is negated first, which puts Direct3D's positive-up clip space onto the texture rows that
    // the read-back returns first, and is then shifted the same way.
    const float shift = 0.5f - 1.0f / 256.0f;
    // The prelude carries the #version line, so the shader strings joined to it have none of their
    // own. FIXUP lets each world-space vertex shader apply the correction to gl_Position.
    return "#version 450 core\n"
           "vec4 fixup(vec4 p) { return vec4(p.x + p.w * " +
           std::to_string(2.0f * shift / kWidth) + ", -p.y + p.w * " +
           std::to_string(2.0f * shift / kHeight) +
           ", p.z, p.w); }\n"
           "#define FIXUP(p) fixup(p)\n";
}

// These are pre-transformed screen vertices. xy are pixel coordinates, and position.w is taken as
// the reciprocal of the clip w. Adding 0.5 moves to the pixel centre, so pixel 0 maps to -1 +
// 1/size.x. Multiplying by w = 1/position.w gives a clip position whose divide returns the same
// ndc, while interpolation stays perspective-correct. No y flip is made, because target row 0 is
// read back first.
const char* kScreenVertex = R"(
layout(location = 0) in vec4 position;
layout(location = 4) in vec4 colour;
layout(location = 6) in vec2 uv;
layout(location = 0) uniform vec2 size;
out vec4 vColour;
out vec2 vUv;
void main() {
    float w = 1.0 / position.w;
    vec2 ndc = (position.xy + 0.5) * 2.0 / size - 1.0;
    gl_Position = vec4(ndc * w, position.z * w, w);
    vColour = colour;
    vUv = uv;
}
)";

// This fragment stage is shared by most programs: the texture on unit 0 times the interpolated
// vertex colour.
const char* kModulate = R"(
layout(binding = 0) uniform sampler2D image;
in vec4 vColour;
in vec2 vUv;
out vec4 colour;
void main() { colour = texture(image, vUv) * vColour; }
)";

// Row-major D3DMATRIX data loaded without transposing arrives transposed in GLSL, so
// viewProjection * world * v here equals Direct3D's v * world * viewProjection.
const char* kWorldVertex = R"(
layout(location = 0) in vec3 position;
layout(location = 4) in vec4 colour;
layout(location = 6) in vec2 uv;
layout(location = 0) uniform mat4 world;
layout(location = 1) uniform mat4 viewProjection;
out vec4 vColour;
out vec2 vUv;
void main() {
    gl_Position = FIXUP(viewProjection * (world * vec4(position, 1.0)));
    vColour = colour;
    vUv = uv;
}
)";

// Lighting is computed per vertex: the ambient product, plus the diffuse product scaled by the
// cosine between the world-space normal and toLight. Example: n·toLight = 0.5 with a white
// material adds half the light's diffuse, and a negative dot adds nothing. Alpha comes from the
// material diffuse alone.
const char* kDirectionalVertex = R"(
layout(location = 0) in vec3 position;
layout(location = 3) in vec3 normal;
layout(location = 6) in vec2 uv;
layout(location = 0) uniform mat4 world;
layout(location = 1) uniform mat4 viewProjection;
layout(location = 2) uniform vec4 materialDiffuse;
layout(location = 3) uniform vec4 materialAmbient;
layout(location = 4) uniform vec4 globalAmbient;
layout(location = 5) uniform vec3 toLight;
layout(location = 6) uniform vec4 lightDiffuse;
out vec4 vColour;
out vec2 vUv;
void main() {
    vec4 p = world * vec4(position, 1.0);
    gl_Position = FIXUP(viewProjection * p);
    vec3 n = normalize(mat3(world) * normal);
    vec3 c = materialAmbient.rgb * globalAmbient.rgb +
             materialDiffuse.rgb * lightDiffuse.rgb * max(dot(n, toLight), 0.0);
    vColour = vec4(clamp(c, 0.0, 1.0), materialDiffuse.a);
    vUv = uv;
}
)";

// Eight point lights are summed without attenuation. The w of each lightPosition entry is the
// light's range, and a light farther from the vertex than that adds nothing. lightPosition[k] sits
// at location 3 + k and lightDiffuse[k] at 11 + k, which setLight relies on.
const char* kPointsVertex = R"(
layout(location = 0) in vec3 position;
layout(location = 3) in vec3 normal;
layout(location = 6) in vec2 uv;
layout(location = 0) uniform mat4 world;
layout(location = 1) uniform mat4 viewProjection;
layout(location = 2) uniform vec4 materialDiffuse;
layout(location = 3) uniform vec4 lightPosition[8];
layout(location = 11) uniform vec4 lightDiffuse[8];
out vec4 vColour;
out vec2 vUv;
void main() {
    vec4 p = world * vec4(position, 1.0);
    gl_Position = FIXUP(viewProjection * p);
    vec3 n = normalize(mat3(world) * normal);
    vec3 c = vec3(0.0);
    for (int k = 0; k < 8; ++k) {
        vec3 l = lightPosition[k].xyz - p.xyz;
        float d = length(l);
        if (d <= lightPosition[k].w)
            c += materialDiffuse.rgb * lightDiffuse[k].rgb * max(dot(n, l / d), 0.0);
    }
    vColour = vec4(clamp(c, 0.0, 1.0), materialDiffuse.a);
    vUv = uv;
}
)";

// Fog is linear in the untransformed z. vFog is 1 at or before fogRange.x and 0 at or beyond
// fogRange.y; with 0 and 10, z = 5 gives 0.5. The texture matrix multiplies (u, v, 1, 0), so its
// third row acts as the offset.
const char* kFogVertex = R"(
layout(location = 0) in vec3 position;
layout(location = 4) in vec4 colour;
layout(location = 6) in vec2 uv;
layout(location = 0) uniform mat4 viewProjection;
layout(location = 1) uniform mat4 textureMatrix;
layout(location = 2) uniform vec2 fogRange;
out vec4 vColour;
out vec2 vUv;
out float vFog;
void main() {
    gl_Position = FIXUP(viewProjection * vec4(position, 1.0));
    vColour = colour;
    vUv = (textureMatrix * vec4(uv, 1.0, 0.0)).xy;
    vFog = clamp((fogRange.y - position.z) / (fogRange.y - fogRange.x), 0.0, 1.0);
}
)";

// vFog of 1 keeps the textured colour and 0 gives fogColour; alpha is never fogged.
const char* kFogFragment = R"(
layout(binding = 0) uniform sampler2D image;
layout(location = 3) uniform vec4 fogColour;
in vec4 vColour;
in vec2 vUv;
in float vFog;
out vec4 colour;
void main() {
    vec4 c = texture(image, vUv) * vColour;
    colour = vec4(mix(fogColour.rgb, c.rgb, vFog), c.a);
}
)";

// The ring is 16 MiB for screen-space quads, and is rewritten from its start once full.
constexpr size_t kRing = 16u << 20;

// D3DCOLOR packs ARGB from the high byte down. For example, 0x80FF0000 gives r = 1, g = b = 0 and
// a = 128/255 ≈ 0.502.
void toFloats(D3DCOLOR c, float out[4]) {
    out[0] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
    out[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>(c & 0xFF) / 255.0f;
    out[3] = static_cast<float>(c >> 24) / 255.0f;
}

class Reference final : public GlReference {
public:
    // Every GL call below needs this context. A failed context returns before anything else is
    // made, and the destructor then skips cleanup. Only the programs are checked in the final
    // result.
    bool init() {
        std::string error;
        context_ = gfx::GlContext::createHeadless(error);
        if (!context_) {
            return false;
        }
        // Depth runs 0..1 as in Direct3D, and the origin stays at the lower left, so target row 0
        // is the bottom of the GL viewport and the first row read back.
        glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
        glCreateTextures(GL_TEXTURE_2D, 1, &target_);
        glTextureStorage2D(target_, 1, GL_RGBA8, kWidth, kHeight);
        glCreateFramebuffers(1, &fbo_);
        glNamedFramebufferTexture(fbo_, GL_COLOR_ATTACHMENT0, target_, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glViewport(0, 0, kWidth, kHeight);
        // Texture uploads read tightly packed rows.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

        const std::string head = prelude();
        // The screen program skips the prelude, since it never uses FIXUP, and so needs its own
        // #version line.
        screen_ = build("#version 450 core\n" + std::string(kScreenVertex),
                        "#version 450 core\n" + std::string(kModulate));
        // The target size never changes, so it is stored in the program once; glProgramUniform
        // needs no bound program.
        glProgramUniform2f(screen_, 0, static_cast<float>(kWidth), static_cast<float>(kHeight));
        world_ = build(head + kWorldVertex, head + kModulate);
        directional_ = build(head + kDirectionalVertex, head + kModulate);
        points_ = build(head + kPointsVertex, head + kModulate);
        fog_ = build(head + kFogVertex, head + kFogFragment);
        // These two programs share a vertex stage. Their uniforms are found by name, so
        // worldLocations_ keeps one world location per program for programSwitch.
        programs_[0] = build(head + kProgramVertex, head + kProgramTextured);
        programs_[1] = build(head + kProgramVertex, head + kProgramTinted);
        glProgramUniform4fv(programs_[1], glGetUniformLocation(programs_[1], "tint"), 1, kTint);
        for (int i = 0; i < 2; ++i) {
            worldLocations_[i] = glGetUniformLocation(programs_[i], "world");
        }

        // The mapping is persistent and coherent: memory_ stays valid for the object's life and
        // writes reach the GPU without flushes. screenQuads therefore only has to avoid
        // overwriting vertices still being drawn.
        glCreateBuffers(1, &ring_);
        const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        glNamedBufferStorage(ring_, kRing, nullptr, flags);
        memory_ = static_cast<uint8_t*>(glMapNamedBufferRange(ring_, 0, kRing, flags));
        // Screen vertices carry four position floats; the static meshes carry three.
        screenVao_ = colourLayout(ring_, sizeof(ScreenVertex), 4);
        const std::vector<ColourVertex> unit = unitQuad(), placed = placedQuads();
        const std::vector<LitVertex> lit = litQuads();
        unitVao_ = colourLayout(staticBuffer(unit), sizeof(ColourVertex), 3);
        placedVao_ = colourLayout(staticBuffer(placed), sizeof(ColourVertex), 3);
        litVao_ = litLayout(staticBuffer(lit));

        // textures_ holds the nearest-filtered pair that TextureChange alternates; flatLinear_ and
        // mipmapped_ are the pair for MipAlternation.
        textures_[0] = texture(kWhite, 1, GL_NEAREST);
        textures_[1] = texture(kGreenish, 1, GL_NEAREST);
        flatLinear_ = texture(kWhite, 1, GL_LINEAR);
        mipmapped_ = texture(kMipColour, 7, GL_LINEAR_MIPMAP_LINEAR);
        // The buffer holds one uint32_t per pixel, refilled by every frame's read-back.
        pixels_.resize(static_cast<size_t>(kWidth) * kHeight);
        return screen_ && world_ && directional_ && points_ && fog_ && programs_[0] && programs_[1];
    }

    ~Reference() override {
        if (!context_) {
            return;
        }
        // Deletion acts on the current context, so it is made current first. Any program name left
        // at 0 by a failed build is ignored by glDeleteProgram.
        context_->makeCurrent();
        glUnmapNamedBuffer(ring_);
        glDeleteBuffers(static_cast<GLsizei>(buffers_.size()), buffers_.data());
        glDeleteBuffers(1, &ring_);
        glDeleteTextures(static_cast<GLsizei>(ownedTextures_.size()), ownedTextures_.data());
        glDeleteTextures(1, &target_);
        glDeleteFramebuffers(1, &fbo_);
        glDeleteVertexArrays(static_cast<GLsizei>(vaos_.size()), vaos_.data());
        for (GLuint p :
             {screen_, world_, directional_, points_, fog_, programs_[0], programs_[1]}) {
            glDeleteProgram(p);
        }
    }

    void frame(Pattern pattern, int frameIndex) override {
        context_->makeCurrent();
        const float clear[4] = {0, 0, 0, 1};
        glClearNamedFramebufferfv(fbo_, GL_COLOR, 0, clear);
        // Blending is reset each frame, because BlendChange leaves it on or off depending on its
        // last block. The blend function is the same for every pattern.
        glDisable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        switch (pattern) {
        case Pattern::TextureChange:
        case Pattern::BlendChange:
        case Pattern::MipAlternation:
            screenQuads(pattern);
            break;
        case Pattern::WorldPerDraw:
            worldPerDraw();
            break;
        case Pattern::MaterialPerDraw:
            materialPerDraw();
            break;
        case Pattern::MovingLight:
            movingLight(frameIndex);
            break;
        case Pattern::FogAndTextureTransform:
            fogAndTextureTransform();
            break;
        case Pattern::ProgramSwitch:
            programSwitch();
            break;
        }
        // Level 0 is read as B, G, R, A bytes. On a little-endian machine these are the same
        // uint32_t values as D3DCOLOR.
        glGetTextureImage(target_, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                          static_cast<GLsizei>(pixels_.size() * 4), pixels_.data());
    }

    const std::vector<uint32_t>& pixels() const override { return pixels_; }

private:
    // The vertices come from gfxbench::screenQuads() on first use and are then cached. Each draw
    // copies its four vertices into the ring and draws them from there.
    void screenQuads(Pattern pattern) {
        if (quads_.empty()) {
            quads_ = gfxbench::screenQuads();
        }
        glUseProgram(screen_);
        glBindVertexArray(screenVao_);
        // MipAlternation swaps the mipmapped and flat linear textures; the other two patterns swap
        // the nearest-filtered pair.
        const bool mips = pattern == Pattern::MipAlternation;
        const GLuint pair[2] = {mips ? mipmapped_ : textures_[0],
                                mips ? flatLinear_ : textures_[1]};
        glBindTextureUnit(0, pair[0]);
        const auto* bytes = reinterpret_cast<const uint8_t*>(quads_.data());
        constexpr size_t size = 4 * sizeof(ScreenVertex);
        for (int q = 0; q < kDraws; ++q) {
            // The state flips once per kSwitchEvery draws. Even blocks use pair[0] or blending
            // off, and odd blocks use pair[1] or blending on. BlendChange never rebinds, so
            // pair[0] stays bound throughout.
            if (q % kSwitchEvery == 0) {
                const bool odd = (q / kSwitchEvery) & 1;
                if (pattern != Pattern::BlendChange) {
                    glBindTextureUnit(0, pair[odd]);
                } else if (odd) {
                    glEnable(GL_BLEND);
                } else {
                    glDisable(GL_BLEND);
                }
            }
            // offset_ carries over between frames. When the next quad would pass the end, glFinish
            // waits until every earlier draw has read its vertices, and then the ring restarts at
            // 0.
            if (offset_ + size > kRing) {
                glFinish();
                offset_ = 0;
            }
            std::memcpy(memory_ + offset_, bytes + static_cast<size_t>(q) * size, size);
            // The VAO binds the ring at offset 0 with stride sizeof(ScreenVertex). offset_ only
            // grows by whole quads or resets to 0, so dividing it gives this quad's first vertex.
            glDrawArrays(GL_TRIANGLE_STRIP, static_cast<GLint>(offset_ / sizeof(ScreenVertex)), 4);
            offset_ += size;
        }
    }

    // Every draw uses the same four vertices; only the world matrix at location 0 changes, and
    // viewProjection stays identity.
    void worldPerDraw() {
        glUseProgram(world_);
        glBindVertexArray(unitVao_);
        glBindTextureUnit(0, textures_[0]);
        const D3DMATRIX id = identity();
        glUniformMatrix4fv(1, 1, GL_FALSE, &id._11);
        for (int i = 0; i < kDraws; ++i) {
            const D3DMATRIX w = worldFor(i);
            glUniformMatrix4fv(0, 1, GL_FALSE, &w._11);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
    }

    // Draw i uses its own quad, vertices i * 4 to i * 4 + 3 of the lit buffer; only the material's
    // diffuse and ambient change between draws.
    void materialPerDraw() {
        glUseProgram(directional_);
        glBindVertexArray(litVao_);
        glBindTextureUnit(0, textures_[0]);
        const D3DMATRIX id = identity();
        glUniformMatrix4fv(0, 1, GL_FALSE, &id._11);
        glUniformMatrix4fv(1, 1, GL_FALSE, &id._11);
        float ambient[4];
        toFloats(kGlobalAmbient, ambient);
        glUniform4fv(4, 1, ambient);
        const D3DLIGHT9 light = directionalLight();
        const D3DVECTOR& d = light.Direction;
        const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // Direct3D's light direction points away from the light, while the shader wants the unit
        // vector toward it; hence the negation and the division by the length.
        glUniform3f(5, -d.x / length, -d.y / length, -d.z / length);
        glUniform4fv(6, 1, &light.Diffuse.r);
        for (int i = 0; i < kDraws; ++i) {
            const D3DMATERIAL9 m = materialFor(i);
            glUniform4fv(2, 1, &m.Diffuse.r);
            glUniform4fv(3, 1, &m.Ambient.r);
            glDrawArrays(GL_TRIANGLE_STRIP, i * 4, 4);
        }
    }

    void movingLight(int frameIndex) {
        glUseProgram(points_);
        glBindVertexArray(litVao_);
        glBindTextureUnit(0, textures_[0]);
        // Uniform values persist in the program between frames. Matrices, material and lights 1
        // onward are therefore set on the first call only, and only light 0 is rewritten every
        // frame.
        if (!lightsSet_) {
            const D3DMATRIX id = identity();
            glUniformMatrix4fv(0, 1, GL_FALSE, &id._11);
            glUniformMatrix4fv(1, 1, GL_FALSE, &id._11);
            const D3DMATERIAL9 m = whiteMaterial();
            glUniform4fv(2, 1, &m.Diffuse.r);
            for (int k = 1; k < kLights; ++k) {
                setLight(k, frameIndex);
            }
            lightsSet_ = true;
        }
        setLight(0, frameIndex);
        for (int i = 0; i < kLitDraws; ++i) {
            glDrawArrays(GL_TRIANGLE_STRIP, i * 4, 4);
        }
    }

    void setLight(int k, int frameIndex) {
        const D3DLIGHT9 l = pointLight(k, frameIndex);
        // Location 3 + k is lightPosition[k], with its range in w, and 11 + k is lightDiffuse[k];
        // k must stay below 8.
        glUniform4f(3 + k, l.Position.x, l.Position.y, l.Position.z, l.Range);
        glUniform4fv(11 + k, 1, &l.Diffuse.r);
    }

    // Fog colour, fog range and texture matrix change together once per kSwitchEvery draws, chosen
    // by block number. This program has no world matrix.
    void fogAndTextureTransform() {
        glUseProgram(fog_);
        glBindVertexArray(placedVao_);
        glBindTextureUnit(0, textures_[1]);
        const D3DMATRIX id = identity();
        glUniformMatrix4fv(0, 1, GL_FALSE, &id._11);
        for (int i = 0; i < kDraws; ++i) {
            if (i % kSwitchEvery == 0) {
                const int change = i / kSwitchEvery;
                const Fog fog = fogFor(change);
                float colour[4];
                toFloats(fog.colour, colour);
                glUniform4fv(3, 1, colour);
                glUniform2f(2, fog.start, fog.end);
                const D3DMATRIX t = textureMatrixFor(change);
                glUniformMatrix4fv(1, 1, GL_FALSE, &t._11);
            }
            glDrawArrays(GL_TRIANGLE_STRIP, i * 4, 4);
        }
    }

    // current is set on draw 0, since 0 % kSwitchEvery is 0, before worldLocations_[current] is
    // first read. Even blocks use programs_[0] and odd blocks programs_[1]. glUniformMatrix4fv
    // writes to whichever program is in use.
    void programSwitch() {
        glBindVertexArray(unitVao_);
        glBindTextureUnit(0, textures_[0]);
        int current = 0;
        for (int i = 0; i < kDraws; ++i) {
            if (i % kSwitchEvery == 0) {
                current = (i / kSwitchEvery) & 1;
                glUseProgram(programs_[current]);
            }
            const D3DMATRIX w = worldFor(i);
            glUniformMatrix4fv(worldLocations_[current], 1, GL_FALSE, &w._11);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
    }

    // The storage is immutable with no flags, filled once from data and never written again.
    // buffers_ keeps the name for the destructor.
    template <class T> GLuint staticBuffer(const std::vector<T>& data) {
        GLuint b = 0;
        glCreateBuffers(1, &b);
        glNamedBufferStorage(b, static_cast<GLsizeiptr>(data.size() * sizeof(T)), data.data(), 0);
        buffers_.push_back(b);
        return b;
    }

    GLuint newVao() {
        GLuint vao = 0;
        glCreateVertexArrays(1, &vao);
        vaos_.push_back(vao);
        return vao;
    }

    // Position (`positionSize` floats), D3DCOLOR, then two texture coordinates.
    GLuint colourLayout(GLuint buffer, GLsizei stride, GLint positionSize) {
        const GLuint vao = newVao();
        // Colour follows the position. With four position floats it sits at byte 16 and uv at 20;
        // with three, at 12 and 16. GL_BGRA as the size reads the D3DCOLOR bytes in memory order
        // into r, g, b, a, normalised to 0..1.
        const GLuint colour = static_cast<GLuint>(positionSize) * 4;
        glVertexArrayAttribFormat(vao, 0, positionSize, GL_FLOAT, GL_FALSE, 0);
        glVertexArrayAttribFormat(vao, 4, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, colour);
        glVertexArrayAttribFormat(vao, 6, 2, GL_FLOAT, GL_FALSE, colour + 4);
        for (GLuint a : {0u, 4u, 6u}) {
            glVertexArrayAttribBinding(vao, a, 0);
            glEnableVertexArrayAttrib(vao, a);
        }
        // All three attributes read binding 0, attached here to the buffer with the given stride.
        glVertexArrayVertexBuffer(vao, 0, buffer, 0, stride);
        return vao;
    }

    GLuint litLayout(GLuint buffer) {
        const GLuint vao = newVao();
        glVertexArrayAttribFormat(vao, 0, 3, GL_FLOAT, GL_FALSE, 0);
        // Position, normal and uv are packed floats at bytes 0, 12 and 24.
        glVertexArrayAttribFormat(vao, 3, 3, GL_FLOAT, GL_FALSE, 12);
        glVertexArrayAttribFormat(vao, 6, 2, GL_FLOAT, GL_FALSE, 24);
        for (GLuint a : {0u, 3u, 6u}) {
            glVertexArrayAttribBinding(vao, a, 0);
            glEnableVertexArrayAttrib(vao, a);
        }
        glVertexArrayVertexBuffer(vao, 0, buffer, 0, sizeof(LitVertex));
        return vao;
    }

    // 64x64 of one colour, `levels` mip levels, its filters set once.
    GLuint texture(uint32_t colour, int levels, GLint minFilter) {
        GLuint t = 0;
        glCreateTextures(GL_TEXTURE_2D, 1, &t);
        // Level l is 64 >> l texels wide, so 7 levels run 64, 32, …, 1. The one 64 x 64 buffer
        // serves every level, because the smaller uploads read only its start.
        glTextureStorage2D(t, levels, GL_RGBA8, 64, 64);
        const std::vector<uint32_t> texels(64 * 64, colour);
        for (int l = 0; l < levels; ++l) {
            glTextureSubImage2D(t, l, 0, 0, 64 >> l, 64 >> l, GL_BGRA, GL_UNSIGNED_BYTE,
                                texels.data());
        }
        glTextureParameteri(t, GL_TEXTURE_MIN_FILTER, minFilter);
        // Magnification cannot take a mipmap filter, so anything other than GL_NEAREST becomes
        // GL_LINEAR.
        glTextureParameteri(t, GL_TEXTURE_MAG_FILTER,
                            minFilter == GL_NEAREST ? GL_NEAREST : GL_LINEAR);
        ownedTextures_.push_back(t);
        return t;
    }

    static GLuint build(const std::string& vertex, const std::string& fragment) {
        // Compile status is not read; a shader that fails to compile makes the link fail, and the
        // link status is checked below.
        auto compile = [](GLenum type, const std::string& text) {
            GLuint s = glCreateShader(type);
            const char* source = text.c_str();
            glShaderSource(s, 1, &source, nullptr);
            glCompileShader(s);
            return s;
        };
        GLuint vs = compile(GL_VERTEX_SHADER, vertex);
        GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
        GLuint p = glCreateProgram();
        glAttachShader(p, vs);
        glAttachShader(p, fs);
        glLinkProgram(p);
        // Attached shaders are only marked for deletion and are freed with the program, so they
        // can be released straight after linking.
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint ok = 0;
        glGetProgramiv(p, GL_LINK_STATUS, &ok);
        if (!ok) {
            glDeleteProgram(p);
            // A zero return makes init report failure.
            return 0;
        }
        return p;
    }

    std::unique_ptr<gfx::GlContext> context_;
    // target_ is the colour texture attached to fbo_; ring_ is the buffer whose mapping memory_
    // holds.
    GLuint target_ = 0, fbo_ = 0, ring_ = 0;
    GLuint screen_ = 0, world_ = 0, directional_ = 0, points_ = 0, fog_ = 0;
    GLuint programs_[2] = {};
    GLint worldLocations_[2] = {};
    GLuint screenVao_ = 0, unitVao_ = 0, placedVao_ = 0, litVao_ = 0;
    GLuint textures_[2] = {};
    GLuint flatLinear_ = 0, mipmapped_ = 0;
    std::vector<GLuint> buffers_, vaos_, ownedTextures_;
    uint8_t* memory_ = nullptr;
    // offset_ is the next free byte of the ring and always a multiple of sizeof(ScreenVertex).
    size_t offset_ = 0;
    // lightsSet_ marks that movingLight has stored the uniforms it leaves alone per frame.
    bool lightsSet_ = false;
    // quads_ stays empty until the first screen-space pattern fills it.
    std::vector<ScreenVertex> quads_;
    std::vector<uint32_t> pixels_;
};

} // namespace

std::unique_ptr<GlReference> GlReference::create() {
    auto reference = std::make_unique<Reference>();
    // A null return covers both a missing context and any program that failed to build. The
    // half-built object is destroyed here, and its destructor frees whatever was made.
    if (!reference->init()) {
        return nullptr;
    }
    return reference;
}

} // namespace tavik::gfxbench
