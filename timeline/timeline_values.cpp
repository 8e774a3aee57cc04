/*
 * Answers scripts' timeline questions from the process-wide TimelineValues store and a pointer to
 * the live demo. attachScriptTimeline points the single DemoAnswers object at a demo and gives it
 * to the host, and detachScriptTimeline undoes that only for that same demo. Every lookup goes by
 * name and reads the values as they were last written.
 */
#include "timeline/timeline_values.h"

#include "script/scene_functions.h"
#include "script/script_host.h"
#include "timeline/demo.h"

namespace {

class DemoAnswers final : public ScriptTimeline {
public:
    const Demo* demo = nullptr;

    bool hasScene(const std::string& name) const override { return demo && demo->hasScene(name); }
    bool timeTag(const std::string& name, float& time) const override {
        const auto& tags = timelineValues().globalTimeTags;
        auto it = tags.find(name);
        if (it == tags.end())
            return false;
        time = it->second;
        return true;
    }
    // Unknown names read as 0 here and as the zero vector in pathValue, whereas the ...At queries
    // return false so the caller can tell a missing name from a zero value.
    float curveValue(const std::string& name) const override {
        const auto& values = timelineValues().curveValues;
        auto it = values.find(name);
        return it == values.end() ? 0.0f : it->second;
    }
    bool curveValueAt(const std::string& name, float position, float& value) const override {
        const auto& curves = timelineValues().curvesByName;
        auto it = curves.find(name);
        if (it == curves.end())
            return false;
        value = it->second.valueAt(position);
        return true;
    }
    Vector3 pathValue(const std::string& name) const override {
        const auto& values = timelineValues().pathValues;
        auto it = values.find(name);
        return it == values.end() ? Vector3{0, 0, 0} : it->second;
    }
    bool pathPositionAt(const std::string& name, float fraction, Vector3& out) const override {
        const auto& paths = timelineValues().pathsByName;
        auto it = paths.find(name);
        if (it == paths.end())
            return false;
        // The fraction is scaled by the path's duration, so 0.5 on a 10-second path asks for the
        // position at 5.
        out = it->second.positionAt(fraction * it->second.duration());
        return true;
    }
    void resetIncludeTransform() override { timelineValues().includeTransform = matrixIdentity(); }
};

DemoAnswers& answers() {
    // Created on first use and never destroyed; timelineValues works the same way.
    static auto* a = new DemoAnswers;
    return *a;
}

} // namespace

TimelineValues& timelineValues() {
    static auto* values = new TimelineValues;
    return *values;
}

void attachScriptTimeline(ScriptHost& host, const Demo* demo) {
    answers().demo = demo;
    host.setTimeline(&answers());
}

void detachScriptTimeline(ScriptHost& host, const Demo* demo) {
    // Detaching a demo that is not the attached one leaves the current attachment alone.
    if (answers().demo != demo)
        return;
    answers().demo = nullptr;
    host.setTimeline(nullptr);
}
