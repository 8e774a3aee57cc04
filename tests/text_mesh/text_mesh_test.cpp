// Text meshes from DejaVu Sans (Debian's fonts-dejavu-core), matched by face name.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d3dx/text_mesh.h"

namespace {

using tavik::d3dx::createTextMesh;
using tavik::d3dx::kTextMeshDeviation;
using tavik::d3dx::TextMesh;
using tavik::d3dx::TextMeshVertex;

TextMesh make(const std::string& text, float depth = 0.25f) {
    TextMesh m;
    std::string error;
    EXPECT_TRUE(createTextMesh(text, "DejaVu Sans", kTextMeshDeviation, depth, m, error))
        << text << ": " << error;
    return m;
}

size_t triangles(const TextMesh& m) {
    return m.indices.size() / 3;
}

// The cross product of a triangle's edges, which for the device's clockwise front faces
// points out of the solid.
void faceNormal(const TextMesh& m, size_t t, double n[3]) {
    const TextMeshVertex& a = m.vertices[m.indices[t * 3]];
    const TextMeshVertex& b = m.vertices[m.indices[t * 3 + 1]];
    const TextMeshVertex& c = m.vertices[m.indices[t * 3 + 2]];
    const double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, w[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    n[0] = u[1] * w[2] - u[2] * w[1];
    n[1] = u[2] * w[0] - u[0] * w[2];
    n[2] = u[0] * w[1] - u[1] * w[0];
}

// Is (x, y) covered by a front-face triangle?
bool frontCovers(const TextMesh& m, double x, double y) {
    for (size_t t = 0; t < triangles(m); ++t) {
        const TextMeshVertex* v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = &m.vertices[m.indices[t * 3 + k]];
        if (v[0]->nz != -1.0f || v[1]->nz != -1.0f || v[2]->nz != -1.0f)
            continue;
        double s[3];
        for (int k = 0; k < 3; ++k) {
            const TextMeshVertex& p = *v[k];
            const TextMeshVertex& q = *v[(k + 1) % 3];
            s[k] = (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
        }
        if ((s[0] >= 0 && s[1] >= 0 && s[2] >= 0) || (s[0] <= 0 && s[1] <= 0 && s[2] <= 0))
            return true;
    }
    return false;
}

TEST(TextMesh, MatchesTheFaceAndReportsTheFile) {
    std::string file;
    int index = -1;
    ASSERT_TRUE(tavik::d3dx::matchFontFace("DejaVu Sans", file, index));
    EXPECT_NE(file.find("DejaVuSans.ttf"), std::string::npos) << file;
    EXPECT_EQ(index, 0);
    // A face that is not installed still gets a font, as the configuration substitutes.
    ASSERT_TRUE(tavik::d3dx::matchFontFace("No Such Face 12345", file, index));
    EXPECT_FALSE(file.empty());
    EXPECT_NE(make("I").fontFile.find("DejaVuSans.ttf"), std::string::npos);
}

TEST(TextMesh, BoxLetterHasCapsAndSidesWithOutwardNormals) {
    // 'I' is one rectangle: two triangles on each cap and two on each of four sides.
    const TextMesh m = make("I", 0.25f);
    ASSERT_EQ(triangles(m), 12u);
    EXPECT_EQ(m.vertices.size(), 4u + 4u + 16u);

    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f, minZ = 1e9f, maxZ = -1e9f;
    for (const TextMeshVertex& v : m.vertices) {
        minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
        minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
        minZ = std::min(minZ, v.z), maxZ = std::max(maxZ, v.z);
    }
    // In ems: the capital stands on the baseline and is 1493/2048 em tall in DejaVu Sans.
    EXPECT_NEAR(minY, 0.0f, 1e-6);
    EXPECT_NEAR(maxY, 1493.0f / 2048.0f, 1e-6);
    EXPECT_GT(minX, 0.0f);
    EXPECT_LT(maxX, 0.4f);
    EXPECT_EQ(minZ, 0.0f);
    EXPECT_EQ(maxZ, 0.25f);

    const float cx = (minX + maxX) / 2, cy = (minY + maxY) / 2, cz = 0.125f;
    for (size_t t = 0; t < triangles(m); ++t) {
        double n[3];
        faceNormal(m, t, n);
        const TextMeshVertex& a = m.vertices[m.indices[t * 3]];
        // Winding, stored normal and the direction away from the centre all agree.
        const double out[3] = {a.x - cx, a.y - cy, a.z - cz};
        EXPECT_GT(n[0] * a.nx + n[1] * a.ny + n[2] * a.nz, 0.0) << t;
        EXPECT_GT(out[0] * a.nx + out[1] * a.ny + out[2] * a.nz, 0.0) << t;
        EXPECT_NEAR(std::hypot(a.nx, a.ny, a.nz), 1.0, 1e-5) << t;
    }
}

TEST(TextMesh, HolesStayOpenAndCurvesFollowTheDeviation) {
    const TextMesh o = make("O");
    // The counter of the O is a hole; its ring is filled.
    float minX = 1e9f, maxX = -1e9f, maxY = -1e9f;
    for (const TextMeshVertex& v : o.vertices)
        minX = std::min(minX, v.x), maxX = std::max(maxX, v.x), maxY = std::max(maxY, v.y);
    const double midX = (minX + maxX) / 2, midY = maxY / 2;
    EXPECT_FALSE(frontCovers(o, midX, midY));
    EXPECT_TRUE(frontCovers(o, minX + 0.02, midY));
    EXPECT_TRUE(frontCovers(o, midX, maxY - 0.02));

    // A finer deviation gives more segments on curves; a box letter stays the same.
    TextMesh coarse, fine;
    std::string error;
    ASSERT_TRUE(createTextMesh("O", "DejaVu Sans", 0.01f, 0.1f, coarse, error));
    ASSERT_TRUE(createTextMesh("O", "DejaVu Sans", 0.0001f, 0.1f, fine, error));
    EXPECT_LT(triangles(coarse), triangles(o));
    EXPECT_LT(triangles(o), triangles(fine));
    // At the default deviation every outline point of the O's outer curve lies within the
    // deviation of a circle-like outline: check the side vertices are dense enough that no
    // side face is longer than the curve allows (a chord of length L on a radius R stays
    // L^2 / (8R) from the arc).
    const double radius = (maxX - minX) / 2;
    for (size_t t = 0; t < triangles(o); ++t) {
        const TextMeshVertex& a = o.vertices[o.indices[t * 3]];
        const TextMeshVertex& b = o.vertices[o.indices[t * 3 + 1]];
        if (a.nz != 0.0f || a.z != b.z)
            continue;
        const double chord = std::hypot(a.x - b.x, a.y - b.y);
        EXPECT_LE(chord * chord / (8 * radius), kTextMeshDeviation * 4) << t;
    }
}

TEST(TextMesh, TextAdvancesAndBadInput) {
    const TextMesh one = make("I");
    const TextMesh two = make("II");
    EXPECT_EQ(triangles(two), 2 * triangles(one));
    // The second I sits one advance (1178/2048 em... for I: 604/2048 em) to the right.
    float maxOne = 0, maxTwo = 0;
    for (const auto& v : one.vertices)
        maxOne = std::max(maxOne, v.x);
    for (const auto& v : two.vertices)
        maxTwo = std::max(maxTwo, v.x);
    EXPECT_NEAR(maxTwo - maxOne, 604.0f / 2048.0f, 1e-5);

    // A space only advances; bytes above 127 are Windows-1252 (0xC9 is E acute).
    EXPECT_EQ(triangles(make("I I")), 2 * triangles(one));
    EXPECT_GT(triangles(make("\xC9")), triangles(make("E")));
    // Negative extrusion goes along -z and keeps outward faces.
    const TextMesh back = make("I", -0.5f);
    float minZ = 0;
    for (const auto& v : back.vertices)
        minZ = std::min(minZ, v.z);
    EXPECT_EQ(minZ, -0.5f);

    TextMesh m;
    std::string error;
    struct Case {
        const char* what;
        std::string text;
        float deviation, extrusion;
    };
    const Case failures[] = {
        {"empty text", "", 0.001f, 0.1f},
        {"only spaces and controls", " \t\n ", 0.001f, 0.1f},
        {"zero deviation", "I", 0.0f, 0.1f},
        {"NaN extrusion", "I", 0.001f, NAN},
    };
    for (const Case& c : failures) {
        error.clear();
        EXPECT_FALSE(createTextMesh(c.text, "DejaVu Sans", c.deviation, c.extrusion, m, error))
            << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(TextMesh, LetterCacheKeysOnTheFirstByteWhateverTheFace) {
    tavik::d3dx::LetterCache<std::string> cache;
    std::vector<std::string> made;
    auto maker = [&](const char* face) {
        return [&made, face](std::string_view letter) {
            made.push_back(std::string(letter) + "/" + face);
            return made.back();
        };
    };
    EXPECT_EQ(cache.get("A", maker("Serif")), "A/Serif");
    EXPECT_EQ(cache.get("A", maker("Sans")), "A/Serif"); // the first face stays
    EXPECT_EQ(cache.get("AB", maker("Sans")), "A/Serif");
    EXPECT_EQ(cache.get(" x", maker("Sans")), "_/Sans"); // a space is made as an underscore
    EXPECT_EQ(cache.get(" ", maker("Serif")), "_/Sans");
    EXPECT_EQ(cache.get("\xE9", maker("Sans")), "\xE9/Sans");
    EXPECT_EQ(made.size(), 3u);
    EXPECT_EQ(cache.size(), 3u);
}

} // namespace
