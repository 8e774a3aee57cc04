#pragma once
// Compiled shader stages kept by a hash of everything that went into compiling them, in
// memory and, when a folder is given, on disk, so that a second load of an effect and the
// next run skip the compilers.

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/d3dx/cache_folder.h"
#include "platform/d3dx/effect/shader_compiler.h"

namespace tavik::d3dx {

class ProgramCache {
public:
    // What the memory side keeps at most: the stages used longest ago go first.
    static constexpr size_t kDefaultMemoryBytes = size_t(32) << 20;

    // An empty folder keeps entries in memory only. The folder is kept under `limits`.
    explicit ProgramCache(std::string folder = "", CacheLimits limits = defaultCacheLimits(),
                          size_t memoryBytes = kDefaultMemoryBytes);

    // $XDG_CACHE_HOME/tavik/effects, or ~/.cache/tavik/effects; "" when neither is known.
    static std::string defaultFolder();

    // The key of a compile request (hex text, 32 digits).
    static std::string keyOf(const StageRequest& request);

    bool find(const std::string& key, CompiledStage& out);
    void store(const std::string& key, const CompiledStage& stage);

    struct Counts {
        size_t memoryHits = 0, diskHits = 0, misses = 0;
    };
    Counts counts() const { return counts_; }
    void clearMemory();
    const std::string& folder() const { return folder_; }
    size_t memoryEntries() const { return memory_.size(); }
    size_t memoryBytes() const { return memoryBytes_; }
    CacheFolder* disk() { return disk_ ? &*disk_ : nullptr; }

    static std::string serialize(const CompiledStage& stage);
    static bool deserialize(const std::string& text, CompiledStage& out);

private:
    struct Kept {
        CompiledStage stage;
        size_t bytes = 0;
        std::list<std::string>::iterator use;
    };
    void keep(const std::string& key, const CompiledStage& stage);

    std::string folder_;
    std::optional<CacheFolder> disk_;
    std::unordered_map<std::string, Kept> memory_;
    std::list<std::string> uses_; // most recently used first
    size_t memoryCap_;
    size_t memoryBytes_ = 0;
    Counts counts_;
};

} // namespace tavik::d3dx
