/*
 * Writes a Markdown reference of the script interface. It builds an engine exactly as a scriplet
 * gets one, then walks what was registered on it: type aliases, each object type with its
 * behaviours, properties and methods, then global functions and global values. The engine exists
 * only for the listing and is shut down at the end.
 */
#include "script/script_api.h"

#include "script/script_host.h"

#include <angelscript.h>

namespace {

// Only constructors and destructors get their own word; every other behaviour kind is listed as
// plain behaviour.
const char* behaviourName(asEBehaviours behaviour) {
    switch (behaviour) {
    case asBEHAVE_CONSTRUCT:
        return "constructor";
    case asBEHAVE_DESTRUCT:
        return "destructor";
    default:
        return "behaviour";
    }
}

} // namespace

// createEngine also restarts the script random numbers and the timeline's include transform, as it
// does for a scriplet. Declarations keep parameter names and leave out namespaces.
void printScriptApi(std::ostream& out, ScriptHost& host) {
    asIScriptEngine* engine = host.createEngine();
    out << "# Script interface\n\n"
           "Every type and function a scriplet can use, with its declaration as registered.\n"
           "Generated from the player's own registration (`tavik --print-script-api`); do not "
           "edit.\n\n";

    // The aliases heading appears only when aliases exist, and the global values heading likewise.
    if (engine->GetTypedefCount() > 0) {
        out << "## Type aliases\n\n";
        for (asUINT i = 0; i < engine->GetTypedefCount(); ++i) {
            asITypeInfo* type = engine->GetTypedefByIndex(i);
            out << "- `typedef " << engine->GetTypeDeclaration(type->GetTypedefTypeId()) << " "
                << type->GetName() << "`\n";
        }
        out << "\n";
    }

    out << "## Types\n\n";
    for (asUINT i = 0; i < engine->GetObjectTypeCount(); ++i) {
        asITypeInfo* type = engine->GetObjectTypeByIndex(i);
        out << "### " << type->GetName() << "\n\n";
        for (asUINT b = 0; b < type->GetBehaviourCount(); ++b) {
            asEBehaviours behaviour;
            asIScriptFunction* f = type->GetBehaviourByIndex(b, &behaviour);
            out << "- " << behaviourName(behaviour) << ": `"
                << f->GetDeclaration(false, false, true) << "`\n";
        }
        for (asUINT p = 0; p < type->GetPropertyCount(); ++p)
            out << "- property: `" << type->GetPropertyDeclaration(p) << "`\n";
        for (asUINT m = 0; m < type->GetMethodCount(); ++m)
            out << "- method: `" << type->GetMethodByIndex(m)->GetDeclaration(false, false, true)
                << "`\n";
        out << "\n";
    }

    out << "## Functions\n\n";
    for (asUINT i = 0; i < engine->GetGlobalFunctionCount(); ++i)
        out << "- `" << engine->GetGlobalFunctionByIndex(i)->GetDeclaration(true, false, true)
            << "`\n";

    if (engine->GetGlobalPropertyCount() > 0) {
        out << "\n## Global values\n\n";
        for (asUINT i = 0; i < engine->GetGlobalPropertyCount(); ++i) {
            const char* name = nullptr;
            int typeId = 0;
            bool isConst = false;
            engine->GetGlobalPropertyByIndex(i, &name, nullptr, &typeId, &isConst);
            out << "- `" << (isConst ? "const " : "") << engine->GetTypeDeclaration(typeId) << " "
                << name << "`\n";
        }
    }
    engine->ShutDownAndRelease();
}
