// The one registrar every binding uses: value types, typed arrays in their order, and the
// objects native functions reach through the engine that runs them.
#include "script/script_registry.h"
#include "script/types/registrar.h"
#include "script_test_support.h"
#include "storage/zeb_smart_pointer.h"

namespace {

int alive = 0;
struct Payload {
    explicit Payload(int v) : value(v) { ++alive; }
    ~Payload() { --alive; }
    int value;
};
using TokenHandle = ZebSmartPointer<Payload, DeleteDestruct<Payload>>;

TokenHandle makeToken(int v) {
    return TokenHandle::adopt(new Payload(v));
}
int tokenValue(const TokenHandle& t) {
    return t ? t->value : -1;
}

using tavik::script::Slot;
using tavik::script::TypedArray;
using tavik::script::types::Registrar;

void registerTokens(Registrar& reg) {
    reg.valueType<TokenHandle>("token");
    reg.function("token makeToken(int)", asFUNCTION(makeToken));
    reg.function("int value(const token &in)", asFUNCTION(tokenValue));
}

class RegistrarTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        interface_.add(Slot::Textures, registerTokens);
        interface_.addTypedArray(TypedArray::Texture, [](Registrar& reg) {
            reg.handleArray<TokenHandle>("arrayToken", "token");
            reg.handleArray<TokenHandle>("arrayTokenRef", "token", true);
        });
    }
};

TEST_F(RegistrarTest, ElementsShareTheirResourcesAndAreReleasedWithTheArray) {
    EXPECT_EQ(run("arrayToken a(3); a.set(0, makeToken(5)); a.set(3, makeToken(8)); "
                  "a.set(-1, makeToken(9)); token t; a.get(0, t); token u; a.get(1, u); "
                  "token w = makeToken(4); a.get(7, w); "
                  "arrayToken b; b = a; token v; b.get(0, v); "
                  "arrayTokenRef r(1); r.set(0, t); token x; r.get(0, x); "
                  "logPrint(value(t) + ' ' + value(u) + ' ' + value(v) + ' ' + value(x) + ' ' + "
                  "value(w));"),
              "5 -1 5 5 -1")
        << "an out argument outside the array receives an empty handle";
    EXPECT_EQ(alive, 0);
}

// Several subsystems contribute arrays; they register in the typed-array order, whoever added
// first, and after every slot before theirs (here: the token type they hold).
TEST_F(RegistrarTest, ContributionsRegisterInTheTypedArrayOrder) {
    std::vector<std::string> order;
    interface_.addTypedArray(TypedArray::Prt, [&](Registrar&) { order.push_back("prt"); });
    interface_.addTypedArray(TypedArray::Mesh, [&](Registrar&) { order.push_back("mesh"); });
    interface_.addTypedArray(TypedArray::PhysObj, [&](Registrar&) { order.push_back("physics"); });
    interface_.add(Slot::Physics, [&](Registrar&) { order.push_back("physics slot"); });
    interface_.add(Slot::Debug, [&](Registrar&) { order.push_back("host slot"); });
    EXPECT_EQ(run("arrayToken a(1); logPrint('' + value(makeToken(2)));"), "2");
    EXPECT_EQ(order, (std::vector<std::string>{"physics slot", "mesh", "physics", "prt"}))
        << "the host's own slots take no registration";
}

// A subsystem object: its global functions are its methods, and native methods of its script
// types find it through the engine.
class Counter {
public:
    int next() { return ++count_; }
    int count() const { return count_; }

private:
    int count_ = 0;
};
int tokenCount(const TokenHandle*) {
    return tavik::script::types::boundObject<Counter>().count();
}

TEST_F(RegistrarTest, SubsystemObjectsAreReachedThroughTheEngine) {
    Counter counter;
    interface_.add(Slot::Audio, [&](Registrar& reg) {
        reg.bind(counter);
        reg.function("int next()", asMETHOD(Counter, next), counter);
        reg.method("token", "int count() const", asFUNCTION(tokenCount));
    });
    EXPECT_EQ(run("next(); next(); token t; logPrint('' + t.count());"), "2");
    EXPECT_EQ(counter.count(), 2);
}

} // namespace
