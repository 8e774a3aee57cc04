// The memory a demo may hold in device objects: texel data (textures, cube and volume
// textures, render targets, depth and off-screen surfaces) and vertex and index data. Bytes are
// taken when an object is made and given back when its last reference goes; a request that
// would pass its pool's limit is refused with one line naming what was refused. The run owns
// one and hands it to its device; every object the device makes must be gone before it is.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/gfx/d3d9.h"

namespace tavik::gfx {

enum class BudgetPool { Texture, Mesh };

class ResourceBudget;

// Bytes taken from a budget, given back when the charge goes.
class BudgetCharge {
public:
    BudgetCharge() = default;
    BudgetCharge(ResourceBudget* budget, BudgetPool pool, uint64_t bytes)
        : budget_(budget), pool_(pool), bytes_(bytes) {}
    BudgetCharge(BudgetCharge&& other) noexcept { *this = std::move(other); }
    BudgetCharge& operator=(BudgetCharge&& other) noexcept;
    BudgetCharge(const BudgetCharge&) = delete;
    BudgetCharge& operator=(const BudgetCharge&) = delete;
    ~BudgetCharge() { reset(); }
    void reset();
    uint64_t bytes() const { return bytes_; }

private:
    ResourceBudget* budget_ = nullptr;
    BudgetPool pool_ = BudgetPool::Texture;
    uint64_t bytes_ = 0;
};

class ResourceBudget {
public:
    // Textures and render targets share 2 GiB, vertex and index data 1 GiB: the example
    // demos hold a few tens of megabytes of either.
    static constexpr uint64_t kDefaultTextureBytes = 2048ull << 20;
    static constexpr uint64_t kDefaultMeshBytes = 1024ull << 20;

    ResourceBudget() = default;
    ResourceBudget(const ResourceBudget&) = delete;
    ResourceBudget& operator=(const ResourceBudget&) = delete;

    void setLimit(BudgetPool pool, uint64_t bytes);
    uint64_t limit(BudgetPool pool) const;
    uint64_t used(BudgetPool pool) const;
    // Refusals so far, for tests and the closing figures.
    uint64_t refusals() const { return refusals_.load(); }

    // Where refusal lines go (without a line end); stderr with "tavik: " when unset.
    void setReport(std::function<void(const std::string&)> report);

    // Takes `bytes` for an object the device calls `what` ("texture", "render target") of
    // `detail` ("8192x8192, 256 MB"). An empty charge and one line when they do not fit.
    bool charge(BudgetPool pool, uint64_t bytes, const std::string& what, const std::string& detail,
                BudgetCharge& out);
    void giveBack(BudgetPool pool, uint64_t bytes);

    // While one lives, refusals name the caller's object ("texture \"big.png\"") instead of
    // the device's word, and only its first refusal is reported: a load that retries in
    // another format is still one refusal. Null budgets are allowed. For the thread that
    // draws.
    class Naming {
    public:
        Naming(ResourceBudget* budget, std::string name);
        ~Naming();
        Naming(const Naming&) = delete;
        Naming& operator=(const Naming&) = delete;
        bool refused() const { return refused_; }

    private:
        friend class ResourceBudget;
        ResourceBudget* budget_;
        std::string name_;
        Naming* outer_ = nullptr;
        bool refused_ = false;
    };

private:
    std::atomic<uint64_t>& counter(BudgetPool pool);
    const std::atomic<uint64_t>& counter(BudgetPool pool) const;

    std::atomic<uint64_t> textureLimit_{kDefaultTextureBytes};
    std::atomic<uint64_t> meshLimit_{kDefaultMeshBytes};
    std::atomic<uint64_t> textureUsed_{0};
    std::atomic<uint64_t> meshUsed_{0};
    std::atomic<uint64_t> refusals_{0};
    std::mutex reportMutex_;
    std::function<void(const std::string&)> report_;
    Naming* naming_ = nullptr;
};

// "342 MB", rounded up so that a small request does not read "0 MB".
std::string megabytes(uint64_t bytes);

// Texel bytes an image of this shape holds, every level of every face: levels 0 is the whole
// chain, and automatic mip levels count as the whole chain (the GPU keeps them).
uint64_t imageTexelBytes(UINT width, UINT height, UINT depth, UINT levels, UINT faces, DWORD usage,
                         D3DFORMAT format);

// Charges an image of this shape to `budget`, reporting a refusal as "what (WxH, N MB)".
bool chargeImage(ResourceBudget& budget, const char* what, D3DRESOURCETYPE type, UINT width,
                 UINT height, UINT depth, UINT levels, UINT faces, DWORD usage, D3DFORMAT format,
                 BudgetCharge& out);

// Makes the device charge what it creates to `budget` (null: nothing is counted). Devices that
// are not the player's own take no budget.
void attachResourceBudget(IDirect3DDevice9* device, ResourceBudget* budget);
// Whether the device would take a 2D texture of this shape now; when not, the refusal is
// reported as the device would report it. Lets a loader refuse before it decodes a picture.
bool textureFits(IDirect3DDevice9* device, UINT width, UINT height, UINT levels, DWORD usage,
                 D3DFORMAT format);

} // namespace tavik::gfx
