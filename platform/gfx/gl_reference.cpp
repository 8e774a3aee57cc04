/*
 * Draws a frame of pre-transformed textured quads with direct OpenGL 4.5 calls into an offscreen
 * texture on a headless context, then reads the picture back. init builds the target texture and
 * framebuffer, the shader program, a persistently mapped vertex ring and two 64×64 textures. frame
 * streams each quad through the ring, switching texture or blending on a fixed cadence. pixel
 * reads from the last read-back.
 */
#include "platform/gfx/gl_reference.h"

#include <epoxy/gl.h>

#include <cstring>
#include <vector>

#include "platform/gfx/gl_context.h"

namespace tavik::gfx {
namespace {

// The shader takes screen-space vertices with a reciprocal w and undoes the perspective divide:
// ndc is scaled by w = 1/rhw, so the divide by w yields ndc again. The +0.5 shifts by half a
// pixel: with size 640, x = 319.5 gives 320 × 2 / 640 − 1 = 0, the centre.
const char* kVertex = R"(#version 450 core
layout(location = 0) in vec4 position;
layout(location = 4) in vec4 colour;
layout(location = 6) in vec2 uv;
uniform vec2 size;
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

const char* kFragment = R"(#version 450 core
layout(binding = 0) uniform sampler2D image;
in vec4 vColour;
in vec2 vUv;
out vec4 colour;
void main() { colour = texture(image, vUv) * vColour; }
)";

// The vertex ring holds 16 MiB (16,777,216 bytes). At 112 bytes a quad, it fits 149,796 whole
// quads before it wraps.
constexpr size_t kRing = 16u << 20;
// Each vertex has x, y, z and rhw as four floats (16 bytes), a 4-byte colour at offset 16, and u,
// v as two floats at offset 20.
constexpr int kStride = 28;

class Reference final : public GlReferenceQuads {
public:
    bool init(int width, int height) {
        std::string error;
        context_ = GlContext::createHeadless(error);
        if (!context_) {
            return false;
        }
        width_ = width;
        height_ = height;
        // Zero-to-one clip depth takes z/w as the depth value directly, instead of remapping it
        // from −1…1.
        glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
        glCreateTextures(GL_TEXTURE_2D, 1, &target_);
        glTextureStorage2D(target_, 1, GL_RGBA8, width, height);
        glCreateFramebuffers(1, &fbo_);
        glNamedFramebufferTexture(fbo_, GL_COLOR_ATTACHMENT0, target_, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glViewport(0, 0, width, height);
        program_ = build();
        glUseProgram(program_);
        glUniform2f(glGetUniformLocation(program_, "size"), static_cast<float>(width),
                    static_cast<float>(height));
        glCreateVertexArrays(1, &vao_);
        glBindVertexArray(vao_);
        glCreateBuffers(1, &ring_);
        // The persistent, coherent mapping lets frame write vertices straight into memory_ for the
        // buffer's whole life, with no remapping or flushing.
        const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        glNamedBufferStorage(ring_, kRing, nullptr, flags);
        memory_ = static_cast<uint8_t*>(glMapNamedBufferRange(ring_, 0, kRing, flags));
        glVertexArrayAttribFormat(vao_, 0, 4, GL_FLOAT, GL_FALSE, 0);
        glVertexArrayAttribFormat(vao_, 4, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 16);
        glVertexArrayAttribFormat(vao_, 6, 2, GL_FLOAT, GL_FALSE, 20);
        for (GLuint a : {0u, 4u, 6u}) {
            glVertexArrayAttribBinding(vao_, a, 0);
            glEnableVertexArrayAttrib(vao_, a);
        }
        glVertexArrayVertexBuffer(vao_, 0, ring_, 0, kStride);
        std::vector<uint32_t> texels(64 * 64);
        for (int t = 0; t < 2; ++t) {
            for (size_t i = 0; i < texels.size(); ++i) {
                texels[i] = t ? 0xFF80FF80u : 0xFFFFFFFFu;
            }
            glCreateTextures(GL_TEXTURE_2D, 1, &textures_[t]);
            glTextureStorage2D(textures_[t], 1, GL_RGBA8, 64, 64);
            glTextureSubImage2D(textures_[t], 0, 0, 0, 64, 64, GL_BGRA, GL_UNSIGNED_BYTE,
                                texels.data());
            glTextureParameteri(textures_[t], GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTextureParameteri(textures_[t], GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
        pixels_.resize(static_cast<size_t>(width) * height);
        return program_ != 0;
    }

    // The GL names belong to context_, so it is made current before they are deleted. This also
    // runs after a failed init, freeing whatever was created.
    ~Reference() override {
        if (context_) {
            context_->makeCurrent();
            glUnmapNamedBuffer(ring_);
            glDeleteBuffers(1, &ring_);
            glDeleteTextures(2, textures_);
            glDeleteTextures(1, &target_);
            glDeleteFramebuffers(1, &fbo_);
            glDeleteVertexArrays(1, &vao_);
            glDeleteProgram(program_);
        }
    }

    void frame(const void* vertices, int quads, int switchEvery, Change change) override {
        context_->makeCurrent();
        const float clear[4] = {0, 0, 0, 1};
        glClearNamedFramebufferfv(fbo_, GL_COLOR, 0, clear);
        glBindTextureUnit(0, textures_[0]);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_BLEND);
        const auto* bytes = static_cast<const uint8_t*>(vertices);
        for (int q = 0; q < quads; ++q) {
            // Quads are grouped by switchEvery. With 3, quads 0–2 form group 0 (even) and 3–5
            // group 1 (odd), so the state flips at q = 3, 6 and onward.
            if (q % switchEvery == 0) {
                const bool odd = (q / switchEvery) & 1;
                if (change == Change::Texture) {
                    glBindTextureUnit(0, textures_[odd]);
                } else if (odd) {
                    glEnable(GL_BLEND);
                } else {
                    glDisable(GL_BLEND);
                }
            }
            const size_t size = 4 * kStride;
            // Wrapping reuses the ring from 0. glFinish waits for draws still reading earlier
            // vertices before those vertices are overwritten.
            if (offset_ + size > kRing) {
                glFinish();
                offset_ = 0;
            }
            std::memcpy(memory_ + offset_, bytes + static_cast<size_t>(q) * size, size);
            // offset_ is always a multiple of 112, so dividing by the stride gives the exact first
            // vertex: offset 224 draws vertices 8–11.
            glDrawArrays(GL_TRIANGLE_STRIP, static_cast<GLint>(offset_ / kStride), 4);
            offset_ += size;
        }
        // Reading into client memory waits for the frame and leaves pixels_ holding width × height
        // BGRA texels for pixel().
        glGetTextureImage(target_, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                          static_cast<GLsizei>(pixels_.size() * 4), pixels_.data());
    }

    uint32_t pixel(int x, int y) override { return pixels_[static_cast<size_t>(y) * width_ + x]; }

private:
    GLuint build() {
        auto compile = [](GLenum type, const char* text) {
            GLuint s = glCreateShader(type);
            glShaderSource(s, 1, &text, nullptr);
            glCompileShader(s);
            return s;
        };
        GLuint vs = compile(GL_VERTEX_SHADER, kVertex);
        GLuint fs = compile(GL_FRAGMENT_SHADER, kFragment);
        GLuint p = glCreateProgram();
        glAttachShader(p, vs);
        glAttachShader(p, fs);
        glLinkProgram(p);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint ok = 0;
        glGetProgramiv(p, GL_LINK_STATUS, &ok);
        // A failed link returns zero, which makes init, and so create, fail.
        return ok ? p : 0;
    }

    std::unique_ptr<GlContext> context_;
    int width_ = 0, height_ = 0;
    GLuint target_ = 0, fbo_ = 0, program_ = 0, vao_ = 0, ring_ = 0;
    GLuint textures_[2] = {};
    uint8_t* memory_ = nullptr;
    size_t offset_ = 0;
    std::vector<uint32_t> pixels_;
};

} // namespace

std::unique_ptr<GlReferenceQuads> GlReferenceQuads::create(int width, int height) {
    auto reference = std::make_unique<Reference>();
    // On failure the partly built object is destroyed here, which releases any GL objects it made.
    if (!reference->init(width, height)) {
        return nullptr;
    }
    return reference;
}

} // namespace tavik::gfx
