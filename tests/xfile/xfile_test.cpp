// The X-file reader on files as exporters write them, in every encoding, and on bad input.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/d3dx/xfile.h"
#include "platform/stop_request.h"
#include "tests/xfile/fixtures.h"

using namespace tavik::d3dx;

namespace {

// Copies the characters one for one into bytes, so text fixtures reach the reader exactly as
// written, with no terminator added.
std::vector<uint8_t> bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The six forms every parameterised test reads: plain text, text whose header declares 64-bit
// floats, binary with 32-bit and with 64-bit floats, and compressed text (Tzip) or compressed
// binary (Bzip).
enum class Enc { Text, Text64, Binary, Binary64, Tzip, Bzip };

// The two text forms return straight away. The four others go through the library's own writers,
// and any message those writers leave in error is checked at the end.
std::vector<uint8_t> encode(const std::string& text, Enc e) {
    std::string error;
    std::vector<uint8_t> out;
    switch (e) {
    case Enc::Text:
        return bytes(text);
    case Enc::Text64: {
        auto b = bytes(text);
        // Bytes 12 to 15 of "xof 0303txt 0032" hold the float size, so this turns "0032" into
        // "0064". The decimal values in the text stay the same, so the reader must give the same
        // result under either size.
        std::memcpy(b.data() + 12, "0064", 4);
        return b;
    }
    case Enc::Binary:
        out = xTextToBinary(text.data(), text.size(), error);
        break;
    case Enc::Binary64:
        // The trailing true is the only thing that separates Binary64 from Binary here.
        out = xTextToBinary(text.data(), text.size(), error, true);
        break;
    case Enc::Tzip:
        out = xCompress(text.data(), text.size(), error);
        break;
    case Enc::Bzip: {
        // Bzip compresses the binary form, not the text, so the decompressor hands binary tokens
        // to the reader.
        const auto bin = xTextToBinary(text.data(), text.size(), error);
        out = xCompress(bin.data(), bin.size(), error);
        break;
    }
    }
    // Only the four converted forms reach this line. A writer error fails the test here, but the
    // bytes are still returned and read, so later checks report as well.
    EXPECT_EQ(error, "");
    return out;
}

// Reads the bytes and expects success, adding the reader's message to any failure. The file is
// returned either way, so the caller's structural checks show what was read before the error.
XFile read(const std::vector<uint8_t>& data) {
    XFile f;
    const XReadResult r = readXFile(data.data(), data.size(), f);
    EXPECT_TRUE(r.ok) << r.error;
    return f;
}

// Sets no expectation, so the bad-input tests can examine the failing result. The parsed file is
// thrown away.
XReadResult readText(const std::string& text) {
    XFile f;
    return readXFile(text.data(), text.size(), f);
}

// Each TEST_P below runs once for every encoding listed in the instantiation further down.
class Encodings : public ::testing::TestWithParam<Enc> {};

TEST_P(Encodings, MeshesFramesAndMaterialsReadTheSame) {
    const XFile f = read(encode(xfixtures::kCubeAndWedge, GetParam()));
    ASSERT_EQ(f.root.children.size(), 1u);
    const XFrame& scene = f.root.children[0];
    EXPECT_EQ(scene.name, "Scene_Root");
    ASSERT_EQ(scene.children.size(), 2u);
    // order records the kinds of a frame's children as they appear, f for a frame and m for a
    // mesh; the two child frames give "ff".
    EXPECT_EQ(scene.order, "ff");
    const XMesh& cube = scene.children[0].meshes.at(0);
    EXPECT_EQ(cube.name, "Cube_mesh");
    ASSERT_EQ(cube.positions.size(), 8u);
    EXPECT_EQ(cube.positions[6].x, 1.0f);
    EXPECT_EQ(cube.positions[6].z, 1.0f);
    ASSERT_EQ(cube.faceCount(), 6u);
    // faceIndices is flat. Every cube face has four corners, so the second face takes entries 4 to
    // 7, written in the fixture as 7,6,5,4.
    EXPECT_EQ(std::vector<uint32_t>(cube.faceIndices.begin() + 4, cube.faceIndices.begin() + 8),
              (std::vector<uint32_t>{7, 6, 5, 4}));
    ASSERT_EQ(cube.normals.size(), 6u);
    // normalIndices is also flat with four per face, so 4 * 3 + 2 is corner 2 of face 3. That face
    // is "4;3,3,3,3" in the fixture, so the value is 3.
    EXPECT_EQ(cube.normalIndices[4 * 3 + 2], 3u);
    EXPECT_EQ(cube.normals[3].x, 1.0f);
    // Two floats per vertex: 8 vertices give 16. Entry 1 is the second coordinate of vertex 0,
    // which is 1.0.
    EXPECT_EQ(cube.texCoords.size(), 16u);
    EXPECT_EQ(cube.texCoords[1], 1.0f);
    EXPECT_EQ(cube.faceMaterials, (std::vector<uint32_t>{0, 1, 0, 1, 0, 1}));
    ASSERT_EQ(cube.materials.size(), 2u);
    EXPECT_EQ(cube.materials[0].name, "Red"); // by reference to the top-level material
    // The texture name comes from the TextureFilename child of the top-level Red, so a reference
    // carries the whole material, children included.
    EXPECT_EQ(cube.materials[0].textureFilename, "red.png");
    EXPECT_EQ(cube.materials[0].power, 8.0f);
    // The second material is declared inline without a name; its face colour is pure blue.
    EXPECT_EQ(cube.materials[1].faceColor.b, 1.0f);
    const XFrame& wedge = scene.children[1];
    EXPECT_EQ(wedge.transform.m[0][0], 2.0f);
    // Row 3 holds the translation. The Wedge frame's last row is 5,0,0,1, so m[3][0] is 5.
    EXPECT_EQ(wedge.transform.m[3][0], 5.0f);
    // The Wedge's list gives one face index for four faces. As the later materials test shows, the
    // last index repeats for the faces left over.
    EXPECT_EQ(wedge.meshes.at(0).faceMaterials, (std::vector<uint32_t>{0, 0, 0, 0}));
}

TEST_P(Encodings, SkinWeightsAndAnimationReadTheSame) {
    const XFile f = read(encode(xfixtures::kTwoBones, GetParam()));
    // Comes from the top-level AnimTicksPerSecond object, which is read outside any frame.
    EXPECT_EQ(f.ticksPerSecond, 24u);
    const XFrame& root = f.root.children.at(0);
    // Root holds the Bone1 frame and then the Strip mesh, so its order is "fm".
    EXPECT_EQ(root.order, "fm");
    const XMesh& strip = root.meshes.at(0);
    EXPECT_TRUE(strip.hasSkinHeader);
    EXPECT_EQ(strip.boneCount, 2u);
    ASSERT_EQ(strip.skinWeights.size(), 2u);
    EXPECT_EQ(strip.skinWeights[1].boneName, "Bone2");
    EXPECT_EQ(strip.skinWeights[1].vertexIndices, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(strip.skinWeights[1].weights, (std::vector<float>{0.5f, 1.0f, 0.5f}));
    // The second SkinWeights matrix ends with 0,-1,0,1, so row 3, column 1 is -1.
    EXPECT_EQ(strip.skinWeights[1].offset.m[3][1], -1.0f);
    ASSERT_EQ(f.animationSets.size(), 1u);
    const XAnimation& a = f.animationSets[0].animations.at(0);
    EXPECT_EQ(a.frameName, "Bone2");
    // The AnimationOptions object inside this Animation starts with 0, which leaves the animation
    // not open.
    EXPECT_FALSE(a.open);
    ASSERT_EQ(a.keys.size(), 2u);
    // Key type 0 reads as Rotation and type 2 as Position. The times come from the two keys, 0 and
    // 48.
    EXPECT_EQ(a.keys[0].type, XKeyType::Rotation);
    EXPECT_EQ(a.keys[0].times, (std::vector<uint32_t>{0, 48}));
    // Values are flat, four per rotation key over two keys. Entry 7 is therefore the last value of
    // the key at tick 48.
    EXPECT_FLOAT_EQ(a.keys[0].values[7], 0.707107f);
    EXPECT_EQ(a.keys[1].type, XKeyType::Position);
    // A Position key has three values, and there are two keys, so six values.
    EXPECT_EQ(a.keys[1].values.size(), 6u);
}

// Runs both parameterised tests once for each of the six encodings.
INSTANTIATE_TEST_SUITE_P(AllEncodings, Encodings,
                         ::testing::Values(Enc::Text, Enc::Text64, Enc::Binary, Enc::Binary64,
                                           Enc::Tzip, Enc::Bzip));

TEST(XFileEncoding, CompressedBlocksReferBackIntoThePreviousBlock) {
    // Enough repeated text for several 32 KB blocks whose matches reach across block ends.
    std::string text = "xof 0303txt 0032\nMesh Big {\n 3000;\n";
    // i % 7 cycles the first coordinate through seven values, so the lines repeat and compress
    // well.
    for (int i = 0; i < 3000; ++i) {
        text += " " + std::to_string(i % 7) + ".500000;0.250000;-1.000000;,\n";
    }
    text += " 1000;\n";
    // Face i uses vertices i, i + 1 and i + 2. The last face, 999, therefore ends with 1001, which
    // still lies within the 3000 vertices.
    for (int i = 0; i < 1000; ++i) {
        text += " 3;" + std::to_string(i) + "," + std::to_string(i + 1) + "," +
                std::to_string(i + 2) + ";,\n";
    }
    text += "}\n";
    const auto packed = encode(text, Enc::Tzip);
    // The repetition must shrink the text below a quarter, so the compressed data spans several
    // blocks.
    EXPECT_LT(packed.size(), text.size() / 4);
    const XFile f = read(packed);
    const XMesh& m = f.root.meshes.at(0);
    EXPECT_EQ(m.positions.size(), 3000u);
    EXPECT_EQ(m.positions[2999].x, 3.5f); // 2999 % 7 == 3
    EXPECT_EQ(m.faceIndices.back(), 1001u);
}

TEST(XFileEncoding, StringTerminatorsOfEitherWidth) {
    // The documented layout stores a string's terminator as a DWORD; our writer, like several
    // others, stores a plain token. Widen every terminator and read the bone names again.
    const auto narrow = encode(xfixtures::kTwoBones, Enc::Binary);
    // The 16-byte header is copied unchanged. Tokens start at byte 16.
    std::vector<uint8_t> wide(narrow.begin(), narrow.begin() + 16);
    // The loop walks the binary tokens one at a time and copies each token with its payload. All
    // values are little-endian 16- and 32-bit numbers.
    for (size_t i = 16; i < narrow.size();) {
        uint16_t token;
        std::memcpy(&token, &narrow[i], 2);
        size_t length = 2;
        uint32_t count = 0;
        // Tokens 1 and 2 carry a byte count, and 6 and 7 an element count of 4-byte items (floats
        // are 32-bit in this encoding). Token 3 carries one 4-byte value and token 5 a 16-byte
        // UUID. Any other token is 2 bytes alone.
        if (token == 1 || token == 2 || token == 6 || token == 7) {
            std::memcpy(&count, &narrow[i + 2], 4);
            length = 6 + (token == 1 || token == 2 ? count : count * 4);
        } else if (token == 3) {
            length = 6;
        } else if (token == 5) {
            length = 18;
        }
        wide.insert(wide.end(), narrow.begin() + i, narrow.begin() + i + length);
        i += length;
        // After a token-2 string comes its 2-byte terminator token. Two zero bytes are added after
        // it, so the terminator becomes a DWORD.
        if (token == 2) { // the terminator token and two zero bytes
            wide.insert(wide.end(), narrow.begin() + i, narrow.begin() + i + 2);
            wide.insert(wide.end(), {0, 0});
            i += 2;
        }
    }
    // The copy can only be longer if at least one string was found and widened.
    ASSERT_GT(wide.size(), narrow.size());
    const XFile f = read(wide);
    EXPECT_EQ(f.root.children.at(0).meshes.at(0).skinWeights.at(1).boneName, "Bone2");
}

TEST(XFileTemplates, DeclaredTemplatesAreSkippedByTheirLayout) {
    // A template whose array is sized by an earlier member and whose elements are a
    // standard template; its data holds braces inside a string.
    const XFile f = read(bytes(R"(xof 0303txt 0032
template Extra { <11111111-2222-3333-4444-555555555555> DWORD n; array Vector v[n]; STRING s; [Mesh] }
Extra { 2; 1.0;2.0;3.0;, 4.0;5.0;6.0;; "} {"; Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } }
Undeclared { 1; "}"; { whatever } }
Mesh Kept { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }
)"));
    // Only Kept counts as a root mesh. The Mesh inside Extra belongs to Extra, and Undeclared is
    // skipped, braces inside its string included.
    ASSERT_EQ(f.root.meshes.size(), 1u);
    EXPECT_EQ(f.root.meshes[0].name, "Kept");
}

TEST(XFileTemplates, ALaterDeclarationDescribesTheDataAfterIt) {
    // P's second layout reads the object after it. A's second declaration holds B, which keeps
    // the first A: no template ever holds itself.
    const XFile f = read(bytes(R"(xof 0303txt 0032
template P { <11111111-0000-0000-0000-000000000004> DWORD a; }
template P { <11111111-0000-0000-0000-000000000004> DWORD a; DWORD b; }
P { 1; 2; }
template A { <11111111-0000-0000-0000-000000000001> DWORD x; }
template B { <11111111-0000-0000-0000-000000000002> A a; }
template A { <11111111-0000-0000-0000-000000000003> B b; }
A { 7; }
B { 8; }
Mesh Kept { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }
)"));
    // Kept can only be reached if P's object was read with two values and A's and B's objects were
    // skipped with the layouts in force at that point.
    EXPECT_EQ(f.root.meshes.at(0).name, "Kept");
}

TEST(XFileTemplates, EveryDeclarationFormReadsItsObjectExactly) {
    // Each file declares a template in one of the documented forms and writes an object of it;
    // the mesh after it is read only if the object was read to its end, value by value.
    const std::string uuid = "<11111111-2222-3333-4444-555555555555>";
    // Three vertices forming one triangle, for the meshes the cases write.
    const std::string tri = "3; 0;0;0;, 1;0;0;, 0;1;0;;";
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"every primitive type",
         "template P { " + uuid +
             " WORD a; DWORD b; FLOAT c; DOUBLE d; CHAR e; UCHAR f; BYTE g; SWORD h; SDWORD i; "
             "STRING j; CSTRING k; UNICODE l; }\n"
             "P { 1; 2; 3.5; 4.25; 5; 6; 7; 8; 9; \"j\"; \"k\"; \"l\"; }"},
        {"a member of another template, values ending ;;",
         "template ObjectMatrixComment { " + uuid +
             " Matrix4x4 objectMatrix; }\n"
             "Frame F { ObjectMatrixComment object { 1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,"
             "0.0,0.0,0.0,0.0,1.0;; } }"},
        {"templates nested three deep",
         "template T1 { " + uuid + " Vector v; ColorRGBA c; }\n" + "template T2 { " + uuid +
             " T1 a; DWORD n; T1 b; }\n" + "T2 { 1;2;3;; 0.1;0.2;0.3;1;;; 4; 5;6;7;; 1;1;1;1;;; }"},
        {"arrays of fixed, member and two dimensions",
         "template A { " + uuid +
             " DWORD n; array FLOAT f[3]; array WORD w[n]; array DWORD m[2][n]; "
             "array Matrix4x4 ms[2]; }\n"
             "A { 2; 1;2;3; 4,5; 6,7,8,9; "
             "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;, 2,0,0,0,0,2,0,0,0,0,2,0,0,0,0,2;; }"},
        {"an array of templates sized by a member", "template K { " + uuid +
                                                        " DWORD n; array TimedFloatKeys k[n]; }\n" +
                                                        "K { 2; 0;3;1,2,3;;, 10;3;4,5,6;;; }"},
        {"an open template with children and references",
         "template O { " + uuid + " STRING s; [...] }\n" +
             "Material M { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }\n" +
             "O { \"x\"; { M } Vector { 1;2;3; } O { \"nested\"; } }"},
        {"a restricted template, by name and by UUID",
         "template R { " + uuid +
             " DWORD a; [Vector <3D82AB5E-62DA-11cf-AB39-0020AF71E433>, "
             "<F6F23F44-7686-11cf-8F52-0040333594A3>] }\n"
             "R { 1; Vector { 1;2;3; } Coords2d { 0.5;0.5; } }"},
        {"templates between data objects",
         "Header { 1; 0; 1; }\ntemplate Late { " + uuid + " DWORD a; }\nLate { 5; }"},
        {"standard objects of no use here, undeclared by the file",
         "Frame F { FrameTransformMatrix { 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; }\n"
         "  EffectInstance { \"a.fx\"; EffectParamFloats { \"c\"; 2; 1.0, 2.0; } }\n"
         "  Boolean2d { 1; 0; } FVFData { 258; 2; 7, 8; } }"},
        {"an object nobody declares: values, strings, children and references",
         "Mesh Ref { " + tri + " 1; 3;0,1,2;; }\n" +
             "Unknown u { <AAAAAAAA-0000-0000-0000-000000000009> 1; -2.5e3; 1.#QNAN; \"} {\";\n" +
             "  Child { 3; { Ref } GrandChild { } } { Ref <AAAAAAAA-0000-0000-0000-000000000009> } "
             "}"},
    };
    // Added after every case. It is read only if the case's object was consumed exactly, no more
    // and no fewer values.
    const std::string kept = "\nMesh Kept { " + tri + " 1; 3;0,1,2;; }\n";
    for (const Case& c : cases) {
        // Each case is checked as text and after conversion to binary, so the writer must also
        // handle every declaration form.
        for (const Enc e : {Enc::Text, Enc::Binary}) {
            const std::string text = "xof 0303txt 0032\n" + c.text + kept;
            const auto data = encode(text, e);
            XFile f;
            const XReadResult r = readXFile(data.data(), data.size(), f);
            // ASSERT ends the test at the first case that fails, naming it.
            ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
            ASSERT_FALSE(f.root.meshes.empty()) << c.what;
            // back() is used because the last case also adds its own mesh, Ref, before Kept.
            EXPECT_EQ(f.root.meshes.back().name, "Kept") << c.what;
        }
    }
}

TEST(XFileText, NotFiniteNumbersAsOneCLibraryPrintsThem) {
    // '#' opens a comment only where a token can start: in a number it is part of it.
    const XFile f = read(bytes(R"(xof 0303txt 0032
# a comment
Mesh { 3; 1.#QNAN;-1.#INF;1.#IND;, 2.0;1.#INF00;-1.#QNAN0;, # and another
  0;1;0;; 1; 3;0,1,2;; }
Unknown { nan; -nan(ind); INF; 1.#QNAN; }
Mesh { 3; nan;-nan(ind);Inf;, 0;0;0;, 0;1;0;; 1; 3;0,1,2;; }
)"));
    // Unknown is read as an undeclared object and skipped, so only the two meshes are kept.
    ASSERT_EQ(f.root.meshes.size(), 2u);
    const auto& q = f.root.meshes[1].positions;
    // In the second mesh, nan and -nan(ind) are both NaN and Inf is infinite, in the forms other C
    // libraries print.
    EXPECT_TRUE(std::isnan(q.at(0).x) && std::isnan(q[0].y) && std::isinf(q[0].z));
    const auto& p = f.root.meshes.at(0).positions;
    ASSERT_EQ(p.size(), 3u);
    EXPECT_TRUE(std::isnan(p[0].x));
    // The minus sign is kept on -1.#INF, so the value is negative infinity.
    EXPECT_TRUE(std::isinf(p[0].y) && p[0].y < 0);
    EXPECT_TRUE(std::isnan(p[0].z));
    EXPECT_EQ(p[1].x, 2.0f);
    // The trailing zeros in 1.#INF00 are part of the number, not a comment.
    EXPECT_TRUE(std::isinf(p[1].y) && p[1].y > 0);
    EXPECT_TRUE(std::isnan(p[1].z));
    // The comment after the second vertex ends at its line end. The third vertex on the next line
    // is still read.
    EXPECT_EQ(p[2].y, 1.0f);
}

TEST(XFileReferences, ByNameAndByUuid) {
    const XFile f = read(bytes(R"(xof 0303txt 0032
Mesh Shared { <AAAAAAAA-0000-0000-0000-000000000001> 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }
Material Gold { <AAAAAAAA-0000-0000-0000-000000000002> 1;0.8;0;1;; 20; 1;1;1;; 0;0;0;; }
Frame A { { Shared } }
Frame B { { <aaaaaaaa-0000-0000-0000-000000000001> } }
Mesh M { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;
  MeshMaterialList { 1; 1; 0;; { <AAAAAAAA-0000-0000-0000-000000000002> } } }
)"));
    // Frame A refers to Shared by name, and each frame gets its own copy of the mesh.
    EXPECT_EQ(f.root.children.at(0).meshes.at(0).name, "Shared");
    // Frame B writes the UUID in lower case, so a UUID matches regardless of case.
    EXPECT_EQ(f.root.children.at(1).meshes.at(0).name, "Shared");
    // Mesh 0 at the root is Shared, so M is mesh 1. Its material list refers to Gold by UUID.
    EXPECT_EQ(f.root.meshes.at(1).materials.at(0).name, "Gold");
    // Materials are left out of order. The root holds mesh Shared, frames A and B, then mesh M.
    EXPECT_EQ(f.root.order, "mffm");
}

TEST(XFileMaterials, FewerFaceIndicesThanFacesRepeatTheLast) {
    const XFile f = read(bytes(R"(xof 0303txt 0032
Mesh { 4; 0;0;0;, 1;0;0;, 0;1;0;, 1;1;0;; 3; 3;0,1,2;, 3;1,3,2;, 3;0,2,3;;
  MeshMaterialList { 2; 2; 0, 1;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }
                                 Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; } } }
)"));
    // Two indices for three faces: faces 0 and 1 take 0 and 1, and face 2 repeats the last index,
    // 1.
    EXPECT_EQ(f.root.meshes.at(0).faceMaterials, (std::vector<uint32_t>{0, 1, 1}));
}

// Each case gives text expected to fail and a piece of the message the failure must contain.
struct BadCase {
    const char* what;
    std::string text;
    const char* error; // a part of the expected message
};

// Each frame refers twice to the one before: copies double at every level.
std::string doublingReferences(int levels) {
    std::string s =
        "xof 0303txt 0032\nFrame F0 { Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } }\n";
    // Level i refers to level i - 1 twice, so it holds 2^i copies of F0's mesh. Forty levels would
    // be about 10^12 copies.
    for (int i = 1; i < levels; ++i) {
        const std::string prev = "F" + std::to_string(i - 1);
        s += "Frame F" + std::to_string(i) + " { {" + prev + "} {" + prev + "} }\n";
    }
    return s;
}

// Each template Ti holds one T(i-1), so reading the last one goes depth templates deep.
std::string deepTemplates(int depth) {
    std::string s =
        "xof 0303txt 0032\ntemplate T0 { <11111111-2222-3333-4444-555555555555> DWORD a; }\n";
    for (int i = 1; i < depth; ++i) {
        s += "template T" + std::to_string(i) + " { <11111111-2222-3333-4444-555555555555> T" +
             std::to_string(i - 1) + " a; }\n";
    }
    return s;
}

// Opens depth nested frames and then closes them all. The file is well formed but deeper than the
// reader allows.
std::string deepNesting(int depth) {
    std::string s = "xof 0303txt 0032\n";
    for (int i = 0; i < depth; ++i) {
        s += "Frame {\n";
    }
    for (int i = 0; i < depth; ++i) {
        s += "}\n";
    }
    return s;
}

// A three-vertex list shared by the bad-input cases, written as a full Mesh prefix.
const std::string kTri = "3; 0;0;0;, 1;0;0;, 0;1;0;;";

TEST(XFileBadInput, EachProblemIsNamedWithItsPlace) {
    // Header problems name a byte offset and text problems a line. In the not-finite cases, the
    // line named is that of the bad token, even with hundreds of lines after it.
    const std::vector<BadCase> cases = {
        {"no header", "hello", "byte 0: not an X file"},
        {"unknown format", "xof 0303abc 0032", "byte 8: unknown format"},
        {"unknown float size", "xof 0303txt 0016", "byte 12"},
        {"vertex count of four billion", "xof 0303txt 0032\nMesh {\n 4000000000;\n 0;0;0;;}",
         "line 3: vertex count 4000000000 is more than the file holds"},
        {"face index past the vertices", "xof 0303txt 0032\nMesh { " + kTri + "\n 1; 3;0,1,3;; }",
         "line 3: face 0 uses vertex 3 of 3"},
        {"face with no corners", "xof 0303txt 0032\nMesh { " + kTri + " 1; 0;; }",
         "face 0 has 0 corners"},
        {"face claiming 10,000 corners", "xof 0303txt 0032\nMesh { " + kTri + " 1; 10000;0,1,2;; }",
         "corner count 10000 is more than the file holds"},
        {"truncated inside a mesh", "xof 0303txt 0032\nMesh { " + kTri + " 1; 3;0,1",
         "file ends where an integer was expected"},
        {"unclosed object", "xof 0303txt 0032\nMesh { " + kTri + " 1; 3;0,1,2;;",
         "file ends inside a data object"},
        {"number that does not parse", "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;x;0;, 0;1;0;; }",
         "line 2: expected a number, found 'x;0;, 0;1;0;; }'"},
        {"template that refers to itself",
         "xof 0303txt 0032\ntemplate Loop { <11111111-2222-3333-4444-555555555555> Loop next; }",
         "line 2: template Loop uses undeclared type 'Loop'"},
        {"nesting 10,000 deep", deepNesting(10000), "nested more than 256 deep"},
        {"references that double at every level", doublingReferences(40),
         "references copy more than the file could hold"},
        {"templates nested 100 deep", deepTemplates(100), "nests templates more than 64 deep"},
        {"reference to nothing", "xof 0303txt 0032\nFrame { { Missing } }",
         "reference to 'Missing' names no earlier mesh or frame"},
        {"normals for other faces",
         "xof 0303txt 0032\nMesh { " + kTri +
             " 1; 3;0,1,2;; MeshNormals { 1; 0;0;1;; 2; 3;0,0,0;, 3;0,0,0;; } }",
         "2 normal faces for 1 faces"},
        {"material index past the list",
         "xof 0303txt 0032\nMesh { " + kTri + " 1; 3;0,1,2;; MeshMaterialList { 1; 1; 4;; } }",
         "face 0 uses material 4 of 1"},
        {"skin weight past the vertices",
         "xof 0303txt 0032\nMesh { " + kTri +
             " 1; 3;0,1,2;; SkinWeights { \"b\"; 1; 7; 1.0; 1;0;0;0;0;1;0;0;0;0;1;0;0;0;0;1;; } }",
         "skin weight of bone 'b' for vertex 7 of 3"},
        {"animation key of unknown type",
         "xof 0303txt 0032\nAnimationSet { Animation { AnimationKey { 7; 0; } } }",
         "animation key type 7"},
        {"animation key with the wrong value count",
         "xof 0303txt 0032\nAnimationSet { Animation { AnimationKey { 2; 1; 0;2;1,2;;; } } }",
         "animation key 0 has 2 values, its type needs 3"},
        {"child inside a closed template",
         "xof 0303txt 0032\ntemplate C { <11111111-2222-3333-4444-555555555555> DWORD a; }\n"
         "C { 1; Mesh { " +
             kTri + " 1; 3;0,1,2;; } }",
         "Mesh inside closed template C"},
        {"array sized past the file",
         "xof 0303txt 0032\ntemplate A { <11111111-2222-3333-4444-555555555555> DWORD n; "
         "array DWORD v[n]; }\nA { 4000000000; 1; }",
         "array v of 4000000000 elements is more than the file holds"},
        {"a not-finite number where an integer belongs, on its own line",
         "xof 0303txt 0032\nMesh {\n 3;\n 0;0;0;,\n 1;0;0;,\n 0;1;0;;\n 1;\n 3;0,\n 1.#QNAN,2;;\n"
         "}\n" +
             std::string(800, '\n') + "Mesh { " + kTri + " 1; 3;0,1,2;; }",
         "line 9: expected an integer, found '1.#QNAN,2;;'"},
        {"a not-finite number and a bad one after it on the same line",
         "xof 0303txt 0032\nMesh {\n 2;\n\n\n\n\n\n 1.#QNAN;0;0;, 1;x;0;;\n}\n" +
             std::string(800, '\n'),
         "line 9: expected a number, found 'x;0;;'"},
        {"a '#' form that is no number", "xof 0303txt 0032\n\nMesh { 3; 0;0;0;, 1;1.#BAD;0;",
         "line 3: expected a number, found '1.#BAD;0;'"},
        {"a declared object with more values than its template",
         "xof 0303txt 0032\ntemplate P { <11111111-2222-3333-4444-555555555555> DWORD n; "
         "array FLOAT v[n]; }\nP { 2; 1.0; 2.0; 3.5; }",
         "line 3: expected a data object, a reference or '}', found the value '3.5'"},
        {"a header with a fourth value", "xof 0303txt 0032\nHeader { 1; 0; 1; 7; }",
         "line 2: expected a data object, a reference or '}', found the value '7'"},
        {"an object matrix comment short of a value",
         "xof 0303txt 0032\ntemplate ObjectMatrixComment { "
         "<95a48e28-7ef4-4419-a16a-ba9dbdf0d2bc> Matrix4x4 objectMatrix; }\n"
         "Frame { ObjectMatrixComment { 1,0,0,0,0,1,0,0,0,0,1,0,0,0,1;; } }",
         "line 3: expected a number, found '} }'"},
        {"a word that opens no object inside an undeclared one",
         "xof 0303txt 0032\nThing { 1; word; }", "line 2: expected '{' after word"},
        {"a child the restriction does not allow",
         "xof 0303txt 0032\ntemplate R { <11111111-2222-3333-4444-555555555555> [Vector] }\n"
         "R { Coords2d { 1; 2; } }",
         "Coords2d is not allowed inside R"},
    };
    // Each case must fail, and its message must contain the expected piece.
    for (const BadCase& c : cases) {
        const XReadResult r = readText(c.text);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_NE(r.error.find(c.error), std::string::npos)
            << c.what << ": got \"" << r.error << "\"";
    }
}

TEST(XFileBadInput, BinaryAndCompressedProblemsNameTheirByte) {
    const std::string text =
        "xof 0303txt 0032\nMesh { 3; 0.5;0.5;0.5;, 1.5;0.5;0.5;, 0.5;1.5;0.5;; 1; 3;0,1,2;; }";
    auto bin = encode(text, Enc::Binary);
    // Cut inside the float list.
    auto cut = std::vector<uint8_t>(bin.begin(), bin.begin() + 40);
    XFile f;
    XReadResult r = readXFile(cut.data(), cut.size(), f);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("byte ", 0), 0u) << r.error;
    // A float list that claims more items than the file holds.
    auto lying = bin;
    // The scan steps two bytes at a time from byte 16, looking for token 7 as a little-endian
    // 16-bit value. It sets that float list's count to 0xFFFFFFFF.
    for (size_t i = 16; i + 6 <= lying.size(); i += 2) {
        if (lying[i] == 7 && lying[i + 1] == 0) { // the float list token
            lying[i + 2] = lying[i + 3] = lying[i + 4] = lying[i + 5] = 0xFF;
            break;
        }
    }
    r = readXFile(lying.data(), lying.size(), f);
    EXPECT_FALSE(r.ok);
    // The count is checked against the bytes left before any allocation, so the read ends with
    // this message.
    EXPECT_NE(r.error.find("file ends inside a token"), std::string::npos) << r.error;
    // A compressed block whose data is damaged.
    auto packed = encode(text, Enc::Tzip);
    // Byte 26 is where block 0's deflate data starts. That is the 16-byte header, a 4-byte total,
    // two 2-byte sizes and the "CK" marker. Scrambling everything from there damages that block.
    for (size_t i = 26; i < packed.size(); ++i) {
        packed[i] ^= 0x5A;
    }
    r = readXFile(packed.data(), packed.size(), f);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("compressed block 0"), std::string::npos) << r.error;
}

TEST(XFileBadInput, NamesAreBytesAndBadUtf8IsKept) {
    const std::string text =
        "xof 0303txt 0032\nFrame Bad\xC3\xC3\xFF { Mesh { " + kTri + " 1; 3;0,1,2;; } }";
    const XFile f = read(bytes(text));
    EXPECT_EQ(f.root.children.at(0).name, "Bad\xC3\xC3\xFF");
}

// The reference a refusal names, "F17" of "... (at 'F17')".
std::string refusedAt(const XReadResult& r) {
    // Five is the length of "(at '". The name runs to the next quote, so "... (at 'F17')" gives
    // F17. With no marker, the whole message comes back.
    const size_t at = r.error.find("(at '");
    return at == std::string::npos ? r.error
                                   : r.error.substr(at + 5, r.error.find('\'', at + 5) - at - 5);
}

// Copies count against the bytes as stored: a padding comment that compresses away buys
// nothing, and stored bytes buy room only up to the cap.
TEST(XFileLimits, CopiesCountAgainstTheStoredBytes) {
    const std::string plain = doublingReferences(40);
    std::string padded = plain;
    // The header with its newline is 17 characters, so 512 << 10 spaces of comment go right after
    // it.
    padded.insert(17, "#" + std::string(512 << 10, ' ') + "\n"); // 512 KiB after the header
    XFile f;
    const auto plainPacked = encode(plain, Enc::Tzip);
    const XReadResult base = readXFile(plainPacked.data(), plainPacked.size(), f);
    // Compressed, the plain doubling file must still be refused by the copy budget.
    ASSERT_FALSE(base.ok);
    ASSERT_NE(base.error.find("references copy more than the file could hold"), std::string::npos)
        << base.error;
    // 64 MiB of copies at most: about 200 bytes a frame, so no level past 2^18 frames.
    EXPECT_LE(std::stoi(refusedAt(base).substr(1)), 18) << base.error;

    const auto paddedPacked = encode(padded, Enc::Tzip);
    // The padding compresses to under 8 KiB more. If the budget were measured after inflating, it
    // would rise, and the refusal would move to a later level.
    ASSERT_LT(paddedPacked.size(), plainPacked.size() + 8192);
    const XReadResult r = readXFile(paddedPacked.data(), paddedPacked.size(), f);
    EXPECT_FALSE(r.ok);
    // The same refused level shows that the budget follows the stored size.
    EXPECT_EQ(refusedAt(r), refusedAt(base)) << r.error;

    // Uncompressed, the same padding is paid for in stored bytes, up to the cap.
    XReadLimits small;
    // Floor and cap are both set to 1 MiB, so no file size can earn more than that.
    small.copyFloor = small.copyCap = 1 << 20;
    const XReadResult capped = readXFile(padded.data(), padded.size(), f, small);
    const XReadResult smallBase = readXFile(plain.data(), plain.size(), f, small);
    EXPECT_FALSE(capped.ok);
    EXPECT_EQ(refusedAt(capped), refusedAt(smallBase)) << capped.error;
    // Under the small cap, the padded and plain files stop at the same level, earlier than under
    // the default limits.
    EXPECT_LT(std::stoi(refusedAt(capped).substr(1)), std::stoi(refusedAt(base).substr(1)));
}

// A tzip file of a thousand blocks that each inflate 65,535 spaces from a few dozen bytes.
std::vector<uint8_t> inflationBomb(int blocks) {
    // One block of 65,535 spaces, the largest size a 16-bit block length can state.
    const std::vector<uint8_t> spaces(65535, ' ');
    std::vector<uint8_t> packed(1024);
    z_stream z{};
    // Window bits of -15 give raw deflate data without a zlib header. The 1024-byte output must
    // hold all of it, which the Z_STREAM_END check confirms.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = const_cast<Bytef*>(spaces.data());
    z.avail_in = static_cast<uInt>(spaces.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer down to the bytes deflate actually produced.
    packed.resize(packed.size() - z.avail_out);
    deflateEnd(&z);
    std::string head = "xof 0303tzip0032";
    std::vector<uint8_t> file(head.begin(), head.end());
    const uint32_t total = 0xFFFFFFFFu; // not believed either way
    file.insert(file.end(), reinterpret_cast<const uint8_t*>(&total),
                reinterpret_cast<const uint8_t*>(&total) + 4);
    for (int b = 0; b < blocks; ++b) {
        // Each block stores its inflated size and its stored size. The stored size counts the two
        // "CK" bytes, hence + 2. Both are written in host byte order.
        const uint16_t raw = 65535, size = static_cast<uint16_t>(packed.size() + 2);
        file.insert(file.end(), reinterpret_cast<const uint8_t*>(&raw),
                    reinterpret_cast<const uint8_t*>(&raw) + 2);
        file.insert(file.end(), reinterpret_cast<const uint8_t*>(&size),
                    reinterpret_cast<const uint8_t*>(&size) + 2);
        file.push_back('C');
        file.push_back('K');
        // Every block repeats the same compressed data, so the file grows by only a few dozen
        // bytes per block.
        file.insert(file.end(), packed.begin(), packed.end());
    }
    return file;
}

TEST(XFileLimits, CompressedBlocksInflateInProportionToTheFile) {
    // 1,000 blocks would be 65 MB of spaces; 128 bytes per stored byte plus 1 MiB is about
    // 12 MB for this file, so the read stops before the 200th block.
    const auto bomb = inflationBomb(1000);
    // About a thousand small blocks keep the whole file under 90,000 bytes.
    ASSERT_LT(bomb.size(), 90000u);
    XFile f;
    const XReadResult r = readXFile(bomb.data(), bomb.size(), f);
    EXPECT_FALSE(r.ok);
    // The message gives the limit the reader worked out: 128 bytes per stored byte plus 1 MiB.
    EXPECT_NE(r.error.find("compressed blocks inflate past " +
                           std::to_string(bomb.size() * 128 + (1 << 20)) + " bytes"),
              std::string::npos)
        << r.error;
    // The error starts "byte N". That offset is under a fifth of the file, so the read stops well
    // before the blocks run out.
    EXPECT_LT(std::stoul(r.error.substr(5)), bomb.size() / 5) << r.error;

    // The absolute cap holds whatever the file's size.
    XReadLimits capped;
    // Four blocks inflate to 262,140 bytes, which is past a cap of 200,000.
    capped.inflateCap = 200000;
    const auto small = inflationBomb(4);
    EXPECT_NE(readXFile(small.data(), small.size(), f, capped).error.find("past 200000 bytes"),
              std::string::npos);
    // Within the limits the spaces are simply an empty file.
    EXPECT_TRUE(readXFile(small.data(), small.size(), f).ok);
}

TEST(XFileLimits, ReferenceLookupsAreBounded) {
    std::string text = "xof 0303txt 0032\n";
    for (int i = 0; i < 200; ++i)
        text += "Frame A" + std::to_string(i) + " { }\n";
    // Last comes after the 200 empty frames. Copies then refers to it a hundred times.
    text += "Frame Last { Mesh { " + kTri + " 1; 3;0,1,2;; } }\nFrame Copies {";
    for (int i = 0; i < 100; ++i)
        text += " {Last}";
    text += " }\n";
    XFile f;
    EXPECT_TRUE(readXFile(text.data(), text.size(), f).ok);
    // Each reference becomes a child frame, so Copies has 100 children.
    EXPECT_EQ(f.root.children.back().children.size(), 100u);
    XReadLimits few;
    few.lookupVisits = 10000; // each lookup walks past the 200 frames before it
    // 100 lookups that each pass about 200 frames make about 20,000 visits. That is past the
    // 10,000 allowed, so the read stops partway through the references.
    const XReadResult r = readXFile(text.data(), text.size(), f, few);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("references look through more objects than allowed (at 'Last')"),
              std::string::npos)
        << r.error;
}

TEST(XFileLimits, AStopRequestEndsTheRead) {
    // Twenty thousand vertices make the read long enough in every encoding for the stop to be
    // seen.
    std::string text = "xof 0303txt 0032\nMesh { 20000;";
    for (int i = 0; i < 20000; ++i)
        text += " 0;0;0;,";
    // ";" ends the vertex list, then one face follows, so the mesh is valid.
    text += "; 1; 3;0,1,2;; }";
    for (const Enc e : {Enc::Text, Enc::Binary, Enc::Tzip}) {
        const auto data = encode(text, e);
        XFile f;
        // First the same data must read fully, so the later failure can only come from the stop
        // request.
        EXPECT_TRUE(readXFile(data.data(), data.size(), f).ok);
        platform::requestStop();
        const XReadResult r = readXFile(data.data(), data.size(), f);
        // The stop request is cleared right after the read, so later reads in this loop and in
        // other tests run normally.
        platform::clearStopRequest();
        EXPECT_FALSE(r.ok);
        // The message starts with a place, then ": stopped".
        EXPECT_NE(r.error.find(": stopped"), std::string::npos) << r.error;
    }
}

} // namespace
