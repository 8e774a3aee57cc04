/*
 * Precomputes per-vertex transfer for a mesh as spherical-harmonic coefficients, then compresses
 * it and turns it into light constants. PrtEngine::create builds an Embree scene from the mesh and
 * an optional blocker, prepares unit normals and a default albedo of 1. The optional material,
 * albedo and sampling setters change that shared state. computeDirectLightingSH and repeated
 * computeBounce calls then cast seeded, stratified rays from each vertex on a thread pool, adding
 * to an atomic ray count. PrtCompBuffer::create reduces the transfer to one cluster's mean and
 * principal vectors. normalizeData, the extract methods and prtLightingUpdate then feed those to
 * rendering.
 */
#include "platform/d3dx/prt_engine.h"

#include "platform/d3dx/sh.h"
#include "platform/stop_request.h"

#include <Eigen/Dense>
#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <thread>

namespace tavik::d3dx {

// ---------------------------------------------------------------------------------------------
// Transfer buffers

PrtBuffer::PrtBuffer(std::uint32_t numSamples, std::uint32_t numCoeffs, std::uint32_t numChannels)
    : numSamples_(numSamples), numCoeffs_(numCoeffs), numChannels_(numChannels),
      data_(std::size_t(numSamples) * numCoeffs * numChannels, 0.0f) {}

// Shape means sample, coefficient and channel counts; equal shapes give equal data sizes, which
// addBuffer relies on.
bool PrtBuffer::sameShape(const PrtBuffer& other) const {
    return numSamples_ == other.numSamples_ && numCoeffs_ == other.numCoeffs_ &&
           numChannels_ == other.numChannels_;
}

// Element-wise sum; on a shape mismatch it returns false and leaves this buffer unchanged.
bool PrtBuffer::addBuffer(const PrtBuffer& other) {
    if (!sameShape(other))
        return false;
    for (std::size_t i = 0; i < data_.size(); ++i)
        data_[i] += other.data_[i];
    return true;
}

// ---------------------------------------------------------------------------------------------
// Sampling

namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Deterministic generator: the same seed always yields the same sequence, so sample directions
// repeat across runs.
struct Rng {
    std::uint64_t state;
    std::uint64_t next() { // splitmix64
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 24 bits and divides by 2^24, giving a value in [0, 1) that never reaches 1.
    float uniform() { return float(next() >> 40) * (1.0f / 16777216.0f); }
};

// Shirley and Chiu's concentric map keeps the strata of the square as strata of the disk.
void concentricDisk(float u, float v, float& dx, float& dy) {
    // Maps [0,1)^2 to [-1,1)^2; the disk radius is the coordinate with the larger magnitude.
    const float a = 2.0f * u - 1.0f, b = 2.0f * v - 1.0f;
    // The centre is handled apart because both branches below divide by a or b.
    if (a == 0.0f && b == 0.0f) {
        dx = dy = 0.0f;
        return;
    }
    constexpr float quarterPi = std::numbers::pi_v<float> / 4.0f;
    float r, phi;
    // Picks the wedge by the larger coordinate, so the divisor is never zero. Example: a = 0.5, b
    // = 0.25 gives r = 0.5 and phi = pi/16.
    if (std::fabs(a) > std::fabs(b)) {
        r = a;
        phi = quarterPi * (b / a);
    } else {
        r = b;
        phi = 2.0f * quarterPi - quarterPi * (a / b);
    }
    dx = r * std::cos(phi);
    dy = r * std::sin(phi);
}

// Orthonormal tangents of a unit normal (Duff et al., without a branch on the axis).
void tangents(const Vector3& n, Vector3& t, Vector3& b) {
    // copysign makes sign +1 or -1 even for n.z = -0.0, so sign + n.z is never 0 for a unit
    // normal.
    const float sign = std::copysign(1.0f, n.z);
    const float a = -1.0f / (sign + n.z);
    const float c = n.x * n.y * a;
    t = {1.0f + sign * n.x * n.x * a, sign * c, -sign * n.x};
    b = {c, sign + n.y * n.y * a, -n.y};
}

} // namespace

// Fills out with numRays directions on the hemisphere around normal; the same vertex and count
// always give the same directions.
void prtSampleDirections(const Vector3& normal, std::uint32_t vertex, int numRays,
                         std::vector<Vector3>& out) {
    // A negative count yields an empty set, and cast then traces no rays.
    const int count = std::max(numRays, 0);
    out.resize(std::size_t(count));
    // The seed depends only on the vertex index, so results stay reproducible whatever thread
    // handles the vertex.
    Rng rng{0x5EED0000ull + std::uint64_t(vertex) * 0x2545F4914F6CDD1Dull};
    Vector3 t0, b0;
    tangents(normal, t0, b0);
    // A random turn of the tangent frame about the normal per vertex, so neighbouring vertices do
    // not share one stratification pattern.
    const float turn = kTwoPi * rng.uniform(), ct = std::cos(turn), st = std::sin(turn);
    const Vector3 t{ct * t0.x + st * b0.x, ct * t0.y + st * b0.y, ct * t0.z + st * b0.z};
    const Vector3 b{ct * b0.x - st * t0.x, ct * b0.y - st * t0.y, ct * b0.z - st * t0.z};
    // Stratifies on the largest square grid that fits. Example: 1024 rays give a 32 x 32 grid;
    // 1000 rays give 31 x 31 = 961 strata plus 39 unstratified samples.
    const int side = int(std::sqrt(double(count)));
    for (int k = 0; k < count; ++k) {
        float u, v;
        if (k < side * side) {
            u = (float(k % side) + rng.uniform()) / float(side);
            v = (float(k / side) + rng.uniform()) / float(side);
        } else {
            u = rng.uniform();
            v = rng.uniform();
        }
        float dx, dy;
        concentricDisk(u, v, dx, dy);
        // Lifting uniform disk points onto the hemisphere gives cosine-weighted directions, so a
        // plain average of the samples already carries the cosine term.
        const float dz = std::sqrt(std::max(0.0f, 1.0f - dx * dx - dy * dy));
        out[std::size_t(k)] = {dx * t.x + dy * b.x + dz * normal.x,
                               dx * t.y + dy * b.y + dz * normal.y,
                               dx * t.z + dy * b.z + dz * normal.z};
    }
}

// ---------------------------------------------------------------------------------------------
// Engine

namespace {

// Flat copies in the layout Embree's FLOAT3 and UINT3 buffers take.
struct Triangles {
    std::vector<float> positions; // x y z per vertex
    std::vector<std::uint32_t> indices;
};

// Valid triangles of a geometry (indices in range, finite corners); counts what it skips.
Triangles collectTriangles(const PrtGeometry& g, std::size_t& skipped) {
    // Every position is copied, valid or not, so vertex indices keep their meaning.
    Triangles out;
    out.positions.reserve(g.positions.size() * 3);
    for (const Vector3& p : g.positions) {
        out.positions.insert(out.positions.end(), {p.x, p.y, p.z});
    }
    // 32-bit indices win whenever present; 16-bit ones are read only when indices32 is empty.
    const std::size_t indexCount = g.indices32.empty() ? g.indices16.size() : g.indices32.size();
    auto index = [&](std::size_t i) -> std::uint32_t {
        return g.indices32.empty() ? g.indices16[i] : g.indices32[i];
    };
    auto finite = [](const Vector3& p) {
        return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    };
    // A trailing partial triangle counts as one skipped. Example: 10 indices give three triangles
    // checked and skipped starting at 1.
    skipped = indexCount % 3 != 0 ? 1 : 0;
    for (std::size_t t = 0; t + 2 < indexCount; t += 3) {
        const std::uint32_t a = index(t), b = index(t + 1), c = index(t + 2);
        const std::size_t n = g.positions.size();
        if (a >= n || b >= n || c >= n || !finite(g.positions[a]) || !finite(g.positions[b]) ||
            !finite(g.positions[c])) {
            ++skipped;
            // A bad triangle becomes (0,0,0), so Embree primitive ids and attribute ids still
            // match triangle numbers.
            out.indices.insert(out.indices.end(), {0u, 0u, 0u}); // keeps triangle numbering
            continue;
        }
        out.indices.insert(out.indices.end(), {a, b, c});
    }
    return out;
}

// Zero means one worker per hardware thread, at least one when the count is unknown.
unsigned workerCount(unsigned requested) {
    if (requested > 0)
        return requested;
    return std::max(1u, std::thread::hardware_concurrency());
}

// Runs body(first, last) over [0, count) in chunks on `threads` threads; false when a stop
// request ended it early (a chunk casts at most 16 x 65536 rays, well under a second).
template <typename Body> bool parallelFor(std::uint32_t count, unsigned threads, Body body) {
    // Workers claim 16 items at a time from a shared counter, so uneven vertex costs balance out.
    constexpr std::uint32_t kChunk = 16;
    std::atomic<std::uint32_t> next{0};
    std::atomic<bool> stopped{false};
    auto worker = [&] {
        for (;;) {
            // Each worker checks for a stop before every chunk, so a stop takes effect within one
            // chunk.
            if (platform::stopRequested()) {
                stopped = true;
                return;
            }
            // first can pass count when several workers race at the end; those workers just leave.
            const std::uint32_t first = next.fetch_add(kChunk);
            if (first >= count)
                return;
            body(first, std::min(count, first + kChunk));
        }
    };
    std::vector<std::jthread> pool;
    // Starts no more threads than there are chunks, counting the calling thread. Example: count
    // 100 gives 7 chunks; with 8 threads, 6 are started and the caller works as the seventh.
    for (unsigned i = 1; i < std::min<std::uint32_t>(threads, (count + kChunk - 1) / kChunk); ++i)
        pool.emplace_back(worker);
    worker();
    // Destroying the jthreads joins them, so every body call has finished before the result is
    // read.
    pool.clear();
    return !stopped;
}

std::string text(std::size_t n) {
    return std::to_string(n);
}

} // namespace

// Shared by every pass: geometry, normals, albedo and sampling settings stay fixed during a pass
// while workers read them concurrently.
struct PrtEngine::Impl {
    PrtLog log;
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    unsigned meshGeometry = RTC_INVALID_GEOMETRY_ID;
    std::vector<Vector3> positions;
    std::vector<Vector3> normals;
    // Three indices per triangle, including the (0,0,0) placeholders, so primID * 3 indexes a
    // hit's corners.
    std::vector<std::uint32_t> triangles;    // the traced mesh triangles, by Embree primitive id
    std::vector<std::uint32_t> attributeIds; // subset id by triangle
    // Laid out vertex-major: vertex v, channel c lives at v * numChannels + c.
    std::vector<float> albedo;               // numChannels per vertex
    int numChannels = 3;
    int numRays = 1024;
    // Ray start offset and tnear; create rescales it to the scene size.
    float epsilon = 1e-5f;
    unsigned threads = 0;
    // Atomic because every worker adds its ray count after each cast.
    std::atomic<std::uint64_t> rays{0};
    // Keeps the subsurface message to once per engine across repeated setMeshMaterials calls.
    bool subsurfaceLogged = false;

    void say(const std::string& line) const {
        if (log)
            log(line);
    }
    ~Impl() {
        if (scene != nullptr)
            rtcReleaseScene(scene);
        if (device != nullptr)
            rtcReleaseDevice(device);
    }

    // Returns the Embree geometry id, or RTC_INVALID_GEOMETRY_ID when there is nothing to attach
    // or a buffer could not be made.
    unsigned attach(const Triangles& t) {
        const std::size_t vertexCount = t.positions.size() / 3, triCount = t.indices.size() / 3;
        if (vertexCount == 0 || triCount == 0)
            return RTC_INVALID_GEOMETRY_ID;
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0,
                                                              RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                                              vertexCount));
        auto* i = static_cast<std::uint32_t*>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                    3 * sizeof(std::uint32_t), triCount));
        if (v == nullptr || i == nullptr) {
            rtcReleaseGeometry(geometry);
            return RTC_INVALID_GEOMETRY_ID;
        }
        std::copy(t.positions.begin(), t.positions.end(), v);
        std::copy(t.indices.begin(), t.indices.end(), i);
        rtcCommitGeometry(geometry);
        const unsigned id = rtcAttachGeometry(scene, geometry);
        // The scene keeps its own reference after attaching, so releasing the local one does not
        // destroy the geometry.
        rtcReleaseGeometry(geometry);
        return id;
    }

    // Area-weighted normals where none were given, unit length; zero where none can be found.
    void prepareNormals(std::span<const Vector3> given) {
        // Starts from zero so the summed face normals below accumulate from nothing.
        normals.assign(positions.size(), {0.0f, 0.0f, 0.0f});
        // Given normals are used only when there is exactly one per vertex; any other count falls
        // back to computed ones.
        if (given.size() == positions.size()) {
            for (std::size_t i = 0; i < given.size(); ++i)
                normals[i] = given[i];
        } else {
            if (!given.empty())
                say("PRT: normal count differs from the vertex count; normals computed");
            // The cross product's length is twice the triangle area, so summing it weights each
            // face by area; placeholder triangles add zero.
            for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
                const Vector3 &a = positions[triangles[t]], &b = positions[triangles[t + 1]],
                              &c = positions[triangles[t + 2]];
                // Left-handed, clockwise front faces: (b - a) x (c - a) faces the viewer.
                const Vector3 n =
                    vec3Cross({b.x - a.x, b.y - a.y, b.z - a.z}, {c.x - a.x, c.y - a.y, c.z - a.z});
                for (int k = 0; k < 3; ++k) {
                    Vector3& dst = normals[triangles[t + std::size_t(k)]];
                    dst = {dst.x + n.x, dst.y + n.y, dst.z + n.z};
                }
            }
        }
        // A vertex without a finite position or normal casts no rays.
        std::size_t zero = 0;
        for (std::size_t i = 0; i < normals.size(); ++i) {
            Vector3& n = normals[i];
            // Non-finite normals or positions are zeroed; a zero normal stays zero after
            // normalising and later marks the vertex as casting nothing.
            const bool usable =
                std::isfinite(vec3LengthSq(n)) && std::isfinite(vec3LengthSq(positions[i]));
            n = usable ? vec3Normalize(n) : Vector3{0.0f, 0.0f, 0.0f};
            zero += vec3LengthSq(n) == 0.0f ? 1 : 0;
        }
        if (zero > 0)
            say("PRT: " + text(zero) + " vertices have no normal and receive no light");
    }

    // False (said) when a stop request ended it.
    template <typename PerVertex> bool forEachVertex(PerVertex perVertex) {
        // Scratch vectors are created once per chunk and reused for its vertices, so a pass does
        // not allocate per vertex.
        const bool done = parallelFor(std::uint32_t(positions.size()), workerCount(threads),
                                      [&](std::uint32_t first, std::uint32_t last) {
                                          std::vector<Vector3> dirs;
                                          std::vector<RTCRayHit> hits;
                                          for (std::uint32_t i = first; i < last; ++i)
                                              perVertex(i, dirs, hits);
                                      });
        if (!done)
            say("PRT: stopped");
        return done;
    }

    // Rays from vertex i along its sample directions, cast in one stream; answers false when the
    // vertex has no normal.
    bool cast(std::uint32_t i, std::vector<Vector3>& dirs, std::vector<RTCRayHit>& hits,
              bool occlusionOnly) {
        // A zero normal marks a vertex that prepareNormals found unusable; its output stays at the
        // buffer's initial zeros.
        const Vector3 n = normals[i];
        if (vec3LengthSq(n) == 0.0f)
            return false;
        prtSampleDirections(n, i, numRays, dirs);
        const Vector3 p = positions[i];
        // Starting slightly above the surface and setting tnear keeps rays from hitting the
        // triangle they leave.
        const Vector3 o{p.x + n.x * epsilon, p.y + n.y * epsilon, p.z + n.z * epsilon};
        hits.resize(dirs.size());
        for (std::size_t k = 0; k < dirs.size(); ++k) {
            RTCRay& r = hits[k].ray;
            r.org_x = o.x, r.org_y = o.y, r.org_z = o.z;
            r.tnear = epsilon;
            r.dir_x = dirs[k].x, r.dir_y = dirs[k].y, r.dir_z = dirs[k].z;
            r.time = 0.0f;
            r.tfar = std::numeric_limits<float>::infinity();
            r.mask = 0xFFFFFFFFu;
            r.id = unsigned(k);
            r.flags = 0;
            hits[k].hit.geomID = RTC_INVALID_GEOMETRY_ID;
            hits[k].hit.primID = RTC_INVALID_GEOMETRY_ID;
        }
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        // The coherent flag suits this stream, since all rays share one origin.
        context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
        // Embree marks an occluded ray by setting tfar to negative infinity; an intersection query
        // instead fills geomID, primID and the barycentric u and v.
        if (occlusionOnly)
            rtcOccluded1M(scene, &context, &hits[0].ray, unsigned(hits.size()), sizeof(RTCRayHit));
        else
            rtcIntersect1M(scene, &context, hits.data(), unsigned(hits.size()), sizeof(RTCRayHit));
        // Relaxed order suffices; the total is only read after the pool has joined.
        rays.fetch_add(hits.size(), std::memory_order_relaxed);
        return true;
    }
};

PrtEngine::PrtEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PrtEngine::~PrtEngine() = default;

// Returns null, after logging, when the mesh has no vertices or Embree cannot start; a mesh with
// no valid triangles still yields an engine that nothing shadows.
std::unique_ptr<PrtEngine> PrtEngine::create(const PrtGeometry& mesh, const PrtGeometry* blocker,
                                             PrtLog log) {
    auto impl = std::make_unique<Impl>();
    impl->log = std::move(log);
    if (mesh.positions.empty()) {
        impl->say("PRT: the mesh has no vertices");
        return nullptr;
    }
    impl->device = rtcNewDevice(nullptr);
    if (impl->device == nullptr) {
        impl->say("PRT: the ray tracer could not start");
        return nullptr;
    }
    // The callback receives the Impl pointer; it stays valid after impl moves into PrtEngine,
    // because moving the unique_ptr does not move the object.
    rtcSetDeviceErrorFunction(
        impl->device,
        [](void* user, RTCError, const char* message) {
            static_cast<Impl*>(user)->say(std::string("PRT: ray tracer: ") + message);
        },
        impl.get());
    impl->scene = rtcNewScene(impl->device);
    rtcSetSceneBuildQuality(impl->scene, RTC_BUILD_QUALITY_HIGH);

    // collectTriangles overwrites skipped, so the blocker's count below is its own.
    std::size_t skipped = 0;
    Triangles traced = collectTriangles(mesh, skipped);
    if (skipped > 0)
        impl->say("PRT: " + text(skipped) + " mesh triangles skipped (bad index or corner)");
    impl->positions.assign(mesh.positions.begin(), mesh.positions.end());
    // Only the mesh's triangles are kept; blocker triangles live only inside the Embree scene.
    impl->triangles = traced.indices;
    impl->attributeIds.assign(mesh.attributes.begin(), mesh.attributes.end());
    // The mesh is attached first; bounce passes tell mesh hits from blocker hits by comparing
    // against this id.
    impl->meshGeometry = impl->attach(traced);
    if (blocker != nullptr) {
        Triangles shadow = collectTriangles(*blocker, skipped);
        if (skipped > 0)
            impl->say("PRT: " + text(skipped) + " blocker triangles skipped (bad index or corner)");
        impl->attach(shadow);
    }
    // The scene must be committed before its bounds are read or any ray is traced.
    rtcCommitScene(impl->scene);
    if (impl->meshGeometry == RTC_INVALID_GEOMETRY_ID)
        impl->say("PRT: the mesh has no triangles; nothing shadows it");

    // Offsets scale with the scene so that rays leave their own surface at any mesh size.
    RTCBounds bounds;
    rtcGetSceneBounds(impl->scene, &bounds);
    const float diagonal =
        std::hypot(bounds.upper_x - bounds.lower_x, bounds.upper_y - bounds.lower_y,
                   bounds.upper_z - bounds.lower_z);
    // Example: a 50-unit diagonal gives epsilon 0.005. An empty or non-finite scene keeps the
    // default 1e-5.
    if (std::isfinite(diagonal) && diagonal > 0.0f)
        impl->epsilon = std::max(1e-4f * diagonal, 1e-7f);
    impl->prepareNormals(mesh.normals);
    // Three channels of 1 to match the default numChannels, so lighting works without any albedo
    // call.
    impl->albedo.assign(impl->positions.size() * 3, 1.0f);
    return std::unique_ptr<PrtEngine>(new PrtEngine(std::move(impl)));
}

std::uint32_t PrtEngine::numVerts() const {
    return std::uint32_t(impl_->positions.size());
}

const std::vector<Vector3>& PrtEngine::normals() const {
    return impl_->normals;
}

// Rebuilds the albedo for numChannels; lengthScale is ignored.
bool PrtEngine::setMeshMaterials(std::span<const PrtMaterial> materials, int numChannels,
                                 bool albedoFromMaterials, float /*lengthScale*/) {
    Impl& e = *impl_;
    if (numChannels < 1 || numChannels > 3 || materials.empty()) {
        e.say("PRT: materials refused (need 1 to 3 channels and at least one material)");
        return false;
    }
    e.numChannels = numChannels;
    const bool subsurface = std::any_of(materials.begin(), materials.end(),
                                        [](const PrtMaterial& m) { return m.subsurface; });
    if (subsurface && !e.subsurfaceLogged) {
        e.say("PRT: subsurface scattering is not modelled; lit as a diffuse surface");
        e.subsurfaceLogged = true;
    }
    // Resets every vertex to 1 first, so vertices that no triangle uses, or a call with
    // albedoFromMaterials false, give white.
    e.albedo.assign(e.positions.size() * std::size_t(numChannels), 1.0f);
    if (!albedoFromMaterials)
        return true;
    // A vertex takes the material of the first triangle that uses it.
    std::vector<bool> seen(e.positions.size(), false);
    const std::size_t triCount = e.triangles.size() / 3;
    for (std::size_t t = 0; t < triCount; ++t) {
        // Triangles with all three indices equal are passed over, which covers the (0,0,0)
        // placeholders.
        if (e.triangles[t * 3] == e.triangles[t * 3 + 1] &&
            e.triangles[t * 3] == e.triangles[t * 3 + 2])
            continue; // a skipped triangle's placeholder
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = e.triangles[t * 3 + std::size_t(k)];
            if (seen[v])
                continue;
            seen[v] = true;
            // Triangles beyond the attribute list take id 0; ids past the last material clamp to
            // it. Example: with 2 materials, id 5 reads materials[1].
            const std::size_t id = t < e.attributeIds.size() ? e.attributeIds[t] : 0;
            const PrtMaterial& m = materials[std::min(id, materials.size() - 1)];
            const float rgb[3] = {m.diffuse.r, m.diffuse.g, m.diffuse.b};
            // With fewer than three channels, only the leading colour components are kept, so one
            // channel uses red alone.
            for (int c = 0; c < numChannels; ++c)
                e.albedo[v * std::size_t(numChannels) + std::size_t(c)] = rgb[c];
        }
    }
    return true;
}

// Replaces the material albedo; needs exactly one colour per vertex.
bool PrtEngine::setPerVertexAlbedo(std::span<const ColorValue> albedo, int numChannels) {
    Impl& e = *impl_;
    if (numChannels < 1 || numChannels > 3 || albedo.size() != e.positions.size()) {
        e.say("PRT: per-vertex albedo refused (need 1 to 3 channels and one colour per vertex)");
        return false;
    }
    e.numChannels = numChannels;
    e.albedo.resize(albedo.size() * std::size_t(numChannels));
    for (std::size_t v = 0; v < albedo.size(); ++v) {
        const float rgb[3] = {albedo[v].r, albedo[v].g, albedo[v].b};
        for (int c = 0; c < numChannels; ++c)
            e.albedo[v * std::size_t(numChannels) + std::size_t(c)] = rgb[c];
    }
    return true;
}

bool PrtEngine::setSamplingInfo(const PrtSamplingInfo& info) {
    Impl& e = *impl_;
    // Clamps the requested count and always returns true, logging each change.
    int rays = info.numRays;
    if (rays <= 0) {
        e.say("PRT: ray count " + std::to_string(rays) + " replaced by 1024");
        rays = 1024;
    } else if (rays > kPrtMaxRays) {
        e.say("PRT: ray count " + std::to_string(rays) + " clamped to " +
              std::to_string(kPrtMaxRays));
        rays = kPrtMaxRays;
    }
    // Bound one pass: a huge mesh traces fewer rays per vertex rather than for hours.
    const std::uint64_t verts = std::max<std::uint64_t>(e.positions.size(), 1);
    // Caps the work of one pass at kPrtMaxRaysPerPass by lowering rays per vertex to the cap
    // divided by the vertex count, with at least 1 ray.
    if (verts * std::uint64_t(rays) > kPrtMaxRaysPerPass) {
        const int capped = int(std::max<std::uint64_t>(kPrtMaxRaysPerPass / verts, 1));
        e.say("PRT: " + std::to_string(verts) + " vertices x " + std::to_string(rays) +
              " rays exceeds the work limit; " + std::to_string(capped) + " rays per vertex");
        rays = capped;
    }
    if (info.adaptive)
        e.say("PRT: adaptive sampling is not modelled; uniform sampling used");
    e.numRays = rays;
    return true;
}

int PrtEngine::numRays() const {
    return impl_->numRays;
}

// Leaves the mesh unchanged and always reports success.
bool PrtEngine::robustMeshRefine(float, int) {
    impl_->say("PRT: mesh refinement is not modelled; the mesh is traced as given");
    return true;
}

bool PrtEngine::computeDirectLightingSH(int order, PrtBuffer& out) {
    Impl& e = *impl_;
    // Only orders kShMinOrder to kShMaxOrder are accepted; order n uses n^2 coefficients, e.g. 36
    // at order 6.
    if (order < int(kShMinOrder) || order > int(kShMaxOrder)) {
        e.say("PRT: SH order " + std::to_string(order) + " outside 2 to 6");
        return false;
    }
    const std::uint32_t coeffs = std::uint32_t(order * order);
    const std::uint32_t channels = std::uint32_t(e.numChannels);
    // out is replaced before tracing, so a stopped pass leaves it partly filled and the call
    // returns false.
    out = PrtBuffer(numVerts(), coeffs, channels);
    // Dividing by the ray count turns the sum into a Monte Carlo average over the cosine-weighted
    // directions.
    const float inv = 1.0f / float(e.numRays);
    return e.forEachVertex(
        [&](std::uint32_t i, std::vector<Vector3>& dirs, std::vector<RTCRayHit>& hits) {
            if (!e.cast(i, dirs, hits, true))
                return;
            // Summed in double so thousands of small basis values do not lose precision in float.
            double sum[kShMaxCoeffs] = {};
            float basis[kShMaxCoeffs];
            for (std::size_t k = 0; k < hits.size(); ++k) {
                // Only unblocked directions add their SH basis values.
                if (hits[k].ray.tfar < 0.0f) // occluded
                    continue;
                shEvalDirection(basis, unsigned(order), dirs[k]);
                for (std::uint32_t j = 0; j < coeffs; ++j)
                    sum[j] += basis[j];
            }
            float* dst = out.sample(i);
            // Each sample is stored channel-major, coefficient j of channel c at c * coeffs + j;
            // every channel shares the visibility sum, scaled by its own albedo.
            for (std::uint32_t c = 0; c < channels; ++c) {
                const float scale = e.albedo[std::size_t(i) * channels + c] * inv;
                for (std::uint32_t j = 0; j < coeffs; ++j)
                    dst[c * coeffs + j] = float(sum[j]) * scale;
            }
        });
}

// Ignores the adaptive parameters and runs the uniform pass.
bool PrtEngine::computeDirectLightingSHAdaptive(int order, float, float, int, PrtBuffer& out) {
    impl_->say("PRT: adaptive direct lighting is not modelled; uniform sampling used");
    return computeDirectLightingSH(order, out);
}

// Computes one bounce from the previous bounce's transfer in; out receives it and total, when
// given, accumulates it.
bool PrtEngine::computeBounce(const PrtBuffer& in, PrtBuffer& out, PrtBuffer* total) {
    Impl& e = *impl_;
    // in must hold one sample per vertex with the engine's channel count; total must match in
    // exactly.
    if (in.numSamples() != numVerts() || in.numChannels() != std::uint32_t(e.numChannels) ||
        in.numCoeffs() == 0 || (total != nullptr && !total->sameShape(in))) {
        e.say("PRT: bounce buffers do not match the mesh");
        return false;
    }
    const std::uint32_t size = in.sampleSize(), channels = in.numChannels(),
                        coeffs = in.numCoeffs();
    // Results go to a separate buffer and reach out only after the pass finishes, so a stopped
    // pass leaves out unchanged, and in and out may be the same buffer.
    PrtBuffer result(in.numSamples(), coeffs, channels);
    const float inv = 1.0f / float(e.numRays);
    const bool done = e.forEachVertex(
        [&](std::uint32_t i, std::vector<Vector3>& dirs, std::vector<RTCRayHit>& hits) {
            if (!e.cast(i, dirs, hits, false))
                return;
            std::vector<double> sum(size, 0.0);
            for (std::size_t k = 0; k < hits.size(); ++k) {
                const RTCHit& h = hits[k].hit;
                // Misses carry the invalid geometry id and blocker hits carry the blocker's id;
                // both add nothing.
                if (h.geomID != e.meshGeometry) // a miss or the blocker: no light comes back
                    continue;
                const std::uint32_t* tri = &e.triangles[std::size_t(h.primID) * 3];
                // Embree gives u and v for the second and third corners, so the first corner's
                // weight is 1 - u - v.
                const float w[3] = {1.0f - h.u - h.v, h.u, h.v};
                // Only the lit side of a surface reflects: its interpolated normal faces the ray.
                float facing = 0.0f;
                for (int c = 0; c < 3; ++c)
                    facing += w[c] * vec3Dot(e.normals[tri[c]], dirs[k]);
                // A non-negative dot product means the hit surface faces away from the ray's
                // origin, so its back side was hit and it sends nothing.
                if (facing >= 0.0f)
                    continue;
                // Gathers the previous transfer interpolated at the hit point, over every channel
                // and coefficient.
                for (int c = 0; c < 3; ++c) {
                    const float* src = in.sample(tri[c]);
                    for (std::uint32_t j = 0; j < size; ++j)
                        sum[j] += double(w[c]) * src[j];
                }
            }
            float* dst = result.sample(i);
            for (std::uint32_t c = 0; c < channels; ++c) {
                const float scale = e.albedo[std::size_t(i) * channels + c] * inv;
                for (std::uint32_t j = 0; j < coeffs; ++j)
                    dst[c * coeffs + j] = float(sum[c * coeffs + j]) * scale;
            }
        });
    if (!done)
        return false;
    out = std::move(result);
    // Shapes were checked above, so this add always succeeds.
    if (total != nullptr)
        total->addBuffer(out);
    return true;
}

std::uint64_t PrtEngine::raysCast() const {
    return impl_->rays.load();
}

void PrtEngine::setThreadCount(unsigned threads) {
    impl_->threads = threads;
}

// ---------------------------------------------------------------------------------------------
// Compression

std::optional<PrtCompBuffer> PrtCompBuffer::create(const PrtBuffer& transfer, int numClusters,
                                                   int numPCA, PrtLog log) {
    auto say = [&](const std::string& line) {
        if (log)
            log(line);
    };
    // numPCA below 1 or an empty transfer gives nothing, with a log line.
    if (transfer.numSamples() == 0 || transfer.sampleSize() == 0 || numPCA < 1) {
        say("PRT: nothing to compress");
        return std::nullopt;
    }
    // Any other cluster count is logged and replaced by one cluster.
    if (numClusters != 1)
        say("PRT: " + std::to_string(numClusters) + " clusters requested; one is used");
    PrtCompBuffer b;
    b.numSamples_ = transfer.numSamples();
    b.numCoeffs_ = transfer.numCoeffs();
    b.numChannels_ = transfer.numChannels();
    b.numClusters_ = 1;
    b.numPCA_ = std::uint32_t(numPCA);
    const Eigen::Index n = b.numSamples_, dim = transfer.sampleSize();

    using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    // Views the transfer as one row per vertex of numCoeffs * numChannels values, without copying.
    const Eigen::Map<const RowMajor> samples(transfer.data().data(), n, dim);
    const Eigen::RowVectorXd mean = samples.cast<double>().colwise().mean();
    // The mean is taken out first, so the principal vectors describe variation around it.
    const Eigen::MatrixXd centred = samples.cast<double>().rowwise() - mean;
    // In slices of rows, so that a stop request is seen within a second on a large mesh.
    Eigen::MatrixXd covariance = Eigen::MatrixXd::Zero(dim, dim);
    // The slice length limits how many rows pass between stop checks.
    constexpr Eigen::Index kSlice = 16384;
    for (Eigen::Index first = 0; first < n; first += kSlice) {
        if (platform::stopRequested()) {
            say("PRT: stopped");
            return std::nullopt;
        }
        const auto rows = centred.middleRows(first, std::min(kSlice, n - first));
        // Accumulates the unnormalised scatter matrix into the lower triangle only; it has the
        // same eigenvectors as the covariance, and the solver reads only that triangle.
        covariance.selfadjointView<Eigen::Lower>().rankUpdate(rows.transpose());
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(covariance,
                                                                Eigen::ComputeEigenvectors);
    if (solver.info() != Eigen::Success) {
        say("PRT: principal components did not converge");
        return std::nullopt;
    }
    // Eigenvalues come in ascending order: the principal directions are the last columns.
    const Eigen::Index kept = std::min<Eigen::Index>(numPCA, dim);
    // When numPCA exceeds the sample size, only that many directions exist. Example: order 2 with
    // one channel gives 4 directions, and the other 20 PCA slots stay zero.
    Eigen::MatrixXd directions(dim, kept);
    for (Eigen::Index j = 0; j < kept; ++j) {
        Eigen::VectorXd v = solver.eigenvectors().col(dim - 1 - j);
        Eigen::Index largest;
        v.cwiseAbs().maxCoeff(&largest);
        // Makes the largest-magnitude entry positive, since an eigenvector's sign is otherwise
        // arbitrary.
        if (v(largest) < 0.0) // a fixed sign keeps results reproducible
            v = -v;
        directions.col(j) = v;
    }
    // Each vertex's weights are its centred transfer projected onto the orthonormal directions.
    const Eigen::MatrixXd weights = centred * directions;

    b.clusterIds_.assign(b.numSamples_, 0);
    b.weights_.assign(std::size_t(n) * b.numPCA_, 0.0f);
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index j = 0; j < kept; ++j)
            b.weights_[std::size_t(i) * b.numPCA_ + std::size_t(j)] = float(weights(i, j));
    // Basis layout: the mean in the first dim floats, then PCA vector j at offset (j + 1) * dim.
    b.basis_.assign(b.basisSize(), 0.0f);
    for (Eigen::Index d = 0; d < dim; ++d) {
        b.basis_[std::size_t(d)] = float(mean(d));
        for (Eigen::Index j = 0; j < kept; ++j)
            b.basis_[std::size_t((j + 1) * dim + d)] = float(directions(d, j));
    }
    return b;
}

std::optional<PrtCompBuffer>
PrtCompBuffer::fromParts(std::uint32_t numSamples, std::uint32_t numCoeffs,
                         std::uint32_t numChannels, std::uint32_t numClusters, std::uint32_t numPCA,
                         std::vector<std::uint32_t> ids, std::vector<float> weights,
                         std::vector<float> basis) {
    PrtCompBuffer b;
    b.numSamples_ = numSamples;
    b.numCoeffs_ = numCoeffs;
    b.numChannels_ = numChannels;
    b.numClusters_ = numClusters;
    b.numPCA_ = numPCA;
    // Rejects counts that disagree with the vectors or cluster ids out of range; a rejected call
    // returns nullopt and drops the moved-in vectors.
    if (numClusters == 0 || ids.size() != numSamples ||
        weights.size() != std::size_t(numSamples) * numPCA ||
        basis.size() != b.basisSize() * numClusters ||
        std::any_of(ids.begin(), ids.end(), [&](std::uint32_t id) { return id >= numClusters; }))
        return std::nullopt;
    b.clusterIds_ = std::move(ids);
    b.weights_ = std::move(weights);
    b.basis_ = std::move(basis);
    return b;
}

// Scales each PCA weight column so its largest magnitude becomes 1, and multiplies the matching
// basis vector by the same factor, so reconstruction is unchanged. Example: a largest weight of 4
// divides the weights by 4 and multiplies the vector by 4.
void PrtCompBuffer::normalizeData() {
    const std::size_t dim = std::size_t(numCoeffs_) * numChannels_;
    for (std::uint32_t j = 0; j < numPCA_; ++j) {
        float largest = 0.0f;
        for (std::uint32_t i = 0; i < numSamples_; ++i)
            largest = std::max(largest, std::fabs(weights_[std::size_t(i) * numPCA_ + j]));
        // An all-zero column, such as an unused PCA slot, is left as is to avoid dividing by zero.
        if (largest == 0.0f)
            continue;
        for (std::uint32_t i = 0; i < numSamples_; ++i)
            weights_[std::size_t(i) * numPCA_ + j] /= largest;
        // Every cluster's vector j is scaled, because the weight column is shared across clusters.
        for (std::uint32_t c = 0; c < numClusters_; ++c) {
            float* vector = basis_.data() + c * basisSize() + (j + 1) * dim;
            for (std::size_t d = 0; d < dim; ++d)
                vector[d] *= largest;
        }
    }
}

bool PrtCompBuffer::extractToVertices(void* vertices, std::size_t vertexCount, std::size_t stride,
                                      std::size_t offset, std::uint32_t numPCA) const {
    // The slot for numPCA floats must fit inside one stride after offset. Example: stride 32,
    // offset 12 and 4 weights need 28 bytes and pass.
    if (numPCA > numPCA_ || vertexCount != numSamples_ || offset + numPCA * sizeof(float) > stride)
        return false;
    auto* bytes = static_cast<unsigned char*>(vertices);
    // Copies only the first numPCA weights of each vertex; later ones are dropped.
    for (std::size_t i = 0; i < vertexCount; ++i)
        std::memcpy(bytes + i * stride + offset, weights_.data() + i * numPCA_,
                    numPCA * sizeof(float));
    return true;
}

bool PrtCompBuffer::extractBasis(std::uint32_t cluster, float* out) const {
    // Copies one cluster's basis; out must have room for basisSize floats.
    if (cluster >= numClusters_ || out == nullptr)
        return false;
    std::copy_n(basis_.begin() + std::ptrdiff_t(cluster * basisSize()), basisSize(), out);
    return true;
}

// Rebuilds a sample's transfer as mean plus weighted vectors; out needs numCoeffs * numChannels
// floats.
void PrtCompBuffer::reconstruct(std::uint32_t sample, float* out) const {
    const std::size_t dim = std::size_t(numCoeffs_) * numChannels_;
    const float* basis = basis_.data() + clusterIds_[sample] * basisSize();
    const float* w = weights_.data() + std::size_t(sample) * numPCA_;
    for (std::size_t d = 0; d < dim; ++d) {
        float v = basis[d];
        for (std::uint32_t j = 0; j < numPCA_; ++j)
            v += w[j] * basis[(j + 1) * dim + d];
        out[d] = v;
    }
}

// Projects each cluster's mean and PCA vectors onto the red, green and blue light SH, over the
// first shOrder^2 coefficients of each channel.
bool prtLightConstants(std::span<const float> clusterBasis, std::uint32_t numClusters,
                       std::uint32_t numPCA, std::uint32_t numCoeffs, std::uint32_t numChannels,
                       unsigned shOrder, const float* red, const float* green, const float* blue,
                       float* out) {
    const std::size_t dim = std::size_t(numCoeffs) * numChannels;
    const std::size_t perCluster = (numPCA + 1) * dim;
    // Needs three channels and no more coefficients than the transfer stores; an undersized basis
    // is refused.
    if (numChannels < 3 || shOrder < 1 || shOrder * shOrder > numCoeffs ||
        clusterBasis.size() < perCluster * numClusters)
        return false;
    const float* light[3] = {red, green, blue};
    for (std::uint32_t c = 0; c < numClusters; ++c) {
        const float* basis = clusterBasis.data() + c * perCluster;
        // Each cluster's block holds 4 + 3 * numPCA floats: the mean's three channel dot products
        // and a zero, then numPCA values per channel. Example: 24 PCA vectors give 76 floats.
        float* block = out + c * (4 + 3 * numPCA);
        for (std::uint32_t ch = 0; ch < 3; ++ch)
            block[ch] = shDot(shOrder, basis + ch * numCoeffs, light[ch]);
        block[3] = 0.0f;
        // Channel ch of vector j starts at (j + 1) * dim + ch * numCoeffs, following the basis
        // layout.
        for (std::uint32_t ch = 0; ch < 3; ++ch)
            for (std::uint32_t j = 0; j < numPCA; ++j)
                block[4 + ch * numPCA + j] =
                    shDot(shOrder, basis + (j + 1) * dim + ch * numCoeffs, light[ch]);
    }
    return true;
}

// Sums up to kPrtMaxLights lights into SH in object space and passes the sum to prtLightConstants;
// null lights use a single built-in light.
bool prtLightingUpdate(const std::vector<PrtLight>* lights, const Matrix4& world,
                       std::span<const float> clusterBasis, std::uint32_t numClusters,
                       std::uint32_t numPCA, std::uint32_t numCoeffs, std::uint32_t numChannels,
                       float* out) {
    // Smallest order whose square covers numCoeffs. Example: 36 gives 6 and 30 also gives 6.
    unsigned order = 1;
    while (order * order < numCoeffs)
        ++order;
    Matrix4 inverse;
    float determinant;
    // Fails when that order is unsupported or world cannot be inverted.
    if (!shOrderValid(order) || !matrixInverse(world, inverse, determinant))
        return false;
    // Built once and shared by all calls that pass no lights.
    static const std::vector<PrtLight> fallback{{{1, 1, 1, 0}, {1, 0, 0}, 1.57f}};
    const std::vector<PrtLight>& scheme = lights != nullptr ? *lights : fallback;
    float sum[3][kShMaxCoeffs] = {}, one[3][kShMaxCoeffs];
    for (std::size_t i = 0; i < std::min(scheme.size(), kPrtMaxLights); ++i) {
        const PrtLight& light = scheme[i];
        const Vector3 v = light.vector;
        const float length = vec3Length(v);
        // A zero or NaN length fails this test, so that light is skipped.
        if (!(length > 0.0f))
            continue;
        const Matrix4& m = inverse;
        // Carries the light direction into object space with the inverse's upper 3 x 3,
        // multiplying the row vector by the matrix.
        const Vector3 turned = vec3Normalize({v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
                                              v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
                                              v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]});
        // Normalising and then rescaling keeps the light vector's original length after the
        // inverse transform.
        const Vector3 d{turned.x * length, turned.y * length, turned.z * length};
        // One light that cannot be evaluated fails the whole update.
        if (!shEvalConeLight(order, d, light.value, light.colour.r, light.colour.g, light.colour.b,
                             one[0], one[1], one[2]))
            return false;
        for (int c = 0; c < 3; ++c)
            shAdd(sum[c], order, sum[c], one[c]);
    }
    // The order found above caps how many coefficients prtLightConstants reads.
    return prtLightConstants(clusterBasis, numClusters, numPCA, numCoeffs, numChannels, order,
                             sum[0], sum[1], sum[2], out);
}

} // namespace tavik::d3dx
