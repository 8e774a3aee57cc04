#pragma once
// The scene-control and utility functions every scriplet sees: logging, questions about the
// running scene and the timeline, calls into other scenes, quality settings, random numbers,
// shading-language style scalar math and number/string conversions.

#include "platform/d3dx/math3d.h"

#include <string>

namespace tavik::core {
struct Services;
}
namespace tavik::script::types {
class Registrar;
}

// What the timeline publishes before each script-scene callback.
struct ScriptSceneState {
    float start = 0.0f;
    float end = 45.0f;
    float progress = 0.0f;
    std::string name;
    Vector3 pos{0, 0, 0}, scale{0, 0, 0}, rot{0, 0, 0}, dir{0, 0, 0}, up{0, 0, 0};
};

// The timeline's answers to the scripts' questions; the host asks the one it was given, and
// without one every answer is neutral.
class ScriptTimeline {
public:
    virtual ~ScriptTimeline() = default;
    virtual bool hasScene(const std::string& name) const = 0;
    // False when no tag of that name exists.
    virtual bool timeTag(const std::string& name, float& time) const = 0;
    virtual float curveValue(const std::string& name) const = 0; // 0 when missing
    virtual bool curveValueAt(const std::string& name, float position, float& value) const = 0;
    virtual Vector3 pathValue(const std::string& name) const = 0; // 0 when missing
    virtual bool pathPositionAt(const std::string& name, float fraction, Vector3& out) const = 0;
    // Called whenever an engine is registered.
    virtual void resetIncludeTransform() = 0;
};
// Needs the host bound to the engine (ScriptHost::createEngine does).
void registerSceneFunctions(tavik::script::types::Registrar& reg);
// Restarts rand() for a new scriplet's engine: from the run's script seed, else the time.
void restartScriptRandom(const tavik::core::Services* services);
