#pragma once
// How the geometry draws reach an effect without depending on the effect framework: the
// caller passes an object that begins the effect's current technique (binding the transforms
// set at that moment) and its first pass, and ends both again.

namespace tavik::geometry {

class EffectPass {
public:
    virtual ~EffectPass() = default;
    // Effect begin with flags 0, then pass 0. False when the effect cannot draw: the geometry
    // is then not drawn.
    virtual bool begin() = 0;
    // End of the pass, then of the effect.
    virtual void end() = 0;
};

} // namespace tavik::geometry
