#pragma once
// The one way every subsystem registers its script interface: a Registrar over an engine, one
// set of value-type behaviours (construct, copy, assign, destruct) for handles and containers,
// fixed-size handle arrays for the typed-array slot, and the objects a native function reaches
// through the engine that runs it (bind / boundObject).
//
// A failed registration (a wrong declaration, or the engine out of memory) is printed and thrown
// as RegistrationFailed, so that the host can refuse the engine instead of the process dying.

#include "script/types/script_memory.h"

#include <angelscript.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace tavik::script::types {

// Thrown when a registration fails; the engine being built is then discarded.
struct RegistrationFailed {
    int result;
};

inline void requireRegistered(int result, const char* what) {
    if (result < 0) {
        std::fprintf(stderr, "script registration failed (%d): %s\n", result, what);
        throw RegistrationFailed{result};
    }
}

template <class T> struct ValueBehaviours {
    static void construct(T* self) { new (self) T(); }
    static void copyConstruct(const T& other, T* self) { new (self) T(other); }
    static T& assign(const T& other, T* self) { return *self = other; }
    static void destruct(T* self) { self->~T(); }
};

// One key per bound type: the address of a per-type variable is unique in the process.
template <class T> asPWORD userDataKey() {
    static const char key = 0;
    return reinterpret_cast<asPWORD>(&key);
}

// The object of type T bound to an engine; null when none was.
template <class T> T* boundObjectOf(asIScriptEngine* engine) {
    return engine ? static_cast<T*>(engine->GetUserData(userDataKey<T>())) : nullptr;
}

// The object of type T bound to the engine of the script running now. Only native functions
// that scripts call use it, and a registrar that registers them binds the object, so a miss is
// a programming error.
template <class T> T& boundObject() {
    asIScriptContext* context = asGetActiveContext();
    T* object = boundObjectOf<T>(context ? context->GetEngine() : nullptr);
    if (!object) {
        std::fprintf(stderr, "script call without its bound object\n");
        std::abort();
    }
    return *object;
}

// Fixed-size script arrays of resource handles (arrayTexture, arrayMesh, arrayPhysObj).
// Elements share their resources; indexes outside the array are ignored.
template <class Handle> struct HandleArray {
    std::vector<Handle> items;
    ScriptCharge charge; // the items, against the script budget

    HandleArray() = default;
    // A copy a script asks for past the budget raises the exception: the copy is made empty, an
    // assignment leaves the array as it was.
    HandleArray(const HandleArray& other) { copyFrom(other); }
    HandleArray& operator=(const HandleArray& other) {
        if (this != &other)
            copyFrom(other);
        return *this;
    }
    void copyFrom(const HandleArray& other) {
        const size_t n = other.items.size();
        if (!scriptMayAllocate(n, kNoCap, n * sizeof(Handle), "array"))
            return;
        items = other.items;
        charge.set(n * sizeof(Handle));
    }

    // A count past the cap or the budget raises a script exception and gives an empty array.
    static void constructSized(int count, HandleArray* self) {
        new (self) HandleArray();
        const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
        if (!scriptMayAllocate(n, kMaxArrayElements, n * sizeof(Handle), "array"))
            return;
        self->items.resize(n);
        self->charge.set(n * sizeof(Handle));
    }
    static void setByValue(int i, Handle value, HandleArray* self) { self->set(i, value); }
    static void setByReference(int i, const Handle& value, HandleArray* self) {
        self->set(i, value);
    }
    static void get(int i, Handle& out, const HandleArray* self) {
        if (i >= 0 && static_cast<size_t>(i) < self->items.size())
            out = self->items[static_cast<size_t>(i)];
    }
    void set(int i, const Handle& value) {
        if (i >= 0 && static_cast<size_t>(i) < items.size())
            items[static_cast<size_t>(i)] = value;
    }
};

class Registrar {
public:
    explicit Registrar(asIScriptEngine* engine) : engine_(engine) {}

    asIScriptEngine* engine() const { return engine_; }

    // Makes object reachable as boundObject<T>() from this engine's native functions.
    template <class T> void bind(T& object) { engine_->SetUserData(&object, userDataKey<T>()); }

    void function(const char* decl, const asSFuncPtr& f) {
        requireRegistered(engine_->RegisterGlobalFunction(decl, f, asCALL_CDECL), decl);
    }
    // A global function that calls a method of object (asMETHOD(Class, name)).
    template <class T> void function(const char* decl, const asSFuncPtr& method, T& object) {
        requireRegistered(
            engine_->RegisterGlobalFunction(decl, method, asCALL_THISCALL_ASGLOBAL, &object), decl);
    }

    // A plain-data value type: no behaviours needed to copy or destroy it.
    void podType(const char* name, int size, asDWORD extraFlags = 0) {
        requireRegistered(engine_->RegisterObjectType(
                              name, size, asOBJ_VALUE | asOBJ_POD | asOBJ_APP_CLASS | extraFlags),
                          name);
    }
    // A value type with a C++ class behind it: the name first (so that declarations can use it
    // before its members exist), then its four behaviours.
    template <class T> void valueTypeName(const char* name) {
        requireRegistered(
            engine_->RegisterObjectType(name, sizeof(T), asOBJ_VALUE | asGetTypeTraits<T>()), name);
    }
    template <class T> void valueBehaviours(const char* name) {
        using B = ValueBehaviours<T>;
        const std::string t = name;
        constructor(name, "void f()", asFUNCTION(B::construct));
        constructor(name, ("void f(const " + t + " &in)").c_str(), asFUNCTION(B::copyConstruct));
        method(name, (t + " &opAssign(const " + t + " &in)").c_str(), asFUNCTION(B::assign));
        destructor(name, asFUNCTION(B::destruct));
    }
    template <class T> void valueType(const char* name) {
        valueTypeName<T>(name);
        valueBehaviours<T>(name);
    }

    void constructor(const char* type, const char* decl, const asSFuncPtr& f,
                     asDWORD callConv = asCALL_CDECL_OBJLAST) {
        requireRegistered(
            engine_->RegisterObjectBehaviour(type, asBEHAVE_CONSTRUCT, decl, f, callConv), decl);
    }
    void destructor(const char* type, const asSFuncPtr& f) {
        requireRegistered(engine_->RegisterObjectBehaviour(type, asBEHAVE_DESTRUCT, "void f()", f,
                                                           asCALL_CDECL_OBJLAST),
                          type);
    }
    // Native methods take the object last (asCALL_CDECL_OBJLAST).
    void method(const char* type, const char* decl, const asSFuncPtr& f) {
        requireRegistered(engine_->RegisterObjectMethod(type, decl, f, asCALL_CDECL_OBJLAST), decl);
    }
    void property(const char* type, const char* decl, size_t offset) {
        requireRegistered(engine_->RegisterObjectProperty(type, decl, static_cast<int>(offset)),
                          decl);
    }

    // arrayType holding elementType handles; elementByReference: set takes "T &in" rather than
    // T by value (as physObject's does).
    template <class Handle>
    void handleArray(const char* arrayType, const char* elementType,
                     bool elementByReference = false) {
        using A = HandleArray<Handle>;
        const std::string self = arrayType;
        const std::string element = elementType;
        valueTypeName<A>(arrayType);
        using B = ValueBehaviours<A>;
        constructor(arrayType, "void f()", asFUNCTION(B::construct));
        constructor(arrayType, "void f(int)", asFUNCTION(A::constructSized));
        constructor(arrayType, ("void f(const " + self + " &in)").c_str(),
                    asFUNCTION(B::copyConstruct));
        method(arrayType, (self + " &opAssign(const " + self + " &in)").c_str(),
               asFUNCTION(B::assign));
        if (elementByReference)
            method(arrayType, ("void set(int," + element + " &in)").c_str(),
                   asFUNCTION(A::setByReference));
        else
            method(arrayType, ("void set(int," + element + ")").c_str(), asFUNCTION(A::setByValue));
        destructor(arrayType, asFUNCTION(B::destruct));
        method(arrayType, ("void get(int," + element + " &out) const").c_str(), asFUNCTION(A::get));
    }

private:
    asIScriptEngine* engine_;
};

} // namespace tavik::script::types
