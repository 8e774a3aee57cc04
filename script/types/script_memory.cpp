#include "script/types/script_memory.h"

#include <angelscript.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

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
    // Asking for the active context allocates too the first time a thread asks, so the guard
    // is up before the question: over the budget it would otherwise recurse without end.
    static thread_local bool raising = false;
    if (raising)
        return;
    raising = true;
    asIScriptContext* context = asGetActiveContext();
    if (context && context->GetState() == asEXECUTION_ACTIVE)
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

namespace {

struct StringCharges {
    std::mutex mutex;
    std::unordered_map<const std::string*, size_t> bytes;
    std::atomic<size_t> count{0}; // entries, read without the lock on the common path
};

StringCharges& stringCharges() {
    // Strings of engines torn down at exit release after main returns.
    static auto* charges = new StringCharges;
    return *charges;
}

size_t chargedBytes(const std::string* text) {
    StringCharges& c = stringCharges();
    if (c.count.load(std::memory_order_relaxed) == 0)
        return 0;
    std::lock_guard lock(c.mutex);
    const auto it = c.bytes.find(text);
    return it == c.bytes.end() ? 0 : it->second;
}

} // namespace

bool scriptStringMayHold(const std::string* text, size_t length) {
    if (length < kChargedStringBytes || (text && length <= text->capacity()))
        return true;
    // A string that grows takes at least twice its old capacity.
    const size_t grown = text ? std::max(length, 2 * text->capacity()) : length;
    const size_t charged = text ? chargedBytes(text) : 0;
    return scriptMayAllocate(length, kMaxStringBytes, grown > charged ? grown - charged : 0,
                             "string");
}

void chargeScriptString(const std::string* text) {
    // Most strings are short: they take no lock and no look-up.
    const size_t now = text->capacity();
    if (now < kChargedStringBytes)
        return;
    StringCharges& c = stringCharges();
    std::lock_guard lock(c.mutex);
    auto [it, added] = c.bytes.try_emplace(text, 0);
    if (added)
        c.count.fetch_add(1, std::memory_order_relaxed);
    if (now > it->second)
        used.fetch_add(now - it->second, std::memory_order_relaxed);
    else
        used.fetch_sub(it->second - now, std::memory_order_relaxed);
    it->second = now;
}

void releaseScriptString(const std::string* text) {
    StringCharges& c = stringCharges();
    if (c.count.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard lock(c.mutex);
    const auto it = c.bytes.find(text);
    if (it == c.bytes.end())
        return;
    used.fetch_sub(it->second, std::memory_order_relaxed);
    c.bytes.erase(it);
    c.count.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace tavik::script::types
