// Draws the showcase demo's pictures and writes its meshes as text X files, so the repository
// holds their recipe rather than binary files. Usage: make_showcase_art OUTDIR
//
// Everything is a pure function of the pixel or vertex position: two runs write the same bytes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

// Single-precision pi, used for angles in the textures, meshes and animation keys.
constexpr float kPi = 3.14159265f;

struct Rgb {
    float r, g, b;
};

// A t of 0 gives a and 1 gives b. Values of t outside [0, 1] extrapolate, and toByte clamps the
// result later.
Rgb mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb scale(Rgb a, float k) {
    return {a.r * k, a.g * k, a.b * k};
}

float clamp01(float v) {
    return std::fmin(std::fmax(v, 0.0f), 1.0f);
}

// Clamps to [0, 1] and rounds to the nearest byte, so 0.5 gives 128.
uint8_t toByte(float v) {
    return static_cast<uint8_t>(clamp01(v) * 255.0f + 0.5f);
}

// A smooth value noise that tiles with the given period (in lattice cells).
float hash(int x, int y) {
    // Mixes the lattice coordinates with multiplies and xor-shifts, keeps the low 16 bits and
    // divides by 65535. The result lies in [0, 1] and depends only on (x, y).
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<float>((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}

// Interpolates the hashes at the four surrounding lattice corners with smoothstep weights 3f² -
// 2f³. The corner indices wrap modulo period, so the noise repeats every period cells. The double
// modulo maps negatives too: with i = -1 and period 6 it gives 5. The period must be positive.
float valueNoise(float x, float y, int period) {
    const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(xi), fy = y - static_cast<float>(yi);
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    auto at = [&](int i, int j) {
        return hash(((i % period) + period) % period, ((j % period) + period) % period);
    };
    const float a = at(xi, yi), b = at(xi + 1, yi), c = at(xi, yi + 1), d = at(xi + 1, yi + 1);
    // This is the expanded form of bilinear interpolation between a, b, c and d using the smoothed
    // weights sx and sy.
    return a + (b - a) * sx + (c - a) * sy + (a - b - c + d) * sx * sy;
}

// Each octave doubles the frequency and the period, which keeps the tiling intact, and halves the
// amplitude. Dividing by the summed amplitudes keeps the result in [0, 1]. At least one octave is
// needed, since zero octaves would divide 0 by 0.
float fractal(float x, float y, int period, int octaves) {
    float sum = 0, amp = 0.5f, total = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * valueNoise(x, y, period);
        total += amp;
        x *= 2, y *= 2, period *= 2, amp *= 0.5f;
    }
    return sum / total;
}

using Painter = std::function<Rgb(float, float)>;

// Returns row-major RGB bytes with the top row first, sampling the painter at each pixel's centre
// in unit coordinates.
std::vector<uint8_t> paint(int w, int h, const Painter& f) {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = f((x + 0.5f) / w, (y + 0.5f) / h);
            uint8_t* p = &pixels[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = toByte(c.r), p[1] = toByte(c.g), p[2] = toByte(c.b);
        }
    return pixels;
}

bool report(bool ok, const std::string& path) {
    if (!ok)
        std::fprintf(stderr, "make_showcase_art: cannot write %s\n", path.c_str());
    return ok;
}

bool writeJpeg(const std::string& path, int w, int h, const Painter& f) {
    const std::vector<uint8_t> pixels = paint(w, h, f);
    // stb returns zero on failure, and report turns that into a message and false.
    return report(stbi_write_jpg(path.c_str(), w, h, 3, pixels.data(), 92) != 0, path);
}

bool writePng(const std::string& path, int w, int h, const Painter& f) {
    const std::vector<uint8_t> pixels = paint(w, h, f);
    return report(stbi_write_png(path.c_str(), w, h, 3, pixels.data(), w * 3) != 0, path);
}

// Appends v as four bytes, least significant first.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An uncompressed A8R8G8B8 DDS of one level; the alpha comes from the painter's brightness.
bool writeDds(const std::string& path, int w, int h, const Painter& f) {
    // A magic of four bytes, then the 124-byte header whose size is the first field, then the
    // pixel format block. Capabilities, then 32 bytes per pixel in the order B, G, R, A. These
    // match the masks written below when the 32-bit words are read little-endian.
    std::vector<uint8_t> out{'D', 'D', 'S', ' '};
    put32(out, 124);
    put32(out, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000); // caps, height, width, pitch, pixel format
    put32(out, static_cast<uint32_t>(h));
    put32(out, static_cast<uint32_t>(w));
    put32(out, static_cast<uint32_t>(w) * 4);
    for (int i = 0; i < 13; ++i) // depth, mip count, 11 reserved
        put32(out, 0);
    // The pixel format block is 32 bytes long and says the pixels carry alpha and RGB at 32 bits
    // each.
    put32(out, 32);
    put32(out, 0x1 | 0x40); // alpha pixels, RGB
    put32(out, 0);
    put32(out, 32);
    // Channel masks for red, green, blue and alpha. Read as little-endian words, they put blue in
    // the first byte of each pixel and alpha in the last.
    put32(out, 0x00FF0000);
    put32(out, 0x0000FF00);
    put32(out, 0x000000FF);
    put32(out, 0xFF000000);
    put32(out, 0x1000); // texture
    for (int i = 0; i < 4; ++i)
        put32(out, 0);
    const std::vector<uint8_t> rgb = paint(w, h, f);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        // The alpha is the brightest of the three channels, so black pixels become fully
        // transparent and a white pixel is opaque.
        const uint8_t a = std::max(rgb[i], std::max(rgb[i + 1], rgb[i + 2]));
        out.insert(out.end(), {rgb[i + 2], rgb[i + 1], rgb[i], a});
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    // The write succeeds only if the file opened and every byte was written. A file that failed to
    // open is never closed.
    const bool ok = file && std::fwrite(out.data(), 1, out.size(), file) == out.size();
    if (file)
        std::fclose(file);
    return report(ok, path);
}

// A tangent-space normal map from a height function of (u, v); strength scales the slopes.
Painter normalMap(std::function<float(float, float)> height, float strength, int size) {
    // Takes central differences one texel (1/size) on each side of the point and scales them by
    // strength. The normal (-dx, -dy, 1) is normalised and mapped from [-1, 1] to [0, 1]. Flat
    // height gives (0.5, 0.5, 1), which writes the bytes 128, 128, 255. Height is also sampled up
    // to one texel outside [0, 1].
    return [height, strength, size](float u, float v) {
        const float d = 1.0f / static_cast<float>(size);
        const float dx = (height(u + d, v) - height(u - d, v)) * strength;
        const float dy = (height(u, v + d) - height(u, v - d)) * strength;
        const float l = std::sqrt(dx * dx + dy * dy + 1);
        return Rgb{0.5f - 0.5f * dx / l, 0.5f - 0.5f * dy / l, 0.5f + 0.5f / l};
    };
}

// ---------------------------------------------------------------------------------------------
// Meshes

struct V3 {
    float x, y, z;
};

V3 sub(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

V3 crossV(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float dotV(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// positions, normals, us and vs are parallel arrays indexed by vertex. faces holds three vertex
// indices per triangle, and faceMaterial holds one material index per triangle.
struct Mesh {
    std::vector<V3> positions, normals;
    std::vector<float> us, vs;
    std::vector<int> faces; // triangles
    std::vector<int> faceMaterial;

    // Returns the new vertex's index, which tri and the skin weights refer to.
    int add(V3 p, V3 n, float u = 0, float v = 0) {
        positions.push_back(p);
        normals.push_back(n);
        us.push_back(u);
        vs.push_back(v);
        return static_cast<int>(positions.size()) - 1;
    }
    // Front faces are clockwise seen from outside: flip the corners when they are not.
    void tri(int a, int b, int c, V3 outward, int material = 0) {
        // Keeps the given order when (b - a) × (c - a) points with outward, and swaps b and c
        // otherwise. A triangle of zero area has a zero dot product and keeps its order.
        const V3 n = crossV(sub(positions[b], positions[a]), sub(positions[c], positions[a]));
        if (dotV(n, outward) < 0)
            std::swap(b, c);
        faces.insert(faces.end(), {a, b, c});
        faceMaterial.push_back(material);
    }
    // A grid of (cols + 1) x (rows + 1) vertices from a function of (i / cols, j / rows); the
    // outward side of each quad is its first vertex's normal.
    int grid(int cols, int rows, const std::function<void(float, float, V3&, V3&)>& at,
             float uScale, float vScale, int material = 0) {
        // Vertices are laid out row-major with cols + 1 per row. The last column repeats the
        // first, so u can run all the way to uScale across a seam. For example, 20 columns by 6
        // rows give 21 × 7 = 147 vertices and 240 triangles.
        const int first = static_cast<int>(positions.size());
        for (int j = 0; j <= rows; ++j)
            for (int i = 0; i <= cols; ++i) {
                const float s = static_cast<float>(i) / cols, t = static_cast<float>(j) / rows;
                V3 p{}, n{};
                at(s, t, p, n);
                add(p, n, s * uScale, t * vScale);
            }
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < cols; ++i) {
                // a is corner (i, j), b its right neighbour, c the one below, and d the diagonal.
                // Each quad is split along a–d.
                const int a = first + j * (cols + 1) + i, b = a + 1, c = a + cols + 1, d = c + 1;
                const V3 out = normals[a];
                tri(a, b, d, out, material);
                tri(a, d, c, out, material);
            }
        // Returns the index of the grid's first vertex within the mesh.
        return first;
    }
};

struct Material {
    Rgb diffuse;
    float power;
    Rgb specular, emissive;
};

std::string fmt(float v) {
    char buf[32];
    // Prints up to five significant digits. Magnitudes below 1e-6 print as 0, so results like
    // cos(π/2) do not show as tiny exponents or -0.
    std::snprintf(buf, sizeof buf, "%.5g", std::fabs(v) < 1e-6f ? 0.0f : v);
    return buf;
}

// Writes sixteen comma-separated values and ends with ";;".
std::string matrixText(const float m[16]) {
    std::string s;
    for (int i = 0; i < 16; ++i)
        s += fmt(m[i]) + (i < 15 ? "," : ";;");
    return s;
}

// Sets the diagonal entries (indices 0, 5, 10, 15) to 1 and places the offset in elements 12 to
// 14, the fourth row.
void translation(float m[16], float x, float y, float z) {
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    m[12] = x, m[13] = y, m[14] = z;
}

// The Mesh block without its closing brace, so a skin can follow inside it.
std::string meshBody(const Mesh& m, const std::string& name, const std::vector<Material>& mats,
                     bool uv) {
    // Writes the vertex count, then each position, with the last entry ending in ";;" and the
    // others in ";,".
    std::string s = "Mesh " + name + " {\n " + std::to_string(m.positions.size()) + ";\n";
    for (size_t i = 0; i < m.positions.size(); ++i)
        s += " " + fmt(m.positions[i].x) + ";" + fmt(m.positions[i].y) + ";" +
             fmt(m.positions[i].z) + ";" + (i + 1 < m.positions.size() ? ",\n" : ";\n");
    const size_t faceCount = m.faces.size() / 3;
    // Used twice: once for the mesh's faces and once inside MeshNormals. The normals are per
    // vertex, so the normal faces reuse the same indices.
    auto faceList = [&]() {
        std::string f = " " + std::to_string(faceCount) + ";\n";
        for (size_t i = 0; i < faceCount; ++i)
            f += " 3;" + std::to_string(m.faces[3 * i]) + "," + std::to_string(m.faces[3 * i + 1]) +
                 "," + std::to_string(m.faces[3 * i + 2]) + ";" +
                 (i + 1 < faceCount ? ",\n" : ";\n");
        return f;
    };
    s += faceList();
    s += " MeshNormals {\n " + std::to_string(m.normals.size()) + ";\n";
    for (size_t i = 0; i < m.normals.size(); ++i) {
        V3 n = m.normals[i];
        const float l = std::sqrt(dotV(n, n));
        // Normalises each normal. A zero-length normal is written unchanged.
        if (l > 0)
            n = {n.x / l, n.y / l, n.z / l};
        s += " " + fmt(n.x) + ";" + fmt(n.y) + ";" + fmt(n.z) + ";" +
             (i + 1 < m.normals.size() ? ",\n" : ";\n");
    }
    s += faceList() + " }\n";
    if (uv) {
        // Writes one coordinate pair per vertex, in vertex order.
        s += " MeshTextureCoords {\n " + std::to_string(m.us.size()) + ";\n";
        for (size_t i = 0; i < m.us.size(); ++i)
            s += " " + fmt(m.us[i]) + ";" + fmt(m.vs[i]) + ";" +
                 (i + 1 < m.us.size() ? ",\n" : ";\n");
        s += " }\n";
    }
    // Writes the material count and the face count, then one material index per face, then each
    // material. The diffuse colour gets an alpha of 1, followed by power, specular and emissive.
    // faceMaterial must hold one entry per face.
    if (!mats.empty()) {
        s += " MeshMaterialList {\n " + std::to_string(mats.size()) + ";\n " +
             std::to_string(faceCount) + ";\n ";
        for (size_t i = 0; i < faceCount; ++i)
            s += std::to_string(m.faceMaterial[i]) + (i + 1 < faceCount ? "," : ";\n");
        for (const Material& mat : mats)
            s += "  Material {\n   " + fmt(mat.diffuse.r) + ";" + fmt(mat.diffuse.g) + ";" +
                 fmt(mat.diffuse.b) + ";1.0;;\n   " + fmt(mat.power) + ";\n   " +
                 fmt(mat.specular.r) + ";" + fmt(mat.specular.g) + ";" + fmt(mat.specular.b) +
                 ";;\n   " + fmt(mat.emissive.r) + ";" + fmt(mat.emissive.g) + ";" +
                 fmt(mat.emissive.b) + ";;\n  }\n";
        s += " }\n";
    }
    // The caller must close the Mesh block, which lets writeSerpent add skin data inside it.
    return s;
}

bool writeText(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool ok = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file)
        std::fclose(file);
    return report(ok, path);
}

bool writeMesh(const std::string& path, const std::string& comment, const Mesh& m,
               const std::vector<Material>& mats, bool uv) {
    // Prepends the text X header and the comment line, and supplies the Mesh block's closing
    // brace.
    return writeText(path,
                     "xof 0303txt 0032\n// " + comment + "\n" + meshBody(m, "", mats, uv) + "}\n");
}

// A fluted pillar of radius 0.6 and height 7 standing on y = 0, textured twice around.
Mesh pillar() {
    Mesh m;
    // Twenty sides and six height segments. The u scale of 2 wraps the texture twice around the
    // pillar, and the v scale repeats it three times up its height.
    m.grid(
        20, 6,
        [](float s, float t, V3& p, V3& n) {
            // The angle runs from 0 to 2π, so the last column coincides with the first at a = 2π.
            const float a = s * 2 * kPi;
            p = {0.6f * std::cos(a), 7 * t, 0.6f * std::sin(a)};
            n = {std::cos(a), 0, std::sin(a)};
        },
        2, 3);
    return m;
}

// A flat floor at y = 0 facing up, from (x0, z0), with the texture repeated uRepeat by vRepeat.
Mesh flatFloor(float x0, float z0, float width, float length, int rows, float uRepeat,
               float vRepeat) {
    Mesh m;
    // Only two columns across the width, and rows segments along z. For example, the hall floor is
    // 16 wide and 70 long, split into 8 rows.
    m.grid(
        2, rows,
        [=](float s, float t, V3& p, V3& n) {
            p = {x0 + width * s, 0, z0 + length * t};
            n = {0, 1, 0};
        },
        uRepeat, vRepeat);
    return m;
}

// A plate of radius 3 with a torus hovering over it: the torus shades the plate and itself.
Mesh sculpture() {
    Mesh m;
    // A disc built as polar rings out to radius 3.2. The t = 0 row puts all 33 vertices at the
    // centre. It uses material 0.
    m.grid(
        32, 10,
        [](float s, float t, V3& p, V3& n) {
            const float a = s * 2 * kPi, r = 3.2f * t;
            p = {r * std::cos(a), 0, r * std::sin(a)};
            n = {0, 1, 0};
        },
        1, 1, 0);
    // A torus tilted about x, centre at height 1.3.
    const float tilt = 0.45f, ct = std::cos(tilt), st = std::sin(tilt);
    m.grid(
        40, 16,
        [&](float s, float t, V3& p, V3& n) {
            const float a = s * 2 * kPi, b = t * 2 * kPi;
            // A torus with a ring radius of 1.3 and a tube radius of 0.38, centred on the origin
            // before it is rotated.
            const V3 q{(1.3f + 0.38f * std::cos(b)) * std::cos(a), 0.38f * std::sin(b),
                       (1.3f + 0.38f * std::cos(b)) * std::sin(a)};
            const V3 d{std::cos(b) * std::cos(a), std::sin(b), std::cos(b) * std::sin(a)};
            // Rotates about x (y' = y cos − z sin, z' = y sin + z cos) and then lifts by 1.3. The
            // normal gets the same rotation but no lift. It uses material 1.
            p = {q.x, 1.3f + q.y * ct - q.z * st, q.y * st + q.z * ct};
            n = {d.x, d.y * ct - d.z * st, d.y * st + d.z * ct};
        },
        1, 1, 1);
    // A ball under the ring's centre.
    m.grid(
        16, 10,
        [](float s, float t, V3& p, V3& n) {
            // The latitude b runs from −π/2 to π/2. The unit normal doubles as the direction,
            // scaled to radius 0.55 and raised by 0.55, so the ball rests on y = 0. It uses
            // material 2.
            const float a = s * 2 * kPi, b = (t - 0.5f) * kPi;
            n = {std::cos(b) * std::cos(a), std::sin(b), std::cos(b) * std::sin(a)};
            p = {0.55f * n.x, 0.55f + 0.55f * n.y, 0.55f * n.z};
        },
        1, 1, 2);
    return m;
}

// The creature: a tapering tube along -z from its head at the origin, skinned to a chain of
// bones that sway about y, phase-shifted from head to tail, one cycle per bar (1.92 s).
bool writeSerpent(const std::string& path) {
    constexpr int kBones = 8, kRings = 48, kSides = 12;
    // The body is 8 × 0.7 = 5.6 long.
    constexpr float kBoneLength = 0.7f, kLength = kBones * kBoneLength;
    Mesh m;
    // For each bone, the list of (vertex index, weight) pairs passed to SkinWeights.
    std::vector<std::vector<std::pair<int, float>>> weights(kBones);
    for (int j = 0; j <= kRings; ++j) {
        const float s = static_cast<float>(j) / kRings, z = -s * kLength;
        // The head factor ramps from 0 to 1 over the first ninth of the length, swelling the
        // radius behind the tip.
        const float head = std::fmin(1.0f, s * 9.0f);
        // A taper plus a bump near s = 0.08. At s = 0 the radius is 0.04 + 0.1 · e^(−1.2544) ≈
        // 0.069, and at s = 1 it is 0.04.
        const float radius = 0.04f + 0.4f * head * std::pow(1 - s, 0.8f) +
                             0.1f * std::exp(-std::pow((s - 0.08f) * 14.0f, 2.0f));
        const float along = s * kBones;
        // For s = 0.3, along is 2.4, so the vertex gets weight 0.6 on bone 2 and 0.4 on bone 3.
        // For s = 1, along is 8, so bone is clamped to 7 and the single weight of 1 goes to bone
        // 7.
        const int bone = std::min(kBones - 1, static_cast<int>(along));
        const float t = std::fmin(1.0f, along - static_cast<float>(bone));
        // i runs to kSides inclusive, which repeats the seam vertex so u can reach 1.
        for (int i = 0; i <= kSides; ++i) {
            const float a = static_cast<float>(i) / kSides * 2 * kPi;
            // Slightly flattened, wider than high.
            const int v = m.add({1.15f * radius * std::cos(a), 0.85f * radius * std::sin(a), z},
                                {std::cos(a), std::sin(a), 0}, static_cast<float>(i) / kSides, s);
            // A vertex exactly at a bone's start (t = 0), or on the last bone, gets a single
            // weight of 1. Every vertex's weights sum to 1.
            if (bone + 1 < kBones && t > 0) {
                weights[bone].push_back({v, 1 - t});
                weights[bone + 1].push_back({v, t});
            } else {
                weights[bone].push_back({v, 1});
            }
        }
    }
    // The same quad stitching as Mesh::grid, with the rings spaced kSides + 1 vertices apart.
    for (int j = 0; j < kRings; ++j)
        for (int i = 0; i < kSides; ++i) {
            const int a = j * (kSides + 1) + i, b = a + 1, c = a + kSides + 1, d = c + 1;
            m.tri(a, b, d, m.normals[a]);
            m.tri(a, d, c, m.normals[a]);
        }
    m.faceMaterial.assign(m.faces.size() / 3, 0);

    std::string s = "xof 0303txt 0032\n// The showcase creature: a tube on a chain of " +
                    std::to_string(kBones) + " bones swimming with a travelling wave.\n";
    // Keys are timed in ticks at 100 per second.
    s += "AnimTicksPerSecond {\n 100;\n}\nFrame Root {\n FrameTransformMatrix {\n  ";
    float id[16];
    translation(id, 0, 0, 0);
    s += matrixText(id) + "\n }\n";
    std::string closing;
    // Each bone frame is opened inside the previous one, and the closing braces are collected and
    // appended afterwards, so the bones nest as a chain. Every bone after the first sits 0.7
    // further along −z than its parent.
    for (int b = 0; b < kBones; ++b) {
        float local[16];
        translation(local, 0, 0, b == 0 ? 0.0f : -kBoneLength);
        s += " Frame Bone" + std::to_string(b) + " {\n  FrameTransformMatrix {\n   " +
             matrixText(local) + "\n  }\n";
        closing += " }\n";
    }
    s += closing;
    // The mesh goes into Root after the bone frames close. The final "}\n}\n" closes the mesh and
    // then Root.
    s += meshBody(m, "Creature",
                  {{{1.0f, 0.55f, 0.32f}, 24, {1.0f, 0.9f, 0.8f}, {0.12f, 0.04f, 0.02f}}}, true);
    // Writes the values 2 and 4 followed by the bone count.
    s += " XSkinMeshHeader {\n  2;\n  4;\n  " + std::to_string(kBones) + ";\n }\n";
    for (int b = 0; b < kBones; ++b) {
        const auto& list = weights[b];
        // Each bone's block names the bone and lists its vertex indices, then its weights, then an
        // offset of +b × 0.7 on z, the reverse of the bone's rest position at −b × 0.7.
        s += " SkinWeights {\n  \"Bone" + std::to_string(b) + "\";\n  " +
             std::to_string(list.size()) + ";\n  ";
        for (size_t i = 0; i < list.size(); ++i)
            s += std::to_string(list[i].first) + (i + 1 < list.size() ? "," : ";\n  ");
        for (size_t i = 0; i < list.size(); ++i)
            s += fmt(list[i].second) + (i + 1 < list.size() ? "," : ";\n  ");
        float offset[16];
        translation(offset, 0, 0, static_cast<float>(b) * kBoneLength);
        s += matrixText(offset) + "\n }\n";
    }
    s += "}\n}\n";

    // 192 ticks at 100 per second is 1.92 s, one bar, split into 16 key intervals.
    constexpr int kKeys = 16, kPeriod = 192;
    s += "AnimationSet Swim {\n";
    for (int b = 0; b < kBones; ++b) {
        // Key type 0 holds quaternion rotations. There are 17 keys, so the last, at tick 192,
        // repeats the first at phase 2π.
        s += " Animation {\n  { Bone" + std::to_string(b) + " }\n  AnimationKey {\n   0;\n   " +
             std::to_string(kKeys + 1) + ";\n";
        for (int k = 0; k <= kKeys; ++k) {
            // Each bone lags 0.9 radians behind its parent, so the sway travels from head to tail.
            const float phase = 2 * kPi * static_cast<float>(k) / kKeys - 0.9f * b;
            // The amplitude is 0.12 radians for bone 0 and 0.16 + 0.03b for the others, reaching
            // 0.37 at bone 7.
            const float angle = (b == 0 ? 0.12f : 0.16f + 0.03f * b) * std::sin(phase);
            // A key holds the conjugate of its rotation, as exporters write them.
            s += "   " + std::to_string(k * kPeriod / kKeys) + ";4;" + fmt(std::cos(angle / 2)) +
                 ",0," + fmt(-std::sin(angle / 2)) + ",0;;" + (k < kKeys ? ",\n" : ";\n");
        }
        // Key type 2 holds translations. Two keys, at ticks 0 and 192, both hold the bone's fixed
        // offset from its parent.
        const std::string z = b == 0 ? "0" : fmt(-kBoneLength);
        s += "  }\n  AnimationKey {\n   2;\n   2;\n   0;3;0,0," + z + ";;,\n   " +
             std::to_string(kPeriod) + ";3;0,0," + z + ";;;\n  }\n";
        s += "  AnimationOptions {\n   0;\n   1;\n  }\n }\n";
    }
    s += "}\n";
    return writeText(path, s);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_showcase_art OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const Rgb night{0.02f, 0.02f, 0.08f}, violet{0.35f, 0.12f, 0.55f}, teal{0.1f, 0.75f, 0.8f},
        amber{1.0f, 0.62f, 0.22f};
    bool ok = true;

    ok &= writeJpeg(dir + "/splash.jpg", 256, 512, [&](float x, float y) {
        // Period 6 at frequency 6 across x tiles the noise horizontally.
        const float n = fractal(x * 6, y * 12, 6, 4);
        Rgb c = mix(night, violet, clamp01(y * 0.9f + 0.4f * (n - 0.5f)));
        // A Gaussian band centred on y = 0.45 blends toward a horizontal teal-to-amber gradient.
        const float band = std::exp(-std::pow((y - 0.45f) * 18.0f, 2.0f));
        return mix(c, mix(teal, amber, x), band * (0.6f + 0.4f * n));
    });
    ok &= writeJpeg(dir + "/loader.jpg", 640, 480, [&](float x, float y) {
        // Scaling y by 0.75 matches the 640 × 480 aspect ratio, so the glow is round.
        const float r = std::hypot(x - 0.5f, (y - 0.5f) * 0.75f);
        const float glow = std::exp(-r * r * 18.0f);
        return mix(night, violet, glow * (0.6f + 0.4f * fractal(x * 8, y * 6, 8, 3)));
    });
    ok &= writeJpeg(dir + "/loader_bar.jpg", 640, 480, [&](float x, float y) {
        const bool band = y > 0.86f && y < 0.88f;
        return band ? mix(teal, amber, x) : Rgb{0, 0, 0};
    });

    // Pillars: pale stone with fine veins; flutes and joints in the normal map.
    ok &= writeJpeg(dir + "/tex/stone.jpg", 256, 256, [&](float u, float v) {
        const float n = fractal(u * 8, v * 8, 8, 5);
        // |sin| near zero raised to the 12th power leaves thin bright lines. The noise bends them
        // into veins.
        const float vein = std::pow(1 - std::fabs(std::sin((u * 3 + n * 2.5f) * kPi)), 12.0f);
        return mix(mix(Rgb{0.62f, 0.58f, 0.55f}, Rgb{0.85f, 0.82f, 0.78f}, n),
                   Rgb{0.45f, 0.35f, 0.42f}, vein * 0.6f);
    });
    auto stoneHeight = [](float u, float v) {
        // |sin(8πu)| repeats eight times across the texture. With the pillar's u scale of 2, that
        // gives 16 flutes around the pillar.
        const float flute = std::pow(std::fabs(std::sin(u * 8 * kPi)), 0.6f);
        // The joint term drops to 0 within 0.025 of v = 0.25 and v = 0.75. Adding 1 keeps fmod's
        // argument positive when normalMap samples just below v = 0.
        const float joint = std::fmin(1.0f, std::fabs(std::fmod(v + 1.0f, 0.5f) - 0.25f) * 40.0f);
        return flute * joint + 0.15f * fractal(u * 16, v * 16, 16, 3);
    };
    ok &= writePng(dir + "/tex/stone_n.png", 256, 256, normalMap(stoneHeight, 6.0f, 256));

    // The floor: dark polished tiles with bevelled edges.
    ok &= writeJpeg(dir + "/tex/floor.jpg", 256, 256, [&](float u, float v) {
        const float n = fractal(u * 4, v * 4, 4, 4);
        // A 2 × 2 checker of tiles across the texture.
        const int tile = (static_cast<int>(u * 2) + static_cast<int>(v * 2)) & 1;
        const Rgb base = tile ? Rgb{0.16f, 0.14f, 0.2f} : Rgb{0.24f, 0.2f, 0.26f};
        return mix(base, Rgb{0.35f, 0.3f, 0.36f}, n * 0.6f);
    });
    auto tileHeight = [](float u, float v) {
        // Adding 4 keeps fmod's argument positive for the slightly negative samples normalMap
        // takes. The height reaches 1 within 1/14 of a cell's edge.
        const float fu = std::fmod(u * 2 + 4, 1.0f), fv = std::fmod(v * 2 + 4, 1.0f);
        const float edge = std::fmin(std::fmin(fu, 1 - fu), std::fmin(fv, 1 - fv));
        return std::fmin(1.0f, edge * 14.0f);
    };
    ok &= writePng(dir + "/tex/floor_n.png", 256, 256, normalMap(tileHeight, 3.0f, 256));

    // A soft round glow for particles and light sprites; black (transparent) at the rim.
    ok &= writeDds(dir + "/tex/glow.dds", 64, 64, [&](float x, float y) {
        // r is 1 at the edge of the inscribed circle, and g is zero from there outward, so the
        // corners are black.
        const float r = std::hypot(x - 0.5f, y - 0.5f) * 2;
        const float g = std::fmax(0.0f, 1 - r);
        return scale(Rgb{1, 0.95f, 0.9f}, g * g * (0.6f + 0.4f * std::exp(-r * r * 30)));
    });
    // The creature's trails: bright along the middle of each side (u = 0.5), fading to the
    // tip (v = 1).
    ok &= writePng(dir + "/tex/ribbon.png", 64, 64, [&](float u, float v) {
        // Brightness peaks at u = 0.5 and falls to 0 at both sides. At v = 1 it keeps a fifth of
        // its strength.
        const float across = std::pow(std::fmax(0.0f, 1 - std::fabs(u - 0.5f) * 2), 1.5f);
        return scale(mix(Rgb{1, 1, 1}, mix(teal, violet, v), 0.3f + 0.7f * v),
                     across * (1 - v * 0.8f));
    });
    // The falling cubes' face: a dark panel with a bright rim and a small inner square.
    ok &= writePng(dir + "/tex/cube.png", 64, 64, [&](float x, float y) {
        // e is the distance to the nearest edge. The rim covers e < 0.08, and the inner square is
        // a line where e is within 0.03 of 0.3.
        const float e = std::fmin(std::fmin(x, 1 - x), std::fmin(y, 1 - y));
        const float rim = e < 0.08f ? 1.0f : 0.0f;
        const float inner = std::fabs(e - 0.3f) < 0.03f ? 0.7f : 0.0f;
        Rgb c = mix(Rgb{0.12f, 0.1f, 0.2f}, Rgb{0.2f, 0.16f, 0.3f}, y);
        c = mix(c, mix(teal, amber, x), std::fmax(rim, inner));
        return c;
    });

    // White diffuse with no specular or emissive, so the textures show unchanged.
    const Material stone{{1, 1, 1}, 0, {0, 0, 0}, {0, 0, 0}};
    ok &=
        writeMesh(dir + "/pillar.x", "A fluted pillar of the hall, 7 high, textured twice around.",
                  pillar(), {stone}, true);
    ok &= writeMesh(dir + "/hall_floor.x", "The hall's floor, 16 by 70, facing up.",
                    flatFloor(-8, -14, 16, 70, 8, 8, 35), {stone}, true);
    ok &= writeMesh(dir + "/ground.x", "The finale's floor: a square of side 24 at y = 0.",
                    flatFloor(-12, -12, 24, 24, 4, 6, 6), {stone}, true);
    const Mesh sculpt = sculpture();
    // The sculpture's three materials follow the grids' material indices: 0 for the plate, 1 for
    // the torus and 2 for the ball. It has no texture coordinates.
    ok &= writeMesh(dir + "/sculpture.x",
                    "A plate, a tilted ring over it and a ball under the ring, lit by radiance "
                    "transfer.",
                    sculpt,
                    {{{0.85f, 0.82f, 0.8f}, 0, {0, 0, 0}, {0, 0, 0}},
                     {{1.0f, 0.6f, 0.3f}, 0, {0, 0, 0}, {0, 0, 0}},
                     {{0.4f, 0.8f, 1.0f}, 0, {0, 0, 0}, {0, 0, 0}}},
                    false);
    ok &= writeSerpent(dir + "/creature.x");
    // Every output is attempted even after a failure. The exit code is 1 if any failed.
    return ok ? 0 : 1;
}
