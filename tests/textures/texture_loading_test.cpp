// Loading, creating, reading back, sampling presets, registries and saving, on the recording
// backend (which keeps every texel on the CPU).
#include "texture_test_support.h"

#include "platform/gfx/png_writer.h"
#include "textures/texture_factory.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Reads one 32-bit texel of a mip level through a read-only lock. Row y starts y * Pitch bytes in
// and each texel takes 4 bytes, so this helper fits only four-byte formats. The level is unlocked
// before returning so a later lock of it can succeed.
uint32_t texelAt(IDirect3DTexture9* texture, UINT level, UINT x, UINT y) {
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t value = 0;
    std::memcpy(&value, static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + 4 * x, 4);
    texture->UnlockRect(level);
    return value;
}

// The return code of GetLevelDesc is ignored, so if the call fails the caller gets a
// value-initialized description with zero sizes.
D3DSURFACE_DESC levelDesc(IDirect3DTexture9* texture, UINT level = 0) {
    D3DSURFACE_DESC desc{};
    texture->GetLevelDesc(level, &desc);
    return desc;
}

} // namespace

using TextureLoadingTest = TextureTest;

// Pictures become A8R8G8B8 at power-of-two sizes, opaque black texels lose their alpha, and a file
// name already loaded returns the texture cached under that name.
TEST_F(TextureLoadingTest, PicturesLoadAsKeyedA8R8G8B8WithFourLevelsAtPowerOfTwoSizes) {
    // 2 x 2: opaque black, red, half-transparent black, white.
    ASSERT_TRUE(tavik::gfx::writePngRgba(
        "key.png", 2, 2, {0, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 128, 255, 255, 255, 255}));
    TextureHandle keyed = textures->createTextureFromFile("key.png");
    ASSERT_TRUE(keyed.get());
    EXPECT_EQ(levelDesc(keyed.get()).Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(keyed->GetLevelCount(), 2u); // four asked, a 2 x 2 chain has two
    EXPECT_EQ(texelAt(keyed.get(), 0, 0, 0), 0x00000000u);
    EXPECT_EQ(texelAt(keyed.get(), 0, 1, 0), 0xFFFF0000u);
    // After keying, level 1 averages alphas 0, 255, 128 and 255: 638 / 4 = 159.5, rounded to 160 =
    // 0xA0. Red gives 510 / 4 = 127.5, rounded to 0x80; green and blue give 255 / 4 = 63.75,
    // rounded to 0x40.
    EXPECT_EQ(texelAt(keyed.get(), 0, 0, 1), 0x80000000u); // only opaque black is keyed
    // Level 1 is the rounded mean of the four.
    EXPECT_EQ(texelAt(keyed.get(), 1, 0, 0), 0xA0804040u);

    // An all-white 40 x 3 picture: each side rounds up to the next power of two, 40 to 64 and 3 to
    // 4, and a 64 x 4 chain is long enough to hold all four requested levels.
    std::vector<uint8_t> wide(40 * 3 * 4, 255);
    ASSERT_TRUE(tavik::gfx::writePngRgba("wide.png", 40, 3, wide));
    TextureHandle rounded = textures->createTextureFromFile("wide.png");
    ASSERT_TRUE(rounded.get());
    EXPECT_EQ(levelDesc(rounded.get()).Width, 64u);
    EXPECT_EQ(levelDesc(rounded.get()).Height, 4u);
    EXPECT_EQ(rounded->GetLevelCount(), 4u);
    // The 2 x 2 picture was the first resource created (@1), with two levels; the handle of the
    // wide picture is not checked.
    EXPECT_THAT(base->calls(), Contains("CreateTexture(2,2,2,0,21,0) -> @1"));
    EXPECT_THAT(base->calls(), Contains(HasSubstr("CreateTexture(64,4,4,0,21,0)")));

    // The same name twice is the same texture.
    TextureHandle again = textures->createTextureFromFile("key.png");
    EXPECT_TRUE(again.sharesWith(keyed));
}

// An 8 x 8 DXT1 file with four levels is built in memory. A plain load keeps its format and every
// level; a dynamic load is converted to A8R8G8B8 with dynamic usage, so its texels can be locked
// and read.
TEST_F(TextureLoadingTest, DdsFilesKeepTheirFormatUnlessDynamic) {
    tavik::dds::Image image;
    image.format = D3DFMT_DXT1;
    image.width = image.height = 8;
    image.levelCount = 4;
    // Level l gets as many copies of the 8-byte block as sliceBytes reports for an (8 >> l)-wide
    // level, divided by 8, so each level is made of whole blocks.
    for (UINT l = 0; l < 4; ++l) // solid red blocks
        for (size_t b = 0; b < tavik::dds::sliceBytes(D3DFMT_DXT1, 8 >> l, 8 >> l) / 8; ++b)
            image.surfaces.resize(l + 1),
                image.surfaces[l].insert(image.surfaces[l].end(), {0x00, 0xF8, 0, 0, 0, 0, 0, 0});
    writeFile("blocks.dds", tavik::dds::write(image));
    // A second name with the same bytes is needed: loading the first name again would return the
    // cached plain texture and hide the format and usage of the dynamic load.
    writeFile("blocks2.dds", tavik::dds::write(image));

    TextureHandle stored = textures->createTextureFromFile("blocks.dds");
    ASSERT_TRUE(stored.get());
    EXPECT_EQ(levelDesc(stored.get()).Format, D3DFMT_DXT1);
    EXPECT_EQ(stored->GetLevelCount(), 4u);

    TextureHandle dynamic = textures->createTextureFromFileEx("blocks2.dds", true);
    ASSERT_TRUE(dynamic.get());
    EXPECT_EQ(levelDesc(dynamic.get()).Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(levelDesc(dynamic.get()).Usage, D3DUSAGE_DYNAMIC);
    // Level 3 is 1 x 1. Its texel decodes to opaque red, which shows the lower levels were
    // converted as well, not only the top one.
    EXPECT_EQ(texelAt(dynamic.get(), 3, 0, 0), 0xFFFF0000u);
}

// A layout the reader does not take is named with the file it came from, for each kind of load.
TEST_F(TextureLoadingTest, RefusedLayoutsNameTheirFile) {
    // A valid 4 x 4 A8R8G8B8 file, whose pixel-format flags and four-character code are then
    // overwritten at bytes 80 and 84.
    std::vector<uint8_t> file = argbDds(4, 4, std::vector<uint32_t>(16, 0xFF00FF00u));
    const uint32_t ati2 = 0x32495441, fourCc = 0x4;
    std::memcpy(&file[80], &fourCc, 4); // pixel-format flags: four-character code
    std::memcpy(&file[84], &ati2, 4);
    writeFile("two.dds", file);
    // The same bytes are also written under a second name, so the cube load reads a file of its
    // own and its refusal can be checked for that name.
    writeFile("cube.dds", file);
    ::testing::internal::CaptureStdout();
    // A refused layout yields an empty handle, unlike an unreadable file, which ends the process.
    EXPECT_EQ(textures->createTextureFromFile("two.dds").get(), nullptr);
    EXPECT_EQ(textures->createCubeTextureFromFile("cube.dds").get(), nullptr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Texture two.dds: DDS four-character code 'ATI2'"), std::string::npos)
        << out;
    EXPECT_NE(out.find("cube.dds"), std::string::npos) << out;
}

TEST_F(TextureLoadingTest, ScriptsLoadReadBackAndMeasureTextures) {
    writeFile("quad.dds", argbDds(2, 2, {0xFF0000FF, 0x80FF0000, 0xFF00FF00, 0x00000000}));
    writeFile("plain.dds", argbDds(2, 2, {1, 2, 3, 4}));
    writeFile("broken.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    scene("reader", R"(
        void show(vectorN &in v, int w, int h) {
            string s = "" + w + "x" + h + ":" + v.size();
            for (int i = 0; i < v.size(); i++) s += " " + int(v.get(i) * 255 + 0.5f);
            logPrint(s + "\n");
        }
        void go() {
            texture t = createTextureFromFileEx("quad.dds", 7);
            vectorN v; int w = -1; int h = -1;
            t.getTextureData(5, v, w, h); show(v, w, h);
            vectorN v4; t.getTextureData(4, v4, w, h); show(v4, w, h);
            vectorN v3; t.getTextureData(3, v3, w, h); show(v3, w, h);
            vectorN v9; t.getTextureData(9, v9, w, h); show(v9, w, h);
            texture plain = createTextureFromFileEx("plain.dds", 0);
            int pw = 0; int ph = 0; plain.getSize(pw, ph); logPrint("plain " + pw + "x" + ph + "\n");
            texture broken = createTextureFromFile("broken.png");
            int bw = 5; int bh = 6; broken.getSize(bw, bh); logPrint("size " + bw + "x" + bh + "\n");
            vectorN bv; broken.getTextureData(5, bv, bw, bh);
            logPrint("broken " + bw + "x" + bh + ":" + bv.size() + "\n");
            broken.setCurrent(0);
        }
    )");
    run("reader", "go");
    // From the expected output for the first texel, 0xFF0000FF: mode 5 gives three values per
    // texel in R, G, B order (0 0 255); mode 4 gives four values in A, R, G, B order (255 0 0
    // 255); mode 3 gives only alpha (255 128 255 0); mode 9 gives twelve zeros. On the broken
    // handle, getSize leaves 5 x 6 untouched, while getTextureData sets 0 x 0 and an empty vector.
    EXPECT_EQ(takeLog(), "2x2:12 0 0 255 255 0 0 0 255 0 0 0 0\n"
                         "2x2:16 255 0 0 255 128 255 0 0 255 0 255 0 0 0 0 0\n"
                         "2x2:4 255 128 255 0\n"
                         "2x2:12 0 0 0 0 0 0 0 0 0 0 0 0\n"
                         "plain 2x2\n"
                         "size 5x6\n"
                         "broken 0x0:0\n");
    // The quad was the first resource created, as a 2 x 2 with two levels.
    EXPECT_THAT(base->calls(), Contains("CreateTexture(2,2,2,512,21,0) -> @1"));
    // No SetTexture call for stage 0 appears, so setCurrent on the broken handle binds nothing.
    EXPECT_THAT(base->calls(), Not(Contains(HasSubstr("SetTexture(0,"))));
}

TEST_F(TextureLoadingTest, ATexturePastTheMemoryBudgetIsAnEmptyHandleWithOneLine) {
    using tavik::gfx::BudgetPool;
    // 64 x 64 with four levels: (4096 + 1024 + 256 + 64) texels of 4 bytes.
    constexpr uint64_t kPicture = 21760;
    std::vector<uint8_t> grey(64 * 64 * 4, 128);
    for (const char* name : {"a.png", "b.png", "c.png"})
        ASSERT_TRUE(tavik::gfx::writePngRgba(name, 64, 64, grey));
    // The limit is 43520 bytes: a and b together fill it exactly, so c and the created 64 x 64
    // texture are both refused, and their handles leave w at -1.
    budget().setLimit(BudgetPool::Texture, 2 * kPicture);
    scene("hoard", R"(
        texture a, b, c;
        void size(string name, texture &in t) {
            int w = -1; int h = -1; t.getSize(w, h); logPrint(name + " " + w + "\n");
        }
        void load() {
            a = createTextureFromFile("a.png"); size("a", a);
            b = createTextureFromFile("b.png"); size("b", b);
            c = createTextureFromFile("c.png"); size("c", c);
            texture made = createTexture(64, 64); size("made", made);
        }
    )");
    run("hoard", "load");
    EXPECT_EQ(takeLog(), "a 64\nb 64\n"
                         "tavik: texture \"c.png\" (64x64, 1 MB) refused: texture memory budget "
                         "of 1 MB reached\n"
                         "c -1\n"
                         "tavik: texture (64x64, 1 MB) refused: texture memory budget of 1 MB "
                         "reached\n"
                         "made -1\n");
    EXPECT_EQ(budget().used(BudgetPool::Texture), 2 * kPicture);
    // The refused picture was measured from its header, never decoded nor asked of the device.
    EXPECT_EQ(std::count_if(base->calls().begin(), base->calls().end(),
                            [](const std::string& call) {
                                // rfind with a start position of 0 is a prefix test. Only a and b
                                // reach the device as four-level 64 x 64 textures.
                                return call.rfind("CreateTexture(64,64,4,", 0) == 0;
                            }),
              2);

    // A reloaded file replaces its texture: counted once, before and after.
    budget().setLimit(BudgetPool::Texture, 3 * kPicture);
    std::string error;
    // The limit now leaves room for a third picture, so if used still equals 2 * kPicture after
    // the reload, the old charge was replaced rather than added to.
    ASSERT_EQ(textures->reload("a.png", error), tavik::storage::Reload::reloaded) << error;
    EXPECT_EQ(budget().used(BudgetPool::Texture), 2 * kPicture);
}

// copyTo issues one UpdateSurface when both handles hold textures, and none when either one is
// empty.
TEST_F(TextureLoadingTest, CopyToUpdatesLevelZeroWhenBothHoldTextures) {
    scene("c", R"(
        void go() {
            texture a = createTexture(4, 4);
            texture b = createRenderTarget(4, 4);
            texture none;
            a.copyTo(b);
            none.copyTo(b);
            a.copyTo(none);
        })");
    // The record is cleared after compiling, so only calls made while go runs are counted.
    base->clearCalls();
    run("c", "go");
    std::vector<std::string> updates;
    for (const std::string& c : base->calls())
        if (c.rfind("UpdateSurface", 0) == 0)
            updates.push_back(c);
    ASSERT_EQ(updates.size(), 1u);
    // Both arguments must be resource handles (@n), never null.
    EXPECT_THAT(updates[0], ::testing::MatchesRegex(R"(UpdateSurface\(@[0-9]+,@[0-9]+\))"));
}

TEST_F(TextureLoadingTest, AFileThatCannotBeReadIsFatal) {
    // EXPECT_EXIT runs each load in a child process, because an unreadable file ends the process
    // with code 255 and prints the message matched here.
    EXPECT_EXIT(textures->createTextureFromFile("missing.jpg"), ::testing::ExitedWithCode(255),
                HasSubstr("Error loading texture (missing.jpg) - Abort"));
    EXPECT_EXIT(textures->createVolumeTextureFromFile("missing.dds"),
                ::testing::ExitedWithCode(255),
                HasSubstr("Error loading volume texture (missing.dds) - Abort"));
}

// The expected list, in call order, shows each filter preset setting the mag, min and mip filters
// together, one preset also setting MAXANISOTROPY, and each repeat style setting U and V together.
TEST_F(TextureLoadingTest, SamplerPresetsAndBinding) {
    scene("s", R"(
        void go() {
            texture t = createTexture(4, 4);
            t.setSamplerState(0, -1);
            t.setSamplerLinear(0, 5);
            t.setSamplerState(2, 2);
            t.setSamplerRepeatStyle(1, 0);
            t.setSamplerRepeatStyle(1, 3);
            t.setCurrent(1);
            texture none;
            none.setCurrent(2);
            none.removeCurrent(1);
        }
    )");
    base->clearCalls();
    run("s", "go");
    std::vector<std::string> calls;
    for (const std::string& c : base->calls())
        if (c.rfind("SetSampler", 0) == 0 || c.rfind("SetTexture", 0) == 0)
            calls.push_back(c);
    // The final SetTexture(1,null) comes from none.removeCurrent(1): an empty handle still clears
    // its stage. none.setCurrent(2) records nothing.
    EXPECT_EQ(
        calls,
        (std::vector<std::string>{
            "SetSamplerState(0,D3DSAMP_MAGFILTER,2)", "SetSamplerState(0,D3DSAMP_MINFILTER,2)",
            "SetSamplerState(0,D3DSAMP_MIPFILTER,2)", "SetSamplerState(0,D3DSAMP_MAGFILTER,1)",
            "SetSamplerState(0,D3DSAMP_MINFILTER,1)", "SetSamplerState(0,D3DSAMP_MIPFILTER,1)",
            "SetSamplerState(2,D3DSAMP_MAGFILTER,3)", "SetSamplerState(2,D3DSAMP_MINFILTER,3)",
            "SetSamplerState(2,D3DSAMP_MIPFILTER,3)", "SetSamplerState(2,D3DSAMP_MAXANISOTROPY,7)",
            "SetSamplerState(1,D3DSAMP_ADDRESSU,1)", "SetSamplerState(1,D3DSAMP_ADDRESSV,1)",
            "SetSamplerState(1,D3DSAMP_ADDRESSU,3)", "SetSamplerState(1,D3DSAMP_ADDRESSV,3)",
            "SetTexture(1,@1)", "SetTexture(1,null)"}));
}

TEST_F(TextureLoadingTest, CreatedTexturesAndRenderTargetsTakeTheirSizes) {
    // Pairs each factory call with the top-level size, level count, usage and pool it is expected
    // to produce.
    struct Case {
        TextureHandle texture;
        UINT width, height, levels;
        DWORD usage;
        D3DPOOL pool;
    };
    // From the expected values: a 4096-wide render target comes back at the 64 x 48 screen size,
    // while 32 x 4096 keeps its size; the mipmapped target reports one level, with mips generated
    // automatically.
    const Case cases[] = {
        {textures->createEmptyTexture(16, 4), 16, 4, 5, 0, D3DPOOL_MANAGED},
        {textures->createRenderTarget(4096, 16), 64, 48, 1, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT},
        {textures->createRenderTarget(32, 4096), 32, 4096, 1, D3DUSAGE_RENDERTARGET,
         D3DPOOL_DEFAULT},
        {textures->createMipmappedRenderTarget(16, 16), 16, 16, 1,
         D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP, D3DPOOL_DEFAULT},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.texture.get());
        const D3DSURFACE_DESC desc = levelDesc(c.texture.get());
        EXPECT_EQ(desc.Width, c.width);
        EXPECT_EQ(desc.Height, c.height);
        EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
        EXPECT_EQ(desc.Usage, c.usage);
        EXPECT_EQ(desc.Pool, c.pool);
    }
    // 16 x 4 gets the full chain of its longer side: 16, 8, 4, 2 and 1 make five levels.
    EXPECT_EQ(cases[0].texture->GetLevelCount(), 5u);
    // A zero width yields an empty handle.
    EXPECT_FALSE(textures->createEmptyTexture(0, 4).get());

    // A 4096-wide cube also comes back at the 64-wide screen size, as a render target with
    // automatic mipmaps.
    CubeTextureHandle cube = textures->createEmptyCubeTexture(4096);
    ASSERT_TRUE(cube.get());
    D3DSURFACE_DESC desc{};
    cube->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.Usage, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP);

    // The 100 x 10 surface falls back to 64 x 48 as well, in a format with no alpha.
    SurfaceHandle surface = textures->createSurfaceRenderTarget(100, 10);
    ASSERT_TRUE(surface.get());
    surface->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.Height, 48u);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);

    int w = -1, h = -1;
    // The reported size is the 64 x 48 screen set up by the fixture.
    textures->getRenderTargetSize(w, h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
}

// A lookup returns the same target only when id, mipmapped flag and size all match.
TEST_F(TextureLoadingTest, CommonRenderTargetsAreSharedByIdSizeAndKind) {
    TextureHandle a = textures->getCommonRenderTarget(101, 0, 16, 16);
    TextureHandle b = textures->getCommonRenderTarget(101, 0, 16, 16);
    TextureHandle mipmapped = textures->getCommonRenderTarget(101, 1, 16, 16);
    TextureHandle other = textures->getCommonRenderTarget(102, 0, 16, 16);
    ASSERT_TRUE(a.get());
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(a.get(), mipmapped.get());
    EXPECT_NE(a.get(), other.get());
    EXPECT_EQ(levelDesc(mipmapped.get()).Usage, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP);
    // Recorded with the requested size, so an oversized request is found again.
    TextureHandle big = textures->getCommonRenderTarget(103, 0, 5000, 10);
    // The second 5000-wide request finds the first one, because the key holds the requested size
    // and not the size the device gave.
    EXPECT_EQ(textures->getCommonRenderTarget(103, 0, 5000, 10).get(), big.get());
}

TEST_F(TextureLoadingTest, SharedRegistriesKeepTheLastStoredHandle) {
    TextureHandle first = textures->createEmptyTexture(4, 4);
    TextureHandle second = textures->createEmptyTexture(4, 4);
    textures->setSharedTexture("registry-test", first);
    // The registry holds its own reference, so the count goes from 1 to 2; storing a new handle
    // under the same id releases it back to 1.
    EXPECT_EQ(first.useCount(), 2);
    textures->setSharedTexture("registry-test", second);
    EXPECT_EQ(first.useCount(), 1);
    EXPECT_EQ(textures->getSharedTexture("registry-test").get(), second.get());

    // The warning comes every time; with --diagnostics the log says once per kind and id.
    runLog().setDiagnostics(true);
    ::testing::internal::CaptureStdout();
    // All four lookups print a warning to stdout, but the diagnostics log keeps one line per kind
    // and id, so the repeated getSharedTexture adds no fourth line.
    EXPECT_FALSE(textures->getSharedTexture("nobody").get());
    EXPECT_FALSE(textures->getSharedCubeTexture("nobody").get());
    EXPECT_FALSE(textures->getSharedVolumeTexture("nobody").get());
    EXPECT_FALSE(textures->getSharedTexture("nobody").get());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "WARNING registerSharedTexture - unknown id: nobody\n"
              "WARNING registerSharedTexture - unknown id: nobody\n"
              "WARNING registerSharedTexture - unknown id: nobody\n"
              "WARNING registerSharedTexture - unknown id: nobody\n");
    // The middle part shared by all three diagnostics lines.
    const std::string said = "): no scene has set this id (set";
    EXPECT_EQ(takeLog(), "diagnostics: getSharedTexture(\"nobody\"" + said +
                             "SharedTexture in an init that runs earlier); the answer is empty\n"
                             "diagnostics: getSharedCubeTexture(\"nobody\"" +
                             said +
                             "SharedCubeTexture in an init that runs earlier); the answer is "
                             "empty\n"
                             "diagnostics: getSharedVolumeTexture(\"nobody\"" +
                             said +
                             "SharedVolumeTexture in an init that runs earlier); the answer is "
                             "empty\n");
    runLog().setDiagnostics(false);

    // Through scripts: one scene stores, another fetches.
    scene("maker",
          "void go() { texture t = createTexture(8, 2); setSharedTexture(\"handoff\", t); }");
    scene("user", R"(void go() { texture t = getSharedTexture("handoff");
                                  int w = 0; int h = 0; t.getSize(w, h); logPrint(w + "x" + h); })");
    // maker must run first: user finds the 8 x 2 texture only after it has been stored under
    // "handoff".
    run("maker", "go");
    run("user", "go");
    EXPECT_EQ(takeLog(), "8x2");
}

TEST_F(TextureLoadingTest, CubeTexturesSaveAsDdsThatLoadsBack) {
    CubeTextureHandle cube = textures->createEmptyCubeTexture(8);
    ASSERT_TRUE(cube.get());
    for (UINT f = 0; f < 6; ++f) {
        IDirect3DSurface9* face = nullptr;
        ASSERT_EQ(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(f), 0, &face), D3D_OK);
        // Each face gets its own colour, 0xFF000010 times f + 1 in unsigned arithmetic, which
        // wraps mod 2^32; for example f = 1 gives 0xFE000020.
        device->ColorFill(face, nullptr, 0xFF000010u * (f + 1));
        // GetCubeMapSurface adds a COM reference, so each face is released once it has been
        // filled.
        face->Release();
    }
    textures->setSharedCubeTexture("to-save", cube);
    scene("saver", R"(void go() { cubeTexture c = getSharedCubeTexture("to-save");
                                   c.saveToFile("out/cube.dds"); c.saveToFile("../escape.dds");
                                   cubeTexture none; none.saveToFile("none.dds"); })");
    // Created here so the save to out/cube.dds has its directory.
    std::filesystem::create_directory("out");
    run("saver", "go");
    // A path that climbs out through .. is refused with a log line and writes no file, and an
    // empty handle saves nothing.
    EXPECT_THAT(takeLog(), HasSubstr("refused \"../escape.dds\""));
    EXPECT_FALSE(std::filesystem::exists("../escape.dds"));
    EXPECT_FALSE(std::filesystem::exists("none.dds"));
    ASSERT_TRUE(std::filesystem::exists("out/cube.dds"));

    // Loaded with a backslash separator, although it was saved with a forward slash.
    CubeTextureHandle loaded = textures->createCubeTextureFromFile("out\\cube.dds");
    ASSERT_TRUE(loaded.get());
    D3DSURFACE_DESC desc{};
    loaded->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 8u);
    EXPECT_EQ(loaded->GetLevelCount(), 4u); // the full chain, generated below the saved level
    for (UINT f = 0; f < 6; ++f) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(loaded->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &locked, nullptr,
                                   D3DLOCK_READONLY),
                  D3D_OK);
        uint32_t texel = 0;
        std::memcpy(&texel, locked.pBits, 4);
        loaded->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
        EXPECT_EQ(texel, 0xFF000010u * (f + 1)) << "face " << f;
    }
}

// nextPowerOfTwo rounds up and keeps exact powers. fullMipChain counts levels down to 1 along the
// longest of up to three sides: 8 gives 8, 4, 2, 1 (four levels), and a depth of 16 gives five.
TEST(TextureFactory, ResamplingAndMipHelpers) {
    using namespace tavik::textures;
    EXPECT_EQ(nextPowerOfTwo(1), 1u);
    EXPECT_EQ(nextPowerOfTwo(640), 1024u);
    EXPECT_EQ(fullMipChain(8, 2), 4u);
    EXPECT_EQ(fullMipChain(1, 1, 16), 5u);
    // 2 texels to 4: the outer ones repeat the ends, the inner ones mix 3:1.
    const std::vector<uint8_t> two = {0, 0, 0, 0, 200, 200, 200, 200};
    // The inner outputs, 50 and 150, lie 1/4 and 3/4 of the way from 0 to 200.
    const std::vector<uint8_t> four = resampleBgra(two, 2, 1, 4, 1);
    EXPECT_EQ(four[0], 0);
    EXPECT_EQ(four[4], 50);
    EXPECT_EQ(four[8], 150);
    EXPECT_EQ(four[12], 200);
    // A 1 x 1 x 2 volume halves into the mean of its two slices.
    EXPECT_EQ(halveBgra(two, 1, 1, 2), (std::vector<uint8_t>{100, 100, 100, 100}));
    // A 2 x 1 image halves to 1 x 1 with the same rounded mean, 100.
    EXPECT_EQ(halveBgra(two, 2, 1), (std::vector<uint8_t>{100, 100, 100, 100}));
}
