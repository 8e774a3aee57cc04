#pragma once
// The X-file reader: text, binary and MSZIP-compressed files in, a plain data model out. No
// graphics and no logging here; a failed read answers with a text naming the first problem and
// where it was found.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3dx/math3d.h"

namespace tavik::d3dx {

struct XMaterial {
    std::string name;
    std::string uuid;
    ColorValue faceColor{0.5f, 0.5f, 0.5f, 1}; // the default grey of meshes without materials
    float power = 0;
    Vector3 specular{0, 0, 0};
    Vector3 emissive{0, 0, 0};
    std::string textureFilename; // empty when the material has none
};

// One vertex element of a DeclData object, with the device's numbering.
struct XDeclElement {
    uint32_t type, method, usage, usageIndex;
};

struct XSkinWeights {
    std::string boneName;
    std::vector<uint32_t> vertexIndices;
    std::vector<float> weights;
    Matrix4 offset{};
};

struct XMesh {
    std::string name;
    std::string uuid;
    std::vector<Vector3> positions;
    // Face f has the corners faceIndices[faceStart[f] .. faceStart[f + 1]).
    std::vector<uint32_t> faceStart{0};
    std::vector<uint32_t> faceIndices;

    // Per corner, with the mesh's face layout; empty when the file gives no normals.
    std::vector<Vector3> normals;
    std::vector<uint32_t> normalIndices;

    std::vector<float> texCoords;        // u, v per vertex; empty when absent
    std::vector<ColorValue> colors;      // per vertex; empty when absent
    std::vector<uint32_t> faceMaterials; // per face; empty when there is no material list
    std::vector<XMaterial> materials;
    bool hasMaterialList = false;

    std::vector<uint32_t> duplicationIndices; // VertexDuplicationIndices, per vertex
    uint32_t originalVertexCount = 0;

    std::vector<XDeclElement> declElements; // DeclData, raw
    std::vector<uint32_t> declData;

    bool hasSkinHeader = false;
    uint32_t maxSkinWeightsPerVertex = 0, maxSkinWeightsPerFace = 0, boneCount = 0;
    std::vector<XSkinWeights> skinWeights;

    size_t faceCount() const { return faceStart.size() - 1; }
};

// A frame holds meshes and child frames; `order` lists them as the file gave them: 'm' takes
// the next mesh, 'f' the next child frame.
struct XFrame {
    std::string name;
    std::string uuid;
    Matrix4 transform = matrixIdentity();
    std::vector<XMesh> meshes;
    std::vector<XFrame> children;
    std::string order;
};

enum class XKeyType : uint32_t { Rotation = 0, Scale = 1, Position = 2, Matrix = 4 };

struct XAnimationKey {
    XKeyType type = XKeyType::Rotation;
    uint32_t valuesPerKey = 4; // 4 rotation (w, x, y, z), 3 scale or position, 16 matrix
    std::vector<uint32_t> times;
    std::vector<float> values; // valuesPerKey per key
};

struct XAnimation {
    std::string name;
    std::string frameName; // the frame the animation moves
    std::vector<XAnimationKey> keys;
    bool open = true; // AnimationOptions: 0 closed (cycles), 1 open; open when absent
    uint32_t positionQuality = 1;
};

struct XAnimationSet {
    std::string name;
    std::vector<XAnimation> animations;
};

struct XFile {
    // Top-level meshes and frames live in the root, whose transform is the identity.
    XFrame root;
    std::vector<XAnimationSet> animationSets;
    uint32_t ticksPerSecond = 0; // 0 when the file has no AnimTicksPerSecond
    uint32_t majorVersion = 3, minorVersion = 3;
    enum class Encoding { Text, Binary, CompressedText, CompressedBinary } encoding{};
    bool doubles = false;
};

struct XReadResult {
    bool ok = false;
    std::string error; // "line 12: ..." or "byte 345: ...", empty on success
};

// What one file may cost, measured against its bytes as stored (compressed bytes for tzip and
// bzip files), so that neither a padding comment nor a compression bomb buys room.
struct XReadLimits {
    // Compressed blocks inflate to at most this many bytes per stored byte plus the floor, and
    // never past the cap.
    uint64_t inflatePerByte = 128;
    uint64_t inflateFloor = uint64_t{1} << 20;
    uint64_t inflateCap = uint64_t{256} << 20;
    // All copies references make, in bytes of the data model, likewise.
    uint64_t copyPerByte = 256;
    uint64_t copyFloor = uint64_t{64} << 20;
    uint64_t copyCap = uint64_t{256} << 20;
    // Objects the reference lookups may visit together: each looks through what was read.
    uint64_t lookupVisits = uint64_t{64} << 20;
};

// Parses a whole X file. On failure `out` holds what was read before the problem. A stop
// request (platform/stop_request.h) ends the read with "stopped".
XReadResult readXFile(const void* data, size_t size, XFile& out, const XReadLimits& limits = {});

// Nesting of data objects deeper than this is refused, and so are templates that hold
// templates more than kMaxTemplateDepth deep.
constexpr int kMaxXNesting = 256;
constexpr int kMaxTemplateDepth = 64;

// Writers used by tests, tools and benchmarks: a text file re-encoded as binary tokens (integer
// and float runs become lists; 32- or 64-bit floats) and a file of either kind wrapped in MSZIP
// blocks. Both answer an empty vector and set `error` when the input does not tokenise.
std::vector<uint8_t> xTextToBinary(const void* text, size_t size, std::string& error,
                                   bool doubleFloats = false);
std::vector<uint8_t> xCompress(const void* file, size_t size, std::string& error);

} // namespace tavik::d3dx
