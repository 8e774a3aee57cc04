/*
 * Keeps byte totals for a texture pool and a mesh pool against per-pool limits, updated with
 * atomics. charge reserves bytes by compare-and-swap and returns a BudgetCharge, which hands them
 * back through giveBack when reset or reassigned. A refusal is reported through the report
 * callback or stderr. Inside an active Naming scope, only the first refusal is reported, under
 * that scope's name. Naming scopes nest as a stack guarded by reportMutex_.
 */
#include "platform/gfx/resource_budget.h"

#include "platform/gfx/formats.h"

#include <algorithm>
#include <cstdio>

namespace tavik::gfx {

// This charge's own bytes are returned first, then other's are taken over. Zeroing other keeps its
// reset from giving them back twice.
BudgetCharge& BudgetCharge::operator=(BudgetCharge&& other) noexcept {
    if (this != &other) {
        reset();
        budget_ = other.budget_;
        pool_ = other.pool_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
        other.bytes_ = 0;
    }
    return *this;
}

void BudgetCharge::reset() {
    if (budget_ && bytes_)
        budget_->giveBack(pool_, bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

// Any pool other than Texture selects the mesh counter.
std::atomic<uint64_t>& ResourceBudget::counter(BudgetPool pool) {
    return pool == BudgetPool::Texture ? textureUsed_ : meshUsed_;
}

const std::atomic<uint64_t>& ResourceBudget::counter(BudgetPool pool) const {
    return pool == BudgetPool::Texture ? textureUsed_ : meshUsed_;
}

void ResourceBudget::setLimit(BudgetPool pool, uint64_t bytes) {
    (pool == BudgetPool::Texture ? textureLimit_ : meshLimit_).store(bytes);
}

uint64_t ResourceBudget::limit(BudgetPool pool) const {
    return (pool == BudgetPool::Texture ? textureLimit_ : meshLimit_).load();
}

uint64_t ResourceBudget::used(BudgetPool pool) const {
    return counter(pool).load();
}

void ResourceBudget::setReport(std::function<void(const std::string&)> report) {
    std::lock_guard lock(reportMutex_);
    report_ = std::move(report);
}

// Rounds up to whole mebibytes: 1 byte gives 1 MB and 1,048,577 bytes give 2 MB.
std::string megabytes(uint64_t bytes) {
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

bool ResourceBudget::charge(BudgetPool pool, uint64_t bytes, const std::string& what,
                            const std::string& detail, BudgetCharge& out) {
    out.reset();
    std::atomic<uint64_t>& used = counter(pool);
    const uint64_t cap = limit(pool);
    // A failed compare_exchange_weak reloads before, and the loop checks the room again. With cap
    // 100 and 70 used, 30 bytes fit and 40 are refused. A limit lowered below current usage
    // refuses every charge.
    uint64_t before = used.load();
    // Compared as "fits in what is left", so that no sum can wrap.
    while (before <= cap && bytes <= cap - before) {
        if (used.compare_exchange_weak(before, before + bytes)) {
            out = BudgetCharge(this, pool, bytes);
            return true;
        }
    }
    ++refusals_;
    std::lock_guard lock(reportMutex_);
    // Inside a Naming scope only the first refusal is reported; later ones in the same scope fail
    // silently.
    if (naming_) {
        if (naming_->refused_)
            return false;
        naming_->refused_ = true;
    }
    const std::string name = naming_ ? naming_->name_ : what;
    const std::string line = name + " (" + detail +
                             ") refused: " + (pool == BudgetPool::Texture ? "texture" : "mesh") +
                             " memory budget of " + megabytes(cap) + " reached";
    if (report_)
        report_(line);
    else
        std::fprintf(stderr, "tavik: %s\n", line.c_str());
    return false;
}

void ResourceBudget::giveBack(BudgetPool pool, uint64_t bytes) {
    std::atomic<uint64_t>& used = counter(pool);
    // The total is clamped at zero: giving back 30 bytes when 10 are used leaves 0.
    uint64_t before = used.load();
    while (!used.compare_exchange_weak(before, before - std::min(before, bytes))) {
    }
}

ResourceBudget::Naming::Naming(ResourceBudget* budget, std::string name)
    : budget_(budget), name_(std::move(name)) {
    if (budget_) {
        std::lock_guard lock(budget_->reportMutex_);
        // Pushes this scope onto the stack. The destructor restores outer_, so scopes must end in
        // the reverse order of their creation.
        outer_ = budget_->naming_;
        budget_->naming_ = this;
    }
}

ResourceBudget::Naming::~Naming() {
    if (budget_) {
        std::lock_guard lock(budget_->reportMutex_);
        budget_->naming_ = outer_;
    }
}

bool chargeImage(ResourceBudget& budget, const char* what, D3DRESOURCETYPE type, UINT width,
                 UINT height, UINT depth, UINT levels, UINT faces, DWORD usage, D3DFORMAT format,
                 BudgetCharge& out) {
    const uint64_t bytes = imageTexelBytes(width, height, depth, levels, faces, usage, format);
    std::string detail = std::to_string(width) + "x" + std::to_string(height);
    if (type == D3DRTYPE_VOLUMETEXTURE)
        detail += "x" + std::to_string(depth);
    if (faces > 1)
        detail += ", " + std::to_string(faces) + " faces";
    return budget.charge(BudgetPool::Texture, bytes, what, detail + ", " + megabytes(bytes), out);
}

uint64_t imageTexelBytes(UINT width, UINT height, UINT depth, UINT levels, UINT faces, DWORD usage,
                         D3DFORMAT format) {
    UINT full = 1;
    // full counts the levels of a complete chain for the largest dimension: 256 gives 9, from 256
    // down to 1.
    for (UINT size = std::max({width, height, depth}); size > 1; size >>= 1)
        ++full;
    const UINT count =
        (levels == 0 || (usage & D3DUSAGE_AUTOGENMIPMAP)) ? full : std::min(levels, full);
    uint64_t bytes = 0;
    for (UINT mip = 0; mip < count; ++mip) {
        // Each level halves every dimension, never below 1: a 256×128 image at level 8 is 1×1.
        const uint64_t w = std::max(1u, width >> mip), h = std::max(1u, height >> mip),
                       d = std::max(1u, depth >> mip);
        bytes += uint64_t(rowPitch(format, static_cast<UINT>(w))) *
                 rowCount(format, static_cast<UINT>(h)) * d;
    }
    return bytes * faces;
}

} // namespace tavik::gfx
