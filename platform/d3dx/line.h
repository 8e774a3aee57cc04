#pragma once
// Screen-space lines, standing in for the utility library's line object: a polyline given in
// pixels, drawn in one colour with a width in pixels, on top of whatever is drawn (no depth
// test), blended by the colour's alpha.
//
// Each segment is a quad of the line's width centred on the segment, its ends cut square at
// the points. With antialiasing (the default) the quad carries a smooth edge: full coverage
// for (width - 1) / 2 pixels either side of the centre, falling linearly to none one pixel
// further out, so a line covers `width` pixels across wherever it lies; below one pixel the
// coverage is scaled by the width instead. Without antialiasing the quad is solid.
// Coordinates follow the device's pixel convention: pixel (x, y) is centred on integers.

#include <memory>
#include <span>
#include <vector>

#include "platform/gfx/d3d9.h"

namespace tavik::d3dx {

struct LinePoint {
    float x, y;
};

// Pretransformed coloured vertex (XYZRHW | DIFFUSE).
struct LineVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
};
constexpr DWORD kLineFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// Widths a line draws with: above 0 and at most kMaxLineWidth pixels.
constexpr float kMaxLineWidth = 64.0f;

// The triangles (a list) of a polyline; empty for fewer than two points or a width outside
// (0, kMaxLineWidth]. Zero-length segments add nothing.
void buildLineTriangles(std::span<const LinePoint> points, float width, bool antialias,
                        D3DCOLOR colour, std::vector<LineVertex>& out);

// Holds its device; the state it changes in begin is put back by end.
class Line {
public:
    explicit Line(IDirect3DDevice9* device);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    void setWidth(float width) { width_ = width; }
    float width() const { return width_; }
    void setAntialias(bool antialias) { antialias_ = antialias; }
    bool antialias() const { return antialias_; }

    // Saves the states the line changes and sets its own. A draw outside begin/end brackets
    // itself.
    void begin();
    void draw(std::span<const LinePoint> points, D3DCOLOR colour);
    void end();

private:
    struct Saved;
    void drawBegun(std::span<const LinePoint> points, D3DCOLOR colour);

    IDirect3DDevice9* device_;
    float width_ = 1.0f;
    bool antialias_ = true;
    bool begun_ = false;
    std::vector<LineVertex> vertices_;
    std::unique_ptr<Saved> saved_;
};

} // namespace tavik::d3dx
