/*
 * Registers the prt value type with the script engine, along with the functions that create or
 * share radiance-transfer objects. Both create functions map directly onto PrtSystem methods of
 * the bound instance. newInstanceForMesh is a method called on a prt value, so its wrapper passes
 * that value, received as self, to PrtSystem as the settings object.
 */
#include "effects/prt_script.h"

#include "effects/prt_system.h"
#include "script/types/registrar.h"

#include <string>

namespace tavik::effects {

using geometry::MeshHandle;
using script::types::boundObject;

namespace {

void newInstanceForMesh(const std::string& first, const std::string& second,
                        const std::string& third, const MeshHandle& mesh, const MeshHandle& blocker,
                        PRTHandle& out, PRTHandle* self) {
    // `out` is the script's inout argument; a cache hit or a fresh precomputation writes into it.
    boundObject<PrtSystem>().newInstanceForMesh(*self, first, second, third, mesh, blocker, out);
}

} // namespace

void registerPrtScriptInterface(script::types::Registrar& reg, PrtSystem& prt) {
    reg.bind(prt);
    reg.valueType<PRTHandle>("prt");
    reg.function("prt createSharedPRTWithLighting(string& in,string& in)",
                 asMETHOD(PrtSystem, createSharedWithLighting), prt);
    reg.function("prt createSharedPRT(string& in)", asMETHOD(PrtSystem, createShared), prt);
    reg.method("prt",
               "void newInstanceForMesh(string& in,string& in,string& in,mesh& in,mesh& in,"
               "prt &inout)",
               asFUNCTION(newInstanceForMesh));
}

void registerPrtArrayScriptInterface(script::types::Registrar& reg) {
    reg.handleArray<PRTHandle>("arrayPRT", "prt");
}

} // namespace tavik::effects
