/*
 * Gives scripts a byte string backed by std::string, registering its type, literal factory,
 * construction, operators and number conversions on an engine. Every path that can make a string
 * longer first asks scriptStringFits or scriptStringMayHold, then after changing the buffer calls
 * chargeScriptString, so the string's capacity is counted against the shared script budget under
 * the string's own address; destruct gives that charge back. When a request is refused, the target
 * is left unchanged or made empty, and the exception has already been raised in the running
 * script. Operators that return a new string use the generic convention, so the result is charged
 * at the address where the engine wants it.
 */
#include "script/types/script_string.h"
#include "script/types/registrar.h"
#include "script/types/script_memory.h"

#include <angelscript.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>

using tavik::script::types::chargeScriptString;
using tavik::script::types::releaseScriptString;
using tavik::script::types::requireRegistered;
using tavik::script::types::scriptStringFits;
using tavik::script::types::scriptStringMayHold;

namespace {

// Literals are shared per engine and live as long as the engine references them.
class StringFactory final : public asIStringFactory {
public:
    // Each call adds one reference to the pooled entry for this text, creating the entry with zero
    // references first; two requests for "abc" return the same std::string pointer and leave its
    // count at 2. Nothing here charges pooled literals against the script budget.
    const void* GetStringConstant(const char* data, asUINT) override {
        // A literal ends at its first NUL byte, whatever length the compiler saw.
        std::string text(data);
        auto it = constants_.find(text);
        if (it == constants_.end())
            it = constants_.emplace(text, Entry{std::make_unique<std::string>(text), 0}).first;
        ++it->second.references;
        return it->second.value.get();
    }
    // The lookup goes by content, then by pointer identity. A pointer that is not the pooled
    // object for its text, or text no longer pooled, gets asERROR and changes nothing. The entry
    // and its string are freed when the last reference goes.
    int ReleaseStringConstant(const void* str) override {
        const auto* text = static_cast<const std::string*>(str);
        auto it = constants_.find(*text);
        if (it == constants_.end() || it->second.value.get() != text)
            return asERROR;
        if (--it->second.references == 0)
            constants_.erase(it);
        return asSUCCESS;
    }
    // Either output may be null, so the engine can ask for the length first and copy afterwards;
    // no terminating NUL is written.
    int GetRawStringData(const void* str, char* data, asUINT* length) const override {
        const auto* text = static_cast<const std::string*>(str);
        if (length)
            *length = static_cast<asUINT>(text->size());
        if (data)
            std::memcpy(data, text->data(), text->size());
        return asSUCCESS;
    }

private:
    // value is held on the heap, so the pointer handed to the engine is the unique_ptr's target
    // and is freed only when the entry is erased.
    struct Entry {
        std::unique_ptr<std::string> value;
        int references;
    };
    std::map<std::string, Entry> constants_;
};

StringFactory& stringFactory() {
    // One factory for every engine: the engines are never destroyed while the player runs,
    // and a process-wide pool keeps identical literals shared.
    static StringFactory factory;
    return factory;
}

// One buffer is shared by every call of letter on every string and engine; each call overwrites
// it.
std::string& letterBuffer() {
    static std::string buffer;
    return buffer;
}

// Nothing is charged here: chargeScriptString records only capacities of kChargedStringBytes and
// more.
void construct(std::string* self) {
    new (self) std::string();
}
// Passing null tells scriptStringMayHold the string is new, so the copy's full size is weighed
// against the budget.
void copyConstruct(const std::string& other, std::string* self) {
    // Refused, the copy is made empty: a constructor that raised must hold nothing.
    if (!scriptStringMayHold(nullptr, other.size())) {
        new (self) std::string();
        return;
    }
    new (self) std::string(other);
    chargeScriptString(self);
}
// The charge is keyed by this address, so it is released before the storage can be reused by
// another string.
void destruct(std::string* self) {
    releaseScriptString(self);
    self->~basic_string();
}

// Self-assignment does nothing. When refused, self keeps its old contents and the exception is
// pending in the script.
std::string& assign(const std::string& other, std::string* self) {
    if (self != &other && scriptStringMayHold(self, other.size())) {
        *self = other;
        chargeScriptString(self);
    }
    return *self;
}
// Only joining grows a string past its parts; the cap stops a doubling loop early.
std::string& addAssign(const std::string& other, std::string* self) {
    // For example, 40 MiB plus 30 MiB is 70 MiB, past kMaxStringBytes (64 MiB), so
    // scriptStringFits refuses and self is unchanged.
    const size_t length = self->size() + other.size();
    if (scriptStringFits(length) && scriptStringMayHold(self, length)) {
        *self += other;
        chargeScriptString(self);
    }
    return *self;
}
bool equals(const std::string& other, const std::string* self) {
    return *self == other;
}
// The result is normalised to -1, 0 or 1, since std::string::compare promises only the sign.
int compare(const std::string& other, const std::string* self) {
    // std::string compares bytes as unsigned char through char_traits<char>.
    const int c = self->compare(other);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The forms that return a new string use the generic convention: it names where the result is
// made, which is what its charge is kept under.
template <class Make> void returnString(asIScriptGeneric* gen, size_t length, Make make) {
    // The result is constructed in place in the engine's return slot, so its address is what the
    // charge is recorded under. make runs only after both checks pass, so a refused concatenation
    // is never built.
    auto* result = static_cast<std::string*>(gen->GetAddressOfReturnLocation());
    if (!scriptStringFits(length) || !scriptStringMayHold(nullptr, length)) {
        new (result) std::string();
        return;
    }
    new (result) std::string(make());
    chargeScriptString(result);
}
const std::string& thisString(asIScriptGeneric* gen) {
    return *static_cast<const std::string*>(gen->GetObject());
}
void add(asIScriptGeneric* gen) {
    const std::string& other = *static_cast<const std::string*>(gen->GetArgObject(0));
    // The length passed is the exact size of the joined string.
    returnString(gen, thisString(gen).size() + other.size(),
                 [&] { return thisString(gen) + other; });
}
asUINT length(const std::string* self) {
    return static_cast<asUINT>(self->size());
}
// Returns the one byte at index as a string in the shared buffer, so the reference holds only
// until the next letter call. An index equal to the length gives an empty string through substr; a
// negative or larger index clears the buffer.
std::string& letter(int index, const std::string* self) {
    std::string& buffer = letterBuffer();
    if (index < 0 || static_cast<size_t>(index) > self->size())
        buffer.clear();
    else
        buffer = self->substr(static_cast<size_t>(index), 1);
    return buffer;
}

// No check is made before writing: a formatted number is short, at most about kNumberRoom bytes.
template <class T, std::string (*Format)(T)> std::string& assignNumber(T v, std::string* self) {
    *self = Format(v);
    chargeScriptString(self);
    return *self;
}
// A number adds at most a few dozen characters.
constexpr size_t kNumberRoom = 64;
// Asks for kNumberRoom bytes beyond the current size instead of formatting first; a 100-byte
// string appending an int is checked as 164 bytes.
template <class T, std::string (*Format)(T)> std::string& addAssignNumber(T v, std::string* self) {
    const size_t length = self->size() + kNumberRoom;
    if (scriptStringFits(length) && scriptStringMayHold(self, length)) {
        *self += Format(v);
        chargeScriptString(self);
    }
    return *self;
}
// Reads argument 0 straight from its slot as T, matching the parameter type declared for these
// forms.
template <class T> T numberArgument(asIScriptGeneric* gen) {
    return *static_cast<const T*>(gen->GetAddressOfArg(0));
}
template <class T, std::string (*Format)(T)> void addNumber(asIScriptGeneric* gen) {
    returnString(gen, thisString(gen).size() + kNumberRoom,
                 [&] { return thisString(gen) + Format(numberArgument<T>(gen)); });
}
// opAdd_r serves number + string, so the number's text comes first: 5 + "x" gives "5x".
template <class T, std::string (*Format)(T)> void addNumberReversed(asIScriptGeneric* gen) {
    returnString(gen, thisString(gen).size() + kNumberRoom,
                 [&] { return Format(numberArgument<T>(gen)) + thisString(gen); });
}

// Registers four operators for one number type: assign, append, string + number, and its reversed
// form.
template <class T, std::string (*Format)(T)>
void registerNumberForms(asIScriptEngine* engine, const char* type) {
    const std::string t = type;
    int r =
        engine->RegisterObjectMethod("string", ("string &opAssign(" + t + ")").c_str(),
                                     asFUNCTION((assignNumber<T, Format>)), asCALL_CDECL_OBJLAST);
    requireRegistered(r, "string");
    r = engine->RegisterObjectMethod("string", ("string &opAddAssign(" + t + ")").c_str(),
                                     asFUNCTION((addAssignNumber<T, Format>)),
                                     asCALL_CDECL_OBJLAST);
    requireRegistered(r, "string");
    r = engine->RegisterObjectMethod("string", ("string opAdd(" + t + ") const").c_str(),
                                     asFUNCTION((addNumber<T, Format>)), asCALL_GENERIC);
    requireRegistered(r, "string");
    r = engine->RegisterObjectMethod("string", ("string opAdd_r(" + t + ") const").c_str(),
                                     asFUNCTION((addNumberReversed<T, Format>)), asCALL_GENERIC);
    requireRegistered(r, "string");
}

} // namespace

std::string formatScriptDouble(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string formatScriptInt(int value) {
    return std::to_string(value);
}
std::string formatScriptUint(unsigned value) {
    return std::to_string(value);
}

// The type is registered before the factory and behaviours that name it; asGetTypeTraits tells the
// engine which constructor, destructor and copy operations std::string has.
void registerScriptString(asIScriptEngine* engine) {
    int r = engine->RegisterTypedef("bits", "uint");
    requireRegistered(r, "string");
    r = engine->RegisterObjectType("string", sizeof(std::string),
                                   asOBJ_VALUE | asGetTypeTraits<std::string>());
    requireRegistered(r, "string");
    r = engine->RegisterStringFactory("string", &stringFactory());
    requireRegistered(r, "string");
    r = engine->RegisterObjectBehaviour("string", asBEHAVE_CONSTRUCT, "void f()",
                                        asFUNCTION(construct), asCALL_CDECL_OBJLAST);
    requireRegistered(r, "string");
    r = engine->RegisterObjectBehaviour("string", asBEHAVE_CONSTRUCT, "void f(const string &in)",
                                        asFUNCTION(copyConstruct), asCALL_CDECL_OBJLAST);
    requireRegistered(r, "string");
    r = engine->RegisterObjectBehaviour("string", asBEHAVE_DESTRUCT, "void f()",
                                        asFUNCTION(destruct), asCALL_CDECL_OBJLAST);
    requireRegistered(r, "string");
    r = engine->RegisterObjectMethod("string", "string &opAssign(const string &in)",
                                     asFUNCTION(assign), asCALL_CDECL_OBJLAST);
    requireRegistered(r, "string");
    r = engine->RegisterObjectMethod("string", "string &opAddAssign(const string &in)",
                                     asFUNCTION(addAssign), asCALL_CDECL_OBJLAST);
    requireRegistered(r, "string");
    r = engine->RegisterObjectMethod("string", "bool opEquals(const string &in) const",
                                     asFUNCTION(equals), asCALL_CDECL_OBJLAST);
    requireRegistered(r, "string");
    r = engine->RegisterObjectMethod("string", "int opCmp(const string &in) const",
                                     asFUNCTION(compare), asCALL_CDECL_OBJLAST);
    requireRegistered(r, "string");
    r = engine->RegisterObjectMethod("string", "string opAdd(const string &in) const",
                                     asFUNCTION(add), asCALL_GENERIC);
    requireRegistered(r, "string");
    r = engine->RegisterObjectMethod("string", "uint length() const", asFUNCTION(length),
                                     asCALL_CDECL_OBJLAST);
    requireRegistered(r, "string");
    r = engine->RegisterObjectMethod("string", "string &letter(int) const", asFUNCTION(letter),
                                     asCALL_CDECL_OBJLAST);
    requireRegistered(r, "string");
    registerNumberForms<double, formatScriptDouble>(engine, "double");
    registerNumberForms<int, formatScriptInt>(engine, "int");
    // `bits` is a typedef of uint, so the engine cannot tell the two apart: one set of forms,
    // decimal, serves both.
    registerNumberForms<unsigned, formatScriptUint>(engine, "uint");
}
