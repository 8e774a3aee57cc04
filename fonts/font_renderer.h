#pragma once
// Draws bitmap-font text through the device as camera-facing quads.

#include <cstdint>
#include <string_view>
#include <vector>

#include "fonts/glyph_table.h"
#include "fonts/text_layout.h"
#include "geometry/camera_frame.h"
#include "platform/d3dx/math3d.h"
#include "platform/gfx/d3d9.h"

namespace tavik::fonts {

// The camera the quads face and the two angles that tilt camera-facing quads, shared with
// the sprites.
struct FontView {
    geometry::CameraVectors camera;
    geometry::FudgeAngles angles;
};

// The world transform of a draw: quads face the camera, are scaled and moved to `position`.
// `tilted` turns the camera frame by the view's two angles first.
Matrix4 fontWorldTransform(const FontView& view, bool tilted, const Vector3& position, float scale);

class FontRenderer {
public:
    FontRenderer();

    // The first character of `text`, not centred (nothing for empty text or an absent glyph).
    void drawCharacter(IDirect3DDevice9& device, const GlyphTable& table,
                       IDirect3DBaseTexture9* texture, const FontView& view,
                       const Vector3& position, float scale, std::string_view text);

    // The whole text with `layout`; `layout.scale` is taken from `scale`.
    void drawText(IDirect3DDevice9& device, const GlyphTable& table, IDirect3DBaseTexture9* texture,
                  const FontView& view, const Vector3& position, float scale, TextLayout layout,
                  std::string_view text);

    // Quads per device call: bounds the buffers however long the text is.
    static constexpr size_t kQuadsPerCall = 4096;

private:
    void submit(IDirect3DDevice9& device, IDirect3DBaseTexture9* texture, const Matrix4& world);

    std::vector<FontVertex> vertices_;
    std::vector<uint16_t> indices_;
};

} // namespace tavik::fonts
