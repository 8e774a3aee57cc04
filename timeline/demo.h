#pragma once
// The demo: layers of scenes on a timeline, loaded from a description file and played frame by
// frame through the script host.

#include <string>

class ScriptHost;

class Demo {
public:
    explicit Demo(ScriptHost& host) : host_(host) {}

    // Loads a description (and, through it, compiles every scene). endTime receives the end of
    // the latest scene when not null.
    bool load(const std::string& fileName, const std::string& includePath, float* endTime);
    // Runs every scene's init and precomputes what needs it, drawing the loading progress.
    void start();
    // One frame of the four scheduling passes at ScriptHost::currentTime.
    void frame();

private:
    ScriptHost& host_;
};
