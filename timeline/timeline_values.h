#pragma once
// Values the timeline publishes for the scripts' questions (curves, paths, time tags, the
// include transform), kept process-wide: they hold the last value written.

#include "platform/d3dx/math3d.h"
#include "timeline/camera_path.h"
#include "timeline/curve.h"

#include <map>
#include <string>

class Demo;
class ScriptHost;

struct TimelineValues {
    Matrix4 includeTransform = matrixIdentity();
    std::map<std::string, float> curveValues;
    std::map<std::string, Curve> curvesByName;
    std::map<std::string, Vector3> pathValues;
    std::map<std::string, CameraPath> pathsByName;
    std::map<std::string, float> globalTimeTags;
};
TimelineValues& timelineValues();

// Answers the scene-control functions from the values above and from the demo's scene table;
// the demo installs it while it lives.
void attachScriptTimeline(ScriptHost& host, const Demo* demo);
void detachScriptTimeline(ScriptHost& host, const Demo* demo);
