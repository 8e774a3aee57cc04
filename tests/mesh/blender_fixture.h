#pragma once
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// A character as Blender's X exporter writes it: a "Root" frame that swaps y and z, an
// "Armature" frame with its own placement, bone frames named armature_bone with the dots made
// underscores, the mesh as a child frame of the armature with vertices repeated per face, a
// material list, rotation (written -w, x, y, z), scale and position keys on every tick 0..30,
// no AnimTicksPerSecond and no AnimationOptions. The expected pose is worked out here in
// Blender's own terms (column vectors, axis-angle matrices), not through the engine's math.
// The mesh is a strip of five quads standing in the armature's y-z plane, facing -x.
namespace blender {

struct M4 {
    double m[4][4];
};

inline M4 identity() {
    M4 r{};
    for (int i = 0; i < 4; ++i) {
        r.m[i][i] = 1;
    }
    return r;
}
inline M4 operator*(const M4& a, const M4& b) {
    M4 r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 4; ++k) {
                r.m[i][j] += a.m[i][k] * b.m[k][j];
            }
        }
    }
    return r;
}
inline M4 translate(double x, double y, double z) {
    M4 r = identity();
    r.m[0][3] = x;
    r.m[1][3] = y;
    r.m[2][3] = z;
    return r;
}
inline M4 rotateX(double degrees) {
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    M4 r = identity();
    r.m[1][1] = c;
    r.m[1][2] = -s;
    r.m[2][1] = s;
    r.m[2][2] = c;
    return r;
}
inline M4 rotateZ(double degrees) {
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    M4 r = identity();
    r.m[0][0] = c;
    r.m[0][1] = -s;
    r.m[1][0] = s;
    r.m[1][1] = c;
    return r;
}
// Rigid transforms only: the transposed rotation and the translation taken back.
inline M4 inverse(const M4& a) {
    M4 r = identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = a.m[j][i];
        }
    }
    for (int i = 0; i < 3; ++i) {
        r.m[i][3] = -(r.m[i][0] * a.m[0][3] + r.m[i][1] * a.m[1][3] + r.m[i][2] * a.m[2][3]);
    }
    return r;
}
inline std::array<double, 3> transform(const M4& a, const std::array<double, 3>& p) {
    std::array<double, 3> r{};
    for (int i = 0; i < 3; ++i) {
        r[i] = a.m[i][0] * p[0] + a.m[i][1] * p[1] + a.m[i][2] * p[2] + a.m[i][3];
    }
    return r;
}

// Quaternions (w, x, y, z) of rotations about x and z, and their product (a then b in bone
// space: a * b).
using Q = std::array<double, 4>;
inline Q quatX(double degrees) {
    const double h = degrees * M_PI / 360;
    return {std::cos(h), std::sin(h), 0, 0};
}
inline Q quatZ(double degrees) {
    const double h = degrees * M_PI / 360;
    return {std::cos(h), 0, 0, std::sin(h)};
}
inline Q operator*(const Q& a, const Q& b) {
    return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
            a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
            a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

// The pose: "Bone.001" bends about its x axis by up to 6.5 degrees at tick 15, "Bone" turns
// about its z axis by up to -3 degrees; "Bone.002" has no animation at all.
inline double bend(double tick) {
    return 6.5 * (1 - std::cos(2 * M_PI * tick / 30)) / 2;
}
inline double turn(double tick) {
    return -3 * (1 - std::cos(2 * M_PI * tick / 30)) / 2;
}

// Rest matrices relative to the parent bone (armature space for "Bone"). Blender bones point
// along their y axis; "Bone" stands up the armature's z axis, each child one unit further.
inline const M4 kArmature = translate(0.5, 0, 0);
inline const M4 kCube = translate(0, 0, 0.1); // the mesh object, a child of the armature
inline const M4 kRest[3] = {rotateX(90), translate(0, 1, 0), translate(0, 1, 0)};
inline const char* const kBoneFrames[3] = {"Armature_Bone", "Armature_Bone_001",
                                           "Armature_Bone_002"};

// Armature-space bone matrices at rest and posed with the given angles.
inline std::array<M4, 3> bones(double turnDegrees, double bendDegrees) {
    const M4 b0 = kRest[0] * rotateZ(turnDegrees);
    const M4 b1 = b0 * kRest[1] * rotateX(bendDegrees);
    return {b0, b1, b1 * kRest[2]};
}

// Heights (armature z) of the strip's rungs and the weights of each rung on the three bones.
inline constexpr double kHeights[6] = {0, 0.5, 1, 1.5, 2, 2.5};
inline constexpr double kWeights[6][3] = {{1, 0, 0}, {1, 0, 0},     {0.5, 0.5, 0},
                                          {0, 1, 0}, {0, 0.6, 0.4}, {0.2, 0.3, 0.5}};

// Where a vertex of the strip (mesh space) ends up in the X file's world: the posed bones'
// blend, then the root frame's swap of y and z.
inline std::array<double, 3> expected(const std::array<double, 3>& meshPosition, int rung,
                                      double turnDegrees, double bendDegrees) {
    const auto rest = bones(0, 0), posed = bones(turnDegrees, bendDegrees);
    std::array<double, 3> sum{};
    for (int b = 0; b < 3; ++b) {
        const auto p = transform(kArmature * posed[b] * inverse(rest[b]) * kCube, meshPosition);
        for (int i = 0; i < 3; ++i) {
            sum[i] += kWeights[rung][b] * p[i];
        }
    }
    return {sum[0], sum[2], sum[1]};
}

inline std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%9f", v);
    return text;
}
// A column-vector matrix as the exporter writes it: transposed, for row vectors.
inline std::string matrix(const M4& a, const std::string& indent) {
    std::string s;
    for (int c = 0; c < 4; ++c) {
        s += indent;
        for (int r = 0; r < 4; ++r) {
            s += number(a.m[r][c]) + (c == 3 && r == 3 ? ";;\n" : ",");
        }
        if (c < 3) {
            s += "\n";
        }
    }
    return s;
}
inline std::string frameMatrix(const M4& a, const std::string& indent) {
    return indent + "FrameTransformMatrix {\n" + matrix(a, indent + "    ") + indent + "}\n";
}

inline std::string animation(const std::string& frame, const std::function<Q(int)>& rotation,
                             const std::array<double, 3>& position) {
    std::string s = "    Animation {\n        {" + frame + "}\n";
    s += "        AnimationKey { // Rotation\n            0;\n            31;\n";
    for (int i = 0; i <= 30; ++i) {
        const Q q = rotation(i);
        s += "            " + std::to_string(i) + ";4;" + number(-q[0]) + "," + number(q[1]) + "," +
             number(q[2]) + "," + number(q[3]) + (i == 30 ? ";;;\n" : ";;,\n");
    }
    s += "        }\n        AnimationKey { // Scale\n            1;\n            31;\n";
    for (int i = 0; i <= 30; ++i) {
        s += "            " + std::to_string(i) + ";3;" + number(1) + "," + number(1) + "," +
             number(1) + (i == 30 ? ";;;\n" : ";;,\n");
    }
    s += "        }\n        AnimationKey { // Position\n            2;\n            31;\n";
    for (int i = 0; i <= 30; ++i) {
        s += "            " + std::to_string(i) + ";3;" + number(position[0]) + "," +
             number(position[1]) + "," + number(position[2]) + (i == 30 ? ";;;\n" : ";;,\n");
    }
    return s + "        }\n    }\n";
}

inline std::string file() {
    // The strip: one quad per pair of rungs, each quad with its own four vertices.
    std::vector<std::array<double, 3>> vertices;
    std::vector<int> rungOf;
    for (int q = 0; q < 5; ++q) {
        for (const auto& [x, r] : {std::pair{-0.2, q}, {0.2, q}, {0.2, q + 1}, {-0.2, q + 1}}) {
            vertices.push_back({0, x, kHeights[r] - 0.1});
            rungOf.push_back(r);
        }
    }
    const std::string i3 = "            ", i4 = i3 + "    ", i5 = i4 + "    ";
    std::string s = "xof 0303txt 0032\n\nFrame Root {\n";
    M4 swap{};
    swap.m[0][0] = swap.m[1][2] = swap.m[2][1] = swap.m[3][3] = 1;
    s += frameMatrix(swap, "    ");
    s += "    Frame Armature {\n" + frameMatrix(kArmature, "        ");
    s += "        Frame Armature_Bone {\n" + frameMatrix(kRest[0], i3);
    s += i3 + "Frame Armature_Bone_001 {\n" + frameMatrix(kRest[1], i4);
    s += i4 + "Frame Armature_Bone_002 {\n" + frameMatrix(kRest[2], i5) + i4 + "}\n";
    s += i3 + "}\n        }\n";
    s += "        Frame Cube {\n" + frameMatrix(kCube, i3);
    s += i3 + "Mesh { // Cube mesh\n" + i4 + std::to_string(vertices.size()) + ";\n";
    for (size_t v = 0; v < vertices.size(); ++v) {
        s += i4 + number(vertices[v][0]) + ";" + number(vertices[v][1]) + ";" +
             number(vertices[v][2]) + (v + 1 == vertices.size() ? ";;\n" : ";,\n");
    }
    s += i4 + "5;\n";
    for (int q = 0; q < 5; ++q) {
        s += i4 + "4;" + std::to_string(4 * q) + "," + std::to_string(4 * q + 1) + "," +
             std::to_string(4 * q + 2) + "," + std::to_string(4 * q + 3) +
             (q == 4 ? ";;\n" : ";,\n");
    }
    s += i4 + "MeshNormals { // Cube normals\n" + i5 + std::to_string(vertices.size()) + ";\n";
    for (size_t v = 0; v < vertices.size(); ++v) {
        s += i5 + "-1.000000; 0.000000; 0.000000" + (v + 1 == vertices.size() ? ";;\n" : ";,\n");
    }
    s += i5 + "5;\n";
    for (int q = 0; q < 5; ++q) {
        s += i5 + "4;" + std::to_string(4 * q) + "," + std::to_string(4 * q + 1) + "," +
             std::to_string(4 * q + 2) + "," + std::to_string(4 * q + 3) +
             (q == 4 ? ";;\n" : ";,\n");
    }
    s += i4 + "} // End of Cube normals\n";
    s += i4 + "MeshMaterialList { // Cube material list\n" + i5 + "1;\n" + i5 + "5;\n";
    for (int q = 0; q < 5; ++q) {
        s += i5 + "0" + (q == 4 ? ";\n" : ",\n");
    }
    s += i5 + "Material Material {\n" + i5 + "     0.640000; 0.640000; 0.640000; 1.000000;;\n" +
         i5 + "     96.078431;\n" + i5 + "     0.500000; 0.500000; 0.500000;;\n" + i5 +
         "     0.000000; 0.000000; 0.000000;;\n" + i5 + "}\n" + i4 +
         "} // End of Cube material list\n";
    s += i4 + "XSkinMeshHeader {\n" + i5 + "3;\n" + i5 + "9;\n" + i5 + "3;\n" + i4 + "}\n";
    const auto rest = bones(0, 0);
    for (int b = 0; b < 3; ++b) {
        std::vector<size_t> weighted;
        for (size_t v = 0; v < vertices.size(); ++v) {
            if (kWeights[rungOf[v]][b] > 0) {
                weighted.push_back(v);
            }
        }
        s += i4 + "SkinWeights {\n" + i5 + "\"" + kBoneFrames[b] + "\";\n" + i5 +
             std::to_string(weighted.size()) + ";\n";
        for (size_t k = 0; k < weighted.size(); ++k) {
            s += i5 + std::to_string(weighted[k]) + (k + 1 == weighted.size() ? ";\n" : ",\n");
        }
        for (size_t k = 0; k < weighted.size(); ++k) {
            s += i5 + number(kWeights[rungOf[weighted[k]]][b]) +
                 (k + 1 == weighted.size() ? ";\n" : ",\n");
        }
        s += matrix(inverse(rest[b]) * kCube, i5) + i4 + "} // End of " + kBoneFrames[b] +
             " skin weights\n";
    }
    s += i3 + "} // End of Cube mesh\n        } // End of Cube\n    } // End of Armature\n}"
              " // End of Root\n\nAnimationSet Global {\n";
    s += animation("Armature", [](int) { return Q{1, 0, 0, 0}; }, {0.5, 0, 0});
    s += animation("Armature_Bone", [](int i) { return quatX(90) * quatZ(turn(i)); }, {0, 0, 0});
    s += animation("Armature_Bone_001", [](int i) { return quatX(bend(i)); }, {0, 1, 0});
    return s + "} // End of AnimationSet\n";
}

} // namespace blender
