#pragma once
// The run's sprite state: the two angles that tilt camera-facing quads, and the billboard
// builder and trail renderer whose memory is reused from call to call. The camera comes from
// the player's one camera at each draw.

#include "core/services.h"
#include "geometry/billboards.h"
#include "geometry/camera_frame.h"
#include "geometry/screen_line.h"
#include "geometry/trails.h"
#include "geometry/vertex_buffer.h"
#include "render/camera.h"
#include "storage/zeb_smart_pointer.h"

#include <functional>
#include <memory>

namespace tavik::geometry {

using VertexBufferHandle =
    ZebSmartPointer<VertexBufferData, DeleteDestruct<VertexBufferData>, TypeNameFunctor>;
using LineHandle = ZebSmartPointer<d3dx::Line, DeleteDestruct<d3dx::Line>, TypeNameFunctor>;
using TrailsHandle = ZebSmartPointer<Trails, DeleteDestruct<Trails>, TypeNameFunctor>;

class SpriteSystem {
public:
    // The camera is the run's one (billboards and lines face it).
    SpriteSystem(core::Services& services, const render::CameraState& camera)
        : services_(services), camera_(camera) {}
    SpriteSystem(const SpriteSystem&) = delete;
    SpriteSystem& operator=(const SpriteSystem&) = delete;

    IDirect3DDevice9* device() const { return services_.device; }
    core::Services& services() { return services_; }

    void setFudge(float a, float b) { fudge_ = {a, b}; }
    const FudgeAngles& fudge() const { return fudge_; }
    CameraVectors camera() const;
    LineCamera lineCamera() const;

    // The factories; an empty handle without a device.
    VertexBufferHandle createTexturedQuad();
    VertexBufferHandle createTexturedQuad2D(int x, int y, int w, int h);
    VertexBufferHandle createTexturedCube();
    VertexBufferHandle createAxis();
    VertexBufferHandle createMeshPlane(int w, int h, const PlaneDisplacement& displace);

    void draw(const VertexBufferHandle& buffer);
    void drawSubset(const VertexBufferHandle& buffer, int k);
    void drawSprite(const VertexBufferHandle& buffer, const std::optional<Matrix4>& world,
                    EffectPass* effect = nullptr);

    void drawBillboards(const BillboardSet& set, EffectPass* effect = nullptr);
    void drawCustomBillboard(const CustomBillboard& quad, EffectPass* effect = nullptr);
    void drawRibbon(const Vector3& from, const Vector3& to, float halfWidth);

    LineHandle createLine();
    void drawLine(const LineHandle& line, const Vector3& a, const Vector3& b,
                  const ColorValue& colour, int width);

    void drawTrails(const TrailsHandle& trails, float width, float now, int count, float length);
    void drawPolyline(std::span<const float> xyz, float width);

    const BillboardBuilder& billboards() const { return billboards_; }

    // How the effect variants reach the effects subsystem: the first pass of the script's
    // `effect` value at that address. Without it they are not registered.
    using EffectPasses = std::function<std::unique_ptr<EffectPass>(void* effect)>;
    void setEffectPasses(EffectPasses passes) { effectPasses_ = std::move(passes); }
    bool hasEffects() const { return static_cast<bool>(effectPasses_); }
    std::unique_ptr<EffectPass> effectPass(void* effect) const {
        return effectPasses_ ? effectPasses_(effect) : nullptr;
    }

private:
    core::Services& services_;
    const render::CameraState& camera_;
    FudgeAngles fudge_;
    BillboardBuilder billboards_;
    TrailRenderer trails_;
    EffectPasses effectPasses_;
};

} // namespace tavik::geometry
