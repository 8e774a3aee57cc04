// A hand-written OpenGL loop drawing textured quads from memory, the plain baseline the device's
// benchmark is measured against. Lives beside the backend so that nothing else includes OpenGL.
#pragma once

#include <cstdint>
#include <memory>

namespace tavik::gfx {

class GlReferenceQuads {
public:
    virtual ~GlReferenceQuads() = default;
    enum class Change { Texture, Blending };
    // One frame: clear, `quads` textured quads (x, y, z, rhw, colour, u, v per vertex, 4 each),
    // switching between two textures (or blending on and off) every `switchEvery` quads, then
    // reading the picture back.
    virtual void frame(const void* vertices, int quads, int switchEvery, Change change) = 0;
    virtual uint32_t pixel(int x, int y) = 0;

    // Null when no headless OpenGL 4.5 context is available.
    static std::unique_ptr<GlReferenceQuads> create(int width, int height);
};

} // namespace tavik::gfx
