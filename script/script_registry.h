#pragma once
// The order in which every script engine receives the player's interface. Subsystems built
// below the script host add their registrations to a ScriptInterface that the composition root
// owns, so the host depends on none of them; slots nobody filled are skipped.

#include "script/types/registrar.h"

#include <functional>
#include <vector>

namespace tavik::script {

enum class Slot {
    String,         // the host's own: string
    Math,           // the host's own: vector3, quaternion, color, matrix4, matrixStack, vectorN
    Transforms,     // view and projection matrix accessors
    Textures,       // textures, cube and volume textures, surfaces, render targets
    Effects,        // effects
    Geometry,       // meshes, vertex buffers, skinned meshes, lines, trails
    Fonts,          // texture fonts
    RenderStates,   // render states, camera, lights and materials, presets
    PostProcess,    // post-processes
    Physics,        // physics world, bodies, joints, playback
    Audio,          // music and sound
    SpacePartition, // the space partition
    Prt,            // precomputed radiance transfer
    TypedArrays,    // the contributions below, in their order
    Debug,          // the host's own: testDebug and the trace functions
    SceneControl,   // the host's own: scene-control and utility functions
    Count
};

// The typed-array slot's contributions, registered in this order whoever adds them first.
enum class TypedArray { Texture, Mesh, PhysObj, Prt, Count };

using Registration = std::function<void(types::Registrar&)>;

class ScriptInterface {
public:
    // Several registrations may share a slot; they run in the order added. The host's own
    // slots (String, Math, Debug, SceneControl) take none: a registration for one is ignored.
    void add(Slot slot, Registration registration);
    void addTypedArray(TypedArray which, Registration registration);

    // Runs what was added for one slot (for TypedArrays: every contribution in order).
    void registerSlot(Slot slot, types::Registrar& registrar) const;

    static bool isHostSlot(Slot slot);

private:
    std::vector<Registration> slots_[static_cast<int>(Slot::Count)];
    std::vector<Registration> arrays_[static_cast<int>(TypedArray::Count)];
};

} // namespace tavik::script
