#pragma once
// What scripts may allocate: size caps on the containers a script sizes (vectorN, strings,
// typed arrays) and one budget shared by every engine for the script engine's own memory
// (modules, objects, stacks) and the containers' elements. A request beyond a cap or the
// budget raises a script exception in the script that asked instead of allocating.

#include <cstddef>
#include <string>

namespace tavik::script::types {

inline constexpr size_t kMaxVectorElements = size_t{64} << 20; // 256 MiB of floats
inline constexpr size_t kMaxStringBytes = size_t{64} << 20;
inline constexpr size_t kMaxArrayElements = size_t{1} << 20;
inline constexpr size_t kDefaultScriptMemoryMiB = 1024;
inline constexpr size_t kNoCap = ~size_t{0};

// The process's script budget in bytes (default kDefaultScriptMemoryMiB MiB).
void setScriptMemoryBudget(size_t bytes);
size_t scriptMemoryBudget();
// Bytes charged now: the engines' own allocations and the containers' elements.
size_t scriptMemoryUsed();
// True when the engines' allocations are charged (the allocation functions are in place).
bool scriptMemoryAccounted();

// Raises message as a script exception in the running script, if any.
void raiseScriptException(const char* message);

// Whether bytes more may be allocated for a container holding count elements at most cap: false
// (and the exception raised in the running script) past the cap, or past the budget while a
// script runs: native code copying a container is charged but never refused. Copies pass
// kNoCap, as what exists may be copied.
bool scriptMayAllocate(size_t count, size_t cap, size_t bytes, const char* what);

// Bytes a container holds against the budget; copies charge again, destruction gives back.
// Charging never fails: containers ask scriptMayAllocate before they grow. A constructor that
// raises a script exception must hold nothing, as the engine then skips its destructor.
class ScriptCharge {
public:
    ScriptCharge() = default;
    ScriptCharge(const ScriptCharge& other) { set(other.bytes_); }
    ScriptCharge& operator=(const ScriptCharge& other) {
        set(other.bytes_);
        return *this;
    }
    ~ScriptCharge() { set(0); }
    void set(size_t bytes);
    size_t bytes() const { return bytes_; }

private:
    size_t bytes_ = 0;
};

// A string a script asked to build, refused past kMaxStringBytes.
bool scriptStringFits(size_t length);

// Script strings are the standard string the interface passes everywhere, so their buffers are
// charged beside them, keyed by the string's address; short ones (below kChargedStringBytes of
// capacity) are not. Whether text may have length bytes: false past kMaxStringBytes or, while
// a script runs, past the budget (the exception raised). text may be null for a new string.
inline constexpr size_t kChargedStringBytes = 4096;
bool scriptStringMayHold(const std::string* text, size_t length);
// Charges text's buffer as it is now (after it grew); a string that stays short costs no
// look-up, and one that shrank keeps its charge until it is destroyed.
void chargeScriptString(const std::string* text);
// Gives back what text was charged, when it is destroyed.
void releaseScriptString(const std::string* text);

} // namespace tavik::script::types
