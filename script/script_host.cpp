/*
 * Runs scriplets. Each gets its own AngelScript engine with the whole interface registered, a
 * module built from its preprocessed text, one context for its callbacks, and a list of scene
 * parameters tied to its global variables. build takes a matching precompiled scriplet first, then
 * an engine made ahead by prepareEngine, then a new one; makeEngine and buildModule hold every
 * engine to the script memory budget before and after registering and compiling. runCallback moves
 * dirty parameter text into the script, runs the callback under a time watchdog, and after init
 * and render reads the variables back. Scenes call each other's functions through execNamed, which
 * nests only to a fixed depth.
 */
#include "script/script_host.h"

#include "core/fatal_errors.h"
#include "platform/d3dx/math3d.h"
#include "platform/stop_request.h"
#include "script/script_preprocessor.h"
#include "script/script_registry.h"
#include "script/types/registrar.h"
#include "script/types/script_math.h"
#include "script/types/script_memory.h"
#include "script/types/script_string.h"
#include "storage/zeb_database.h"

#include <angelscript.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

using tavik::script::types::boundObject;

// Indexed by callback number. compileScriplet looks up render through entry 4 and the others
// through their own index, and runCallback passes the current time to the four that take a float.
const char* const kCallbackDeclarations[kCallbackCount] = {
    "void initGlobals()", "void init()",
    "void begin()",       "void preRender(float)",
    "void render(float)", "void postRender(float)",
    "void end()",         "void died()",
    "void trigger(float)"};

// The compiler's message sink: keeps only the last message, followed by the offending line of
// the processed source and a caret under the column.
// Every message is also kept, at the author's line, for the diagnostics.
class LogParseError {
public:
    // Holds references only, so source, lines and all must outlive the sink; buildModule and build
    // keep it on their stack for the length of one compile.
    LogParseError(const std::string& source, const tavik::script::LineMap& lines,
                  std::vector<CompileMessage>& all)
        : source_(source), lines_(lines), all_(all) {}

    // The kept message records the author's line and column through toSource. The text keeps the
    // processed row and column, because its quoted line comes from the processed source. Kind
    // names are padded to seven characters so the text lines up.
    void write(const asSMessageInfo* msg) {
        const char* kind = msg->type == asMSGTYPE_ERROR     ? "Error  "
                           : msg->type == asMSGTYPE_WARNING ? "Warning"
                                                            : "Info   ";
        CompileMessage m;
        m.kind = msg->type == asMSGTYPE_ERROR     ? "error"
                 : msg->type == asMSGTYPE_WARNING ? "warning"
                                                  : "info";
        m.line = msg->row;
        m.column = msg->col;
        lines_.toSource(m.line, m.column);
        m.text = msg->message;
        // Carriage returns are stripped from the kept text only; text_ takes the message as given.
        std::erase(m.text, '\r');
        all_.push_back(std::move(m));
        char head[64];
        std::snprintf(head, sizeof head, "section (%d, %d) : %s : ", msg->row, msg->col, kind);
        text_ = std::string(head) + msg->message + "\n";
        // A message without a position (row or column below 1) gets no quoted line or caret.
        if (msg->row < 1 || msg->col < 1)
            return;
        // Column 5 puts four spaces before the caret, under the fifth character of the quoted
        // line.
        text_ += sourceLine(msg->row) + "\r\n" +
                 std::string(static_cast<size_t>(msg->col - 1), ' ') + "^\r\n";
    }
    const std::string& text() const { return text_; }

private:
    // Reaches the row by counting newlines: row 3 starts after the second '\n'. A row past the end
    // gives an empty line, and trailing carriage returns are dropped so the caret lines up.
    std::string sourceLine(int row) const {
        size_t start = 0;
        for (int r = 1; r < row; ++r) {
            start = source_.find('\n', start);
            if (start == std::string::npos)
                return std::string();
            ++start;
        }
        size_t end = source_.find('\n', start);
        if (end == std::string::npos)
            end = source_.size();
        std::string line = source_.substr(start, end - start);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }

    const std::string& source_;
    const tavik::script::LineMap& lines_;
    std::vector<CompileMessage>& all_;
    std::string text_;
};

// param is the LogParseError installed with the callback; it must still be alive whenever the
// engine reports.
void logParseErrorCallback(const asSMessageInfo* msg, void* param) {
    static_cast<LogParseError*>(param)->write(msg);
}

// Installed after each compile in place of the sink, so later messages go to stderr rather than to
// a destroyed object.
void stderrMessageCallback(const asSMessageInfo* msg, void*) {
    std::fprintf(stderr, "%s (%d, %d): %s\n", msg->section, msg->row, msg->col, msg->message);
}

// One per execute call, on its stack: the callback's deadline, the statement count between clock
// reads, and whether the deadline is what stopped it.
struct Watchdog {
    std::chrono::steady_clock::time_point deadline;
    unsigned counter = 0;
    bool expired = false;
};

// Runs before each script statement; the counter makes only every 64th call read the clock.
void watchdogLineCallback(asIScriptContext* context, Watchdog* watchdog) {
    // The clock is read only every few dozen statements; the limit is generous anyway.
    if ((++watchdog->counter & 63u) != 0)
        return;
    // A stop the user asked for ends the callback; the scene itself is not to blame.
    if (platform::stopRequested()) {
        context->Abort();
        return;
    }
    // Only the deadline sets expired, which execute turns into stopping the scene for good.
    if (std::chrono::steady_clock::now() > watchdog->deadline) {
        watchdog->expired = true;
        context->Abort();
    }
}

// The type id a parameter's variable must have. float and enum map to primitive ids, the
// registered value types are looked up by name, and any other type answers -1, so sync leaves it
// alone.
int typeIdFor(asIScriptEngine* engine, const std::string& type) {
    if (type == "float")
        return asTYPEID_FLOAT;
    if (type == "enum")
        return asTYPEID_INT32;
    if (type == "color" || type == "vector3" || type == "string")
        return engine->GetTypeIdByDecl(type.c_str());
    return -1;
}

// For three-component parameter text; 160 bytes leave room for three %f numbers of the largest
// floats.
std::string format3(const char* format, float a, float b, float c) {
    char text[160];
    std::snprintf(text, sizeof text, format, static_cast<double>(a), static_cast<double>(b),
                  static_cast<double>(c));
    return text;
}

// A condition of 0 logs the failure, aborts the running script and sets abortRequested, which
// runCallback clears after the callback. The context is the active one, else the host's
// runningContext.
void debugTest(int condition, const std::string& message, const std::string& scene, int line) {
    if (condition != 0)
        return;
    ScriptHost* host = &boundObject<ScriptHost>();
    host->services().log->write("Assertion failed in " + scene + " line " + std::to_string(line) +
                                ": " + message + "\n");
    asIScriptContext* context = asGetActiveContext();
    if (!context)
        context = host->runningContext;
    if (context)
        context->Abort();
    host->abortRequested = true;
}
void debugTestBool(bool condition, const std::string& message, const std::string& scene, int line) {
    debugTest(condition ? 1 : 0, message, scene, line);
}
// Trace calls only write the host's trace position. runCallback resets it after every callback,
// and execNamed restores the caller's after a nested call.
void traceInit(const std::string& name) {
    boundObject<ScriptHost>().tracePosition().name = name;
}
void traceLine(int line) {
    boundObject<ScriptHost>().tracePosition().line = line;
}
void traceEnd() {
    boundObject<ScriptHost>().tracePosition() = ScriptTracePosition();
}

// A value the type's reading would silently take as zeros (or the first enum value).
void checkParameterValue(tavik::core::Log& log, const std::string& scene, const SceneParameter& p) {
    // Checks only with diagnostics on. A vector3 of "1 2" converts two numbers, not three, and is
    // reported. The key carries the value, so each distinct bad value is reported once.
    if (!log.diagnostics())
        return;
    float a = 0, b = 0, c = 0;
    bool fits = true;
    if (p.type == "float")
        fits = std::sscanf(p.value.c_str(), "%f", &a) == 1;
    else if (p.type == "color" || p.type == "vector3")
        fits = std::sscanf(p.value.c_str(), "%f %f %f", &a, &b, &c) == 3;
    else if (p.type == "enum")
        fits = p.enumValues.count(p.value) != 0;
    if (!fits)
        log.diagnoseOnce("value\n" + scene + "\n" + p.name + "\n" + p.value,
                         "scene \"" + scene + "\": parameter " + p.name + " = \"" + p.value +
                             "\" is not a " + (p.type == "enum" ? "value of its enum" : p.type) +
                             "; the variable takes " +
                             (p.type == "enum" ? "0" : "what the text starts with, else 0"));
}

// The engine's first message sink, set in makeEngine, for messages outside any compile such as
// registration errors.
void printMessage(const asSMessageInfo* msg, void*) {
    std::fprintf(stderr, "%s (%d, %d): %s\n", msg->section, msg->row, msg->col, msg->message);
}

void registerDebugFunctions(tavik::script::types::Registrar& reg) {
    reg.function("void testDebug(int,const string &in,const string &in,int)",
                 asFUNCTION(debugTest));
    // Assertions are usually written with a comparison, which is a bool here.
    reg.function("void testDebug(bool,const string &in,const string &in,int)",
                 asFUNCTION(debugTestBool));
    reg.function("void traceScriptInit(const string &in)", asFUNCTION(traceInit));
    reg.function("void traceScript(int)", asFUNCTION(traceLine));
    reg.function("void traceScriptEnd()", asFUNCTION(traceEnd));
}

// One default-constructed interface, shared by every host built with the no-argument constructor.
const tavik::script::ScriptInterface& hostOnlyInterface() {
    static const tavik::script::ScriptInterface none;
    return none;
}

} // namespace

namespace {
// Whether a script is executing on this thread; the second constructor hands this check to
// FatalErrors.
bool scriptRunning() {
    return asGetActiveContext() != nullptr;
}
} // namespace

// Owns its RunServices and takes their scenes slot outright.
ScriptHost::ScriptHost()
    : ownServices_(std::make_unique<tavik::core::RunServices>()),
      services_(&ownServices_->services), interface_(&hostOnlyInterface()) {
    services_->scenes = this;
}

// Uses the caller's services and takes the scenes slot only when no other host holds it; the
// destructor gives it back only if it still names this host.
ScriptHost::ScriptHost(tavik::core::Services& services,
                       const tavik::script::ScriptInterface& interface)
    : services_(&services), interface_(&interface) {
    if (!services_->scenes)
        services_->scenes = this;
    tavik::core::FatalErrors::setInScriptCheck(scriptRunning);
}

// A negative pendingExit returns at once. With no script executing, exitPending acts on the exit
// directly.
void ScriptHost::leaveIfStopped() {
    using tavik::core::FatalErrors;
    if (FatalErrors::pendingExit() < 0)
        return;
    // The scripts that called this one unwind first, each destroying its values.
    if (asGetActiveContext())
        throw tavik::core::FatalExit{FatalErrors::pendingExit()};
    FatalErrors::exitPending();
}

// An engine ready for immediate use: made, then started so its random numbers and include
// transform are fresh.
asIScriptEngine* ScriptHost::createEngine() {
    asIScriptEngine* engine = makeEngine();
    if (engine)
        startEngine();
    return engine;
}

// Runs each time an engine is handed to a scriplet, whether it is new, prepared or precompiled, so
// each scriplet restarts rand() under the seed rule.
void ScriptHost::startEngine() {
    restartScriptRandom(services_);
    // A new engine starts from the untransformed include space.
    if (timeline_)
        timeline_->resetIncludeTransform();
}

// Registration happens now, but startEngine waits until takeEngine hands the engine out, so the
// random restart falls at the scriplet's start.
bool ScriptHost::prepareEngine() {
    asIScriptEngine* engine = makeEngine();
    if (engine)
        preparedEngines_.push_back(engine);
    return engine != nullptr;
}

// Shuts down spare engines and precompiled scriplets nobody took; engines already taken belong to
// their Scriplet and go in release.
void ScriptHost::releasePreparedEngines() {
    for (asIScriptEngine* engine : preparedEngines_)
        engine->ShutDownAndRelease();
    preparedEngines_.clear();
    for (Precompiled& p : precompiled_)
        p.engine->ShutDownAndRelease();
    precompiled_.clear();
}

// The last prepared engine goes first; with none left, a fresh engine is made.
asIScriptEngine* ScriptHost::takeEngine() {
    if (preparedEngines_.empty())
        return createEngine();
    asIScriptEngine* engine = preparedEngines_.back();
    preparedEngines_.pop_back();
    startEngine();
    return engine;
}

asIScriptEngine* ScriptHost::makeEngine() {
    using tavik::script::Slot;
    using tavik::script::types::scriptMemoryBudget;
    using tavik::script::types::scriptMemoryUsed;
    // Every engine holds its own copy of the whole interface: a spent budget holds no more.
    constexpr const char* kBudgetSpent = "the script memory budget is spent (--script-memory)";
    // Cleared so a failure below leaves only its own reason. A failing asCreateScriptEngine leaves
    // it empty, and build's message then has no suffix.
    engineFailure_.clear();
    // The budget is checked before registering (refused once reached) and after (refused once
    // exceeded), since registering copies the whole interface into this engine.
    if (scriptMemoryUsed() >= scriptMemoryBudget()) {
        engineFailure_ = kBudgetSpent;
        return nullptr;
    }
    asIScriptEngine* engine = asCreateScriptEngine(ANGELSCRIPT_VERSION);
    if (!engine)
        return nullptr;
    engine->SetMessageCallback(asFUNCTION(printMessage), nullptr, asCALL_CDECL);
    // Scriptlets written for the 2.0 line pass value types as &inout.
    engine->SetEngineProperty(asEP_ALLOW_UNSAFE_REFERENCES, true);
    // Runaway recursion inside a script becomes a script exception (or meets the callback time
    // limit first: deep recursion slows down sharply) instead of growing without bound.
    engine->SetEngineProperty(asEP_MAX_STACK_SIZE, 1024 * 1024);
    // Each nested call costs more as depth grows, so the byte limit alone lets runaway recursion
    // run for the whole time limit; a call-depth limit raises "Stack overflow" at once.
    engine->SetEngineProperty(asEP_MAX_CALL_STACK_SIZE, 10000);
    tavik::script::types::Registrar reg(engine);
    // Both are bound before registration because the registered functions find the host and
    // services through boundObject.
    reg.bind(*this);
    reg.bind(*services_);
    try {
        registerSlots(reg);
    } catch (const tavik::script::types::RegistrationFailed&) {
        engine->ShutDownAndRelease();
        // A failed registration is blamed on the budget when usage reached it, else on the
        // library.
        engineFailure_ = scriptMemoryUsed() >= scriptMemoryBudget()
                             ? kBudgetSpent
                             : "the script library refused the interface";
        return nullptr;
    }
    if (scriptMemoryUsed() > scriptMemoryBudget()) {
        engine->ShutDownAndRelease();
        engineFailure_ = kBudgetSpent;
        return nullptr;
    }
    return engine;
}

// Slots are registered in Slot order. The host fills String, Math, Debug and SceneControl itself
// and leaves every other slot to the interface it was given.
void ScriptHost::registerSlots(tavik::script::types::Registrar& reg) {
    using tavik::script::Slot;
    asIScriptEngine* engine = reg.engine();
    for (int i = 0; i < static_cast<int>(Slot::Count); ++i) {
        const auto slot = static_cast<Slot>(i);
        switch (slot) {
        case Slot::String:
            registerScriptString(engine);
            break;
        case Slot::Math:
            registerScriptMath(engine);
            break;
        case Slot::Debug:
            registerDebugFunctions(reg);
            break;
        case Slot::SceneControl:
            registerSceneFunctions(reg);
            break;
        default:
            interface_->registerSlot(slot, reg);
            break;
        }
    }
}

// Spare and precompiled engines go first, then each scriplet's context and engine. The scenes slot
// is cleared only when it still names this host.
ScriptHost::~ScriptHost() {
    releasePreparedEngines();
    for (auto& entry : scriplets_)
        release(entry.second);
    if (services_->scenes == this)
        services_->scenes = nullptr;
}

// The context is released before its engine shuts down. The module belongs to the engine, so it is
// only forgotten, and the nulls make a second release do nothing.
void ScriptHost::release(Scriplet& s) {
    if (s.context)
        s.context->Release();
    if (s.engine)
        s.engine->ShutDownAndRelease();
    s.context = nullptr;
    s.engine = nullptr;
    s.module = nullptr;
}

namespace {

// What compiling costs the engine for each byte of scriplet text, at the least.
constexpr size_t kCompiledBytesPerTextByte = 4;

// Text bytes the remaining budget can still compile: budget 1000 and usage 600 leave 400, which
// allows 100 bytes of text. A spent budget gives 0.
size_t compilableBytes() {
    const size_t used = tavik::script::types::scriptMemoryUsed();
    const size_t budget = tavik::script::types::scriptMemoryBudget();
    return (used < budget ? budget - used : 0) / kCompiledBytesPerTextByte;
}

std::string oversized(size_t bytes) {
    return "Out of script memory: the scriplet's " + std::to_string(bytes) +
           " bytes would not compile within the script memory budget (--script-memory)";
}

// The scriplet's text preprocessed for its scene and built into the engine's module; the
// compiler's words go to messages. On failure why says what went wrong, and module stays null
// when preprocessing refused the text (the engine is then untouched).
bool buildModule(asIScriptEngine* engine, const std::string& sceneName, std::string& processed,
                 tavik::script::LineMap& lines, std::vector<SceneParameter>& declarations,
                 std::vector<CompileMessage>& messages, asIScriptModule*& module,
                 std::string& why) {
    // No script runs while a module builds, so no exception can stop an engine going over the
    // budget there: a text the budget cannot hold is refused before the compiler sees it (the
    // compiled form takes several times the text), and a build that went over fails after.
    using tavik::script::types::scriptMemoryBudget;
    using tavik::script::types::scriptMemoryUsed;
    // processed holds the raw text here, and preprocessing rewrites it in place, so this test sees
    // the author's size.
    if (processed.size() > compilableBytes()) {
        why = oversized(processed.size());
        messages.push_back({"error", 0, 0, why});
        return false;
    }
    std::string preprocessError;
    // The preprocessor fills declarations with the scriplet's parameters and fills lines, which
    // maps processed rows back to the author's.
    if (!preprocessScriplet(sceneName, processed, declarations, preprocessError, &lines)) {
        why = preprocessError;
        messages.push_back({"error", 0, 0, preprocessError});
        return false;
    }
    LogParseError sink(processed, lines, messages);
    // The sink lives on this stack, so it is installed only around the build, and
    // stderrMessageCallback is restored before any of the returns that follow.
    engine->SetMessageCallback(asFUNCTION(logParseErrorCallback), &sink, asCALL_CDECL);
    // asGM_ALWAYS_CREATE discards any earlier module of this name in the engine.
    module = engine->GetModule("scriplet", asGM_ALWAYS_CREATE);
    const bool built =
        module->AddScriptSection("section", processed.c_str(), processed.size()) >= 0 &&
        module->Build() >= 0;
    engine->SetMessageCallback(asFUNCTION(stderrMessageCallback), nullptr, asCALL_CDECL);
    // An over-budget build is discarded and module reset to null. precompile then treats it like a
    // refused text and returns the engine to the prepared pool.
    if (built && scriptMemoryUsed() > scriptMemoryBudget()) {
        why = "Out of script memory: compiling the scriplet went past the script memory budget "
              "(--script-memory)";
        messages.push_back({"error", 0, 0, why});
        module->Discard();
        module = nullptr;
        return false;
    }
    // A failed build keeps module set, unlike a refused text; precompile uses that to discard the
    // engine.
    if (!built)
        why = "Syntax error in script\n" + sink.text();
    return built;
}

} // namespace

// Builds each source ahead into its own engine, taking prepared engines first. The first engine
// that cannot be made ends the loop, and later sources compile when their scenes ask.
void ScriptHost::precompile(const std::vector<ScripletSource>& sources) {
    for (const ScripletSource& source : sources) {
        Precompiled p;
        p.source = source;
        if (!preparedEngines_.empty()) {
            p.engine = preparedEngines_.back();
            preparedEngines_.pop_back();
        } else {
            p.engine = makeEngine();
        }
        if (!p.engine)
            return;
        // Global initialisers may call anything (a texture load); they run when the scriplet is
        // taken, where building would have run them.
        p.engine->SetEngineProperty(asEP_INIT_GLOBAL_VARS_AFTER_BUILD, false);
        p.processed = source.text;
        std::string why;
        if (buildModule(p.engine, source.sceneName, p.processed, p.lines, p.declarations,
                        p.messages, p.module, why)) {
            precompiled_.push_back(std::move(p));
            continue;
        }
        // What does not build is compiled again when its scene asks, which reports why.
        if (p.module) {
            p.engine->ShutDownAndRelease();
        } else {
            // A refused text never touched the engine, so it goes back to the prepared pool with
            // global initialisation after build turned back on.
            p.engine->SetEngineProperty(asEP_INIT_GLOBAL_VARS_AFTER_BUILD, true);
            preparedEngines_.push_back(p.engine);
        }
    }
}

// The scriplet text size, in bytes, that the budget could compile right now.
size_t ScriptHost::largestScriplet() const {
    return compilableBytes();
}

// Replaces every compile message with the single refusal, so the diagnostics show only that.
void ScriptHost::refuseScriplet(size_t bytes, std::string& errorText) {
    errorText = oversized(bytes);
    compileMessages_ = {{"error", 0, 0, errorText}};
}

// asThreadCleanup frees the calling thread's AngelScript thread-local data.
void ScriptHost::releaseThreadData() {
    asThreadCleanup();
}

// A precompiled scriplet is used only when scene name, source name and text all match. It leaves
// precompiled_ either way, so a failed initialisation is not retried from it.
bool ScriptHost::build(Scriplet& s, const std::string& sourceText, std::string& processed,
                       std::vector<SceneParameter>& declarations, std::string& errorText) {
    for (auto it = precompiled_.begin(); it != precompiled_.end(); ++it) {
        if (it->source.sceneName != s.name || it->source.sourceName != s.sourceName ||
            it->source.text != sourceText)
            continue;
        Precompiled p = std::move(*it);
        precompiled_.erase(it);
        s.engine = p.engine;
        s.module = p.module;
        s.lines = std::move(p.lines);
        processed = std::move(p.processed);
        declarations = std::move(p.declarations);
        compileMessages_ = std::move(p.messages);
        // Started here, before the global initialisers run, so they see a fresh random sequence
        // and include transform.
        startEngine();
        LogParseError sink(processed, s.lines, compileMessages_);
        s.engine->SetMessageCallback(asFUNCTION(logParseErrorCallback), &sink, asCALL_CDECL);
        // The initialisers precompile put off run now, and their messages follow the compile's
        // through a fresh sink. The property is turned back on so later builds in this engine
        // initialise as usual.
        const bool initialised = s.module->ResetGlobalVars(nullptr) >= 0;
        s.engine->SetMessageCallback(asFUNCTION(stderrMessageCallback), nullptr, asCALL_CDECL);
        s.engine->SetEngineProperty(asEP_INIT_GLOBAL_VARS_AFTER_BUILD, true);
        if (!initialised)
            errorText = "Syntax error in script\n" + sink.text();
        return initialised;
    }

    // The usual path otherwise: an engine, prepared or new, and a full build with fresh messages.
    s.engine = takeEngine();
    if (!s.engine) {
        errorText = "The script engine could not be created";
        if (!engineFailure_.empty())
            errorText += ": " + engineFailure_;
        return false;
    }
    compileMessages_.clear();
    processed = sourceText;
    return buildModule(s.engine, s.name, processed, s.lines, declarations, compileMessages_,
                       s.module, errorText);
}

// On any failure the new scriplet is released and the scene's existing scriplet stays as it was;
// only a successful compile replaces it.
bool ScriptHost::compileScriplet(const std::string& sceneName, const std::string& sourceText,
                                 std::string& errorText, const std::string& sourceName) {
    Scriplet s;
    s.name = sceneName;
    s.sourceName = sourceName;
    std::string processed;
    std::vector<SceneParameter> declarations;
    if (!build(s, sourceText, processed, declarations, errorText)) {
        release(s);
        return false;
    }

    s.context = s.engine->CreateContext();
    // render is the only callback a scriplet must have.
    s.functions[kCallbackRender] = s.module->GetFunctionByDecl(kCallbackDeclarations[4]);
    if (!s.context || !s.functions[kCallbackRender]) {
        // Appended, because errorText is the caller's string and may already hold text.
        errorText += "No render() function";
        compileMessages_.push_back({"error", 0, 0, "No render() function"});
        release(s);
        return false;
    }

    s.parameters = std::move(declarations);
    auto pending = pending_.find(sceneName);
    // Parameters set before the scriplet existed merge in only when the caller passed an empty
    // errorText. A declared parameter takes their value and range; an undeclared one is kept as
    // builtin, which sync skips. Every parameter is then marked dirty.
    if (errorText.empty() && pending != pending_.end()) {
        for (const SceneParameter& p : pending->second) {
            bool merged = false;
            for (SceneParameter& d : s.parameters)
                if (d.name == p.name) {
                    d.value = p.value;
                    d.rangeLow = p.rangeLow;
                    d.rangeHigh = p.rangeHigh;
                    merged = true;
                    break;
                }
            if (!merged) {
                s.parameters.push_back(p);
                s.parameters.back().builtin = true;
            }
        }
        pending_.erase(pending);
        for (SceneParameter& p : s.parameters)
            p.dirty = true;
    }
    s.parametersDirty = true;

    // Missing callbacks stay null, and runCallback skips them.
    for (int i = 0; i < kCallbackCount; ++i)
        if (i != kCallbackRender)
            s.functions[i] = s.module->GetFunctionByDecl(kCallbackDeclarations[i]);

    // The scene's old scriplet is released only now that its replacement has built.
    auto existing = scriplets_.find(sceneName);
    if (existing != scriplets_.end()) {
        release(existing->second);
        scriplets_.erase(existing);
    }
    scriplets_.emplace(sceneName, std::move(s));
    // Runs initGlobals with the parameter text moved into the variables first and read back after,
    // so defaults the script computes show in the text.
    runCallback(sceneName, kCallbackInitGlobals);
    return true;
}

// The watchdog lives on this stack, and the line callback is cleared before returning, so the
// context keeps no pointer to it. A callback stopped by the deadline also marks its scriplet
// stopped, and runCallback and execNamed then skip the scene.
int ScriptHost::execute(asIScriptContext* context, const std::string& sceneName,
                        const char* functionName) {
    Watchdog watchdog;
    // timeLimitSeconds_ is a count of seconds as a double: 0.5 puts the deadline half a second
    // from now.
    watchdog.deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeLimitSeconds_));
    context->SetLineCallback(asFUNCTION(watchdogLineCallback), &watchdog, asCALL_CDECL);
    const int result = context->Execute();
    context->ClearLineCallback();
    if (result == asEXECUTION_EXCEPTION && services_->log->diagnostics())
        reportException(context, sceneName, functionName);
    if (watchdog.expired) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", timeLimitSeconds_);
        services_->log->write("Scene \"" + sceneName + "\": " + functionName + " ran longer than " +
                              limit + " s and was stopped; the scene is not run again\n");
        auto it = scriplets_.find(sceneName);
        if (it != scriplets_.end())
            it->second.stopped = true;
    }
    return result;
}

// The exception's line is mapped back to the author's through the scriplet's LineMap and prefixed
// with its source name. The report is made once per scene, callback and place, and names the inner
// function only when it differs from the callback.
void ScriptHost::reportException(asIScriptContext* context, const std::string& sceneName,
                                 const char* functionName) {
    int column = 0;
    int line = context->GetExceptionLineNumber(&column);
    std::string where = "line " + std::to_string(line);
    if (const Scriplet* s = scriplet(sceneName)) {
        s->lines.toSource(line, column);
        where = (s->sourceName.empty() ? std::string() : s->sourceName + " ") + "line " +
                std::to_string(line);
    }
    const asIScriptFunction* inside = context->GetExceptionFunction();
    const std::string insideName = inside ? inside->GetName() : functionName;
    const char* what = context->GetExceptionString();
    services_->log->diagnoseOnce(
        "exception\n" + sceneName + "\n" + functionName + "\n" + where,
        "scene \"" + sceneName + "\": script exception in " + functionName +
            (insideName != functionName ? " (in " + insideName + ")" : std::string()) + " at " +
            where + ": " + (what ? what : "unknown"));
}

// Unknown scenes, stopped scenes and callback numbers outside 0..kCallbackCount-1 are ignored.
void ScriptHost::runCallback(const std::string& sceneName, int which) {
    auto it = scriplets_.find(sceneName);
    if (it == scriplets_.end() || it->second.stopped || which < 0 || which >= kCallbackCount)
        return;
    Scriplet& s = it->second;

    // For a scene name with a path, the part up to the last backslash is the base directory during
    // the callback: "fx\\water" uses "fx\\". The previous base is put back at the end.
    const std::string previousBase = baseDirectory();
    const size_t backslash = sceneName.rfind('\\');
    if (backslash != std::string::npos)
        setBaseDirectory(sceneName.substr(0, backslash + 1));

    // Pending parameter changes reach the variables before any callback, even one the scriplet
    // lacks.
    if (s.parametersDirty)
        syncToScript(s);

    asIScriptFunction* function = s.functions[which];
    if (function && s.context->Prepare(function) >= 0) {
        if (which == kCallbackPreRender || which == kCallbackRender ||
            which == kCallbackPostRender || which == kCallbackTrigger)
            s.context->SetArgFloat(0, currentTime());
        // runningContext is saved and restored so a nested run leaves the outer callback's context
        // in place for testDebug.
        asIScriptContext* outer = runningContext;
        runningContext = s.context;
        execute(s.context, sceneName, function->GetName());
        runningContext = outer;
        s.context->Unprepare();
        // Runs after the context is unprepared and runningContext restored, since it may throw to
        // leave.
        leaveIfStopped();
    }
    // The trace position and abort request belong to one callback and are reset after each.
    trace_ = ScriptTracePosition();
    abortRequested = false;

    // Only init and render read the variables back into parameter text.
    if (which == kCallbackInitGlobals || which == kCallbackRender)
        syncFromScript(s);
    if (backslash != std::string::npos)
        setBaseDirectory(previousBase);
}

void ScriptHost::syncToScript(Scriplet& s) {
    sync(s, true);
}
void ScriptHost::syncFromScript(Scriplet& s) {
    sync(s, false);
}

// Moves values one way between parameter text and the scriplet's global variables, skipping
// builtin parameters and script_object. Toward the script only dirty parameters are written. Back
// from it each parameter with a matching variable is read, and its text changes only when the
// value differs. Parameters whose variable is missing or of another type are dropped at the end.
void ScriptHost::sync(Scriplet& s, bool toScript) {
    s.parametersDirty = false;
    for (SceneParameter& p : s.parameters) {
        if (p.builtin || p.name == "script_object")
            continue;
        if (toScript && !p.dirty)
            continue;
        p.dirty = false;
        const int wantedType = typeIdFor(s.engine, p.type);
        if (wantedType < 0)
            continue; // a type the host does not move
        // The variable index is looked up once and cached in the parameter.
        if (p.variableIndex < 0)
            p.variableIndex = s.module->GetGlobalVarIndexByName(p.name.c_str());
        int actualType = 0;
        // A variable of another type than declared is treated as missing: moving the value
        // would write across it.
        if (p.variableIndex < 0 ||
            s.module->GetGlobalVar(static_cast<asUINT>(p.variableIndex), nullptr, nullptr,
                                   &actualType) < 0 ||
            actualType != wantedType) {
            p.stale = true;
            services_->log->diagnoseOnce("parameter\n" + s.name + "\n" + p.name,
                                         "scene \"" + s.name + "\": parameter " + p.name +
                                             " names no " + p.type +
                                             " variable of the scriplet; it is dropped");
            continue;
        }
        if (toScript)
            checkParameterValue(*services_->log, s.name, p);
        void* address = s.module->GetAddressOfGlobalVar(static_cast<asUINT>(p.variableIndex));
        if (p.type == "float") {
            float& variable = *static_cast<float*>(address);
            float current = 0.0f;
            // Text that does not start with a number counts as 0.
            std::sscanf(p.value.c_str(), "%f", &current);
            if (toScript) {
                variable = current;
            } else {
                const double a = variable, b = current;
                // The text is rewritten only beyond a relative difference of 1e-8, so "0.5" stays
                // as written instead of becoming "0.500000" after every render.
                if (std::fabs(a - b) > 1e-8 * std::fmax(std::fabs(a), std::fabs(b))) {
                    char text[64];
                    std::snprintf(text, sizeof text, "%f", a);
                    p.value = text;
                }
            }
        } else if (p.type == "color") {
            auto& variable = *static_cast<ColorValue*>(address);
            if (toScript) {
                // A component the text lacks keeps the variable's current value.
                std::sscanf(p.value.c_str(), "%f %f %f", &variable.r, &variable.g, &variable.b);
            } else {
                // Colors come back with three decimals: 0.5, 0.25 and 1 give "0.500 0.250 1.000".
                const std::string text =
                    format3("%.3f %.3f %.3f", variable.r, variable.g, variable.b);
                if (text != p.value)
                    p.value = text;
            }
        } else if (p.type == "vector3") {
            auto& variable = *static_cast<Vector3*>(address);
            if (toScript) {
                std::sscanf(p.value.c_str(), "%f %f %f", &variable.x, &variable.y, &variable.z);
            } else {
                const std::string text = format3("%f %f %f", variable.x, variable.y, variable.z);
                if (text != p.value)
                    p.value = text;
            }
        } else if (p.type == "string") {
            auto& variable = *static_cast<std::string*>(address);
            if (toScript)
                variable = p.value;
            else if (variable != p.value)
                p.value = variable;
        } else if (p.type == "enum") {
            int& variable = *static_cast<int*>(address);
            if (toScript) {
                // A name outside the enum writes 0.
                auto e = p.enumValues.find(p.value);
                variable = e != p.enumValues.end() ? e->second : 0;
            } else {
                // The first name in map order with the variable's number wins; a number no name
                // has leaves the text as it was.
                for (const auto& [name, number] : p.enumValues)
                    if (number == variable) {
                        if (name != p.value)
                            p.value = name;
                        break;
                    }
            }
        }
    }
    // Stale parameters are dropped only here, so the references the loop used stayed valid while
    // it ran.
    std::erase_if(s.parameters, [](const SceneParameter& p) { return p.stale; });
}

// Each value is also recorded in described_, which lets recompileScriplet keep described values
// over the scriplet's defaults. Without a scriplet the value waits in pending_ until
// compileScriplet merges it. A new name starts as a float parameter.
void ScriptHost::setParameter(const std::string& sceneName, const std::string& key,
                              const std::string& valueText) {
    described_[sceneName][key] = valueText;
    auto it = scriplets_.find(sceneName);
    std::vector<SceneParameter>& list =
        it != scriplets_.end() ? it->second.parameters : pending_[sceneName];
    if (it != scriplets_.end())
        it->second.parametersDirty = true;
    for (SceneParameter& p : list)
        if (p.name == key) {
            p.value = valueText;
            p.dirty = true;
            return;
        }
    SceneParameter p;
    p.name = key;
    p.value = valueText;
    list.push_back(std::move(p));
}

// The old parameters and source name are copied before compiling, because the compile releases and
// replaces the old scriplet. Carried values reach the variables at the next callback, since
// initGlobals already ran during the compile.
bool ScriptHost::recompileScriplet(const std::string& sceneName, const std::string& sourceText,
                                   std::string& errorText) {
    const auto old = scriplets_.find(sceneName);
    if (old == scriplets_.end()) {
        errorText = "no scriplet runs for scene \"" + sceneName + "\"";
        return false;
    }
    const std::vector<SceneParameter> carried = old->second.parameters;
    const std::string sourceName = old->second.sourceName;
    errorText.clear();
    if (!compileScriplet(sceneName, sourceText, errorText, sourceName))
        return false;
    Scriplet& s = scriplets_.at(sceneName);
    const std::map<std::string, std::string>& described = described_[sceneName];
    for (const SceneParameter& p : carried) {
        const auto given = described.find(p.name);
        auto declared = std::find_if(s.parameters.begin(), s.parameters.end(),
                                     [&](const SceneParameter& d) { return d.name == p.name; });
        // A default edited in the scriplet shows; a value the description gives wins over it.
        if (declared != s.parameters.end()) {
            if (given != described.end())
                declared->value = given->second;
        } else if (p.builtin || given != described.end()) {
            s.parameters.push_back(p);
        }
    }
    for (SceneParameter& p : s.parameters)
        p.dirty = true;
    s.parametersDirty = true;
    return true;
}

// On a live scriplet, an existing parameter gets the new text without being marked dirty, and a
// new one is added as builtin with the given type. Without a scriplet the value waits in pending_
// as setParameter's does, and no type is recorded there.
void ScriptHost::setDefaultParameter(const std::string& type, const std::string& valueText,
                                     const std::string& sceneName, const std::string& key) {
    auto it = scriplets_.find(sceneName);
    if (it != scriplets_.end()) {
        for (SceneParameter& p : it->second.parameters)
            if (p.name == key) {
                p.value = valueText;
                return;
            }
        SceneParameter p;
        p.name = key;
        p.type = type;
        p.value = valueText;
        p.builtin = true;
        it->second.parameters.push_back(std::move(p));
        return;
    }
    std::vector<SceneParameter>& list = pending_[sceneName];
    for (SceneParameter& p : list)
        if (p.name == key) {
            p.value = valueText;
            p.dirty = true;
            p.builtin = true;
            return;
        }
    SceneParameter p;
    p.name = key;
    p.value = valueText;
    list.push_back(std::move(p));
}

// The live scriplet's list takes precedence over pending values.
bool ScriptHost::getParameterText(const std::string& sceneName, const std::string& key,
                                  std::string& out) const {
    const std::vector<SceneParameter>* list = nullptr;
    if (const Scriplet* s = scriplet(sceneName))
        list = &s->parameters;
    else
        list = pendingParameters(sceneName);
    if (!list)
        return false;
    for (const SceneParameter& p : *list)
        if (p.name == key) {
            out = p.value;
            return true;
        }
    return false;
}

// Text that does not start with a number leaves out unchanged, yet the answer is still true.
bool ScriptHost::getParameterFloat(const std::string& sceneName, const std::string& key,
                                   float& out) const {
    std::string text;
    if (!getParameterText(sceneName, key, text))
        return false;
    std::sscanf(text.c_str(), "%f", &out);
    return true;
}

// Copies each exported value to every imported parameter of the same name among the active scenes.
// When several active scenes export one name, the one listed last wins. Importing scriplets are
// marked for a sync even when no export matched.
void ScriptHost::linkParameters(const std::vector<std::string>& activeSceneNames) {
    std::map<std::string, const SceneParameter*> exports;
    std::vector<SceneParameter*> imports;
    for (const std::string& name : activeSceneNames) {
        auto it = scriplets_.find(name);
        if (it == scriplets_.end())
            continue;
        for (SceneParameter& p : it->second.parameters) {
            if (p.exported)
                exports[p.name] = &p;
            if (p.imported) {
                imports.push_back(&p);
                it->second.parametersDirty = true;
            }
        }
    }
    for (SceneParameter* p : imports) {
        auto e = exports.find(p->name);
        if (e != exports.end()) {
            p->value = e->second->value;
            p->dirty = true;
        }
    }
}

const Scriplet* ScriptHost::scriplet(const std::string& sceneName) const {
    auto it = scriplets_.find(sceneName);
    return it == scriplets_.end() ? nullptr : &it->second;
}

const std::vector<SceneParameter>*
ScriptHost::pendingParameters(const std::string& sceneName) const {
    auto it = pending_.find(sceneName);
    return it == pending_.end() ? nullptr : &it->second;
}

// The four execSceneFunc forms differ only in the arguments they hand to execNamed.
void ScriptHost::execSceneFunc(const std::string& sceneName, const std::string& functionName) {
    execNamed(sceneName, functionName, ArgumentForm::None, 0.0f, 0, 0, nullptr);
}
void ScriptHost::execSceneFunc1Float(const std::string& sceneName, const std::string& functionName,
                                     float x) {
    execNamed(sceneName, functionName, ArgumentForm::Float, x, 0, 0, nullptr);
}
void ScriptHost::execSceneFunc1Float1Int(const std::string& sceneName,
                                         const std::string& functionName, float x, int i) {
    execNamed(sceneName, functionName, ArgumentForm::FloatInt, x, i, 0, nullptr);
}
void ScriptHost::execSceneFunc2Int1Object(const std::string& sceneName,
                                          const std::string& functionName, int a, int b,
                                          void* object) {
    execNamed(sceneName, functionName, ArgumentForm::IntIntObject, 0.0f, a, b, object);
}

// Runs the function in a context created for this call and released after, leaving the target
// scene's callback context alone. A missing function, a wrong parameter count, or nesting past
// kMaxNestedSceneCalls is reported and the call skipped.
void ScriptHost::execNamed(const std::string& sceneName, const std::string& functionName,
                           ArgumentForm form, float x, int i, int b, void* object) {
    auto it = scriplets_.find(sceneName);
    if (it == scriplets_.end() || it->second.stopped)
        return;
    asIScriptFunction* function = it->second.module->GetFunctionByName(functionName.c_str());
    if (!function) {
        services_->log->diagnoseOnce("function\n" + sceneName + "\n" + functionName,
                                     "scene \"" + sceneName + "\" has no function " + functionName +
                                         " to run");
        return;
    }
    // Scenes calling each other without end would exhaust the native stack, which no script
    // error may do; the call that goes too deep is refused and reported.
    if (nestedCalls_ >= kMaxNestedSceneCalls) {
        services_->log->write("Scene \"" + sceneName + "\": " + functionName +
                              " not run: scene functions nested too deeply\n");
        return;
    }
    // Arguments the function does not take (or lacks) would leave its parameters undefined:
    // such a call is skipped like a missing function.
    const asUINT wanted = form == ArgumentForm::None       ? 0
                          : form == ArgumentForm::Float    ? 1
                          : form == ArgumentForm::FloatInt ? 2
                                                           : 3;
    // For example, execSceneFunc1Float aimed at a function taking two parameters is not run.
    if (function->GetParamCount() != wanted) {
        services_->log->diagnoseOnce("arguments\n" + sceneName + "\n" + functionName,
                                     "scene \"" + sceneName + "\": " + functionName + " takes " +
                                         std::to_string(function->GetParamCount()) +
                                         " arguments, the call gives " + std::to_string(wanted) +
                                         "; not run");
        return;
    }
    asIScriptContext* context = it->second.engine->CreateContext();
    if (!context)
        return;
    bool ready = context->Prepare(function) >= 0;
    switch (form) {
    case ArgumentForm::None:
        break;
    case ArgumentForm::Float:
        ready = ready && context->SetArgFloat(0, x) >= 0;
        break;
    case ArgumentForm::FloatInt:
        ready = ready && context->SetArgFloat(0, x) >= 0 &&
                context->SetArgDWord(1, static_cast<asDWORD>(i)) >= 0;
        break;
    case ArgumentForm::IntIntObject: {
        ready = ready && context->SetArgDWord(0, static_cast<asDWORD>(i)) >= 0 &&
                context->SetArgDWord(1, static_cast<asDWORD>(b)) >= 0;
        int typeId = 0;
        asDWORD flags = 0;
        function->GetParam(2, &typeId, &flags);
        // The object goes by address to an &inout parameter and as an object otherwise. A null
        // object leaves the call unprepared, so it is skipped.
        if (ready && object) {
            if (flags & asTM_INOUTREF)
                ready = context->SetArgAddress(2, object) >= 0;
            else
                ready = context->SetArgObject(2, object) >= 0;
        } else {
            ready = false;
        }
        break;
    }
    }
    // A call that could not be prepared is dropped without a report. The nesting count and trace
    // position are put back afterwards, so the caller's trace continues.
    if (ready) {
        const ScriptTracePosition saved = trace_;
        ++nestedCalls_;
        execute(context, sceneName, function->GetName());
        --nestedCalls_;
        trace_ = saved;
    }
    context->Release();
    // A stop requested inside the nested call is acted on once its context is released.
    leaveIfStopped();
}
