// What the device charges to the run's memory budget for each object it makes, and when it
// gives the bytes back, on the recording backend.
#include "platform/gfx/resource_budget.h"
#include "tests/support/test_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using tavik::gfx::BudgetCharge;
using tavik::gfx::BudgetPool;
using tavik::gfx::ResourceBudget;

namespace {

class ResourceBudgetTest : public ::testing::Test {
protected:
    // Runs before each test: the device must exist, and the report callback is set before the
    // budget is attached, so every refusal line from any creation in the test ends up in lines.
    void SetUp() override {
        ASSERT_TRUE(device);
        budget.setReport([this](const std::string& line) { lines.push_back(line); });
        tavik::gfx::attachResourceBudget(device.get(), &budget);
    }

    // Declared before device, so the device is destroyed first and still finds a live budget while
    // it tears down.
    ResourceBudget budget;
    std::vector<std::string> lines;
    TestDevice device;
};

// One creation to check: the pool it must be charged to and its exact byte count.
struct Case {
    const char* what;
    BudgetPool pool;
    uint64_t bytes;
    std::function<IUnknownLike*(IDirect3DDevice9*)> make;
};

// Render-target textures are made in D3DPOOL_DEFAULT and others in D3DPOOL_MANAGED, as Direct3D 9
// requires. On failure EXPECT_EQ records the error without stopping, and the caller gets null.
IUnknownLike* texture(IDirect3DDevice9* d, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT f) {
    IDirect3DTexture9* t = nullptr;
    const D3DPOOL pool = (usage & D3DUSAGE_RENDERTARGET) ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
    EXPECT_EQ(d->CreateTexture(w, h, levels, usage, f, pool, &t, nullptr), D3D_OK);
    return t;
}

} // namespace

TEST_F(ResourceBudgetTest, EachObjectIsChargedItsBytesAndGivesThemBackWhenReleased) {
    // Each charge is bytes per texel times the texels of every level. A side halves per level but
    // never drops below 1, so a 16x2 chain is 16x2, 8x1, 4x1, 2x1, 1x1 = 47 texels = 188 bytes.
    // For DXT1 at 16x16 the levels hold 16, 4, 1, 1, 1 blocks, which is 8 * 23 = 184 bytes.
    const Case cases[] = {
        {"one level", BudgetPool::Texture, 64 * 64 * 4,
         [](auto* d) { return texture(d, 64, 64, 1, 0, D3DFMT_A8R8G8B8); }},
        // 64, 32, 16, 8, 4, 2, 1 texels on a side.
        {"full chain", BudgetPool::Texture, 4 * (4096 + 1024 + 256 + 64 + 16 + 4 + 1),
         [](auto* d) { return texture(d, 64, 64, 0, 0, D3DFMT_A8R8G8B8); }},
        {"chain of a wide texture", BudgetPool::Texture, 4 * (16 * 2 + 8 * 1 + 4 + 2 + 1),
         [](auto* d) { return texture(d, 16, 2, 0, 0, D3DFMT_A8R8G8B8); }},
        // Blocks of 4 x 4 texels, 8 bytes each, at least one block a level.
        {"compressed", BudgetPool::Texture, 8 * (16 + 4 + 1 + 1 + 1),
         [](auto* d) { return texture(d, 16, 16, 0, 0, D3DFMT_DXT1); }},
        // The GPU keeps the whole chain of automatic mip levels.
        {"automatic mip levels", BudgetPool::Texture, 4 * (1024 + 256 + 64 + 16 + 4 + 1),
         [](auto* d) {
             // Although levels is 1, the expected charge covers all six levels from 32 down to 1:
             // 4 * 1365 = 5460 bytes.
             return texture(d, 32, 32, 1, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP,
                            D3DFMT_A8R8G8B8);
         }},
        {"cube faces", BudgetPool::Texture, 6 * 4 * (256 + 64 + 16 + 4 + 1),
         [](auto* d) -> IUnknownLike* {
             // Six faces, each a 16x16 chain of five levels: 6 * 4 * 341 = 8184 bytes.
             IDirect3DCubeTexture9* t = nullptr;
             EXPECT_EQ(
                 d->CreateCubeTexture(16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
                 D3D_OK);
             return t;
         }},
        {"volume slices", BudgetPool::Texture, 4 * (8 * 8 * 4 + 4 * 4 * 2 + 2 * 2 + 1),
         [](auto* d) -> IUnknownLike* {
             // Depth halves too and stops at 1: 8x8x4, 4x4x2, 2x2x1, 1x1x1 = 293 texels = 1172
             // bytes.
             IDirect3DVolumeTexture9* t = nullptr;
             EXPECT_EQ(d->CreateVolumeTexture(8, 8, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t,
                                              nullptr),
                       D3D_OK);
             return t;
         }},
        {"render target", BudgetPool::Texture, 32 * 16 * 4,
         [](auto* d) -> IUnknownLike* {
             IDirect3DSurface9* s = nullptr;
             // A single surface without mips: 32 * 16 * 4 = 2048 bytes. The D16 depth surface
             // below uses 2 bytes a texel.
             EXPECT_EQ(d->CreateRenderTarget(32, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                             &s, nullptr),
                       D3D_OK);
             return s;
         }},
        {"depth surface", BudgetPool::Texture, 32 * 16 * 2,
         [](auto* d) -> IUnknownLike* {
             IDirect3DSurface9* s = nullptr;
             EXPECT_EQ(d->CreateDepthStencilSurface(32, 16, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0,
                                                    FALSE, &s, nullptr),
                       D3D_OK);
             return s;
         }},
        {"vertex buffer", BudgetPool::Mesh, 1000,
         [](auto* d) -> IUnknownLike* {
             // Buffers are charged their requested length in bytes, to the Mesh pool rather than
             // Texture.
             IDirect3DVertexBuffer9* b = nullptr;
             EXPECT_EQ(d->CreateVertexBuffer(1000, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &b, nullptr),
                       D3D_OK);
             return b;
         }},
        {"index buffer", BudgetPool::Mesh, 600,
         [](auto* d) -> IUnknownLike* {
             IDirect3DIndexBuffer9* b = nullptr;
             EXPECT_EQ(d->CreateIndexBuffer(600, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &b, nullptr),
                       D3D_OK);
             return b;
         }},
    };
    // Each case releases its object before the next starts, so every case begins from an empty
    // pool.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IUnknownLike* object = c.make(device.get());
        ASSERT_TRUE(object);
        // The opposite pool must stay at zero, which catches a charge made to the wrong pool.
        const BudgetPool other =
            c.pool == BudgetPool::Texture ? BudgetPool::Mesh : BudgetPool::Texture;
        EXPECT_EQ(budget.used(c.pool), c.bytes);
        EXPECT_EQ(budget.used(other), 0u);
        object->Release();
        EXPECT_EQ(budget.used(c.pool), 0u);
    }
    // Creations that fit never emit a report line.
    EXPECT_TRUE(lines.empty());
}

TEST_F(ResourceBudgetTest, ALevelHeldByItsSurfaceKeepsTheTextureCharged) {
    // 8 * 8 * 4 = 256 bytes. The surface from GetSurfaceLevel holds its own reference, so the
    // texture outlives its Release until the level is released too.
    auto* t = static_cast<IDirect3DTexture9*>(texture(device.get(), 8, 8, 1, 0, D3DFMT_A8R8G8B8));
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, &level), D3D_OK);
    t->Release();
    EXPECT_EQ(budget.used(BudgetPool::Texture), 256u);
    level->Release();
    EXPECT_EQ(budget.used(BudgetPool::Texture), 0u);
}

TEST_F(ResourceBudgetTest, ARequestPastTheLimitIsRefusedWithOneLineAndAnEmptyResult) {
    budget.setLimit(BudgetPool::Texture, 64 * 64 * 4);
    budget.setLimit(BudgetPool::Mesh, 100);
    // Exactly the limit fits.
    IUnknownLike* full = texture(device.get(), 64, 64, 1, 0, D3DFMT_A8R8G8B8);
    ASSERT_TRUE(full);
    EXPECT_EQ(budget.used(BudgetPool::Texture), budget.limit(BudgetPool::Texture));

    // The non-null start value shows that a refusal writes null into the out pointer.
    IDirect3DTexture9* over = reinterpret_cast<IDirect3DTexture9*>(1);
    // The pool is exactly full, so even 4 bytes is refused. Texture-pool refusals return
    // D3DERR_OUTOFVIDEOMEMORY, while the buffer below gets E_OUTOFMEMORY.
    EXPECT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &over, nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(over, nullptr);
    IDirect3DSurface9* target = nullptr;
    EXPECT_EQ(device->CreateRenderTarget(2, 2, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                         &target, nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(target, nullptr);
    IDirect3DVertexBuffer9* buffer = nullptr;
    EXPECT_EQ(device->CreateVertexBuffer(101, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &buffer, nullptr),
              E_OUTOFMEMORY);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(budget.used(BudgetPool::Mesh), 0u);
    // Sizes in these lines read "1 MB" both for a 4-byte request and for a 16384-byte limit.
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            "texture (1x1, 1 MB) refused: texture memory budget of 1 MB reached",
            "render target (2x2, 1 MB) refused: texture memory budget of 1 MB "
            "reached",
            "vertex buffer (101 bytes of vertices) refused: mesh memory budget of 1 MB reached"}));
    EXPECT_EQ(budget.refusals(), 3u);

    // Released, the bytes are there again.
    full->Release();
    // The same 16384 bytes fit again once the first texture is given back.
    IUnknownLike* again = texture(device.get(), 64, 64, 1, 0, D3DFMT_A8R8G8B8);
    ASSERT_TRUE(again);
    again->Release();
    EXPECT_EQ(budget.used(BudgetPool::Texture), 0u);
}

TEST_F(ResourceBudgetTest, ANamedLoadIsReportedOnceUnderItsName) {
    // Both attempts below need more than 1000 bytes: 4096 in A8R8G8B8 and 2048 in R5G6B5.
    budget.setLimit(BudgetPool::Texture, 1000);
    {
        // While this object lives, refusals carry its name and repeated refusals produce one line;
        // refused() says whether any happened.
        const ResourceBudget::Naming naming(&budget, "texture \"big.png\"");
        IDirect3DTexture9* t = nullptr;
        // A loader that retries in another format is still one refusal.
        EXPECT_EQ(
            device->CreateTexture(32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_OUTOFVIDEOMEMORY);
        EXPECT_EQ(device->CreateTexture(32, 32, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &t, nullptr),
                  D3DERR_OUTOFVIDEOMEMORY);
        EXPECT_TRUE(naming.refused());
    }
    // Outside the naming scope, the refusal is described from the request itself: 6 * 16 * 16 * 4
    // = 6144 bytes.
    IDirect3DCubeTexture9* cube = nullptr;
    EXPECT_EQ(device->CreateCubeTexture(16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "texture \"big.png\" (32x32, 1 MB) refused: texture memory budget of 1 "
                         "MB reached",
                         "cube texture (16x16, 6 faces, 1 MB) refused: texture memory budget of "
                         "1 MB reached"}));
}

// Drives the budget directly, without a device, through charge() and BudgetCharge.
TEST(ResourceBudgetAccounting, ChargesNeverWrapAndChargesGiveBackOnce) {
    ResourceBudget budget;
    std::vector<std::string> lines;
    budget.setReport([&](const std::string& line) { lines.push_back(line); });
    budget.setLimit(BudgetPool::Mesh, 100);
    BudgetCharge a, b;
    // 60 of 100 bytes fit, and a holds them.
    ASSERT_TRUE(budget.charge(BudgetPool::Mesh, 60, "x", "", a));
    // 60 + (2^64 - 10) wraps to 50: it must not look as if it fits.
    EXPECT_FALSE(budget.charge(BudgetPool::Mesh, ~uint64_t(0) - 9, "x", "", b));
    // A refused charge leaves its BudgetCharge empty.
    EXPECT_EQ(b.bytes(), 0u);
    // 60 + 41 = 101 is over the limit, while 60 + 40 = 100 fills it exactly.
    EXPECT_FALSE(budget.charge(BudgetPool::Mesh, 41, "x", "", b));
    ASSERT_TRUE(budget.charge(BudgetPool::Mesh, 40, "x", "", b));
    EXPECT_EQ(budget.used(BudgetPool::Mesh), 100u);
    // The move carries the 60 bytes to moved and leaves a holding nothing.
    BudgetCharge moved = std::move(a);
    a.reset(); // empty after the move: gives nothing back
    EXPECT_EQ(budget.used(BudgetPool::Mesh), 100u);
    moved.reset();
    // The second reset gives nothing back, so usage drops only once: 100 - 60 = 40.
    moved.reset();
    EXPECT_EQ(budget.used(BudgetPool::Mesh), 40u);
    // One line for the wrapped request and one for the 41 bytes.
    EXPECT_EQ(lines.size(), 2u);
}
