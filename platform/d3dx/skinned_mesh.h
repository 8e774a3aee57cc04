#pragma once
// Animated models from X files: the frame hierarchy, the animation of the first animation set
// and vertex blending with up to four matrices per face group, drawn through the device's
// fixed-function blending (world matrices 256 + k) or, for groups that need more matrices than
// the device offers, blended on the processor.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3dx/mesh.h"
#include "platform/d3dx/xfile.h"

namespace tavik::d3dx {

struct SkinFrame {
    std::string name;
    Matrix4 local = matrixIdentity();    // as the file gives it; animation replaces it
    Matrix4 combined = matrixIdentity(); // after the last update
    int firstChild = -1, nextSibling = -1;
};

// One group of faces drawn with the same bones: `bones[k]` is the bone whose matrix goes to
// world matrix k (-1 for an empty position).
struct BoneCombination {
    DWORD attribId = 0, faceStart = 0, faceCount = 0, vertexStart = 0, vertexCount = 0;
    int bones[4] = {-1, -1, -1, -1};
    std::vector<int> extraBones; // bones past the fourth (only in software groups)
};

struct SkinContainer {
    std::string name;
    int frame = 0;
    Mesh* mesh = nullptr;             // rigid: the loaded mesh; skinned: the blended mesh
    std::vector<XMaterial> materials; // at least one
    std::vector<IDirect3DBaseTexture9*> textures; // per material; null when none
    bool skinned = false;
    std::vector<std::string> boneNames;
    std::vector<Matrix4> boneOffsets;
    std::vector<int> boneFrames; // frame of each bone
    std::vector<BoneCombination> combinations;
    DWORD blendInfluences = 0;
    size_t firstSoftwareCombination = 0;
    // Per blended-mesh vertex, for the processor path: rest position, normal, up to 4 bones
    // (with weights) and the remaining bones of a software group.
    struct Influence {
        int bone[4];
        float weight[4];
    };
    std::vector<Vector3> restPositions, restNormals;
    std::vector<float> restUv;
    std::vector<Influence> influences;
};

struct SkinKey {
    float time = 0; // ticks
    float v[16] = {};
};
struct SkinTrack {
    int frame = -1;
    bool open = true;
    std::vector<SkinKey> rotation, scale, position, matrix;
};

class SkinnedMesh {
public:
    // Texture files named by materials: null, or a loader that answers a texture (with a
    // reference for us) or null when the file cannot be opened.
    using TextureLoader = std::function<IDirect3DBaseTexture9*(const std::string&)>;
    using RenderStateSetter = std::function<void(D3DRENDERSTATETYPE, DWORD)>;

    // Null and `problems` filled when the file has no frames or meshes to show. Problems that
    // leave the model usable (a bone without a frame, weights that do not sum to one) are
    // listed in `problems` too, one line each.
    static std::unique_ptr<SkinnedMesh> create(const XFile& file, IDirect3DDevice9* device,
                                               const TextureLoader& textures,
                                               std::vector<std::string>& problems);
    ~SkinnedMesh();

    // The time rules of the script interface: t <= 0 shows the fraction -t of the cycle;
    // 0 < t < the previous time restarts the cycle; otherwise advances by the difference.
    // Then updates the frames under the device's world transform and draws every container.
    void draw(float t);

    void setOverrideTexture(bool on) { overrideTexture_ = on; }
    void setOverrideMaterial(bool on) { overrideMaterial_ = on; }
    // The state change that must be undone with the scene (NORMALIZENORMALS); the device's
    // own setter when not given.
    void setRenderStateSetter(RenderStateSetter setter) { setState_ = std::move(setter); }

    // Animation: seconds of the first set, its period, moving it on and the pose it gives.
    double period() const { return period_; }
    double animationTime() const { return animTime_; }
    void advanceTime(double seconds);
    void updateFrames(const Matrix4& world);

    const std::vector<SkinFrame>& frames() const { return frames_; }
    const std::vector<SkinContainer>& containers() const { return containers_; }
    // Vertex positions of a container in the current pose, blended on the processor, in the
    // blended mesh's vertex order (for rigid containers, the mesh's positions placed).
    std::vector<Vector3> posedPositions(size_t container) const;

private:
    SkinnedMesh() = default;
    template <class FindFrame>
    void buildSkin(SkinContainer& c, const XMesh& mesh, const std::vector<uint32_t>& source,
                   FindFrame findFrame, std::vector<std::string>& problems);
    void animate();
    void drawContainer(SkinContainer& c);
    Matrix4 boneMatrix(const SkinContainer& c, int bone) const;
    void setMaterial(SkinContainer& c, DWORD attrib);
    void drawSoftware(SkinContainer& c, const BoneCombination& combination);

    IDirect3DDevice9* device_ = nullptr;
    std::vector<SkinFrame> frames_;
    std::vector<Matrix4> animated_; // each frame's local transform in the current pose
    std::vector<SkinContainer> containers_;
    std::vector<SkinTrack> tracks_;
    double ticksPerSecond_ = 4800, period_ = 0, animTime_ = 0;
    float lastTime_ = 0;
    DWORD maxBlendMatrices_ = 4;
    bool overrideTexture_ = false, overrideMaterial_ = false;
    RenderStateSetter setState_;
    IDirect3DVertexBuffer9* scratch_ = nullptr;
    UINT scratchBytes_ = 0;
};

} // namespace tavik::d3dx
