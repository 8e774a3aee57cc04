/*
 * Caches compiled shader stages in memory, and on disk when a folder is given, keyed by a hash of
 * everything that shapes the compiled result. keyOf builds the key. find looks in memory first,
 * then on disk, decoding the text format and promoting a disk hit into memory, and counts memory
 * hits, disk hits and misses. store fills memory and writes the serialized stage to disk. memory_
 * maps each key to its stage, size and an iterator into uses_, a most-recent-first list; keep and
 * find must keep the two in step.
 */
#include "platform/d3dx/effect/program_cache.h"

#include <cstdlib>
#include <sstream>

namespace tavik::d3dx {

namespace {

// FNV-1a over the bytes, starting from the caller's seed, so keyOf can draw two independent hashes
// from one string.
uint64_t fnv1a(const std::string& s, uint64_t hash) {
    for (unsigned char c : s) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// What a kept stage costs, near enough: its text and its tables.
size_t footprint(const CompiledStage& s) {
    size_t bytes =
        sizeof(CompiledStage) + s.glsl.size() + s.registerArray.size() + s.varyings.size() * 48;
    for (const ConstantBinding& b : s.constants) {
        bytes += sizeof b + b.member.size() + b.registers.size() * sizeof(uint32_t);
    }
    for (const SamplerBinding& b : s.samplers) {
        bytes += sizeof b + b.name.size() + b.glslName.size();
    }
    return bytes;
}

} // namespace

ProgramCache::ProgramCache(std::string folder, CacheLimits limits, size_t memoryBytes)
    : folder_(std::move(folder)), memoryCap_(memoryBytes) {
    // An empty folder, for example when defaultFolder found no usable variable, leaves disk_
    // unset, so find and store work in memory only.
    if (!folder_.empty()) {
        disk_.emplace(folder_, "effect program", limits);
    }
}

void ProgramCache::clearMemory() {
    memory_.clear();
    uses_.clear();
    memoryBytes_ = 0;
}

void ProgramCache::keep(const std::string& key, const CompiledStage& stage) {
    // The key's length is charged as well, since the entry holds the key.
    const size_t bytes = footprint(stage) + key.size();
    // An entry bigger than the whole cap is dropped before anything is evicted, so one oversize
    // stage cannot flush the cache.
    if (bytes > memoryCap_) {
        return;
    }
    // Replacing a key first takes back its old size and list node, so memoryBytes_ stays exact and
    // uses_ gets no duplicate.
    if (auto it = memory_.find(key); it != memory_.end()) {
        memoryBytes_ -= it->second.bytes;
        uses_.erase(it->second.use);
        memory_.erase(it);
    }
    // Evicts from the back of uses_, the least recently used end, until the new entry fits: with a
    // cap of 1000, 900 used and a new entry of 300, evicting stops once 700 or less is used.
    while (memoryBytes_ + bytes > memoryCap_ && !uses_.empty()) {
        auto oldest = memory_.find(uses_.back());
        memoryBytes_ -= oldest->second.bytes;
        memory_.erase(oldest);
        uses_.pop_back();
    }
    uses_.push_front(key);
    memory_.emplace(key, Kept{stage, bytes, uses_.begin()});
    memoryBytes_ += bytes;
}

std::string ProgramCache::defaultFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // XDG_CACHE_HOME counts only when it is an absolute path; failing that HOME is used, and with
    // neither the empty result disables the disk store.
    if (xdg && *xdg == '/') {
        return std::string(xdg) + "/tavik/effects";
    }
    const char* home = std::getenv("HOME");
    if (home && *home) {
        return std::string(home) + "/.cache/tavik/effects";
    }
    return "";
}

std::string ProgramCache::keyOf(const StageRequest& r) {
    // NUL separators keep fields apart, so entry "ab" with block "c" differs from entry "a" with
    // block "bc"; the compiler tag stops a new compiler from reusing old output.
    std::string all = compilerVersionTag();
    all += '\0';
    all += r.stage == ShaderStage::Vertex ? "vs" : "ps";
    all += '\0' + r.entry + '\0' + r.blockName + '\0';
    for (int v : r.vertexOutputs) {
        all += std::to_string(v) + ",";
    }
    all += '\0' + r.source;
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx",
                  static_cast<unsigned long long>(fnv1a(all, 14695981039346656037ull)),
                  static_cast<unsigned long long>(fnv1a(all, 0x84222325cbf29ce4ull ^ all.size())));
    return text;
}

std::string ProgramCache::serialize(const CompiledStage& s) {
    std::ostringstream o;
    o << "tavik-effect-stage 1\n";
    // "-" stands in for an empty registerArray, so the field is still a token that >> can read
    // back.
    o << s.registerCount << ' ' << (s.registerArray.empty() ? "-" : s.registerArray) << '\n';
    o << s.varyings.size();
    for (int v : s.varyings) {
        o << ' ' << v;
    }
    o << '\n' << s.constants.size() << '\n';
    for (const ConstantBinding& b : s.constants) {
        o << b.member << ' ' << b.registers.size();
        for (uint32_t r : b.registers) {
            o << ' ' << r;
        }
        o << '\n';
    }
    o << s.samplers.size() << '\n';
    for (const SamplerBinding& b : s.samplers) {
        o << b.name << ' ' << b.glslName << '\n';
    }
    // The GLSL goes last and raw, after its byte count, because it holds spaces and newlines that
    // >> would split.
    o << s.glsl.size() << '\n' << s.glsl;
    return o.str();
}

bool ProgramCache::deserialize(const std::string& text, CompiledStage& out) {
    std::istringstream in(text);
    std::string magic;
    int version = 0;
    if (!(in >> magic >> version) || magic != "tavik-effect-stage" || version != 1) {
        return false;
    }
    CompiledStage s;
    size_t n = 0;
    // Caps on each count stop a damaged file from forcing huge allocations; on any failure out is
    // untouched, because s is built separately and moved in only at the end.
    if (!(in >> s.registerCount >> s.registerArray >> n) || n > 64) {
        return false;
    }
    if (s.registerArray == "-") {
        s.registerArray.clear();
    }
    for (size_t i = 0; i < n; ++i) {
        int v;
        if (!(in >> v)) {
            return false;
        }
        s.varyings.insert(v);
    }
    if (!(in >> n) || n > 100000) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        ConstantBinding b;
        size_t count = 0;
        if (!(in >> b.member >> count) || count > (1u << 22)) {
            return false;
        }
        b.registers.resize(count);
        for (uint32_t& r : b.registers) {
            if (!(in >> r)) {
                return false;
            }
        }
        s.constants.push_back(std::move(b));
    }
    if (!(in >> n) || n > 4096) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        SamplerBinding b;
        if (!(in >> b.name >> b.glslName)) {
            return false;
        }
        s.samplers.push_back(std::move(b));
    }
    size_t bytes = 0;
    // The single newline after the count must be consumed so that read starts at the first GLSL
    // byte.
    if (!(in >> bytes) || in.get() != '\n' || bytes > (64u << 20)) {
        return false;
    }
    s.glsl.resize(bytes);
    if (!in.read(s.glsl.data(), static_cast<std::streamsize>(bytes))) {
        return false;
    }
    out = std::move(s);
    return true;
}

bool ProgramCache::find(const std::string& key, CompiledStage& out) {
    auto it = memory_.find(key);
    if (it != memory_.end()) {
        ++counts_.memoryHits;
        // splice moves the node to the front without invalidating the iterator held in Kept.
        uses_.splice(uses_.begin(), uses_, it->second.use);
        out = it->second.stage;
        return true;
    }
    if (disk_) {
        const std::optional<std::string> text = disk_->read(key);
        // A missing or malformed disk entry counts as a miss.
        if (text && deserialize(*text, out)) {
            ++counts_.diskHits;
            keep(key, out);
            return true;
        }
    }
    ++counts_.misses;
    return false;
}

void ProgramCache::store(const std::string& key, const CompiledStage& stage) {
    keep(key, stage);
    if (disk_) {
        disk_->write(key, serialize(stage));
    }
}

} // namespace tavik::d3dx
