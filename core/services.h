#pragma once
// The record of services each subsystem object receives when the run builds it. Nothing below
// the shell reaches for a process-wide device, host or log: it uses the record it was given.

#include "core/fatal_errors.h"
#include "core/log.h"
#include "core/run_state.h"
#include "platform/gfx/resource_budget.h"

#include <string>

class IDirect3DDevice9;

namespace tavik::core {

// Runs a function of another scene's scriplet (render-to-texture and friends); the script host
// implements it.
class SceneCalls {
public:
    virtual ~SceneCalls() = default;
    virtual void execSceneFunc(const std::string& sceneName, const std::string& functionName) = 0;
    // Runs the function with (a, b, object); nothing when the scene or function is missing.
    virtual void execSceneFunc2Int1Object(const std::string& sceneName,
                                          const std::string& functionName, int a, int b,
                                          void* object) = 0;
};

struct Services {
    IDirect3DDevice9* device = nullptr; // null until the device exists: reads neutral, no writes
    Log* log = nullptr;
    FatalErrors* fatal = nullptr;
    RunState* run = nullptr;
    DemoClock* clock = nullptr;
    SceneCalls* scenes = nullptr; // null until the host exists
    // What the run's device objects are charged to; subsystems name their loads with it.
    gfx::ResourceBudget* budget = nullptr;
};

// The services' owners, for the run and for tests: a record whose every pointer but the device
// and the scene calls is set (the run state is the process's one).
class RunServices {
public:
    RunServices() {
        services.log = &log;
        services.fatal = &fatal;
        services.run = &runState();
        services.clock = &clock;
        services.budget = &budget;
    }
    RunServices(const RunServices&) = delete;
    RunServices& operator=(const RunServices&) = delete;

    Log log;
    FatalErrors fatal;
    DemoClock clock;
    gfx::ResourceBudget budget;
    Services services;
};

} // namespace tavik::core
