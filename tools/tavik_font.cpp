// tavik-font: makes a bitmap font for the player from any TrueType (or OpenType) font: a glyph
// table "NAME.mini" and its texture (PNG, or DDS with --dds). See docs/fonts.md.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

const char kUsage[] =
    "usage: tavik-font [options] FONT_FILE OUTPUT\n"
    "Writes OUTPUT.mini (the glyph table) and OUTPUT.png (the glyph texture).\n"
    "  --size N            line height in texels, the font's pixel size (default 32, 4..256)\n"
    "  --chars ascii|latin1  characters 32..126, or those and 160..255 (default ascii)\n"
    "  --white             white glyphs with coverage in alpha (default: coverage in colour\n"
    "                      and alpha, which suits additive and alpha blending alike)\n"
    "  --dds               write OUTPUT.dds (A8R8G8B8) instead of a PNG\n"
    "  --padding N         empty texels between glyphs (default 2)\n"
    "  --texture-name NAME  the texture's name in the table, as the demo loads it\n"
    "                      (default: the texture's file name)\n"
    "  --help, --version\n";

struct Options {
    std::string fontFile, output, textureName;
    int size = 32;
    int padding = 2;
    bool latin1 = false;
    bool white = false;
    bool dds = false;
};

struct GlyphImage {
    int code = 0;
    int cellWidth = 0, height = 0; // the table's rectangle
    int inkLeft = 0;               // where the bitmap starts inside the cell
    int yOffset = 0;
    double advance = 0;            // texels from this glyph's pen position to the next one's
    int bitmapLeft = 0;            // the bitmap's left edge from the pen position
    std::vector<uint8_t> coverage; // bitmap, width x height
    int bitmapWidth = 0;
    int x = 0, y = 0; // place in the texture
};

bool parseInt(const char* s, int lo, int hi, int& out) {
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (!*s || *end || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool parseArgs(int argc, char** argv, Options& o) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--size" && hasValue) {
            if (!parseInt(argv[++i], 4, 256, o.size))
                return false;
        } else if (a == "--padding" && hasValue) {
            if (!parseInt(argv[++i], 0, 64, o.padding))
                return false;
        } else if (a == "--chars" && hasValue) {
            const std::string v = argv[++i];
            if (v != "ascii" && v != "latin1")
                return false;
            o.latin1 = v == "latin1";
        } else if (a == "--texture-name" && hasValue) {
            o.textureName = argv[++i];
        } else if (a == "--white") {
            o.white = true;
        } else if (a == "--dds") {
            o.dds = true;
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2)
        return false;
    o.fontFile = positional[0];
    o.output = positional[1];
    return true;
}

// Shelf packing into a square-ish power-of-two texture; false if 4096 texels do not suffice.
bool pack(std::vector<GlyphImage>& glyphs, int padding, int& width, int& height) {
    std::vector<GlyphImage*> order;
    for (GlyphImage& g : glyphs)
        order.push_back(&g);
    std::stable_sort(order.begin(), order.end(), [](const GlyphImage* a, const GlyphImage* b) {
        return a->height > b->height;
    });
    for (width = 64; width <= 4096; width *= 2) {
        int x = padding, y = padding, shelf = 0;
        bool fits = true;
        for (GlyphImage* g : order) {
            if (g->cellWidth + 2 * padding > width) {
                fits = false;
                break;
            }
            if (x + g->cellWidth + padding > width) {
                x = padding;
                y += shelf + padding;
                shelf = 0;
            }
            g->x = x;
            g->y = y;
            x += g->cellWidth + padding;
            shelf = std::max(shelf, g->height);
        }
        const int used = y + shelf + padding;
        height = 1;
        while (height < used)
            height *= 2;
        if (fits && height <= width)
            return true;
    }
    return false;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An uncompressed A8R8G8B8 DDS: the header fields as the DDS format documents them.
std::vector<uint8_t> encodeDds(int w, int h, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out = {'D', 'D', 'S', ' '};
    put32(out, 124);
    put32(out, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000); // caps, height, width, pitch, pixel format
    put32(out, static_cast<uint32_t>(h));
    put32(out, static_cast<uint32_t>(w));
    put32(out, static_cast<uint32_t>(w) * 4);
    put32(out, 0); // depth
    put32(out, 0); // mip levels
    for (int i = 0; i < 11; ++i)
        put32(out, 0);
    put32(out, 32);         // pixel format size
    put32(out, 0x40 | 0x1); // RGB with alpha
    put32(out, 0);          // no FourCC
    put32(out, 32);
    put32(out, 0x00FF0000u);
    put32(out, 0x0000FF00u);
    put32(out, 0x000000FFu);
    put32(out, 0xFF000000u);
    put32(out, 0x1000); // texture
    for (int i = 0; i < 4; ++i)
        put32(out, 0);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const uint8_t bgra[4] = {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]};
        out.insert(out.end(), bgra, bgra + 4);
    }
    return out;
}

std::vector<uint8_t> encodePng(int w, int h, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* to = static_cast<std::vector<uint8_t>*>(context);
            auto* bytes = static_cast<const uint8_t*>(data);
            to->insert(to->end(), bytes, bytes + size);
        },
        &out, w, h, 4, rgba.data(), w * 4);
    return out;
}

// Empty on success, else why the file could not be written (the system's reason).
std::string writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    errno = 0;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return std::strerror(errno);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int writeErrno = errno;
    // A full disk may show only when the buffered rest is flushed by the close.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed)
        return std::strerror(!written && writeErrno ? writeErrno : errno ? errno : EIO);
    return {};
}

// The layouts centre each glyph on the cursor and then move the cursor by 1.2 times that
// glyph's own width, so the gap between two neighbours' boxes is 0.7 of the first width less
// half the second: they overlap once a cell is more than 1.4 times as wide as the one before,
// whatever the font's advances say. Cells are kept within kCellRatio of the widest, which also
// leaves room for the feet of letters standing on a circle, where they close in.
constexpr double kCellRatio = 1.2;

void placeInCells(std::vector<GlyphImage>& glyphs) {
    const auto natural = [](const GlyphImage& g) {
        return std::max(g.bitmapWidth, static_cast<int>(std::lround(g.advance / 1.2)));
    };
    int widest = 0;
    for (const GlyphImage& g : glyphs)
        widest = std::max(widest, natural(g));
    const int narrowest = static_cast<int>(std::ceil(widest / kCellRatio));
    for (GlyphImage& g : glyphs) {
        g.cellWidth = std::max(natural(g), narrowest);
        // The advance box is centred in the cell, so the ink keeps its side bearings' balance.
        g.inkLeft =
            std::clamp(static_cast<int>(std::lround(g.bitmapLeft + (g.cellWidth - g.advance) / 2)),
                       0, g.cellWidth - g.bitmapWidth);
    }
}

int fail(const std::string& message) {
    std::fprintf(stderr, "tavik-font: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tavik-font %s\n", TAVIK_VERSION);
        return 0;
    }
    Options o;
    if (!parseArgs(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) != 0)
        return fail("cannot start FreeType");
    const std::unique_ptr<FT_LibraryRec_, FT_Error (*)(FT_Library)> libOwner(lib, FT_Done_FreeType);
    if (FT_New_Face(lib, o.fontFile.c_str(), 0, &face) != 0)
        return fail("cannot read font " + o.fontFile);
    const std::unique_ptr<FT_FaceRec_, FT_Error (*)(FT_Face)> faceOwner(face, FT_Done_Face);
    if (!FT_IS_SCALABLE(face) || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(o.size)) != 0)
        return fail(o.fontFile + " is not a scalable font");

    // The baseline sits where the line's ascent and descent are centred on the cursor.
    const double ascent = face->size->metrics.ascender / 64.0;
    const double descent = -face->size->metrics.descender / 64.0;
    const int baseline = static_cast<int>(std::lround((ascent - descent) / 2));

    std::vector<int> codes;
    for (int c = 32; c < 127; ++c)
        codes.push_back(c);
    if (o.latin1)
        for (int c = 160; c < 256; ++c)
            codes.push_back(c);

    std::vector<GlyphImage> glyphs;
    for (const int code : codes) {
        const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(code));
        if (index == 0 && code != 32)
            continue; // not in the font: the player draws it as a space
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0)
            continue;
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        GlyphImage g;
        g.code = code;
        g.advance = slot->advance.x / 64.0;
        g.bitmapLeft = slot->bitmap_left;
        g.bitmapWidth = static_cast<int>(bm.width);
        g.height = static_cast<int>(bm.rows);
        // Rows of the bitmap land from (baseline - top) down when the table says
        // yOffset = size - 2 (top - baseline) + height.
        g.yOffset = o.size - 2 * (slot->bitmap_top - baseline) + g.height;
        g.coverage.resize(static_cast<size_t>(g.bitmapWidth) * g.height);
        for (int row = 0; row < g.height; ++row) {
            const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
            for (int col = 0; col < g.bitmapWidth; ++col) {
                uint8_t v = 0;
                if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                    v = src[col];
                else if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                    v = (src[col / 8] >> (7 - col % 8)) & 1 ? 255 : 0;
                g.coverage[static_cast<size_t>(row) * g.bitmapWidth + col] = v;
            }
        }
        glyphs.push_back(std::move(g));
    }
    if (glyphs.empty())
        return fail(o.fontFile + " has none of the characters");
    placeInCells(glyphs);

    int width = 0, height = 0;
    if (!pack(glyphs, o.padding, width, height))
        return fail("the glyphs do not fit a 4096x4096 texture; use a smaller --size");
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
    for (const GlyphImage& g : glyphs)
        for (int row = 0; row < g.height; ++row)
            for (int col = 0; col < g.bitmapWidth; ++col) {
                const uint8_t a = g.coverage[static_cast<size_t>(row) * g.bitmapWidth + col];
                uint8_t* p =
                    &rgba[(static_cast<size_t>(g.y + row) * width + g.x + g.inkLeft + col) * 4];
                const uint8_t c = o.white ? 255 : a;
                p[0] = p[1] = p[2] = c;
                p[3] = a;
            }

    // Parents too: a demo's fonts usually go into a folder of their own.
    const std::filesystem::path folder = std::filesystem::path(o.output).parent_path();
    if (std::error_code ec;
        !folder.empty() && (std::filesystem::create_directories(folder, ec), ec))
        return fail("cannot create folder " + folder.string() + ": " + ec.message());

    const std::string texturePath = o.output + (o.dds ? ".dds" : ".png");
    const std::vector<uint8_t> picture =
        o.dds ? encodeDds(width, height, rgba) : encodePng(width, height, rgba);
    if (picture.empty())
        return fail("cannot encode the texture " + texturePath);
    if (const std::string why = writeFile(texturePath, picture); !why.empty())
        return fail("cannot write " + texturePath + ": " + why);
    const std::string name = o.textureName.empty()
                                 ? std::filesystem::path(texturePath).filename().string()
                                 : o.textureName;

    // Lines end as on Windows, with the texture line's two carriage returns that the Windows
    // font tools leave there; the player drops them (and reads plain line feeds as well).
    std::string table = std::to_string(o.size) + " 0 0 0 0 " + std::to_string(width) + " " +
                        std::to_string(height) + " 0\r\n" + name + "\r\r\n" +
                        std::to_string(glyphs.size()) + "\r\n";
    for (const GlyphImage& g : glyphs)
        table += std::to_string(g.code) + " " + std::to_string(g.x) + " " + std::to_string(g.y) +
                 " " + std::to_string(g.cellWidth) + " " + std::to_string(g.height) + " 0 " +
                 std::to_string(g.yOffset) + " 0 0\r\n";
    const std::string tablePath = o.output + ".mini";
    if (const std::string why =
            writeFile(tablePath, std::vector<uint8_t>(table.begin(), table.end()));
        !why.empty())
        return fail("cannot write " + tablePath + ": " + why);
    std::printf("tavik-font: %zu glyphs, %dx%d texture %s, table %s.mini\n", glyphs.size(), width,
                height, texturePath.c_str(), o.output.c_str());
    return 0;
}
