#pragma once
// The order in which every script engine receives the player's interface. Subsystems built
// above the script host register themselves into their slot, so the host depends on none of
// them; slots nobody filled are skipped.

class asIScriptEngine;

enum class ScriptRegistrationSlot {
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
    TypedArrays,    // arrayTexture, arrayMesh, arrayPhysObj
    Debug,          // the host's own: testDebug and the trace functions
    SceneControl,   // the host's own: scene-control and utility functions
    Count
};

using ScriptRegistrar = void (*)(asIScriptEngine*);

// Replaces the registrar of a slot. The host's own slots (String, Math, Debug, SceneControl)
// cannot be replaced; a registrar given for one of them is ignored.
void setScriptRegistrar(ScriptRegistrationSlot slot, ScriptRegistrar registrar);

// A new engine with the player's engine properties and the whole interface registered, in
// slot order. The caller owns the engine (ShutDownAndRelease).
asIScriptEngine* createScriptEngine();
