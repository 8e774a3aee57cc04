/*
 * Turns generated vertex arrays into device vertex buffers and draws them. Each factory builds its
 * array with a separate function. upload copies it into a new write-only buffer, and the resulting
 * VertexBufferData owns that buffer along with a DrawRecipe. drawCalls reads only that recipe and
 * issues drawCount draws whose start vertices are drawStep apart. The sprite functions build a
 * world matrix from a frame taken from the camera, and drawSprite swaps it in around a draw and
 * then restores the previous world transform.
 */
#include "geometry/vertex_buffer.h"

#include <cstring>

#include "geometry/device_matrix.h"

namespace tavik::geometry {

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;

void setNormal(LitVertex& v, const Vector3& n) {
    v.nx = n.x;
    v.ny = n.y;
    v.nz = n.z;
}

LitVertex lit(float x, float y, float z, float u, float v) {
    return {x, y, z, 0.0f, 0.0f, 1.0f, kWhite, u, v};
}

template <class V>
std::unique_ptr<VertexBufferData> upload(IDirect3DDevice9* device, std::span<const V> vertices,
                                         DrawRecipe recipe) {
    if (!device || vertices.empty()) {
        return nullptr;
    }
    const UINT bytes = static_cast<UINT>(vertices.size_bytes());
    IDirect3DVertexBuffer9* buffer = nullptr;
    if (FAILED(device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, recipe.fvf, D3DPOOL_DEFAULT,
                                          &buffer, nullptr))) {
        return nullptr;
    }
    void* data = nullptr;
    // A failed lock releases the new buffer before returning null; offset and size 0 lock the
    // whole buffer.
    if (FAILED(buffer->Lock(0, 0, &data, 0))) {
        buffer->Release();
        return nullptr;
    }
    std::memcpy(data, vertices.data(), bytes);
    buffer->Unlock();
    // The stride is taken from the vertex type actually uploaded, overriding whatever the recipe
    // carried.
    recipe.stride = sizeof(V);
    // From here the buffer reference belongs to the returned object, whose destructor releases it.
    return std::make_unique<VertexBufferData>(buffer, recipe);
}

// Binds nothing to stage 0 for the lifetime of the object when the buffer is untextured.
class UntexturedScope {
public:
    // GetTexture adds a reference to the saved texture; the destructor drops it after binding the
    // texture again. For a textured buffer device_ is null and neither step runs.
    UntexturedScope(IDirect3DDevice9* device, bool textured)
        : device_(textured ? nullptr : device) {
        if (device_) {
            device_->GetTexture(0, &saved_);
            device_->SetTexture(0, nullptr);
        }
    }
    ~UntexturedScope() {
        if (device_) {
            device_->SetTexture(0, saved_);
            if (saved_) {
                saved_->Release();
            }
        }
    }
    UntexturedScope(const UntexturedScope&) = delete;
    UntexturedScope& operator=(const UntexturedScope&) = delete;

private:
    IDirect3DDevice9* device_;
    IDirect3DBaseTexture9* saved_ = nullptr;
};

void drawCalls(IDirect3DDevice9* device, const VertexBufferData& data, int64_t first,
               int64_t count) {
    const DrawRecipe& r = data.recipe();
    UntexturedScope untextured(device, r.textured);
    device->SetFVF(r.fvf);
    device->SetStreamSource(0, data.buffer(), 0, r.stride);
    // Example: the cube recipe (primitiveCount 2, drawCount 6, drawStep 4) gives six strips
    // starting at vertices 0, 4, 8, 12, 16 and 20; a drawStep of 0 starts every draw at vertex 0.
    for (int64_t i = first; i < first + count; ++i) {
        const int64_t start = i * r.drawStep;
        // A start vertex that does not fit DrawPrimitive's unsigned argument ends the loop instead
        // of wrapping.
        if (start < 0 || start > int64_t{UINT32_MAX}) {
            break;
        }
        device->DrawPrimitive(r.primitiveType, static_cast<UINT>(start), r.primitiveCount);
    }
}

} // namespace

VertexBufferData::~VertexBufferData() {
    if (buffer_) {
        buffer_->Release();
    }
}

std::array<LitVertex, 4> texturedQuadVertices() {
    // Corners from -1 to 1 in the z = 0 plane with normal +z, in the strip order bottom-left,
    // bottom-right, top-left, top-right, so two strip triangles cover the square.
    return {lit(-1, -1, 0, 0, 0), lit(1, -1, 0, 1, 0), lit(-1, 1, 0, 0, 1), lit(1, 1, 0, 1, 1)};
}

std::array<ScreenVertex, 4> texturedQuad2DVertices(int x, int y, int w, int h) {
    // Summed in 64 bits: the integer sum the scripts ask for, without overflow.
    const float x0 = static_cast<float>(x);
    const float y0 = static_cast<float>(y);
    const float x1 = static_cast<float>(int64_t{x} + w);
    const float y1 = static_cast<float>(int64_t{y} + h);
    return {ScreenVertex{x0, y0, 0, 1, 0, 0}, ScreenVertex{x1, y0, 0, 1, 1, 0},
            ScreenVertex{x0, y1, 0, 1, 0, 1}, ScreenVertex{x1, y1, 0, 1, 1, 1}};
}

std::array<LitVertex, 24> texturedCubeVertices() {
    struct Face {
        int corners[4][3];
        int axis; // constant axis: 0 x, 1 y, 2 z
        float sign;
    };
    static constexpr Face kFaces[6] = {
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, 2, -1},
        {{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}}, 0, -1},
        {{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}, 2, 1},
        {{{1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}}, 0, 1},
        {{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}}, 1, -1},
        {{{0, 1, 0}, {1, 1, 0}, {0, 1, 1}, {1, 1, 1}}, 1, 1},
    };
    static constexpr float kUv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    std::array<LitVertex, 24> out{};
    // Each face lists its corners in strip order, so its four vertices form the two triangles of
    // one draw in the cube recipe.
    for (int f = 0; f < 6; ++f) {
        const Face& face = kFaces[f];
        for (int k = 0; k < 4; ++k) {
            LitVertex& v = out[static_cast<size_t>(f * 4 + k)];
            v.x = static_cast<float>(face.corners[k][0]);
            v.y = static_cast<float>(face.corners[k][1]);
            v.z = static_cast<float>(face.corners[k][2]);
            float normal[3] = {0, 0, 0};
            normal[face.axis] = face.sign;
            v.nx = normal[0];
            v.ny = normal[1];
            v.nz = normal[2];
            v.colour = kWhite;
            v.u = kUv[k][0];
            v.v = kUv[k][1];
        }
    }
    return out;
}

std::array<ColouredVertex, 6> axisVertices() {
    constexpr uint32_t kXAxis = 0xFF0000FFu;
    // Three segments from -1 to 1, one along each axis; only the x segment has a colour other than
    // white.
    return {ColouredVertex{-1, 0, 0, kXAxis}, ColouredVertex{1, 0, 0, kXAxis},
            ColouredVertex{0, -1, 0, kWhite}, ColouredVertex{0, 1, 0, kWhite},
            ColouredVertex{0, 0, -1, kWhite}, ColouredVertex{0, 0, 1, kWhite}};
}

std::vector<LitVertex> meshPlaneVertices(int w, int h, const PlaneDisplacement& displace) {
    if (w < 1 || h < 1) {
        return {};
    }
    const int64_t perStrip = 2 * int64_t{w} + 2;
    // The size is checked in 64 bits before anything is allocated; for w = 2^30, 2w + 2 would not
    // fit in an int.
    if (perStrip * h > kMaxPlaneVertices) {
        return {};
    }
    const int columns = w + 1;
    const int rows = h + 1;
    // The offsets start at zero, so without a displacement the plane is flat at z = 0.
    std::vector<float> offsets(static_cast<size_t>(columns) * rows * 3, 0.0f);
    if (displace) {
        displace(columns, rows, offsets);
    }
    const float sx = static_cast<float>(w);
    const float sz = static_cast<float>(h);
    // Both x and y are divided by w, which keeps the cells square: w = 2, h = 1 gives x of 0, 0.5,
    // 1 and y of 0, 0.5. z is the offset divided by h, and u, v repeat x, y.
    auto point = [&](int i, int j) {
        const float* o = &offsets[(static_cast<size_t>(i) * rows + j) * 3];
        const float x = (static_cast<float>(i) + o[0]) / sx;
        const float y = (static_cast<float>(j) + o[1]) / sx;
        return LitVertex{x, y, o[2] / sz, 0, 0, 1, kWhite, x, y};
    };
    auto position = [](const LitVertex& v) { return Vector3{v.x, v.y, v.z}; };
    std::vector<LitVertex> out(static_cast<size_t>(perStrip * h));
    for (int j = 0; j < h; ++j) {
        // Each strip takes the points of rows j and j + 1 in turn, column by column, which is the
        // order a strip of 2w triangles needs.
        LitVertex* strip = &out[static_cast<size_t>(j * perStrip)];
        for (int i = 0; i <= w; ++i) {
            strip[2 * i] = point(i, j);
            strip[2 * i + 1] = point(i, j + 1);
        }
        for (int c = 0; c < w; ++c) {
            LitVertex* v = strip + 2 * c;
            const Vector3 p0 = position(v[0]), p1 = position(v[1]);
            const Vector3 p2 = position(v[2]), p3 = position(v[3]);
            // v[0..3] are the points (c, j), (c, j + 1), (c + 1, j) and (c + 1, j + 1). On the
            // flat plane both cross products give +z, e.g. (1/w, 0, 0) x (0, 1/w, 0) = (0, 0,
            // 1/w^2).
            setNormal(v[0], vec3Normalize(vec3Cross(p2 - p0, p1 - p0)));
            setNormal(v[1], vec3Normalize(vec3Cross(p2 - p1, p3 - p1)));
        }
        // The last column has no pair after it: it takes the normals of the pair before.
        LitVertex* last = strip + 2 * w;
        for (int k = 0; k < 2; ++k) {
            setNormal(last[k], {last[k - 2].nx, last[k - 2].ny, last[k - 2].nz});
        }
    }
    return out;
}

std::unique_ptr<VertexBufferData> createTexturedQuad(IDirect3DDevice9* device) {
    const auto v = texturedQuadVertices();
    // Two triangles from one strip; drawCount and drawStep keep their defaults of 1 and 0.
    return upload<LitVertex>(device, v, {kLitFvf, D3DPT_TRIANGLESTRIP, 2});
}

std::unique_ptr<VertexBufferData> createTexturedQuad2D(IDirect3DDevice9* device, int x, int y,
                                                       int w, int h) {
    const auto v = texturedQuad2DVertices(x, y, w, h);
    return upload<ScreenVertex>(device, v, {kScreenFvf, D3DPT_TRIANGLESTRIP, 2});
}

std::unique_ptr<VertexBufferData> createTexturedCube(IDirect3DDevice9* device) {
    const auto v = texturedCubeVertices();
    return upload<LitVertex>(device, v, {kLitFvf, D3DPT_TRIANGLESTRIP, 2, 6, 4});
}

std::unique_ptr<VertexBufferData> createMeshPlane(IDirect3DDevice9* device, int w, int h,
                                                  const PlaneDisplacement& displace) {
    const std::vector<LitVertex> v = meshPlaneVertices(w, h, displace);
    if (v.empty()) {
        return nullptr;
    }
    return upload<LitVertex>(
        device, v, {kLitFvf, D3DPT_TRIANGLESTRIP, static_cast<uint32_t>(2 * w), h, 2 * w + 2});
}

std::unique_ptr<VertexBufferData> createAxis(IDirect3DDevice9* device) {
    const auto v = axisVertices();
    DrawRecipe recipe{kColouredFvf, D3DPT_LINELIST, 3};
    // The lines carry only a colour, so stage 0's texture is unbound while they are drawn.
    recipe.textured = false;
    return upload<ColouredVertex>(device, v, recipe);
}

void drawVertexBuffer(IDirect3DDevice9* device, const VertexBufferData& data) {
    drawCalls(device, data, 0, data.recipe().drawCount);
}

void drawVertexBufferSubset(IDirect3DDevice9* device, const VertexBufferData& data, int k) {
    if (k >= 0) {
        drawCalls(device, data, k, 1);
    }
}

namespace {

std::optional<Matrix4> placed(const Frame& frame, const Vector3& position, float size) {
    if (!drawableExtent(size)) {
        return std::nullopt;
    }
    return placeSprite(facingMatrix(frame), size, position);
}

} // namespace

std::optional<Matrix4> spriteMatrix(const CameraVectors& camera, const FudgeAngles& fudge,
                                    const Vector3& position, float size) {
    return placed(turnedByFudge(cameraFrame(camera), fudge), position, size);
}

std::optional<Matrix4> rotatedSpriteMatrix(const CameraVectors& camera, const Vector3& position,
                                           float size, float angle) {
    Frame f = cameraFrame(camera);
    // The right and up axes are turned about the view axis; forward, the axis of the turn, does
    // not change.
    const Matrix4 turn = matrixRotationAxis(f.forward, angle);
    f.right = vec3TransformPoint(f.right, turn);
    f.up = vec3TransformPoint(f.up, turn);
    return placed(f, position, size);
}

std::optional<Matrix4> upSpriteMatrix(const CameraVectors& camera, const Vector3& position,
                                      float size, const Vector3& up) {
    if (!drawableExtent(size)) {
        return std::nullopt;
    }
    Frame f = cameraFrame(camera);
    // The side axis is perpendicular to both the given up and the direction from target to camera.
    // Up is then rebuilt from forward and that side axis, so all three stay at right angles.
    f.right = vec3Normalize(vec3Cross(up, camera.position - camera.target));
    f.up = vec3Normalize(vec3Cross(f.forward, f.right));
    // Rows up, right, forward, none negated.
    Matrix4 o{};
    const Vector3 rows[3] = {f.up, f.right, f.forward};
    for (int r = 0; r < 3; ++r) {
        o.m[r][0] = rows[r].x;
        o.m[r][1] = rows[r].y;
        o.m[r][2] = rows[r].z;
    }
    o.m[3][3] = 1.0f;
    return placeSprite(o, size, position);
}

Matrix4 offsetSprite(const Matrix4& sprite, const Vector3& offset) {
    // The translation is multiplied on the left, so with row vectors it acts before the sprite
    // matrix, in the sprite's local coordinates.
    return matrixMultiply(matrixTranslation(offset.x, offset.y, offset.z), sprite);
}

void drawSprite(IDirect3DDevice9* device, const VertexBufferData& data, const Matrix4& world,
                EffectPass* effect) {
    D3DMATRIX saved;
    device->GetTransform(D3DTS_WORLD, &saved);
    const D3DMATRIX placed = toDevice(world);
    device->SetTransform(D3DTS_WORLD, &placed);
    // If the effect fails to begin, nothing is drawn, but the saved world transform is still put
    // back below.
    if (!effect) {
        drawVertexBuffer(device, data);
    } else if (effect->begin()) {
        drawVertexBuffer(device, data);
        effect->end();
    }
    device->SetTransform(D3DTS_WORLD, &saved);
}

} // namespace tavik::geometry
