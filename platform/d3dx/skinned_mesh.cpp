/*
 * Turns a parsed X file into an animated, drawable skinned mesh. create flattens the frame tree
 * into frames_ (preorder, linked by firstChild and nextSibling, root at index 0) and loads each
 * frame's meshes into a container. buildSkin rebuilds a skinned container as groups of faces (bone
 * combinations) whose bones fit the device's blend matrices. The first animation set becomes
 * tracks that animate samples into animated_. draw then advances time, runs updateFrames to
 * compose animated_ down the tree into each frame's combined matrix, and draws every container
 * with hardware vertex blending or, for groups needing too many bones, with drawSoftware on the
 * processor; boneMatrix and posedPositions read the combined matrices, so they depend on
 * updateFrames having run.
 */
#include "platform/d3dx/skinned_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

namespace tavik::d3dx {
namespace {

// create only skins a mesh whose skin-weight list has at most this many entries; a larger one
// keeps its loaded mesh and is drawn rigidly with its frame.
constexpr size_t kMaxBones = 255;

// A zero-length quaternion becomes the identity rotation, so the division below never runs with l
// == 0.
Quaternion normalize(const Quaternion& q) {
    const float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return l > 0 ? Quaternion{q.x / l, q.y / l, q.z / l, q.w / l} : Quaternion{0, 0, 0, 1};
}

// Negating b when the dot product is negative picks the shorter arc. From d >= 0.9995 on, the
// plain weights (1 - t, t) are kept, because sin(angle) is near zero there; the result is
// renormalised either way. Example: d = 0 and t = 0.5 give angle pi/2, s = 1 and wa = wb =
// sin(pi/4) = 0.707.
Quaternion slerp(Quaternion a, Quaternion b, float t) {
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (d < 0) { // the shorter way round
        b = {-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    float wa = 1 - t, wb = t;
    if (d < 0.9995f) {
        const float angle = std::acos(std::min(d, 1.0f));
        const float s = std::sin(angle);
        wa = std::sin((1 - t) * angle) / s;
        wb = std::sin(t * angle) / s;
    }
    return normalize(
        {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb});
}

// Needs an orthonormal rotation in the upper 3x3 (decompose divides out the row lengths first).
// The branch is chosen by the trace or the largest diagonal entry so that s stays well away from
// zero. Example: the identity has trace 3, so s = 4 and q = (0, 0, 0, 1).
Quaternion quaternionFromMatrix(const Matrix4& m) {
    // The rotation part, rows already of unit length.
    const float trace = m.m[0][0] + m.m[1][1] + m.m[2][2];
    Quaternion q;
    if (trace > 0) {
        const float s = std::sqrt(trace + 1.0f) * 2;
        q = {(m.m[1][2] - m.m[2][1]) / s, (m.m[2][0] - m.m[0][2]) / s, (m.m[0][1] - m.m[1][0]) / s,
             0.25f * s};
    } else if (m.m[0][0] > m.m[1][1] && m.m[0][0] > m.m[2][2]) {
        const float s = std::sqrt(1.0f + m.m[0][0] - m.m[1][1] - m.m[2][2]) * 2;
        q = {0.25f * s, (m.m[0][1] + m.m[1][0]) / s, (m.m[2][0] + m.m[0][2]) / s,
             (m.m[1][2] - m.m[2][1]) / s};
    } else if (m.m[1][1] > m.m[2][2]) {
        const float s = std::sqrt(1.0f + m.m[1][1] - m.m[0][0] - m.m[2][2]) * 2;
        q = {(m.m[0][1] + m.m[1][0]) / s, 0.25f * s, (m.m[1][2] + m.m[2][1]) / s,
             (m.m[2][0] - m.m[0][2]) / s};
    } else {
        const float s = std::sqrt(1.0f + m.m[2][2] - m.m[0][0] - m.m[1][1]) * 2;
        q = {(m.m[2][0] + m.m[0][2]) / s, (m.m[1][2] + m.m[2][1]) / s, 0.25f * s,
             (m.m[0][1] - m.m[1][0]) / s};
    }
    return normalize(q);
}

// A local transform split into parts, so that a track can replace its rotation, scale or position
// separately and leave the rest at the frame's rest value.
struct Pose {
    Vector3 scale{1, 1, 1};
    Quaternion rotation{0, 0, 0, 1};
    Vector3 position{0, 0, 0};
};

// Each row length of the upper 3x3 is that axis's scale, and the row divided by it is a row of the
// rotation; a zero-length row becomes the identity row, so the rotation stays defined. Example: a
// row (2, 0, 0) gives scale 2 and the row (1, 0, 0). The position is row 3, as in the row-vector
// convention these matrices use.
Pose decompose(const Matrix4& m) {
    Pose p;
    Matrix4 r = matrixIdentity();
    float s[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = std::sqrt(m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2]);
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = s[i] > 0 ? m.m[i][j] / s[i] : (i == j ? 1.0f : 0.0f);
        }
    }
    p.scale = {s[0], s[1], s[2]};
    p.rotation = quaternionFromMatrix(r);
    p.position = {m.m[3][0], m.m[3][1], m.m[3][2]};
    return p;
}

// Scale, then rotation, then translation in row-vector order, the inverse of decompose for a
// matrix without shear.
Matrix4 compose(const Pose& p) {
    return matrixMultiply(matrixMultiply(matrixScaling(p.scale.x, p.scale.y, p.scale.z),
                                         matrixRotationQuaternion(p.rotation)),
                          matrixTranslation(p.position.x, p.position.y, p.position.z));
}

Vector3 lerp(const Vector3& a, const Vector3& b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// The two keys around `tick` and the fraction between them. Closed animations run from their
// last key back to the first over what is left of the period; open ones hold the last key.
template <class F>
void sample(const std::vector<SkinKey>& keys, float tick, float periodTicks, bool open, F use) {
    // With no keys, use is never called, and animate keeps that part of the pose at the frame's
    // rest value.
    if (keys.empty()) {
        return;
    }
    // Before the first key, or with a single key, the first key is held.
    if (tick <= keys.front().time || keys.size() == 1) {
        use(keys.front(), keys.front(), 0.0f);
        return;
    }
    if (tick >= keys.back().time) {
        // periodTicks comes from the latest key of any track, so gap is zero for the track that
        // owns it and larger for the others. Example: a last key at 80, a period of 100 ticks and
        // tick 90 give gap 20 and u = 0.5 between the last key and the first.
        const float gap = periodTicks - keys.back().time;
        if (open || gap <= 0) {
            use(keys.back(), keys.back(), 0.0f);
        } else {
            use(keys.back(), keys.front(), std::min(1.0f, (tick - keys.back().time) / gap));
        }
        return;
    }
    // The first key whose time exceeds tick; the checks above guarantee it is neither the first
    // key nor past the end, so it - 1 is valid. Two keys at the same time give span 0, and then u
    // = 0.
    const auto it = std::upper_bound(keys.begin(), keys.end(), tick,
                                     [](float t, const SkinKey& k) { return t < k.time; });
    const SkinKey& b = *it;
    const SkinKey& a = *(it - 1);
    const float span = b.time - a.time;
    use(a, b, span > 0 ? (tick - a.time) / span : 0.0f);
}

// A rotation key (w, x, y, z) holds the conjugate of its rotation, as exporters write it (Blender
// negates w) and the format's readers take it. Used as stored, every bone turns the other way
// and a bone standing up at rest hangs down.
Quaternion keyQuaternion(const SkinKey& k) {
    // v[0] holds w and v[1..3] hold x, y, z; keeping w and negating x, y and z forms the
    // conjugate, and normalising guards against keys that are not of unit length.
    return normalize({-k.v[1], -k.v[2], -k.v[3], k.v[0]});
}

// Ambient stays zero from the value-initialisation; specular and emissive get alpha 1, while
// diffuse keeps the face colour's alpha.
D3DMATERIAL9 deviceMaterial(const XMaterial& m) {
    D3DMATERIAL9 d{};
    d.Diffuse = {m.faceColor.r, m.faceColor.g, m.faceColor.b, m.faceColor.a};
    d.Specular = {m.specular.x, m.specular.y, m.specular.z, 1};
    d.Emissive = {m.emissive.x, m.emissive.y, m.emissive.z, 1};
    d.Power = m.power;
    return d;
}

// Both types are assumed to hold 16 floats in the same row-major layout.
D3DMATRIX toDevice(const Matrix4& m) {
    D3DMATRIX d;
    std::memcpy(d.m, m.m, sizeof d.m);
    return d;
}

// Preorder depth-first: a frame's index is taken before its children are appended, so every parent
// precedes its descendants and the file's root is frame 0. sources runs in parallel with out and
// points into the file, so it is valid only while create runs.
void flattenFrames(const XFrame& f, int depth, std::vector<SkinFrame>& out,
                   std::vector<const XFrame*>& sources) {
    const int self = static_cast<int>(out.size());
    out.push_back({f.name, f.transform, matrixIdentity(), -1, -1});
    sources.push_back(&f);
    int previous = -1;
    // At the nesting limit the frame itself is kept, but its children are dropped.
    if (depth >= kMaxXNesting) {
        return;
    }
    for (const XFrame& c : f.children) {
        const int child = static_cast<int>(out.size());
        flattenFrames(c, depth + 1, out, sources);
        if (previous < 0) {
            out[self].firstChild = child;
        } else {
            out[previous].nextSibling = child;
        }
        previous = child;
    }
}

} // namespace

// No device gives null. The device is AddRef'd here and released in the destructor, including when
// create returns null later.
std::unique_ptr<SkinnedMesh> SkinnedMesh::create(const XFile& file, IDirect3DDevice9* device,
                                                 const TextureLoader& textures,
                                                 std::vector<std::string>& problems) {
    if (!device) {
        return nullptr;
    }
    std::unique_ptr<SkinnedMesh> s(new SkinnedMesh);
    s->device_ = device;
    device->AddRef();
    D3DCAPS9 caps{};
    device->GetDeviceCaps(&caps);
    // A device that reports no blend matrices is treated as having one, so grouping still gets a
    // positive limit.
    s->maxBlendMatrices_ = std::max<DWORD>(1, caps.MaxVertexBlendMatrices);
    std::vector<const XFrame*> sources;
    flattenFrames(file.root, 0, s->frames_, sources);
    for (const SkinFrame& f : s->frames_) {
        // Frames without a track keep their file transform as their animated local matrix.
        s->animated_.push_back(f.local);
    }
    // Returns the first frame with that name; an empty name never matches, so unnamed bones and
    // animations find no frame.
    auto findFrame = [&](const std::string& name) {
        for (size_t i = 0; i < s->frames_.size(); ++i) {
            if (!name.empty() && s->frames_[i].name == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };

    for (size_t fi = 0; fi < sources.size(); ++fi) {
        for (const XMesh& xm : sources[fi]->meshes) {
            // Each mesh is loaded alone by wrapping it in a one-mesh file. source receives, for
            // each loaded vertex, the index of the file vertex it came from, which is how
            // buildSkin looks up skin weights.
            XFile single;
            single.root.meshes.push_back(xm);
            single.root.order = "m";
            SkinContainer c;
            c.name = xm.name;
            c.frame = static_cast<int>(fi);
            std::vector<uint32_t> source;
            std::string error;
            // A mesh that fails to load is logged and skipped, and the other meshes still load.
            if (FAILED(meshFromXFile(single, D3DXMESH_MANAGED, device, &c.materials, &c.mesh,
                                     &error, &source))) {
                problems.push_back("mesh '" + xm.name + "': " + error);
                continue;
            }
            // Normals are added and computed when the loaded format lacks them; if the clone
            // fails, the mesh is kept without normals.
            if (!(c.mesh->GetFVF() & D3DFVF_NORMAL)) {
                Mesh* withNormals = nullptr;
                if (SUCCEEDED(c.mesh->CloneMeshFVF(c.mesh->GetOptions(),
                                                   c.mesh->GetFVF() | D3DFVF_NORMAL, device,
                                                   &withNormals))) {
                    computeNormals(withNormals);
                    c.mesh->Release();
                    c.mesh = withNormals;
                }
            }
            // With no material list, whatever materials the loader returned are replaced by this
            // single grey material.
            if (!xm.hasMaterialList) {
                // The default material: grey diffuse and the same specular, all else zero.
                XMaterial grey;
                grey.faceColor = {0.5f, 0.5f, 0.5f, 0};
                grey.specular = {0.5f, 0.5f, 0.5f};
                c.materials.assign(1, grey);
            }
            // textures runs in parallel with materials, one entry (possibly null) per material.
            // The destructor releases every non-null entry, so the loader must hand over a
            // reference.
            for (const XMaterial& m : c.materials) {
                IDirect3DBaseTexture9* t = nullptr;
                if (!m.textureFilename.empty() && textures) {
                    t = textures(m.textureFilename);
                }
                c.textures.push_back(t);
            }
            if (!xm.skinWeights.empty()) {
                if (xm.skinWeights.size() > kMaxBones) {
                    problems.push_back("mesh '" + xm.name + "' has " +
                                       std::to_string(xm.skinWeights.size()) +
                                       " bones, more than 255: drawn without skinning");
                } else {
                    s->buildSkin(c, xm, source, findFrame, problems);
                }
            }
            s->containers_.push_back(std::move(c));
        }
    }
    // A file with no loadable mesh gives null; the unique_ptr's destructor then releases the
    // device reference.
    if (s->containers_.empty()) {
        problems.push_back("no mesh to draw");
        return nullptr;
    }

    // The first animation set plays.
    s->ticksPerSecond_ = file.ticksPerSecond ? file.ticksPerSecond : 4800;
    float lastTick = 0;
    if (!file.animationSets.empty()) {
        for (const XAnimation& a : file.animationSets[0].animations) {
            SkinTrack t;
            t.frame = findFrame(a.frameName);
            t.open = a.open;
            // A track whose frame name matches no frame is logged and dropped entirely, keys
            // included.
            if (t.frame < 0) {
                problems.push_back("animation of '" + a.frameName + "' names no frame");
                continue;
            }
            for (const XAnimationKey& k : a.keys) {
                // The key type chooses the list; any type other than rotation, scale or position
                // is read as a matrix key.
                std::vector<SkinKey>& list = k.type == XKeyType::Rotation   ? t.rotation
                                             : k.type == XKeyType::Scale    ? t.scale
                                             : k.type == XKeyType::Position ? t.position
                                                                            : t.matrix;
                for (size_t i = 0; i < k.times.size(); ++i) {
                    SkinKey key;
                    key.time = static_cast<float>(k.times[i]);
                    // Key i takes the valuesPerKey floats that start at i * valuesPerKey in the
                    // flat value array.
                    std::copy_n(k.values.begin() + static_cast<long>(i * k.valuesPerKey),
                                k.valuesPerKey, key.v);
                    list.push_back(key);
                }
                // Keys out of order are put in order.
                std::stable_sort(list.begin(), list.end(), [](const SkinKey& x, const SkinKey& y) {
                    return x.time < y.time;
                });
                if (!list.empty()) {
                    lastTick = std::max(lastTick, list.back().time);
                }
            }
            s->tracks_.push_back(std::move(t));
        }
    }
    // The period in seconds runs to the latest key of any track; it is 0 when there is no
    // animation or every key sits at tick 0, and then advanceTime holds time at 0.
    s->period_ = lastTick / s->ticksPerSecond_;
    s->animate();
    return s;
}

SkinnedMesh::~SkinnedMesh() {
    for (SkinContainer& c : containers_) {
        for (IDirect3DBaseTexture9* t : c.textures) {
            if (t) {
                t->Release();
            }
        }
        if (c.mesh) {
            c.mesh->Release();
        }
    }
    if (scratch_) {
        scratch_->Release();
    }
    if (device_) {
        device_->Release();
    }
}

// The time wraps into [0, period); fmod keeps the sign of a negative input, hence the correction.
// Example: a period of 2 maps 2.5 to 0.5 and -0.5 to 1.5.
void SkinnedMesh::advanceTime(double seconds) {
    animTime_ += seconds;
    if (period_ > 0) {
        animTime_ = std::fmod(animTime_, period_);
        if (animTime_ < 0) {
            animTime_ += period_;
        }
    } else {
        animTime_ = 0;
    }
    animate();
}

// Seconds become ticks, the unit of the key times. Each track starts from its frame's decomposed
// rest transform, so parts without keys keep their rest values.
void SkinnedMesh::animate() {
    const float periodTicks = static_cast<float>(period_ * ticksPerSecond_);
    const float tick = static_cast<float>(animTime_ * ticksPerSecond_);
    for (const SkinTrack& t : tracks_) {
        SkinFrame& f = frames_[t.frame];
        if (t.rotation.empty() && t.scale.empty() && t.position.empty() && t.matrix.empty()) {
            continue;
        }
        Pose pose = decompose(f.local);
        if (!t.matrix.empty()) {
            // Matrix keys replace the whole pose. Each key is decomposed and the parts are
            // interpolated (slerp for the rotation), not the raw matrix entries; 64 bytes are the
            // 16 floats of a matrix.
            sample(t.matrix, tick, periodTicks, t.open,
                   [&](const SkinKey& a, const SkinKey& b, float u) {
                       Matrix4 ma, mb;
                       std::memcpy(ma.m, a.v, 64);
                       std::memcpy(mb.m, b.v, 64);
                       const Pose pa = decompose(ma), pb = decompose(mb);
                       pose.scale = lerp(pa.scale, pb.scale, u);
                       pose.rotation = slerp(pa.rotation, pb.rotation, u);
                       pose.position = lerp(pa.position, pb.position, u);
                   });
        } else {
            sample(t.rotation, tick, periodTicks, t.open,
                   [&](const SkinKey& a, const SkinKey& b, float u) {
                       pose.rotation = slerp(keyQuaternion(a), keyQuaternion(b), u);
                   });
            sample(t.scale, tick, periodTicks, t.open,
                   [&](const SkinKey& a, const SkinKey& b, float u) {
                       pose.scale = lerp({a.v[0], a.v[1], a.v[2]}, {b.v[0], b.v[1], b.v[2]}, u);
                   });
            sample(t.position, tick, periodTicks, t.open,
                   [&](const SkinKey& a, const SkinKey& b, float u) {
                       pose.position = lerp({a.v[0], a.v[1], a.v[2]}, {b.v[0], b.v[1], b.v[2]}, u);
                   });
        }
        // When two tracks name the same frame, the later track's result wins.
        animated_[t.frame] = compose(pose);
    }
}

// Builds the blended mesh. Every skin-weight entry becomes a bone with a name, offset and frame,
// and the extra bone "still" is appended last, so c.boneFrames has nb + 1 entries.
template <class FindFrame>
void SkinnedMesh::buildSkin(SkinContainer& c, const XMesh& xm, const std::vector<uint32_t>& source,
                            FindFrame findFrame, std::vector<std::string>& problems) {
    const int nb = static_cast<int>(xm.skinWeights.size());
    for (const XSkinWeights& w : xm.skinWeights) {
        int frame = findFrame(w.boneName);
        Matrix4 offset = w.offset;
        // A bone with an unknown frame moves with the mesh's frame and an identity offset, so its
        // vertices stay at their rest place relative to the mesh.
        if (frame < 0) {
            problems.push_back("bone '" + w.boneName + "' names no frame: it follows the mesh");
            frame = c.frame;
            offset = matrixIdentity();
        }
        c.boneNames.push_back(w.boneName);
        c.boneOffsets.push_back(offset);
        c.boneFrames.push_back(frame);
    }
    // Vertices no bone moves follow the mesh's own frame, as a bone of their own.
    const int still = nb;
    c.boneNames.emplace_back();
    c.boneOffsets.push_back(matrixIdentity());
    c.boneFrames.push_back(c.frame);

    // Indexed by file vertex: each vertex lists (weight, bone) pairs. Out-of-range vertex indices
    // and weights that are zero or below are dropped here.
    std::vector<std::vector<std::pair<float, int>>> perFile(xm.positions.size());
    for (int b = 0; b < nb; ++b) {
        const XSkinWeights& w = xm.skinWeights[b];
        for (size_t i = 0; i < w.vertexIndices.size() && i < w.weights.size(); ++i) {
            if (w.vertexIndices[i] < perFile.size() && w.weights[i] > 0) {
                perFile[w.vertexIndices[i]].push_back({w.weights[i], b});
            }
        }
    }
    // At most four bones per vertex: the heaviest, renormalised to sum to one.
    size_t renormalised = 0;
    std::vector<SkinContainer::Influence> fileInfluence(perFile.size());
    for (size_t v = 0; v < perFile.size(); ++v) {
        auto& list = perFile[v];
        // Heaviest first; the stable sort keeps bones of equal weight in bone order.
        std::stable_sort(list.begin(), list.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        if (list.size() > 4) {
            list.resize(4);
        }
        float sum = 0;
        for (const auto& [w, b] : list) {
            sum += w;
        }
        SkinContainer::Influence in{{-1, -1, -1, -1}, {0, 0, 0, 0}};
        // A vertex with no positive weight is bound fully to the still bone.
        if (sum <= 0) {
            in.bone[0] = still;
            in.weight[0] = 1;
        } else {
            // A vertex counts when its kept weights differ from one by more than 1e-3. Example:
            // 0.6 and 0.3 sum to 0.9, so the vertex is counted and becomes 0.667 and 0.333.
            renormalised += std::fabs(sum - 1) > 1e-3f;
            for (size_t k = 0; k < list.size(); ++k) {
                in.bone[k] = list[k].second;
                in.weight[k] = list[k].first / sum;
            }
        }
        fileInfluence[v] = in;
    }
    if (renormalised) {
        problems.push_back("mesh '" + xm.name + "': weights of " + std::to_string(renormalised) +
                           " vertices do not sum to one and were scaled to");
    }

    // The loaded mesh's vertices and faces (faces already sorted by material).
    Mesh* m = c.mesh;
    // Finds where the first normal and the first two-float texture coordinate sit in the loaded
    // vertex; -1 means absent, and a texture coordinate of another type is treated as absent.
    const auto& decl = m->declaration();
    int normalOffset = -1, uvOffset = -1;
    for (const auto& e : decl) {
        if (e.Usage == D3DDECLUSAGE_NORMAL && e.UsageIndex == 0) {
            normalOffset = e.Offset;
        } else if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex == 0 &&
                   e.Type == D3DDECLTYPE_FLOAT2) {
            uvOffset = e.Offset;
        }
    }
    const DWORD stride = m->GetNumBytesPerVertex();
    void* vp = nullptr;
    void* ip = nullptr;
    m->LockVertexBuffer(D3DLOCK_READONLY, &vp);
    m->LockIndexBuffer(D3DLOCK_READONLY, &ip);
    const auto* vb = static_cast<const uint8_t*>(vp);
    // The loaded mesh's index width decides how index(i) reads the locked buffer.
    const bool wide = m->GetOptions() & D3DXMESH_32BIT;
    auto index = [&](size_t i) -> uint32_t {
        return wide ? static_cast<const uint32_t*>(ip)[i] : static_cast<const uint16_t*>(ip)[i];
    };
    DWORD* attributes = nullptr;
    m->LockAttributeBuffer(D3DLOCK_READONLY, &attributes);
    const DWORD faces = m->GetNumFaces();

    // Faces go into groups that need at most the device's blend matrices; a face that alone
    // needs more forms a group drawn on the processor.
    struct Group {
        DWORD attrib;
        std::vector<int> bones;
        std::vector<DWORD> faces;
    };
    std::vector<Group> groups;
    // A face needs every bone of its three vertices' influences, read through source because the
    // influences are stored per file vertex.
    for (DWORD f = 0; f < faces; ++f) {
        std::vector<int> bones;
        for (int k = 0; k < 3; ++k) {
            const auto& in = fileInfluence[source[index(f * 3u + k)]];
            for (int b : in.bone) {
                if (b >= 0 && std::find(bones.begin(), bones.end(), b) == bones.end()) {
                    bones.push_back(b);
                }
            }
        }
        const bool tooMany = bones.size() > maxBlendMatrices_;
        bool joined = false;
        // Only the next face with the same material can join the last group, which works because
        // the loaded faces are sorted by material. It joins when the union still fits the device,
        // or when the group and the face both exceed it, so a processor group keeps growing.
        // Example: with 4 matrices, a group {0, 1, 2} takes a face {2, 3}, giving {0, 1, 2, 3}; a
        // following face {4, 5} would need 6 and starts a new group.
        if (!groups.empty() && groups.back().attrib == attributes[f]) {
            Group& g = groups.back();
            std::vector<int> merged = g.bones;
            for (int b : bones) {
                if (std::find(merged.begin(), merged.end(), b) == merged.end()) {
                    merged.push_back(b);
                }
            }
            const bool groupTooMany = g.bones.size() > maxBlendMatrices_;
            if (merged.size() <= maxBlendMatrices_ || (groupTooMany && tooMany)) {
                g.bones = std::move(merged);
                g.faces.push_back(f);
                joined = true;
            }
        }
        if (!joined) {
            groups.push_back({attributes[f], bones, {f}});
        }
    }

    // The blended vertices: one per loaded vertex and group it appears in.
    DWORD influences = 1;
    for (const Group& g : groups) {
        if (g.bones.size() <= maxBlendMatrices_) {
            influences = std::max<DWORD>(influences, static_cast<DWORD>(g.bones.size()));
        }
    }
    // The device derives the last weight as one minus the others, so a vertex stores one weight
    // fewer than the bone count. 4 + 2 * weights is the value of D3DFVF_XYZBn for n weights.
    const DWORD weights = influences - 1;
    DWORD fvf = weights == 0 ? D3DFVF_XYZ : static_cast<DWORD>(4 + 2 * weights);
    fvf |= D3DFVF_NORMAL | (uvOffset >= 0 ? D3DFVF_TEX1 : 0);
    std::vector<uint32_t> newIndices;
    std::vector<DWORD> newAttributes;
    std::vector<float> newVertices;
    // Floats per vertex in the order written below: position, blend weights, normal and, if
    // present, texture coordinates, matching fvf.
    const size_t floatsPerVertex = 3 + weights + 3 + (uvOffset >= 0 ? 2 : 0);
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        const Group& g = groups[gi];
        // The remap is per group, so a loaded vertex used by two groups is copied into each, and
        // every group gets a contiguous vertex range. The rest arrays and influences are indexed
        // by the new vertex number.
        std::map<uint32_t, uint32_t> remap;
        for (DWORD f : g.faces) {
            for (int k = 0; k < 3; ++k) {
                const uint32_t loaded = index(f * 3u + k);
                auto it = remap.find(loaded);
                if (it == remap.end()) {
                    const uint32_t nv = static_cast<uint32_t>(c.restPositions.size());
                    it = remap.emplace(loaded, nv).first;
                    Vector3 p, n{0, 0, 0};
                    std::memcpy(&p, vb + loaded * stride, 12);
                    if (normalOffset >= 0) {
                        std::memcpy(&n, vb + loaded * stride + normalOffset, 12);
                    }
                    float uv[2] = {0, 0};
                    if (uvOffset >= 0) {
                        std::memcpy(uv, vb + loaded * stride + uvOffset, 8);
                    }
                    const auto& in = fileInfluence[source[loaded]];
                    c.restPositions.push_back(p);
                    c.restNormals.push_back(n);
                    c.restUv.insert(c.restUv.end(), {uv[0], uv[1]});
                    c.influences.push_back(in);
                    newVertices.insert(newVertices.end(), {p.x, p.y, p.z});
                    // Weight w belongs to the group's w-th bone, which drawContainer loads into
                    // world matrix w; it is 0 when the vertex does not use that bone.
                    for (DWORD w = 0; w < weights; ++w) {
                        float value = 0;
                        if (w < g.bones.size()) {
                            for (int q = 0; q < 4; ++q) {
                                if (in.bone[q] == g.bones[w]) {
                                    value = in.weight[q];
                                }
                            }
                        }
                        newVertices.push_back(value);
                    }
                    newVertices.insert(newVertices.end(), {n.x, n.y, n.z});
                    if (uvOffset >= 0) {
                        newVertices.insert(newVertices.end(), {uv[0], uv[1]});
                    }
                }
                newIndices.push_back(it->second);
            }
            // The group index becomes the face's attribute, so each group is its own subset and
            // DrawSubset(ci) draws group ci.
            newAttributes.push_back(static_cast<DWORD>(gi));
        }
    }
    m->UnlockAttributeBuffer();
    m->UnlockIndexBuffer();
    m->UnlockVertexBuffer();

    const DWORD vertexCount = static_cast<DWORD>(c.restPositions.size());
    Mesh* blended = nullptr;
    // 32-bit indices are used only when there are more than 65535 vertices.
    const DWORD options = D3DXMESH_MANAGED | (vertexCount > 0xFFFF ? D3DXMESH_32BIT : 0);
    // Every face lands in exactly one group, so the new mesh has the original face count. On
    // failure the container keeps its loaded mesh unskinned and the rest data is cleared.
    if (FAILED(Mesh::createFVF(faces, vertexCount, options, fvf, device_, &blended))) {
        problems.push_back("mesh '" + xm.name + "': no blended mesh; drawn without skinning");
        c.restPositions.clear();
        c.restNormals.clear();
        c.restUv.clear();
        c.influences.clear();
        return;
    }
    void* out = nullptr;
    blended->LockVertexBuffer(0, &out);
    std::memcpy(out, newVertices.data(), vertexCount * floatsPerVertex * sizeof(float));
    blended->UnlockVertexBuffer();
    blended->LockIndexBuffer(0, &out);
    for (size_t i = 0; i < newIndices.size(); ++i) {
        if (options & D3DXMESH_32BIT) {
            static_cast<uint32_t*>(out)[i] = newIndices[i];
        } else {
            static_cast<uint16_t*>(out)[i] = static_cast<uint16_t>(newIndices[i]);
        }
    }
    blended->UnlockIndexBuffer();
    DWORD* attr = nullptr;
    blended->LockAttributeBuffer(0, &attr);
    std::copy(newAttributes.begin(), newAttributes.end(), attr);
    blended->UnlockAttributeBuffer();
    DWORD tableSize = 0;
    // The first call only reports the table size; the second fills it.
    blended->GetAttributeTable(nullptr, &tableSize);
    std::vector<D3DXATTRIBUTERANGE> table(tableSize);
    blended->GetAttributeTable(table.data(), &tableSize);
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        BoneCombination bc;
        bc.attribId = groups[gi].attrib;
        for (const auto& r : table) {
            // Each group's face and vertex range is looked up by its attribute, which is the group
            // index.
            if (r.AttribId == gi) {
                bc.faceStart = r.FaceStart;
                bc.faceCount = r.FaceCount;
                bc.vertexStart = r.VertexStart;
                bc.vertexCount = r.VertexCount;
            }
        }
        // The first four bones go into the fixed slots and any others into extraBones; only
        // processor groups can have more than four.
        for (size_t k = 0; k < groups[gi].bones.size(); ++k) {
            if (k < 4) {
                bc.bones[k] = groups[gi].bones[k];
            } else {
                bc.extraBones.push_back(groups[gi].bones[k]);
            }
        }
        c.combinations.push_back(std::move(bc));
    }
    c.blendInfluences = influences;
    // The length of the leading run of groups that fit the device; it equals the group count when
    // every group fits.
    c.firstSoftwareCombination = 0;
    while (c.firstSoftwareCombination < groups.size() &&
           groups[c.firstSoftwareCombination].bones.size() <= maxBlendMatrices_) {
        ++c.firstSoftwareCombination;
    }
    // The loaded mesh is released and replaced by the blended one, whose vertices hold the
    // weights.
    c.mesh->Release();
    c.mesh = blended;
    c.skinned = true;
}

// A frame's combined matrix is its animated local matrix followed by its parent's combined matrix
// (row vectors), with world as the parent of frame 0. A sibling is pushed with the same parent,
// and a child with this frame's result, which is computed before it is pushed.
void SkinnedMesh::updateFrames(const Matrix4& world) {
    // Frame, then its siblings with the same parent, then its children under it.
    std::vector<std::pair<int, Matrix4>> stack{{0, world}};
    while (!stack.empty()) {
        auto [f, parent] = stack.back();
        stack.pop_back();
        SkinFrame& frame = frames_[f];
        frame.combined = matrixMultiply(animated_[f], parent);
        if (frame.nextSibling >= 0) {
            stack.push_back({frame.nextSibling, parent});
        }
        if (frame.firstChild >= 0) {
            stack.push_back({frame.firstChild, frame.combined});
        }
    }
}

// The offset carries a mesh-space point into bone space, and the bone frame's combined matrix
// carries it into world space; this is only current after updateFrames.
Matrix4 SkinnedMesh::boneMatrix(const SkinContainer& c, int bone) const {
    return matrixMultiply(c.boneOffsets[bone], frames_[c.boneFrames[bone]].combined);
}

// An attribute with no material does nothing; the override flags each leave one of material and
// texture to what the caller has set.
void SkinnedMesh::setMaterial(SkinContainer& c, DWORD attrib) {
    if (attrib >= c.materials.size()) {
        return;
    }
    if (!overrideMaterial_) {
        const D3DMATERIAL9 m = deviceMaterial(c.materials[attrib]);
        device_->SetMaterial(&m);
    }
    if (!overrideTexture_) {
        device_->SetTexture(0, c.textures[attrib]);
    }
}

void SkinnedMesh::draw(float t) {
    // Normals are renormalised after transforming, since scaled bone and frame matrices change
    // their length.
    if (setState_) {
        setState_(D3DRS_NORMALIZENORMALS, TRUE);
    } else {
        device_->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    }
    D3DMATRIX w{};
    // The device's current world transform is the root's parent, so placing the mesh is done by
    // setting it before draw.
    device_->GetTransform(D3DTS_WORLD, &w);
    Matrix4 world;
    std::memcpy(world.m, w.m, sizeof world.m);
    // t is a time in seconds that is expected to grow. A smaller t is taken as a wrap: time
    // advances to the end of the current period and then by t. A t of zero or below is read as
    // minus a fraction of the period. Example: with a period of 2 and lastTime_ 0.5, t = 1.25
    // advances 0.75, and t = 0.2 advances 1.5 + 0.2 = 1.7.
    if (!tracks_.empty() && period_ > 0) {
        const double p = period_;
        if (t <= 0) {
            advanceTime((p - std::fmod(static_cast<double>(lastTime_), p)) + -t * p);
            lastTime_ = static_cast<float>(-t * p);
        } else if (t < lastTime_) {
            advanceTime((p - std::fmod(static_cast<double>(lastTime_), p)) + t);
            lastTime_ = t;
        } else {
            advanceTime(static_cast<float>(t - lastTime_));
            lastTime_ = t;
        }
    }
    updateFrames(world);
    // Containers of a frame, then its siblings' subtrees, then its children's.
    std::vector<int> stack{0};
    // Containers are bucketed by frame, so the walk below draws each one when it reaches that
    // frame.
    std::vector<std::vector<size_t>> byFrame(frames_.size());
    for (size_t i = 0; i < containers_.size(); ++i) {
        byFrame[containers_[i].frame].push_back(i);
    }
    while (!stack.empty()) {
        const int f = stack.back();
        stack.pop_back();
        for (size_t i : byFrame[f]) {
            drawContainer(containers_[i]);
        }
        if (frames_[f].firstChild >= 0) {
            stack.push_back(frames_[f].firstChild);
        }
        if (frames_[f].nextSibling >= 0) {
            stack.push_back(frames_[f].nextSibling);
        }
    }
}

void SkinnedMesh::drawContainer(SkinContainer& c) {
    // A rigid container is drawn with its frame's world matrix, one subset per material.
    if (!c.skinned) {
        const D3DMATRIX w = toDevice(frames_[c.frame].combined);
        device_->SetTransform(D3DTS_WORLD, &w);
        for (DWORD i = 0; i < c.materials.size(); ++i) {
            setMaterial(c, i);
            c.mesh->DrawSubset(i);
        }
        return;
    }
    // n is the highest used fixed slot plus the number of extra bones, so n + 1 matrices are
    // needed and n is the D3DRS_VERTEXBLEND weight count. Example: bones {3, 7, -1, -1} give n =
    // 1, one weight and two matrices.
    auto lastUsed = [](const BoneCombination& bc) {
        int n = 0;
        for (int k = 0; k < 4; ++k) {
            if (bc.bones[k] >= 0) {
                n = k;
            }
        }
        return n + static_cast<int>(bc.extraBones.size());
    };
    DWORD previous = ~0u;
    for (size_t ci = 0; ci < c.combinations.size(); ++ci) {
        const BoneCombination& bc = c.combinations[ci];
        const int n = lastUsed(bc);
        // Groups needing more matrices than the device has are left for the processor pass below.
        if (maxBlendMatrices_ < static_cast<DWORD>(n + 1)) {
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            if (bc.bones[k] >= 0) {
                const D3DMATRIX m = toDevice(boneMatrix(c, bc.bones[k]));
                device_->SetTransform(D3DTS_WORLDMATRIX(static_cast<UINT>(k)), &m);
            }
        }
        device_->SetRenderState(D3DRS_VERTEXBLEND, static_cast<DWORD>(n));
        // The material is set only when it differs from the previous hardware group's.
        if (bc.attribId != previous) {
            setMaterial(c, bc.attribId);
            previous = bc.attribId;
        }
        c.mesh->DrawSubset(static_cast<DWORD>(ci));
    }
    if (c.firstSoftwareCombination < c.combinations.size()) {
        device_->SetSoftwareVertexProcessing(TRUE);
        // Only the groups that exceed the device are drawn here; groups after
        // firstSoftwareCombination that fit were drawn by the loop above.
        for (size_t ci = c.firstSoftwareCombination; ci < c.combinations.size(); ++ci) {
            const BoneCombination& bc = c.combinations[ci];
            if (maxBlendMatrices_ < static_cast<DWORD>(lastUsed(bc) + 1)) {
                setMaterial(c, bc.attribId);
                drawSoftware(c, bc);
            }
        }
        device_->SetSoftwareVertexProcessing(FALSE);
    }
    // Blending is turned off, so later rigid drawing is not blended.
    device_->SetRenderState(D3DRS_VERTEXBLEND, 0);
}

// More bones than blend matrices: the vertices are blended here and drawn in world space.
void SkinnedMesh::drawSoftware(SkinContainer& c, const BoneCombination& bc) {
    // Eight floats (32 bytes) per blended vertex: position, normal and texture coordinates. The
    // buffer covers every vertex, so the group's range sits at the same indices that the blended
    // mesh's index buffer uses; it is reallocated only when it is too small, and a failure to
    // create or lock it leaves the group undrawn.
    const UINT need = static_cast<UINT>(c.restPositions.size() * 32);
    if (!scratch_ || scratchBytes_ < need) {
        if (scratch_) {
            scratch_->Release();
            scratch_ = nullptr;
        }
        if (FAILED(device_->CreateVertexBuffer(need, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT,
                                               &scratch_, nullptr))) {
            return;
        }
        scratchBytes_ = need;
    }
    void* p = nullptr;
    if (FAILED(scratch_->Lock(0, 0, &p, 0))) {
        return;
    }
    auto* out = static_cast<float*>(p);
    for (DWORD v = bc.vertexStart; v < bc.vertexStart + bc.vertexCount; ++v) {
        Vector3 pos{0, 0, 0}, nrm{0, 0, 0};
        const auto& in = c.influences[v];
        for (int k = 0; k < 4; ++k) {
            if (in.bone[k] < 0) {
                continue;
            }
            const Matrix4 m = boneMatrix(c, in.bone[k]);
            const Vector3 q = vec3TransformPoint(c.restPositions[v], m);
            const Vector3& n = c.restNormals[v];
            pos = {pos.x + q.x * in.weight[k], pos.y + q.y * in.weight[k],
                   pos.z + q.z * in.weight[k]};
            // The normal goes through the bone matrix's upper 3x3 only, without translation, and
            // is not renormalised; D3DRS_NORMALIZENORMALS, set in draw, does that.
            nrm = {nrm.x + (n.x * m.m[0][0] + n.y * m.m[1][0] + n.z * m.m[2][0]) * in.weight[k],
                   nrm.y + (n.x * m.m[0][1] + n.y * m.m[1][1] + n.z * m.m[2][1]) * in.weight[k],
                   nrm.z + (n.x * m.m[0][2] + n.y * m.m[1][2] + n.z * m.m[2][2]) * in.weight[k]};
        }
        float* o = out + static_cast<size_t>(v) * 8;
        const float values[8] = {pos.x, pos.y, pos.z,           nrm.x,
                                 nrm.y, nrm.z, c.restUv[v * 2], c.restUv[v * 2 + 1]};
        std::memcpy(o, values, sizeof values);
    }
    scratch_->Unlock();
    // The vertices are already in world space because bone matrices include the world matrix, so
    // the world transform is set to the identity, and it stays so after this call.
    const D3DMATRIX identity = toDevice(matrixIdentity());
    device_->SetTransform(D3DTS_WORLD, &identity);
    device_->SetRenderState(D3DRS_VERTEXBLEND, 0);
    IDirect3DIndexBuffer9* ib = nullptr;
    // GetIndexBuffer adds a reference, which the Release below balances.
    c.mesh->GetIndexBuffer(&ib);
    device_->SetStreamSource(0, scratch_, 0, 32);
    device_->SetIndices(ib);
    device_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    // The range arguments are the group's vertices and the first index of its faces, three indices
    // per face.
    device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, bc.vertexStart, bc.vertexCount,
                                  bc.faceStart * 3, bc.faceCount);
    ib->Release();
}

// World-space positions as of the last updateFrames. An index out of range, or a failing lock,
// gives an empty list. A rigid mesh's vertices are moved by its frame's matrix; a skinned one is
// blended by weights as drawSoftware does, giving one entry per blended vertex.
std::vector<Vector3> SkinnedMesh::posedPositions(size_t index) const {
    std::vector<Vector3> out;
    if (index >= containers_.size()) {
        return out;
    }
    const SkinContainer& c = containers_[index];
    if (!c.skinned) {
        void* p = nullptr;
        if (FAILED(c.mesh->LockVertexBuffer(D3DLOCK_READONLY, &p))) {
            return out;
        }
        for (DWORD v = 0; v < c.mesh->GetNumVertices(); ++v) {
            Vector3 q;
            std::memcpy(&q, static_cast<uint8_t*>(p) + v * c.mesh->GetNumBytesPerVertex(), 12);
            out.push_back(vec3TransformPoint(q, frames_[c.frame].combined));
        }
        c.mesh->UnlockVertexBuffer();
        return out;
    }
    for (size_t v = 0; v < c.restPositions.size(); ++v) {
        Vector3 pos{0, 0, 0};
        const auto& in = c.influences[v];
        for (int k = 0; k < 4; ++k) {
            if (in.bone[k] >= 0) {
                const Vector3 q = vec3TransformPoint(c.restPositions[v], boneMatrix(c, in.bone[k]));
                pos = {pos.x + q.x * in.weight[k], pos.y + q.y * in.weight[k],
                       pos.z + q.z * in.weight[k]};
            }
        }
        out.push_back(pos);
    }
    return out;
}

} // namespace tavik::d3dx
