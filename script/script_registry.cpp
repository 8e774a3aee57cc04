#include "script/script_registry.h"

#include "script/scene_functions.h"
#include "script/script_host.h"
#include "script/types/script_math.h"
#include "script/types/script_string.h"

#include <angelscript.h>

#include <cstdio>

namespace {

constexpr int kSlotCount = static_cast<int>(ScriptRegistrationSlot::Count);
ScriptRegistrar registrars[kSlotCount] = {};

void printMessage(const asSMessageInfo* msg, void*) {
    std::fprintf(stderr, "%s (%d, %d): %s\n", msg->section, msg->row, msg->col, msg->message);
}

bool isHostSlot(ScriptRegistrationSlot slot) {
    return slot == ScriptRegistrationSlot::String || slot == ScriptRegistrationSlot::Math ||
           slot == ScriptRegistrationSlot::Debug || slot == ScriptRegistrationSlot::SceneControl;
}

} // namespace

void setScriptRegistrar(ScriptRegistrationSlot slot, ScriptRegistrar registrar) {
    const int index = static_cast<int>(slot);
    if (index < 0 || index >= kSlotCount || isHostSlot(slot))
        return;
    registrars[index] = registrar;
}

asIScriptEngine* createScriptEngine() {
    asIScriptEngine* engine = asCreateScriptEngine(ANGELSCRIPT_VERSION);
    engine->SetMessageCallback(asFUNCTION(printMessage), nullptr, asCALL_CDECL);
    // Scriptlets written for the 2.0 line pass value types as &inout.
    engine->SetEngineProperty(asEP_ALLOW_UNSAFE_REFERENCES, true);
    // Runaway recursion inside a script becomes a script exception (or meets the callback time
    // limit first: deep recursion slows down sharply) instead of growing without bound.
    engine->SetEngineProperty(asEP_MAX_STACK_SIZE, 1024 * 1024);
    for (int i = 0; i < kSlotCount; ++i) {
        switch (static_cast<ScriptRegistrationSlot>(i)) {
        case ScriptRegistrationSlot::String:
            registerScriptString(engine);
            break;
        case ScriptRegistrationSlot::Math:
            registerScriptMath(engine);
            break;
        case ScriptRegistrationSlot::Debug:
            registerScriptDebugFunctions(engine);
            break;
        case ScriptRegistrationSlot::SceneControl:
            registerSceneFunctions(engine);
            break;
        default:
            if (registrars[i])
                registrars[i](engine);
            break;
        }
    }
    return engine;
}
