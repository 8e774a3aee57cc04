#pragma once
// The script host: one AngelScript engine, module and context per scriplet, the scene
// callbacks, and the scene parameters moved between the demo description and the scripts'
// global variables.

#include "core/services.h"
#include "script/scene_functions.h"
#include "script/scene_parameter.h"
#include "script/script_preprocessor.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class asIScriptContext;
class asIScriptEngine;
class asIScriptFunction;
class asIScriptModule;

enum ScriptCallback {
    kCallbackInitGlobals = 0,
    kCallbackInit = 1,
    kCallbackBegin = 2,
    kCallbackPreRender = 3,
    kCallbackRender = 4,
    kCallbackPostRender = 5,
    kCallbackEnd = 6,
    kCallbackDied = 7,
    kCallbackTrigger = 8,
    kCallbackCount = 9
};

struct Scriplet {
    asIScriptEngine* engine = nullptr;
    asIScriptModule* module = nullptr;
    asIScriptContext* context = nullptr;
    std::string name;
    asIScriptFunction* functions[kCallbackCount] = {}; // null where the script has none
    std::vector<SceneParameter> parameters;
    bool parametersDirty = true;
    // A callback ran past the time limit: the scene is never run again.
    bool stopped = false;
    std::string sourceName;       // the scriplet's file, for messages
    tavik::script::LineMap lines; // compiled lines to the author's lines
};

// One message of the script compiler, at the line and column of the author's file.
struct CompileMessage {
    std::string kind; // "error", "warning" or "info"
    int line = 0;     // 0 when the message names no place
    int column = 0;
    std::string text;
};

// The script and line the trace functions last named; line -1 when none.
struct ScriptTracePosition {
    std::string name;
    int line = -1;
};

namespace tavik::script {
class ScriptInterface;
}
namespace tavik::script::types {
class Registrar;
}

// Every engine the host creates holds the host and its services (boundObject<ScriptHost>(),
// boundObject<core::Services>()), so the script functions reach them without a global.
class ScriptHost : public tavik::core::SceneCalls {
public:
    // A host standing alone: services of its own and only the host's own interface.
    ScriptHost();
    // The run's host: the interface must outlive the host. The host answers the services'
    // scene calls unless another already does.
    ScriptHost(tavik::core::Services& services, const tavik::script::ScriptInterface& interface);
    ~ScriptHost() override;
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    tavik::core::Services& services() { return *services_; }
    // The demo time of the frame in seconds, as the run loop last wrote it.
    float currentTime() const { return services_->clock->seconds; }

    // A new engine with the player's engine properties and the whole interface registered, in
    // slot order. The caller owns the engine (ShutDownAndRelease). Null when the engine cannot
    // be created or a registration fails, and when the script memory budget is spent.
    asIScriptEngine* createEngine();
    // An engine made ahead of need, which the next compileScriplet takes before making its own
    // (the player makes them while the graphics driver loads). It is made as createEngine makes
    // one; what a new engine restarts (rand(), the include transform) restarts when it is
    // taken. False when it cannot be made.
    bool prepareEngine();
    size_t preparedEngineCount() const { return preparedEngines_.size(); }
    // Scriplets compiled ahead: preprocessed and built into prepared engines (or new ones), their
    // global variables not yet initialised. This runs no script and touches nothing of the host
    // but its prepared engines, so another thread may do it while nothing else uses the host
    // (the player does it while the device is made). compileScriplet takes the result made for
    // the same scene, file and text, and initialises the globals where building would have;
    // one that did not build is compiled again then, which says why.
    struct ScripletSource {
        std::string sceneName;
        std::string sourceName;
        std::string text;
    };
    void precompile(const std::vector<ScripletSource>& sources);
    // Gives back what the script library keeps for the calling thread; a helper thread that
    // compiled calls it before it ends.
    static void releaseThreadData();
    size_t precompiledCount() const { return precompiled_.size(); }
    // Releases the prepared engines and compiled scriplets no scene took.
    void releasePreparedEngines();

    // The timeline answering the scripts' questions; null gives neutral answers.
    void setTimeline(ScriptTimeline* timeline) { timeline_ = timeline; }
    ScriptTimeline* timeline() const { return timeline_; }
    // What the timeline publishes before each script-scene callback.
    ScriptSceneState& sceneState() { return sceneState_; }
    // The script and line the trace functions last named.
    ScriptTracePosition& tracePosition() { return trace_; }

    // sourceName names the scriplet's file in messages.
    bool compileScriplet(const std::string& sceneName, const std::string& sourceText,
                         std::string& errorText, const std::string& sourceName = {});
    // A changed scriplet compiled over a scene's running one: on success the scene has a fresh
    // module (its globals start again) holding the description's parameter values and the
    // timeline's own; on failure the old module runs on and errorText says why.
    bool recompileScriplet(const std::string& sceneName, const std::string& sourceText,
                           std::string& errorText);
    // Every message of the last compilation, in order (errorText keeps only the last).
    const std::vector<CompileMessage>& compileMessages() const { return compileMessages_; }
    // The longest scriplet text the script budget could compile now: a longer one is refused
    // before it is read (refuseScriplet fails its compilation as compiling it would).
    size_t largestScriplet() const;
    void refuseScriplet(size_t bytes, std::string& errorText);
    void runCallback(const std::string& sceneName, int which);

    void setParameter(const std::string& sceneName, const std::string& key,
                      const std::string& valueText);
    void setDefaultParameter(const std::string& type, const std::string& valueText,
                             const std::string& sceneName, const std::string& key);
    bool getParameterText(const std::string& sceneName, const std::string& key,
                          std::string& out) const;
    bool getParameterFloat(const std::string& sceneName, const std::string& key, float& out) const;
    void linkParameters(const std::vector<std::string>& activeSceneNames);

    // Run a function of another scene's scriplet, found by name; nothing when either is
    // missing or the function's parameters do not fit the arguments.
    void execSceneFunc(const std::string& sceneName, const std::string& functionName) override;
    void execSceneFunc1Float(const std::string& sceneName, const std::string& functionName,
                             float x);
    void execSceneFunc1Float1Int(const std::string& sceneName, const std::string& functionName,
                                 float x, int i);
    void execSceneFunc2Int1Object(const std::string& sceneName, const std::string& functionName,
                                  int a, int b, void* object) override;

    const Scriplet* scriplet(const std::string& sceneName) const;
    bool hasScriplet(const std::string& sceneName) const { return scriplet(sceneName); }
    const std::vector<SceneParameter>* pendingParameters(const std::string& sceneName) const;

    // A callback (or a function run for another scene) still executing after this many seconds
    // is aborted and reported in the script log, so a script that never ends cannot hang the
    // player; that scene is not run again (one frame per time limit would be no better).
    void setCallbackTimeLimit(double seconds) { timeLimitSeconds_ = seconds; }
    double callbackTimeLimit() const { return timeLimitSeconds_; }

    // Set by a failing debug test; cleared after every callback.
    bool abortRequested = false;
    asIScriptContext* runningContext = nullptr;

private:
    enum class ArgumentForm { None, Float, FloatInt, IntIntObject };
    void execNamed(const std::string& sceneName, const std::string& functionName, ArgumentForm form,
                   float x, int i, int b, void* object);
    int execute(asIScriptContext* context, const std::string& sceneName, const char* functionName);
    void syncToScript(Scriplet& s);
    void syncFromScript(Scriplet& s);
    void sync(Scriplet& s, bool toScript);
    void reportException(asIScriptContext* context, const std::string& sceneName,
                         const char* functionName);
    static void release(Scriplet& s);
    // createEngine without the restarts of startEngine.
    asIScriptEngine* makeEngine();
    void startEngine();
    // A prepared engine, started, or a new one.
    asIScriptEngine* takeEngine();
    // The scriplet's engine and module, precompiled or built now, with its globals initialised;
    // on failure errorText says why and s holds what must be released.
    bool build(Scriplet& s, const std::string& sourceText, std::string& processed,
               std::vector<SceneParameter>& declarations, std::string& errorText);
    struct Precompiled {
        ScripletSource source;
        asIScriptEngine* engine = nullptr;
        asIScriptModule* module = nullptr;
        std::string processed;
        tavik::script::LineMap lines;
        std::vector<SceneParameter> declarations;
        std::vector<CompileMessage> messages;
    };
    // Throws RegistrationFailed.
    void registerSlots(tavik::script::types::Registrar& reg);
    // After a script stopped by a fatal error has unwound: on to the outer script, or exit.
    void leaveIfStopped();

    static constexpr int kMaxNestedSceneCalls = 64;

    std::unique_ptr<tavik::core::RunServices> ownServices_;
    tavik::core::Services* services_;
    const tavik::script::ScriptInterface* interface_;
    ScriptTimeline* timeline_ = nullptr;
    ScriptSceneState sceneState_;
    ScriptTracePosition trace_;
    std::map<std::string, Scriplet> scriplets_;
    std::map<std::string, std::vector<SceneParameter>> pending_;
    // Every value the description gave each scene, for a recompiled scriplet.
    std::map<std::string, std::map<std::string, std::string>> described_;
    std::vector<CompileMessage> compileMessages_;
    std::vector<asIScriptEngine*> preparedEngines_;
    // Why the last engine could not be made, for the compilation's message.
    std::string engineFailure_;
    std::vector<Precompiled> precompiled_;
    double timeLimitSeconds_ = 30.0;
    int nestedCalls_ = 0;
};
