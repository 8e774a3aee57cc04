/*
 * Checks that script arrays of shared handles keep, copy and release what their elements point to.
 * Payload counts its live instances in alive, TokenHandle owns one through ZebSmartPointer, and
 * the free functions adapt the handle's construction, assignment and destruction to the engine's
 * value-type behaviours. The fixture installs registerTokens and registerTokenArrays in registry
 * slots before each script run and clears them afterwards. The single test ends by requiring that
 * no Payload is still alive.
 */
#include "script/script_registry.h"
#include "script/types/handle_array.h"
#include "script_test_support.h"
#include "storage/zeb_smart_pointer.h"

namespace {

// Raised by each Payload constructor and lowered by each destructor, so it is back at 0 only when
// every handle the test made has let go.
int alive = 0;
struct Payload {
    explicit Payload(int v) : value(v) { ++alive; }
    ~Payload() { --alive; }
    int value;
};
using TokenHandle = ZebSmartPointer<Payload, DeleteDestruct<Payload>>;

// The engine hands over raw storage, so the handle is built in place; an empty handle reads -1
// through tokenValue.
void tokenConstruct(TokenHandle* self) {
    new (self) TokenHandle();
}
TokenHandle& tokenAssign(const TokenHandle& other, TokenHandle* self) {
    return *self = other;
}
void tokenDestruct(TokenHandle* self) {
    self->~TokenHandle();
}
TokenHandle makeToken(int v) {
    return TokenHandle::adopt(new Payload(v));
}
int tokenValue(const TokenHandle& t) {
    return t ? t->value : -1;
}

void registerTokens(asIScriptEngine* e) {
    e->RegisterObjectType("token", sizeof(TokenHandle), asOBJ_VALUE | asOBJ_APP_CLASS_CDAK);
    e->RegisterObjectBehaviour("token", asBEHAVE_CONSTRUCT, "void f()", asFUNCTION(tokenConstruct),
                               asCALL_CDECL_OBJLAST);
    e->RegisterObjectMethod("token", "token &opAssign(const token &in)", asFUNCTION(tokenAssign),
                            asCALL_CDECL_OBJLAST);
    e->RegisterObjectBehaviour("token", asBEHAVE_DESTRUCT, "void f()", asFUNCTION(tokenDestruct),
                               asCALL_CDECL_OBJLAST);
    e->RegisterGlobalFunction("token makeToken(int)", asFUNCTION(makeToken), asCALL_CDECL);
    e->RegisterGlobalFunction("int value(const token &in)", asFUNCTION(tokenValue), asCALL_CDECL);
}
void registerTokenArrays(asIScriptEngine* e) {
    registerHandleArray<TokenHandle>(e, "arrayToken", "token", false);
    registerHandleArray<TokenHandle>(e, "arrayTokenRef", "token", true);
}

class HandleArrayTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        setScriptRegistrar(ScriptRegistrationSlot::Textures, registerTokens);
        setScriptRegistrar(ScriptRegistrationSlot::TypedArrays, registerTokenArrays);
    }
    void TearDown() override {
        // Cleared so tests that follow in the same process run without the token bindings.
        setScriptRegistrar(ScriptRegistrationSlot::Textures, nullptr);
        setScriptRegistrar(ScriptRegistrationSlot::TypedArrays, nullptr);
        ScriptTest::TearDown();
    }
};

TEST_F(HandleArrayTest, ElementsShareTheirResourcesAndAreReleasedWithTheArray) {
    // a.set(3, ...) and a.set(-1, ...) fall outside a(3) and store nothing, u reads empty slot 1
    // as -1, get(7, w) empties w, and b = a and r both hand back the Payload holding 5.
    EXPECT_EQ(run("arrayToken a(3); a.set(0, makeToken(5)); a.set(3, makeToken(8)); "
                  "a.set(-1, makeToken(9)); token t; a.get(0, t); token u; a.get(1, u); "
                  "token w = makeToken(4); a.get(7, w); "
                  "arrayToken b; b = a; token v; b.get(0, v); "
                  "arrayTokenRef r(1); r.set(0, t); token x; r.get(0, x); "
                  "logPrint(value(t) + ' ' + value(u) + ' ' + value(v) + ' ' + value(x) + ' ' + "
                  "value(w));"),
              "5 -1 5 5 -1")
        << "an out argument outside the array receives an empty handle";
    // Zero here means the Payloads passed to the rejected sets were released too, along with those
    // held by a, b, r and the locals.
    EXPECT_EQ(alive, 0);
}

} // namespace
