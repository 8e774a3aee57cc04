#pragma once
// Generated vertex buffers: the payload of a script `vertexBuffer`, the factories that fill
// one, and drawing it as it stands or as a camera-facing sprite.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "geometry/camera_frame.h"
#include "geometry/effect_pass.h"
#include "geometry/vertex_formats.h"
#include "platform/gfx/d3d9.h"

namespace tavik::geometry {

// How a buffer is drawn.
struct DrawRecipe {
    uint32_t fvf = kLitFvf;
    D3DPRIMITIVETYPE primitiveType = D3DPT_TRIANGLESTRIP;
    uint32_t primitiveCount = 0;
    int32_t drawCount = 1;
    int32_t drawStep = 0; // vertices between the starts of consecutive draw calls
    uint32_t stride = sizeof(LitVertex);
    bool textured = true; // false: stage 0's texture is unbound while drawing
};

// One device vertex buffer and its recipe; the buffer is released with the object.
class VertexBufferData {
public:
    VertexBufferData(IDirect3DVertexBuffer9* buffer, const DrawRecipe& recipe)
        : buffer_(buffer), recipe_(recipe) {}
    ~VertexBufferData();
    VertexBufferData(const VertexBufferData&) = delete;
    VertexBufferData& operator=(const VertexBufferData&) = delete;

    IDirect3DVertexBuffer9* buffer() const { return buffer_; }
    const DrawRecipe& recipe() const { return recipe_; }

private:
    IDirect3DVertexBuffer9* buffer_;
    DrawRecipe recipe_;
};

// The vertices each factory writes.
std::array<LitVertex, 4> texturedQuadVertices();
// x + w and y + h are summed as integers before the conversion to float.
std::array<ScreenVertex, 4> texturedQuad2DVertices(int x, int y, int w, int h);
// The unit cube [0, 1]^3: six faces of four vertices, each with its outward face normal and
// texture coordinates spanning the face.
std::array<LitVertex, 24> texturedCubeVertices();
std::array<ColouredVertex, 6> axisVertices();

// Fills the offsets of a plane's grid points: `columns` x `rows` points, three floats each,
// point (i, j) at 3 * (i * rows + j). Called once, before the vertices are made.
using PlaneDisplacement = std::function<void(int columns, int rows, std::span<float> offsets)>;

// Largest plane a factory makes, in vertices ((2w + 2) * h); larger requests make nothing.
constexpr int64_t kMaxPlaneVertices = int64_t{1} << 22;
// A grid of w x h cells as h triangle strips of 2w + 2 vertices, spanning x from 0 to 1 and y
// from 0 to h / w. Empty for w or h below 1 or a plane over kMaxPlaneVertices.
std::vector<LitVertex> meshPlaneVertices(int w, int h, const PlaneDisplacement& displace);

// Factories: null when the device refuses the buffer or the arguments make no geometry.
std::unique_ptr<VertexBufferData> createTexturedQuad(IDirect3DDevice9* device);
std::unique_ptr<VertexBufferData> createTexturedQuad2D(IDirect3DDevice9* device, int x, int y,
                                                       int w, int h);
std::unique_ptr<VertexBufferData> createTexturedCube(IDirect3DDevice9* device);
std::unique_ptr<VertexBufferData> createMeshPlane(IDirect3DDevice9* device, int w, int h,
                                                  const PlaneDisplacement& displace = {});
std::unique_ptr<VertexBufferData> createAxis(IDirect3DDevice9* device);

// Draws the whole buffer (drawCount calls) with the current transforms.
void drawVertexBuffer(IDirect3DDevice9* device, const VertexBufferData& data);
// One draw call starting at vertex k * drawStep; nothing for a negative k.
void drawVertexBufferSubset(IDirect3DDevice9* device, const VertexBufferData& data, int k);

// World matrices of the sprite draws; nullopt when the size is not drawable.
// draw2D: the camera frame turned by the fudge angles.
std::optional<Matrix4> spriteMatrix(const CameraVectors& camera, const FudgeAngles& fudge,
                                    const Vector3& position, float size);
// draw2DRotate: the camera frame turned about the view axis by angle (radians).
std::optional<Matrix4> rotatedSpriteMatrix(const CameraVectors& camera, const Vector3& position,
                                           float size, float angle);
// draw2DUp: the side axis built from the given up vector instead of the camera's.
std::optional<Matrix4> upSpriteMatrix(const CameraVectors& camera, const Vector3& position,
                                      float size, const Vector3& up);
// draw2DOffset, draw2DRotateOffset: the offset moves the sprite in its own unscaled frame.
Matrix4 offsetSprite(const Matrix4& sprite, const Vector3& offset);

// Draws the buffer with `world` as the world transform (through the effect's first pass when
// one is given) and puts the previous world transform back.
void drawSprite(IDirect3DDevice9* device, const VertexBufferData& data, const Matrix4& world,
                EffectPass* effect = nullptr);

} // namespace tavik::geometry
