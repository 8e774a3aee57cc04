#pragma once
// The script interface of generated geometry: vertex buffers and their sprite draws, then
// billboards, ribbon lines, screen lines and trails. Both go in the Geometry slot, the first
// after meshes and the second after skinned meshes.

namespace tavik::script::types {
class Registrar;
}

namespace tavik::geometry {

class SpriteSystem;

// Both register the effect variants when the sprite system reaches the effects subsystem
// (setEffectPasses); the effect type comes first, in its own slot.

// vertexBuffer, its factories and its draws.
void registerVertexBufferScriptInterface(script::types::Registrar& reg, SpriteSystem& sprites);
// Billboard sets, custom billboards, draw3DLine, setBillboardFudgeFactor, line, trails and
// drawPolygonalTrails.
void registerSpriteScriptInterface(script::types::Registrar& reg, SpriteSystem& sprites);

} // namespace tavik::geometry
