#include "script/types/script_memory.h"

#include <angelscript.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace tavik::script::types {
namespace {

std::atomic<size_t> budget{kDefaultScriptMemoryMiB << 20};
std::atomic<size_t> used{0};
constexpr const char* kOutOfMemory = "Out of script memory";

// Each block carries its size in front, aligned for any type the engine stores.
constexpr size_t kHeader = alignof(std::max_align_t);

void* engineAlloc(size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block)
        return nullptr;
    *reinterpret_cast<size_t*>(block) = size;
    // The engine does not expect a refusal everywhere, so the block is given and the running
    // script, if any, stops with the exception; creating an engine checks the budget first.
    if (used.fetch_add(size, std::memory_order_relaxed) + size > budget.load())
        raiseScriptException(kOutOfMemory);
    return block + kHeader;
}

void engineFree(void* p) {
    if (!p)
        return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    used.fetch_sub(*reinterpret_cast<size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}

// In place before main, so no engine ever holds a block from the default functions.
const bool installed = asSetGlobalMemoryFunctions(engineAlloc, engineFree) >= 0;

} // namespace

void setScriptMemoryBudget(size_t bytes) {
    budget.store(bytes);
}
size_t scriptMemoryBudget() {
    return budget.load();
}
size_t scriptMemoryUsed() {
    return used.load(std::memory_order_relaxed);
}
bool scriptMemoryAccounted() {
    return installed;
}

void raiseScriptException(const char* message) {
    // Raising allocates the message through the engine, which may come back here.
    static thread_local bool raising = false;
    asIScriptContext* context = asGetActiveContext();
    if (raising || !context || context->GetState() != asEXECUTION_ACTIVE)
        return;
    raising = true;
    context->SetException(message);
    raising = false;
}

bool scriptMayAllocate(size_t count, size_t cap, size_t bytes, const char* what) {
    if (count > cap) {
        raiseScriptException((std::string(what) + " too large").c_str());
        return false;
    }
    // Native code copying a container is not a script's request.
    if (asGetActiveContext() && used.load(std::memory_order_relaxed) + bytes > budget.load()) {
        raiseScriptException(kOutOfMemory);
        return false;
    }
    return true;
}

void ScriptCharge::set(size_t bytes) {
    if (bytes > bytes_)
        used.fetch_add(bytes - bytes_, std::memory_order_relaxed);
    else
        used.fetch_sub(bytes_ - bytes, std::memory_order_relaxed);
    bytes_ = bytes;
}

bool scriptStringFits(size_t length) {
    if (length <= kMaxStringBytes)
        return true;
    raiseScriptException("string too large");
    return false;
}

} // namespace tavik::script::types
