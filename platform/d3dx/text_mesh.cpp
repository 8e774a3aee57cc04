/*
 * Turns a string into an extruded 3D mesh, one glyph at a time. Each byte is mapped from
 * Windows-1252 to a code point, and its glyph is loaded unscaled from the face fontconfig matched.
 * A Flattener converts the glyph's curves into polylines in ems, and tidy removes repeated points.
 * The glyph's filled region is triangulated by the GLU tessellator under the odd winding rule.
 * addGlyph then appends two caps and the side walls through MeshBuilder, which fixes each
 * triangle's winding against a given facing direction. A shared pen position advances by each
 * glyph's advance width, so the glyphs sit side by side along x.
 */
#include "platform/d3dx/text_mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include <GL/glu.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace tavik::d3dx {
namespace {

// A point in ems, kept in double precision until MeshBuilder stores floats.
struct P2 {
    double x, y;
};
using Contour = std::vector<P2>;

// Windows-1252 bytes 0x80..0x9F; 0 where the code page has no character.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Only bytes 0x80..0x9F differ between Windows-1252 and the first 256 code points, so every other
// byte is its own code point.
uint32_t codePoint(unsigned char c) {
    return c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c;
}

// Curve flattening into one glyph's contours, in ems.
struct Flattener {
    // Each move_to starts a contour whose first entry is the start point; the line and curve
    // callbacks extend the last contour.
    std::vector<Contour> contours;
    double scale;     // ems per design unit
    double deviation; // ems
    double penX;      // ems

    // Design units become ems, and the pen offset moves the glyph along x; y is not shifted, so
    // the font baseline stays at y = 0.
    P2 at(const FT_Vector* v) const {
        return {penX + static_cast<double>(v->x) * scale, static_cast<double>(v->y) * scale};
    }
    // Segments for a curve whose second differences reach `bend` ems: the chord of a curve
    // piece of parameter length 1/n strays at most bend * k / n^2 from it.
    int segments(double bend, double k) const {
        // Example: a conic with bend 0.1 em (k = 0.25) at deviation 0.001 needs ceil(sqrt(25)) = 5
        // segments. A zero bend gives 0, clamped up to 1; a non-finite result becomes 1.
        const double n = std::ceil(std::sqrt(bend * k / deviation));
        return std::clamp(static_cast<int>(std::isfinite(n) ? n : 1.0), 1, 256);
    }
    // Starts a contour at the move target; returning 0 lets FreeType continue decomposing.
    static int moveTo(const FT_Vector* to, void* user) {
        auto* f = static_cast<Flattener*>(user);
        f->contours.push_back({f->at(to)});
        return 0;
    }
    static int lineTo(const FT_Vector* to, void* user) {
        auto* f = static_cast<Flattener*>(user);
        // A line or curve before any move_to returns nonzero, which stops FT_Outline_Decompose
        // with an error; createTextMesh then skips the glyph's shape but still advances the pen.
        if (f->contours.empty())
            return 1;
        f->contours.back().push_back(f->at(to));
        return 0;
    }
    static int conicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
        auto* f = static_cast<Flattener*>(user);
        if (f->contours.empty())
            return 1;
        Contour& c = f->contours.back();
        const P2 p0 = c.back(), p1 = f->at(control), p2 = f->at(to);
        // |p0 − 2p1 + p2| is the quadratic's second difference, the bend that segments() bounds
        // the chord error by.
        const double bend = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
        const int n = f->segments(bend, 0.25);
        // Points go out for t = 1/n .. 1; t = 0 is the contour's current last point, so it is not
        // added twice.
        for (int i = 1; i <= n; ++i) {
            const double t = static_cast<double>(i) / n, s = 1 - t;
            c.push_back({s * s * p0.x + 2 * s * t * p1.x + t * t * p2.x,
                         s * s * p0.y + 2 * s * t * p1.y + t * t * p2.y});
        }
        return 0;
    }
    static int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        auto* f = static_cast<Flattener*>(user);
        if (f->contours.empty())
            return 1;
        Contour& c = f->contours.back();
        const P2 p0 = c.back(), p1 = f->at(c1), p2 = f->at(c2), p3 = f->at(to);
        // A cubic has two second differences; the larger one sets the segment count, with k = 0.75
        // in place of the quadratic's 0.25.
        const double bend = std::max(std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                                     std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y));
        const int n = f->segments(bend, 0.75);
        for (int i = 1; i <= n; ++i) {
            const double t = static_cast<double>(i) / n, s = 1 - t;
            c.push_back(
                {s * s * s * p0.x + 3 * s * s * t * p1.x + 3 * s * t * t * p2.x + t * t * t * p3.x,
                 s * s * s * p0.y + 3 * s * s * t * p1.y + 3 * s * t * t * p2.y +
                     t * t * t * p3.y});
        }
        return 0;
    }
};

// Drops repeated points, including the closing repeat of the first, and contours that
// enclose nothing.
void tidy(std::vector<Contour>& contours) {
    // Example: A, A, B, C, A becomes A, B, C. Once this runs, no two neighbours are equal, even
    // across the wrap from last to first, so every edge has non-zero length.
    for (Contour& c : contours) {
        Contour out;
        for (const P2& p : c)
            if (out.empty() || p.x != out.back().x || p.y != out.back().y)
                out.push_back(p);
        while (out.size() > 1 && out.back().x == out.front().x && out.back().y == out.front().y)
            out.pop_back();
        c = std::move(out);
    }
    // Fewer than three distinct points enclose nothing; the later code relies on each contour
    // having at least three.
    std::erase_if(contours, [](const Contour& c) { return c.size() < 3; });
}

// Shoelace formula, with j trailing i around the ring; the result is positive for a
// counter-clockwise contour with y up. The contour has to be non-empty, as c.size() − 1 would
// wrap.
double signedArea(const Contour& c) {
    double a = 0;
    for (size_t i = 0, j = c.size() - 1; i < c.size(); j = i++)
        a += (c[j].x * c[i].y - c[i].x * c[j].y);
    return a / 2;
}

// Even–odd ray cast toward +x. The half-open test on y only passes edges that cross the line y =
// p.y, so the divisor c[j].y − c[i].y is never zero.
bool inside(const Contour& c, const P2& p) {
    bool in = false;
    for (size_t i = 0, j = c.size() - 1; i < c.size(); j = i++)
        if ((c[i].y > p.y) != (c[j].y > p.y) &&
            p.x < (c[j].x - c[i].x) * (p.y - c[i].y) / (c[j].y - c[i].y) + c[i].x)
            in = !in;
    return in;
}

// GLU tessellation of one glyph's contours with the odd winding rule.
struct Tessellation {
    // Contour points in input order, followed by any intersection points that combine() adds;
    // triangles holds three indices into points per triangle.
    std::vector<P2> points;
    std::vector<uint32_t> triangles;
    bool failed = false;

    static void GLAPIENTRY vertex(void* data, void* user) {
        auto* t = static_cast<Tessellation*>(user);
        // GLU hands back the opaque data given to gluTessVertex or combine(), which here is a
        // point index cast to a pointer.
        t->triangles.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
    }
    static void GLAPIENTRY edgeFlag(GLboolean, void*) {} // asks GLU for plain triangles
    static void GLAPIENTRY combine(GLdouble coords[3], void* [4], GLfloat[4], void** out,
                                   void* user) {
        auto* t = static_cast<Tessellation*>(user);
        *out = reinterpret_cast<void*>(static_cast<uintptr_t>(t->points.size()));
        t->points.push_back({coords[0], coords[1]});
    }
    static void GLAPIENTRY error(GLenum, void* user) {
        static_cast<Tessellation*>(user)->failed = true;
    }
};

template <class F> _GLUfuncptr callback(F* f) {
    return reinterpret_cast<_GLUfuncptr>(f);
}

bool tessellate(const std::vector<Contour>& contours, Tessellation& t) {
    // The tessellator is released by gluDeleteTess when the function returns, on every path.
    std::unique_ptr<GLUtesselator, void (*)(GLUtesselator*)> tess(gluNewTess(), gluDeleteTess);
    if (!tess)
        return false;
    GLUtesselator* g = tess.get();
    gluTessProperty(g, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    // A fixed normal of +z keeps GLU from estimating one from the contours, which could flip the
    // output orientation.
    gluTessNormal(g, 0, 0, 1);
    gluTessCallback(g, GLU_TESS_VERTEX_DATA, callback(&Tessellation::vertex));
    gluTessCallback(g, GLU_TESS_EDGE_FLAG_DATA, callback(&Tessellation::edgeFlag));
    gluTessCallback(g, GLU_TESS_COMBINE_DATA, callback(&Tessellation::combine));
    gluTessCallback(g, GLU_TESS_ERROR_DATA, callback(&Tessellation::error));
    // GLU keeps pointers to the coordinates until the polygon ends.
    std::vector<std::array<GLdouble, 3>> coords;
    for (const Contour& c : contours)
        for (const P2& p : c) {
            coords.push_back({p.x, p.y, 0.0});
            t.points.push_back(p);
        }
    size_t k = 0;
    gluTessBeginPolygon(g, &t);
    for (const Contour& c : contours) {
        gluTessBeginContour(g);
        for (size_t i = 0; i < c.size(); ++i, ++k)
            gluTessVertex(g, coords[k].data(), reinterpret_cast<void*>(static_cast<uintptr_t>(k)));
        gluTessEndContour(g);
    }
    gluTessEndPolygon(g);
    // A count that is not a multiple of three would leave a partial triangle.
    return !t.failed && t.triangles.size() % 3 == 0;
}

struct V3 {
    double x, y, z;
};

// Appends to a TextMesh; vertex indices are positions in out.vertices, so they stay valid as more
// are added.
class MeshBuilder {
public:
    explicit MeshBuilder(TextMesh& out) : out_(out) {}

    uint32_t add(const V3& p, const V3& n) {
        out_.vertices.push_back({static_cast<float>(p.x), static_cast<float>(p.y),
                                 static_cast<float>(p.z), static_cast<float>(n.x),
                                 static_cast<float>(n.y), static_cast<float>(n.z)});
        return static_cast<uint32_t>(out_.vertices.size() - 1);
    }
    // Clockwise seen from the side `facing` points to.
    void triangle(uint32_t a, uint32_t b, uint32_t c, const V3& facing) {
        const auto& va = out_.vertices[a];
        const auto& vb = out_.vertices[b];
        const auto& vc = out_.vertices[c];
        const double ux = vb.x - va.x, uy = vb.y - va.y, uz = vb.z - va.z;
        const double wx = vc.x - va.x, wy = vc.y - va.y, wz = vc.z - va.z;
        const double cx = uy * wz - uz * wy, cy = uz * wx - ux * wz, cz = ux * wy - uy * wx;
        // The cross product of (b − a) and (c − a) is tested against facing. If it points away, b
        // and c are swapped; a zero product keeps the given order.
        const bool keep = cx * facing.x + cy * facing.y + cz * facing.z >= 0;
        out_.indices.insert(out_.indices.end(), {a, keep ? b : c, keep ? c : b});
    }

private:
    TextMesh& out_;
};

constexpr double kCreaseCos = 0.866; // side normals are shared across bends under 30 degrees

void addGlyph(const std::vector<Contour>& contours, const Tessellation& t, double depth,
              MeshBuilder& mesh) {
    // depth may be negative, so the caps are ordered by z value. With depth 0.2, z = 0 gets normal
    // −z and z = 0.2 gets +z; with depth −0.2, z = −0.2 gets −z and z = 0 gets +z.
    const double zLow = std::min(0.0, depth), zHigh = std::max(0.0, depth);
    for (const auto& [z, nz] : {std::pair{zLow, -1.0}, std::pair{zHigh, 1.0}}) {
        const V3 n{0, 0, nz};
        // mesh.add returns consecutive indices, so point k of the tessellation sits at base + k in
        // this cap.
        const auto base = static_cast<uint32_t>(mesh.add({t.points[0].x, t.points[0].y, z}, n));
        for (size_t i = 1; i < t.points.size(); ++i)
            mesh.add({t.points[i].x, t.points[i].y, z}, n);
        for (size_t i = 0; i + 2 < t.triangles.size(); i += 3)
            mesh.triangle(base + t.triangles[i], base + t.triangles[i + 1],
                          base + t.triangles[i + 2], n);
    }

    for (size_t ci = 0; ci < contours.size(); ++ci) {
        const Contour& c = contours[ci];
        // Counts the other contours that contain this contour's first point: an even count marks
        // an outer contour, an odd count a hole. The flip below is +1 for a counter-clockwise
        // outer contour or a clockwise hole, and −1 otherwise.
        int depthCount = 0;
        for (size_t cj = 0; cj < contours.size(); ++cj)
            depthCount += cj != ci && inside(contours[cj], c[0]);
        // Outward is to the right of a counter-clockwise outer contour; holes and clockwise
        // contours flip it.
        const double flip = ((signedArea(c) > 0) == (depthCount % 2 == 0)) ? 1.0 : -1.0;
        const size_t m = c.size();
        std::vector<V3> normals(m);
        for (size_t i = 0; i < m; ++i) {
            const P2& a = c[i];
            const P2& b = c[(i + 1) % m];
            const double len = std::hypot(b.x - a.x, b.y - a.y);
            // The edge direction turned to its right and scaled by flip. Example: an edge running
            // along +x with flip 1 gets (0, −1), pointing down. len is never zero after tidy.
            normals[i] = {flip * (b.y - a.y) / len, -flip * (b.x - a.x) / len, 0};
        }
        const auto blend = [&](size_t edge, size_t neighbour) {
            const V3& e = normals[edge];
            const V3& o = normals[neighbour];
            // Across a bend sharper than the crease limit, the edge keeps its own normal, which
            // leaves a hard edge. Otherwise the two unit normals are averaged; their dot is at
            // least 0.866, so l is about 1.93 or more.
            if (e.x * o.x + e.y * o.y < kCreaseCos)
                return e;
            const double l = std::hypot(e.x + o.x, e.y + o.y);
            return V3{(e.x + o.x) / l, (e.y + o.y) / l, 0};
        };
        // Each edge gets four vertices of its own, so a corner can carry different normals on the
        // two walls that meet there. Each quad is faced by the edge's unblended normal.
        for (size_t i = 0; i < m; ++i) {
            const P2& a = c[i];
            const P2& b = c[(i + 1) % m];
            const V3 na = blend(i, (i + m - 1) % m), nb = blend(i, (i + 1) % m);
            const uint32_t a0 = mesh.add({a.x, a.y, 0}, na), b0 = mesh.add({b.x, b.y, 0}, nb);
            const uint32_t a1 = mesh.add({a.x, a.y, depth}, na);
            const uint32_t b1 = mesh.add({b.x, b.y, depth}, nb);
            mesh.triangle(a0, b0, a1, normals[i]);
            mesh.triangle(a1, b0, b1, normals[i]);
        }
    }
}

struct FreeTypeLibrary {
    FT_Library lib = nullptr;
    // lib stays null when FreeType fails to start, which createTextMesh checks before opening a
    // face.
    FreeTypeLibrary() {
        if (FT_Init_FreeType(&lib) != 0)
            lib = nullptr;
    }
    ~FreeTypeLibrary() {
        if (lib)
            FT_Done_FreeType(lib);
    }
};

} // namespace

// Asks for the family at regular weight, roman slant and with outlines. Configuration and default
// substitution run before FcFontMatch, as fontconfig expects. The face index falls back to 0 when
// the match has none.
bool matchFontFace(const std::string& faceName, std::string& file, int& faceIndex) {
    if (!FcInit())
        return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(faceName.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    FcChar8* path = nullptr;
    int index = 0;
    const bool found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
    if (found) {
        file = reinterpret_cast<const char*>(path);
        faceIndex = FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch ? index : 0;
    }
    FcPatternDestroy(match);
    return found;
}

bool createTextMesh(std::string_view text, const std::string& faceName, float deviation,
                    float extrusion, TextMesh& out, std::string& error) {
    // Resets out first, so nothing from an earlier call survives. On later failures it may still
    // hold the matched fontFile.
    out = TextMesh();
    // !(deviation > 0) also rejects NaN, which would otherwise pass a plain deviation <= 0 test.
    if (!(deviation > 0.0f) || !std::isfinite(deviation) || !std::isfinite(extrusion)) {
        error = "deviation and extrusion must be finite, the deviation above 0";
        return false;
    }
    int faceIndex = 0;
    if (!matchFontFace(faceName.substr(0, kTextMeshMaxCharacters), out.fontFile, faceIndex)) {
        error = "no font matches \"" + faceName + "\"";
        return false;
    }
    FreeTypeLibrary ft;
    FT_Face face = nullptr;
    if (!ft.lib || FT_New_Face(ft.lib, out.fontFile.c_str(), faceIndex, &face) != 0) {
        error = "cannot open font file " + out.fontFile;
        return false;
    }
    // Declared after ft, so the face is released before the library it came from.
    std::unique_ptr<FT_FaceRec_, FT_Error (*)(FT_Face)> faceOwner(face, FT_Done_Face);
    // A units_per_EM of 0 would make the scale below infinite.
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
        error = out.fontFile + " has no outlines";
        return false;
    }

    Flattener flat;
    flat.scale = 1.0 / face->units_per_EM;
    flat.deviation = deviation;
    flat.penX = 0;
    FT_Outline_Funcs funcs{};
    funcs.move_to = &Flattener::moveTo;
    funcs.line_to = &Flattener::lineTo;
    funcs.conic_to = &Flattener::conicTo;
    funcs.cubic_to = &Flattener::cubicTo;
    MeshBuilder mesh(out);
    text = text.substr(0, kTextMeshMaxCharacters);
    for (const char byte : text) {
        const auto ch = static_cast<unsigned char>(byte);
        if (ch < 0x20 || ch == 0x7F) // control characters have no glyph and no advance
            continue;
        const FT_UInt glyph = FT_Get_Char_Index(face, codePoint(ch));
        // NO_SCALE yields the outline in design units, matching flat.scale, and NO_HINTING leaves
        // the shape unaltered by grid fitting.
        if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) !=
                0 ||
            face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
            continue;
        flat.contours.clear();
        // Spaces and glyphs that fail to decompose or tessellate add no triangles, but they still
        // advance the pen below.
        if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &flat) == 0) {
            tidy(flat.contours);
            Tessellation t;
            if (!flat.contours.empty() && tessellate(flat.contours, t) && !t.triangles.empty())
                addGlyph(flat.contours, t, extrusion, mesh);
        }
        flat.penX += static_cast<double>(face->glyph->advance.x) * flat.scale;
    }
    // Text with only spaces, control characters or glyphs without outlines ends here as a failure.
    if (out.indices.empty()) {
        error = "the text has no outlines to fill";
        return false;
    }
    return true;
}

} // namespace tavik::d3dx
