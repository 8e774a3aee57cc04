/*
 * Draws screen-space polylines as triangle lists. buildLineTriangles turns each segment into one
 * quad, or into three bands whose outer two fade to zero alpha when antialiased. begin records and
 * overrides the render states, texture stage states, texture 0, vertex format and program, and end
 * puts them back and releases the saved objects; begun_ makes both calls idempotent. draw brackets
 * a single call with begin and end unless a batch is already open, and the destructor closes an
 * open batch.
 */
#include "platform/d3dx/line.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tavik::d3dx {

namespace {

struct RenderStateValue {
    D3DRENDERSTATETYPE state;
    DWORD value;
};

// What a line needs of the pipeline: blending by alpha, no depth, no culling, no lighting or
// fog, the vertex colour alone.
constexpr std::array<RenderStateValue, 14> kLineStates = {{
    {D3DRS_ZENABLE, D3DZB_FALSE},
    {D3DRS_ZWRITEENABLE, FALSE},
    {D3DRS_ALPHABLENDENABLE, TRUE},
    {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
    {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_SEPARATEALPHABLENDENABLE, FALSE},
    {D3DRS_ALPHATESTENABLE, FALSE},
    {D3DRS_CULLMODE, D3DCULL_NONE},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_LIGHTING, FALSE},
    {D3DRS_FOGENABLE, FALSE},
    {D3DRS_STENCILENABLE, FALSE},
    {D3DRS_COLORWRITEENABLE, 0xF},
}};

struct StageValue {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE type;
    DWORD value;
};
// Stage 0 passes the diffuse colour and alpha through and stage 1 is disabled, so no texture
// affects the line.
constexpr std::array<StageValue, 6> kLineStages = {{
    {0, D3DTSS_COLOROP, D3DTOP_SELECTARG1},
    {0, D3DTSS_COLORARG1, D3DTA_DIFFUSE},
    {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
    {0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE},
    {1, D3DTSS_COLOROP, D3DTOP_DISABLE},
    {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
}};

// Scales only the alpha byte and keeps RGB. For example, 0x80FF0000 at coverage 0.5 gives
// round(128*0.5) = 64, which is 0x40FF0000.
D3DCOLOR withAlpha(D3DCOLOR colour, float coverage) {
    const float alpha = static_cast<float>(colour >> 24) * coverage;
    return (colour & 0xFFFFFFu) | (static_cast<D3DCOLOR>(std::lround(alpha)) << 24);
}

} // namespace

// Slot i holds the value that kLineStates[i] or kLineStages[i] had before begin.
struct Line::Saved {
    std::array<DWORD, kLineStates.size()> states{};
    std::array<DWORD, kLineStages.size()> stages{};
    IDirect3DBaseTexture9* texture = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ITavikProgram* program = nullptr;
    DWORD fvf = 0;
};

void buildLineTriangles(std::span<const LinePoint> points, float width, bool antialias,
                        D3DCOLOR colour, std::vector<LineVertex>& out) {
    out.clear();
    // The negated test also rejects a NaN width.
    if (points.size() < 2 || !(width > 0.0f && width <= kMaxLineWidth)) {
        return;
    }
    // Bands across the line, from one outer edge to the other: offset from the centre and
    // coverage at that offset.
    float offsets[4];
    float coverage[4];
    int bands;
    if (antialias) {
        // For width 3, core=1, peak=1 and edge=2, giving offsets -2, -1, 1, 2 with coverage 0, 1,
        // 1, 0: a solid middle between two fading bands. For width 0.5, the middle band has zero
        // width and the outer bands fade from 0.5 at the centre.
        const float core = std::max(width - 1.0f, 0.0f) * 0.5f;
        const float peak = std::min(width, 1.0f);
        const float edge = core + 1.0f;
        const float o[4] = {-edge, -core, core, edge};
        const float c[4] = {0.0f, peak, peak, 0.0f};
        std::copy(o, o + 4, offsets);
        std::copy(c, c + 4, coverage);
        bands = 3;
    } else {
        offsets[0] = -width * 0.5f;
        offsets[1] = width * 0.5f;
        coverage[0] = coverage[1] = 1.0f;
        bands = 1;
    }
    for (size_t s = 0; s + 1 < points.size(); ++s) {
        const LinePoint a = points[s];
        const LinePoint b = points[s + 1];
        const float dx = b.x - a.x;
        const float dy = b.y - a.y;
        const float length = std::sqrt(dx * dx + dy * dy);
        // Zero-length or non-finite segments are skipped, which avoids dividing by zero, and
        // drawing resumes with the next segment.
        if (!(length > 0.0f) || !std::isfinite(length)) {
            continue;
        }
        // Unit normal (-dy, dx)/length. For example, a segment with dx=4 and dy=0 gets normal (0,
        // 1).
        const float nx = -dy / length;
        const float ny = dx / length;
        auto vertex = [&](const LinePoint& p, int k) {
            return LineVertex{p.x + nx * offsets[k], p.y + ny * offsets[k], 0.0f, 1.0f,
                              withAlpha(colour, coverage[k])};
        };
        for (int k = 0; k < bands; ++k) {
            const LineVertex a0 = vertex(a, k), a1 = vertex(a, k + 1);
            const LineVertex b0 = vertex(b, k), b1 = vertex(b, k + 1);
            // Two triangles per band, so each segment adds 6*bands vertices. Segments are not
            // joined at their shared points.
            out.insert(out.end(), {a0, b0, a1, a1, b0, b1});
        }
    }
}

// The device reference taken here lasts for the Line's lifetime and is released in the destructor.
Line::Line(IDirect3DDevice9* device) : device_(device), saved_(std::make_unique<Saved>()) {
    device_->AddRef();
}

Line::~Line() {
    if (begun_) {
        end();
    }
    device_->Release();
}

void Line::begin() {
    if (begun_) {
        return;
    }
    begun_ = true;
    Saved& s = *saved_;
    // Each value is read before it is overwritten so end can restore it.
    for (size_t i = 0; i < kLineStates.size(); ++i) {
        device_->GetRenderState(kLineStates[i].state, &s.states[i]);
        device_->SetRenderState(kLineStates[i].state, kLineStates[i].value);
    }
    for (size_t i = 0; i < kLineStages.size(); ++i) {
        const StageValue& v = kLineStages[i];
        device_->GetTextureStageState(v.stage, v.type, &s.stages[i]);
        device_->SetTextureStageState(v.stage, v.type, v.value);
    }
    device_->GetTexture(0, &s.texture);
    device_->SetTexture(0, nullptr);
    // Both the declaration and the FVF are recorded because either may be in use. SetFVF then
    // replaces both.
    device_->GetVertexDeclaration(&s.declaration);
    device_->GetFVF(&s.fvf);
    device_->GetProgram(&s.program);
    device_->SetProgram(nullptr);
    device_->SetFVF(kLineFvf);
}

void Line::end() {
    if (!begun_) {
        return;
    }
    begun_ = false;
    Saved& s = *saved_;
    for (size_t i = 0; i < kLineStates.size(); ++i) {
        device_->SetRenderState(kLineStates[i].state, s.states[i]);
    }
    for (size_t i = 0; i < kLineStages.size(); ++i) {
        device_->SetTextureStageState(kLineStages[i].stage, kLineStages[i].type, s.stages[i]);
    }
    device_->SetTexture(0, s.texture);
    device_->SetProgram(s.program);
    // Restores the declaration when one was set, otherwise the FVF.
    if (s.declaration) {
        device_->SetVertexDeclaration(s.declaration);
    } else {
        device_->SetFVF(s.fvf);
    }
    // Releases the references that the getters handed out in begin. The pointers are then cleared
    // so Saved holds none of them.
    for (IUnknownLike* held :
         {static_cast<IUnknownLike*>(s.texture), static_cast<IUnknownLike*>(s.declaration),
          static_cast<IUnknownLike*>(s.program)}) {
        if (held) {
            held->Release();
        }
    }
    s.texture = nullptr;
    s.declaration = nullptr;
    s.program = nullptr;
}

void Line::drawBegun(std::span<const LinePoint> points, D3DCOLOR colour) {
    // vertices_ is reused across calls, so its storage is kept between draws.
    buildLineTriangles(points, width_, antialias_, colour, vertices_);
    if (!vertices_.empty()) {
        device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(vertices_.size() / 3),
                                 vertices_.data(), sizeof(LineVertex));
    }
}

// Inside an open batch, this draws with the states begin already set.
void Line::draw(std::span<const LinePoint> points, D3DCOLOR colour) {
    if (begun_) {
        drawBegun(points, colour);
        return;
    }
    begin();
    drawBegun(points, colour);
    end();
}

} // namespace tavik::d3dx
