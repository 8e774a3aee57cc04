/*
 * HandleArray keeps its handles in a vector and exposes static functions that take the object
 * last, to match asCALL_CDECL_OBJLAST. registerHandleArray registers it as a value type with its
 * default, sized and copy constructors, assignment, destructor, set and get. It passes each step's
 * result to requireRegistered with a label naming that step, such as "arrayTexture copy
 * constructor".
 */
#pragma once
// Fixed-size script arrays of resource handles (arrayTexture, arrayMesh, arrayPhysObj). Each
// resource subsystem registers its own with the type it holds, in the typed-array slot:
//   registerHandleArray<TextureHandle>(engine, "arrayTexture", "texture", false);
// Elements share their resources; indexes outside the array are ignored.

#include "script/types/registration_check.h"

#include <angelscript.h>

#include <new>
#include <string>
#include <vector>

template <class Handle> struct HandleArray {
    std::vector<Handle> items;

    // Placement new into the memory the engine hands over; destruct only runs the destructor and
    // frees nothing.
    static void construct(HandleArray* self) { new (self) HandleArray(); }
    // A zero or negative count gives an empty array, and this function sets no upper limit.
    static void constructSized(int count, HandleArray* self) {
        new (self) HandleArray();
        if (count > 0)
            self->items.resize(static_cast<size_t>(count));
    }
    static void copyConstruct(const HandleArray& other, HandleArray* self) {
        new (self) HandleArray(other);
    }
    // Copies the whole vector, so the elements end up sharing their resources with the source.
    static HandleArray& assign(const HandleArray& other, HandleArray* self) {
        return *self = other;
    }
    static void destruct(HandleArray* self) { self->~HandleArray(); }
    static void setByValue(int i, Handle value, HandleArray* self) { self->set(i, value); }
    static void setByReference(int i, const Handle& value, HandleArray* self) {
        self->set(i, value);
    }
    // An index outside the array leaves out untouched.
    static void get(int i, Handle& out, const HandleArray* self) {
        if (i >= 0 && static_cast<size_t>(i) < self->items.size())
            out = self->items[static_cast<size_t>(i)];
    }
    // An index below 0 or at or past the size is ignored and changes nothing.
    void set(int i, const Handle& value) {
        if (i >= 0 && static_cast<size_t>(i) < items.size())
            items[static_cast<size_t>(i)] = value;
    }
};

// elementByReference: set takes "T &in" rather than T by value (as physObject's does).
template <class Handle>
void registerHandleArray(asIScriptEngine* engine, const char* arrayType, const char* elementType,
                         bool elementByReference) {
    using A = HandleArray<Handle>;
    const std::string self = arrayType;
    const std::string element = elementType;
    auto check = [](int r, const std::string& what) { requireRegistered(r, what.c_str()); };
    // asGetTypeTraits derives the flags from A's constructors, assignment and destructor, and
    // these must match the behaviours registered below.
    check(engine->RegisterObjectType(arrayType, sizeof(A), asOBJ_VALUE | asGetTypeTraits<A>()),
          self);
    check(engine->RegisterObjectBehaviour(arrayType, asBEHAVE_CONSTRUCT, "void f()",
                                          asFUNCTION(A::construct), asCALL_CDECL_OBJLAST),
          self + " constructor");
    check(engine->RegisterObjectBehaviour(arrayType, asBEHAVE_CONSTRUCT, "void f(int)",
                                          asFUNCTION(A::constructSized), asCALL_CDECL_OBJLAST),
          self + " sized constructor");
    check(engine->RegisterObjectBehaviour(arrayType, asBEHAVE_CONSTRUCT,
                                          ("void f(const " + self + " &in)").c_str(),
                                          asFUNCTION(A::copyConstruct), asCALL_CDECL_OBJLAST),
          self + " copy constructor");
    // With arrayType "arrayTexture" this declaration reads "arrayTexture &opAssign(const
    // arrayTexture &in)".
    check(engine->RegisterObjectMethod(arrayType,
                                       (self + " &opAssign(const " + self + " &in)").c_str(),
                                       asFUNCTION(A::assign), asCALL_CDECL_OBJLAST),
          self + " assignment");
    // With element "texture" the set method is "void set(int,texture)" by value, or "void
    // set(int,texture &in)" by reference.
    if (elementByReference)
        check(engine->RegisterObjectMethod(arrayType, ("void set(int," + element + " &in)").c_str(),
                                           asFUNCTION(A::setByReference), asCALL_CDECL_OBJLAST),
              self + " set");
    else
        check(engine->RegisterObjectMethod(arrayType, ("void set(int," + element + ")").c_str(),
                                           asFUNCTION(A::setByValue), asCALL_CDECL_OBJLAST),
              self + " set");
    check(engine->RegisterObjectBehaviour(arrayType, asBEHAVE_DESTRUCT, "void f()",
                                          asFUNCTION(A::destruct), asCALL_CDECL_OBJLAST),
          self + " destructor");
    // The get method is declared as "void get(int,texture &out) const", so a script receives the
    // element through its out parameter.
    check(engine->RegisterObjectMethod(arrayType,
                                       ("void get(int," + element + " &out) const").c_str(),
                                       asFUNCTION(A::get), asCALL_CDECL_OBJLAST),
          self + " get");
}
