#pragma once
// The physics world, bodies, environment objects, joints and recorded motion as scripts see
// them.

namespace tavik::script::types {
class Registrar;
}

namespace tavik::physics {

class PhysicsSystem;

// Slot Physics: physicEngine, physObject, physEnvObject, physJoint and their members.
void registerPhysicsScriptInterface(script::types::Registrar& reg, PhysicsSystem& physics);
// Typed array PhysObj: arrayPhysObj.
void registerPhysicsArrayScriptInterface(script::types::Registrar& reg);

} // namespace tavik::physics
