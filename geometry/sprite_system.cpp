/*
 * Implements SpriteSystem by forwarding each request to a geometry free function, passing along
 * the services' device and the current camera. Every factory and draw checks device() first:
 * without one, factories return an empty handle and draws do nothing. Draws also skip handles that
 * hold no payload. The billboard builder and trail renderer it owns are passed in on each call, so
 * their buffers are reused.
 */
#include "geometry/sprite_system.h"

#include "geometry/device_matrix.h"

namespace tavik::geometry {

namespace {

VertexBufferHandle adopt(std::unique_ptr<VertexBufferData> data) {
    // release hands ownership to the handle; a null result from a factory becomes an empty handle
    // instead of one wrapping null.
    return data ? VertexBufferHandle::adopt(data.release()) : VertexBufferHandle();
}

} // namespace

CameraVectors SpriteSystem::camera() const {
    // Read on every call through the stored reference, so each draw sees the camera's current
    // position, target and up vectors.
    const render::CameraState& c = camera_;
    return {c.position, c.target, c.up};
}

LineCamera SpriteSystem::lineCamera() const {
    const render::CameraState& c = camera_;
    return {camera(), c.view, c.projection};
}

VertexBufferHandle SpriteSystem::createTexturedQuad() {
    return device() ? adopt(geometry::createTexturedQuad(device())) : VertexBufferHandle();
}
VertexBufferHandle SpriteSystem::createTexturedQuad2D(int x, int y, int w, int h) {
    return device() ? adopt(geometry::createTexturedQuad2D(device(), x, y, w, h))
                    : VertexBufferHandle();
}
VertexBufferHandle SpriteSystem::createTexturedCube() {
    return device() ? adopt(geometry::createTexturedCube(device())) : VertexBufferHandle();
}
VertexBufferHandle SpriteSystem::createAxis() {
    return device() ? adopt(geometry::createAxis(device())) : VertexBufferHandle();
}
VertexBufferHandle SpriteSystem::createMeshPlane(int w, int h, const PlaneDisplacement& displace) {
    return device() ? adopt(geometry::createMeshPlane(device(), w, h, displace))
                    : VertexBufferHandle();
}

void SpriteSystem::draw(const VertexBufferHandle& buffer) {
    if (device() && buffer.get())
        drawVertexBuffer(device(), *buffer.get());
}
void SpriteSystem::drawSubset(const VertexBufferHandle& buffer, int k) {
    if (device() && buffer.get())
        drawVertexBufferSubset(device(), *buffer.get(), k);
}
void SpriteSystem::drawSprite(const VertexBufferHandle& buffer, const std::optional<Matrix4>& world,
                              EffectPass* effect) {
    // A missing world matrix means no draw, which is how the sprite wrappers skip sprites whose
    // matrix could not be built.
    if (device() && buffer.get() && world)
        geometry::drawSprite(device(), *buffer.get(), *world, effect);
}

void SpriteSystem::drawBillboards(const BillboardSet& set, EffectPass* effect) {
    if (device())
        geometry::drawBillboards(device(), billboards_, set, camera(), fudge_, effect);
}
void SpriteSystem::drawCustomBillboard(const CustomBillboard& quad, EffectPass* effect) {
    if (device())
        geometry::drawCustomBillboard(device(), quad, camera(), fudge_, effect);
}
void SpriteSystem::drawRibbon(const Vector3& from, const Vector3& to, float halfWidth) {
    if (device())
        drawRibbonLine(device(), camera(), from, to, halfWidth);
}

LineHandle SpriteSystem::createLine() {
    // The new Line is owned by the returned handle and is deleted when the last handle lets it go.
    return device() ? LineHandle::adopt(new d3dx::Line(device())) : LineHandle();
}
void SpriteSystem::drawLine(const LineHandle& line, const Vector3& a, const Vector3& b,
                            const ColorValue& colour, int width) {
    if (device() && line.get())
        drawScreenLine(device(), *line.get(), lineCamera(), a, b, colour, width);
}

void SpriteSystem::drawTrails(const TrailsHandle& trails, float width, float now, int count,
                              float length) {
    if (device() && trails.get())
        trails_.draw(device(), *trails.get(), width, now, count, length);
}
void SpriteSystem::drawPolyline(std::span<const float> xyz, float width) {
    if (device())
        trails_.drawPolyline(device(), xyz, width);
}

} // namespace tavik::geometry
