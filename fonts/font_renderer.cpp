/*
 * Draws bitmap-font text as textured quads through a Direct3D 9 device. drawCharacter builds one
 * glyph quad and drawText lays out a whole string, both into the shared vertices_ buffer. Each
 * then hands that buffer to submit with a world transform that makes the quads face the camera.
 * The constructor builds an index list once for kQuadsPerCall quads, and every batch reuses it
 * because each batch's vertex pointer starts at that batch's first quad. submit saves the device's
 * world transform, draws in batches, and puts the saved transform back.
 */
#include "fonts/font_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavik::fonts {
namespace {

// Position plus one texture coordinate set per vertex; the device reads vertices_ with this format
// and the stride sizeof(FontVertex).
constexpr DWORD kFontFvf = D3DFVF_XYZ | D3DFVF_TEX1;

// Copies the matrix bytes unchanged, so Matrix4 must have the same size and element order as
// D3DMATRIX.
D3DMATRIX toDevice(const Matrix4& m) {
    D3DMATRIX d;
    std::memcpy(&d, &m, sizeof d);
    return d;
}

// A zero, NaN or infinite scale draws nothing, since the world transform would collapse or be
// undefined.
bool usableScale(float scale) {
    return std::isfinite(scale) && scale != 0.0f;
}

} // namespace

Matrix4 fontWorldTransform(const FontView& view, bool tilted, const Vector3& position,
                           float scale) {
    geometry::Frame frame = geometry::cameraFrame(view.camera);
    // Only drawText passes tilted as true; single characters keep the plain camera frame.
    if (tilted)
        frame = geometry::turnedByFudge(frame, view.angles);
    return geometry::placeSprite(geometry::facingMatrix(frame), scale, position);
}

FontRenderer::FontRenderer() {
    // Two triangles per strip-ordered quad, keeping the strip's facing.
    indices_.reserve(kQuadsPerCall * 6);
    for (size_t q = 0; q < kQuadsPerCall; ++q) {
        // For quad 1, v is 4 and the indices are 4,5,6,6,5,7. The largest index, 4096*4-1, still
        // fits in 16 bits.
        const auto v = static_cast<uint16_t>(q * 4);
        const uint16_t quad[6] = {v,
                                  static_cast<uint16_t>(v + 1),
                                  static_cast<uint16_t>(v + 2),
                                  static_cast<uint16_t>(v + 2),
                                  static_cast<uint16_t>(v + 1),
                                  static_cast<uint16_t>(v + 3)};
        indices_.insert(indices_.end(), quad, quad + 6);
    }
    // Room for 256 quads; longer text grows the vector.
    vertices_.reserve(256 * 4);
}

void FontRenderer::drawCharacter(IDirect3DDevice9& device, const GlyphTable& table,
                                 IDirect3DBaseTexture9* texture, const FontView& view,
                                 const Vector3& position, float scale, std::string_view text) {
    if (text.empty() || !usableScale(scale))
        return;
    const Glyph* g = table.find(text[0]);
    if (!g)
        return;
    // Sized for exactly one quad before glyphQuad writes through data(); the zero offsets put the
    // glyph at the origin of the world transform.
    vertices_.resize(4);
    glyphQuad(table, *g, false, 0.0f, 0.0f, 0.0f, vertices_.data());
    submit(device, texture, fontWorldTransform(view, false, position, scale));
}

void FontRenderer::drawText(IDirect3DDevice9& device, const GlyphTable& table,
                            IDirect3DBaseTexture9* texture, const FontView& view,
                            const Vector3& position, float scale, TextLayout layout,
                            std::string_view text) {
    if (!usableScale(scale))
        return;
    // layout is a copy, so the caller's TextLayout keeps its own scale.
    layout.scale = scale;
    // Cleared so that vertices from an earlier draw are not submitted again.
    vertices_.clear();
    layoutText(table, layout, text, vertices_);
    submit(device, texture, fontWorldTransform(view, true, position, scale));
}

void FontRenderer::submit(IDirect3DDevice9& device, IDirect3DBaseTexture9* texture,
                          const Matrix4& world) {
    // Vertices beyond the last multiple of four are ignored, and fewer than four draw nothing.
    const size_t quads = vertices_.size() / 4;
    if (quads == 0)
        return;
    D3DMATRIX saved;
    device.GetTransform(D3DTS_WORLD, &saved);
    const D3DMATRIX w = toDevice(world);
    device.SetTransform(D3DTS_WORLD, &w);
    device.SetTexture(0, texture);
    device.SetFVF(kFontFvf);
    // For 5000 quads: one call of 4096 quads from vertex 0, then one of 904 quads from vertex
    // 16384.
    for (size_t first = 0; first < quads; first += kQuadsPerCall) {
        const auto n = static_cast<UINT>(std::min(kQuadsPerCall, quads - first));
        device.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, n * 4, n * 2, indices_.data(),
                                      D3DFMT_INDEX16, vertices_.data() + first * 4,
                                      sizeof(FontVertex));
    }
    // Restored so that later draws keep the world transform they set.
    device.SetTransform(D3DTS_WORLD, &saved);
}

} // namespace tavik::fonts
