// The hand-written OpenGL side of the device benchmark: each pattern drawn as a competent
// OpenGL programmer would, uniforms updated per draw only where the pattern changes them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bench_scene.h"

namespace tavik::gfxbench {

class GlReference {
public:
    virtual ~GlReference() = default;
    // One frame of the pattern: clear, draw, read the picture back.
    virtual void frame(Pattern pattern, int frameIndex) = 0;
    // The last frame's picture, top row first, B, G, R, A bytes per pixel.
    virtual const std::vector<uint32_t>& pixels() const = 0;

    // Null when no headless OpenGL 4.5 context is available.
    static std::unique_ptr<GlReference> create();
};

} // namespace tavik::gfxbench
