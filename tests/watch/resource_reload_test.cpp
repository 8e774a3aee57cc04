// Textures, effects and fonts a demo loaded, reloaded from changed files in place: what scripts
// hold shows the new content, and a file that does not load keeps the old one.
#include "effects/effect_system.h"
#include "fonts/font_system.h"
#include "geometry/sprite_system.h"
#include "platform/gfx/live_programs.h"
#include "platform/gfx/png_writer.h"
#include "storage/zeb_database_filesystem.h"
#include "tests/storage/temp_dir.h"
#include "tests/support/render_and_textures.h"
#include "tests/support/test_device.h"
#include "textures/dds.h"

#include <gmock/gmock.h>

#include <cstring>
#include <memory>
#include <optional>
#include <sstream>

using tavik::storage::Reload;
using ::testing::HasSubstr;

namespace {

// The side of the square back buffer in pixels; the draws below sample its centre at 8, 8.
constexpr UINT kSize = 16;

// Turns encoder output into the string form that dir.write takes.
std::string bytesOf(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A one-level A8R8G8B8 DDS, every face (one, or six for a cube) filled with one 0xAARRGGBB.
std::string solidDds(uint32_t argb, UINT size, bool cube = false) {
    tavik::dds::Image image;
    image.kind = cube ? tavik::dds::Kind::Cube : tavik::dds::Kind::Texture2D;
    image.faceCount = cube ? 6 : 1;
    image.format = D3DFMT_A8R8G8B8;
    image.width = image.height = size;
    std::vector<uint8_t> texels;
    // Bytes are pushed from the lowest up, so 0xFF112233 is stored as 33 22 11 FF: blue, green,
    // red, alpha, which is the memory order of A8R8G8B8.
    for (UINT i = 0; i < size * size; ++i)
        for (int k = 0; k < 4; ++k)
            texels.push_back(static_cast<uint8_t>(argb >> (8 * k)));
    // Every face gets the same texel block, so the six faces of a cube are identical.
    image.surfaces.assign(image.faceCount, texels);
    return bytesOf(tavik::dds::write(image));
}

// An RGBA picture, every texel one colour.
void writeSolidPng(const std::string& name, UINT width, UINT height, std::array<uint8_t, 4> rgba) {
    // Row-major RGBA, four bytes per texel, width times height texels.
    std::vector<uint8_t> texels;
    for (UINT i = 0; i < width * height; ++i)
        texels.insert(texels.end(), rgba.begin(), rgba.end());
    ASSERT_TRUE(tavik::gfx::writePngRgba(name, width, height, texels));
}

// Reads texel x of row 0 on level 0. For a flat texture face is empty; for a cube it is the face
// argument that LockRect and UnlockRect take first. On a little-endian host the four bytes read
// back as 0xAARRGGBB.
template <class Texture, class... Face> uint32_t texel(Texture* texture, UINT x, Face... face) {
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(texture->LockRect(face..., 0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t value = 0;
    std::memcpy(&value, static_cast<uint8_t*>(locked.pBits) + 4 * x, 4);
    texture->UnlockRect(face..., 0);
    return value;
}

// Compares all four channels, alpha included, and accepts a difference of up to two in each.
bool near(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d < -2 || d > 2)
            return false;
    }
    return true;
}

// A headless OpenGL device, a loose-file source in a scratch folder, and the three systems.
class ResourceReloadTest : public ::testing::Test {
protected:
    // The device comes first, because the services carry it. The data source is set before any
    // system reads a file. Effects and fonts are given base_'s textures, and fonts is also given
    // *sprites_, so those must exist first.
    void SetUp() override {
        gl_ = std::make_unique<TestDevice>(GraphicsBackend::OpenGLHeadless, kSize, kSize);
        ASSERT_TRUE(*gl_) << "no headless device";
        device = gl_->get();
        // Lighting, culling and depth testing are off so the pretransformed quads below draw as
        // given.
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        // From here on, loads read loose files through source_; TearDown sets the source back to
        // null.
        setCurrentDataSource(&source_);
        services_.services.device = device;
        services_.log.setSink(&log);
        base_ = std::make_unique<RenderAndTextures>(services_.services);
        effects = std::make_unique<tavik::effects::EffectSystem>(services_.services, base_->states,
                                                                 base_->textures, nullptr);
        sprites_ = std::make_unique<tavik::geometry::SpriteSystem>(services_.services,
                                                                   base_->states.camera());
        fonts = std::make_unique<tavik::fonts::FontSystem>(services_.services, *sprites_,
                                                           base_->textures);
        textures = &base_->textures;
    }
    void TearDown() override {
        // What holds textures goes before the source's records and the device.
        fonts.reset();
        sprites_.reset();
        effects.reset();
        base_.reset();
        // The source is cleared only after every system that loaded through it has been reset.
        setCurrentDataSource(nullptr);
    }

    // The back buffer comes back as BGRA bytes, which read as 0xAARRGGBB on a little-endian host.
    // Alpha is forced to FF so results do not depend on what the back buffer keeps there.
    uint32_t pixel(UINT x, UINT y) {
        std::vector<uint8_t> bgra;
        UINT w = 0, h = 0;
        EXPECT_TRUE(readBackBuffer(device, bgra, w, h));
        uint32_t value = 0;
        std::memcpy(&value, &bgra[(static_cast<size_t>(y) * w + x) * 4], 4);
        return value | 0xFF000000u;
    }

    // Members are built in declaration order and destroyed in reverse, so dir is created before
    // everything else and outlives it all.
    ScopedWorkDir dir;
    IDirect3DDevice9* device = nullptr;
    // Receives the services' log; tests print it when a load returns nothing.
    std::ostringstream log;
    // Points into base_ and is not owned; it is valid from SetUp until base_ is reset.
    tavik::textures::TextureSystem* textures = nullptr;
    std::unique_ptr<tavik::effects::EffectSystem> effects;
    std::unique_ptr<tavik::fonts::FontSystem> fonts;

private:
    std::unique_ptr<TestDevice> gl_;
    ZebDatabaseFilesystem source_;
    tavik::core::RunServices services_;
    std::unique_ptr<RenderAndTextures> base_;
    std::unique_ptr<tavik::geometry::SpriteSystem> sprites_;
};

TEST_F(ResourceReloadTest, TextureHandlesRegistrationsAndDrawsShowTheNewPicture) {
    writeSolidPng("wood.png", 2, 2, {255, 0, 0, 255});
    dir.write("scenes/a/dyn.dds", solidDds(0xFF0000FFu, 4));
    // dynamic is loaded with the flag set to true; after its reload the test checks that
    // D3DUSAGE_DYNAMIC is still set.
    TextureHandle held = textures->createTextureFromFile("wood.png");
    TextureHandle dynamic = textures->createTextureFromFileEx("scenes\\a\\dyn.dds", true);
    ASSERT_TRUE(held.get() && dynamic.get());
    // The shared registration under "wood" is checked after the reload to still give the texture
    // the handle holds.
    textures->setSharedTexture("wood", held);
    // Bound to a stage before the change, as a scene's render would leave it.
    textures->setCurrentTexture(held, 0);

    // Bigger, green, with one opaque black texel: the colour key still applies.
    std::vector<uint8_t> green;
    // Sixteen opaque green texels, then bytes 4 to 6 are zeroed. That makes texel 1 (0, 0, 0,
    // 255), opaque black, which is expected to read back fully transparent.
    for (int i = 0; i < 16; ++i)
        green.insert(green.end(), {0, 255, 0, 255});
    std::fill_n(green.begin() + 4, 3, 0);
    ASSERT_TRUE(tavik::gfx::writePngRgba("wood.png", 4, 4, green));
    dir.write("scenes/a/dyn.dds", solidDds(0xFFFFFF00u, 8));
    std::string error;
    // The file is named as loaded here, but dyn.dds was loaded with backslashes and is reloaded
    // with slashes; both spellings have to reach the same texture.
    EXPECT_EQ(textures->reload("wood.png", error), Reload::reloaded) << error;
    // The folder's names as the watch reports them.
    EXPECT_EQ(textures->reload("scenes/a/dyn.dds", error), Reload::reloaded) << error;

    D3DSURFACE_DESC desc{};
    held->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 4u);
    EXPECT_EQ(held->GetLevelCount(), 3u) << "four levels asked, a 4 x 4 chain has three";
    // Texel 0 is green in the new 4 x 4 picture, not red from the old 2 x 2 one.
    EXPECT_EQ(texel(held.get(), 0), 0xFF00FF00u);
    EXPECT_EQ(texel(held.get(), 1), 0x00000000u) << "keyed";
    EXPECT_EQ(textures->getSharedTexture("wood").get(), held.get());
    dynamic->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 8u);
    // The dynamic texture grew from 4 to 8 texels wide and kept its dynamic usage and its A8R8G8B8
    // format.
    EXPECT_TRUE(desc.Usage & D3DUSAGE_DYNAMIC);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(texel(dynamic.get(), 0), 0xFFFFFF00u);

    // Drawn through the handle the script held.
    writeSolidPng("wood.png", 2, 2, {0, 0, 255, 255});
    EXPECT_EQ(textures->reload("wood.png", error), Reload::reloaded) << error;
    // The target is cleared to black, and the held handle is drawn as an overlay at 0, 0; the
    // centre is expected to be the new blue.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    device->BeginScene();
    textures->renderOverlay(held, 0, 0);
    device->EndScene();
    EXPECT_TRUE(near(pixel(kSize / 2, kSize / 2), 0xFF0000FFu)) << std::hex << pixel(8, 8);
}

TEST_F(ResourceReloadTest, ATextureFileThatDoesNotLoadKeepsTheOldPicture) {
    dir.write("sky.dds", solidDds(0xFF112233u, 4));
    dir.write("box.dds", solidDds(0xFF445566u, 2, true));
    TextureHandle sky = textures->createTextureFromFile("sky.dds");
    CubeTextureHandle box = textures->createCubeTextureFromFile("box.dds");
    ASSERT_TRUE(sky.get() && box.get());
    // The raw pointer taken before the failures is compared after each one, to show the handle
    // still reaches the same object.
    IDirect3DTexture9* before = sky.get();
    const std::string good = solidDds(0xFF778899u, 4);

    // Each case leaves sky.dds unreadable in its own way. Reload must return failed with a reason
    // naming the file, and texel 0 must still be 0xFF112233.
    struct Case {
        const char* what;
        std::optional<std::string> bytes; // none: the file is removed
        const char* reason;
    } cases[] = {
        {"half written", good.substr(0, good.size() / 2), "sky.dds: not a picture or DDS"},
        {"text", "not a picture at all", "sky.dds: not a picture or DDS"},
        {"truncated by the editor", "", "sky.dds: is empty"},
        {"gone", std::nullopt, "sky.dds: no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bytes)
            dir.write("sky.dds", *c.bytes);
        else
            std::filesystem::remove("sky.dds");
        std::string error;
        EXPECT_EQ(textures->reload("sky.dds", error), Reload::failed);
        EXPECT_THAT(error, HasSubstr(c.reason));
        EXPECT_EQ(sky.get(), before);
        EXPECT_EQ(texel(sky.get(), 0), 0xFF112233u);
    }
    // A cube stays a cube: a flat picture does not take its place.
    dir.write("box.dds", good);
    std::string error;
    EXPECT_EQ(textures->reload("box.dds", error), Reload::failed);
    EXPECT_EQ(texel(box.get(), 0, D3DCUBEMAP_FACE_NEGATIVE_Z), 0xFF445566u);
    dir.write("box.dds", solidDds(0xFFABCDEFu, 2, true));
    EXPECT_EQ(textures->reload("box.dds", error), Reload::reloaded) << error;
    EXPECT_EQ(texel(box.get(), 0, D3DCUBEMAP_FACE_NEGATIVE_Z), 0xFFABCDEFu);

    // The next good save is taken, also by a texture whose first file did not decode; a file
    // never loaded is none of the textures' business.
    dir.write("sky.dds", good);
    // After the failures, the next decodable file is taken and texel 0 becomes 0xFF778899.
    EXPECT_EQ(textures->reload("sky.dds", error), Reload::reloaded) << error;
    EXPECT_EQ(texel(sky.get(), 0), 0xFF778899u);
    dir.write("late.dds", "not yet");
    // "not yet" does not decode, so the handle starts empty. The reload after the good write fills
    // that same handle.
    TextureHandle late = textures->createTextureFromFile("late.dds");
    ASSERT_FALSE(late.get());
    dir.write("late.dds", good);
    EXPECT_EQ(textures->reload("late.dds", error), Reload::reloaded) << error;
    ASSERT_TRUE(late.get());
    EXPECT_EQ(texel(late.get(), 0), 0xFF778899u);
    error.clear();
    dir.write("other.dds", good);
    // other.dds was never requested, so the result is notUsed and error is left untouched.
    EXPECT_EQ(textures->reload("other.dds", error), Reload::notUsed);
    EXPECT_EQ(error, "");
}

// The picture's colour times `tint` plus `extra`, over a pretransformed quad.
std::string glowEffect(const char* tint, const char* extraType = "float4") {
    // Both techniques run the same pixel shader. tint starts from the argument's value; extra has
    // no initial value here, and its type can be swapped to change the parameter's type.
    return std::string("texture picture;\n"
                       "sampler2D pictureSampler = sampler_state { Texture = <picture>; };\n"
                       "float4 tint = ") +
           tint + ";\n" + extraType +
           " extra;\n"
           "float4 ps(float2 uv : TEXCOORD0) : COLOR {\n"
           "    return tex2D(pictureSampler, uv) * tint + extra;\n"
           "}\n"
           "technique first { pass p { PixelShader = compile ps_2_0 ps(); } }\n"
           "technique second { pass p { PixelShader = compile ps_2_0 ps(); } }\n";
}

TEST_F(ResourceReloadTest, EffectsKeepTheirHandleAndWhatScriptsSet) {
    dir.write("glow.fx", glowEffect("{1, 0, 0, 1}"));
    EffectHandle held = effects->load("glow.fx");
    ASSERT_TRUE(held.get()) << log.str();
    tavik::effects::EffectData* data = held.get();
    // What a scene's init would set once: a white picture, some blue, the second technique.
    writeSolidPng("white.png", 1, 1, {255, 255, 255, 255});
    TextureHandle white = textures->createTextureFromFile("white.png");
    // These are the values a script would set. The reloads below must carry over the texture,
    // extra and the "second" technique, as long as a parameter keeps its type.
    data->effect->setTexture(data->effect->parameterByName("picture"), white.get());
    const float blue[4] = {0, 0, 1, 0};
    data->effect->setVector(data->effect->parameterByName("extra"), blue);
    data->effect->setTechnique(data->effect->techniqueByName("second"));

    // Draws a pretransformed quad over the whole 16 x 16 target, with the usual half-pixel offset
    // so texel centres meet pixel centres, and returns the centre pixel.
    auto draw = [&] {
        struct Screen {
            float x, y, z, rhw, u, v;
        };
        const float e = kSize - 0.5f;
        const Screen quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0},
                                {e, -0.5f, 0.5f, 1, 1, 0},
                                {-0.5f, e, 0.5f, 1, 0, 1},
                                {e, e, 0.5f, 1, 1, 1}};
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        device->BeginScene();
        UINT passes = 0;
        EXPECT_EQ(effects->begin(*held.get(), passes, 0), D3D_OK);
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
        held->effect->beginPass(0);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Screen));
        held->effect->endPass();
        held->effect->end();
        device->EndScene();
        return pixel(kSize / 2, kSize / 2);
    };
    // White times red tint (1, 0, 0, 1) plus blue extra (0, 0, 1, 0) gives (1, 0, 1, 1), which is
    // 0xFFFF00FF.
    EXPECT_TRUE(near(draw(), 0xFFFF00FFu)) << std::hex << draw();

    // The file's own value changes; the script's values stay.
    dir.write("glow.fx", glowEffect("{0, 1, 0, 1}"));
    std::string error;
    EXPECT_EQ(effects->reload("glow.fx", error), Reload::reloaded) << error;
    // The handle still points at the same EffectData; the reload swapped what is inside it.
    EXPECT_EQ(held.get(), data);
    EXPECT_EQ(held->effect->currentTechnique(), held->effect->techniqueByName("second"));
    // Green tint plus the kept blue gives (0, 1, 1, 1), which is 0xFF00FFFF.
    EXPECT_TRUE(near(draw(), 0xFF00FFFFu)) << std::hex << draw();

    // A compile error: the message names the file, the last good version draws on.
    dir.write("glow.fx", glowEffect("{0, 1, 0, 1} +"));
    EXPECT_EQ(effects->reload("glow.fx", error), Reload::failed);
    EXPECT_EQ(error, "glow.fx(3): unexpected ';'");
    EXPECT_TRUE(near(draw(), 0xFF00FFFFu)) << std::hex << draw();

    // A parameter whose type changed starts from the file's value.
    dir.write("glow.fx", glowEffect("{0, 1, 0, 1}", "int4"));
    EXPECT_EQ(effects->reload("glow.fx", error), Reload::reloaded) << error;
    // extra is now int4, so the script's blue is not carried over. Only the green tint shows:
    // 0xFF00FF00.
    EXPECT_TRUE(near(draw(), 0xFF00FF00u)) << std::hex << draw();
}

// Each reload compiles new programs; the replaced effect's go back, so a file saved again and
// again while the demo plays does not pile them up.
TEST_F(ResourceReloadTest, AReloadedEffectGivesTheOldProgramsBack) {
    // Each i gives different shader text, so every reload compiles new programs.
    auto pulse = [](int i) {
        return "float4 tint;\n"
               "float4 ps(float2 uv : TEXCOORD0) : COLOR { return tint * " +
               std::to_string(i) +
               ".5; }\n"
               "technique a { pass p { PixelShader = compile ps_2_0 ps(); } }\n"
               "technique b { pass p { PixelShader = compile ps_2_0 ps(); } }\n";
    };
    dir.write("pulse.fx", pulse(0));
    EffectHandle held = effects->load("pulse.fx");
    ASSERT_TRUE(held.get()) << log.str();
    // The count after the first load is the baseline, and all 20 reloads must leave it unchanged.
    const long programs = platform::livePrograms();
    for (int i = 1; i <= 20; ++i) {
        dir.write("pulse.fx", pulse(i));
        std::string error;
        ASSERT_EQ(effects->reload("pulse.fx", error), Reload::reloaded) << error;
        EXPECT_EQ(platform::livePrograms(), programs) << i;
    }
}

TEST_F(ResourceReloadTest, AnEffectThatFailedItsFirstLoadIsTriedAgainAfterAFix) {
    // missing() is never defined, so the first load cannot compile.
    dir.write("fx/late.fx", "technique t { pass p { PixelShader = compile ps_2_0 missing(); } }");
    EXPECT_FALSE(effects->load("fx\\late.fx").get());
    EXPECT_FALSE(effects->load("fx\\late.fx").get()) << "not compiled again until it changes";
    dir.write("fx/late.fx", glowEffect("{1, 1, 1, 1}"));
    std::string error;
    // reload returns notUsed because no effect was ever made from this file, yet the next load by
    // its backslash name compiles the fixed text.
    EXPECT_EQ(effects->reload("fx/late.fx", error), Reload::notUsed);
    EXPECT_TRUE(effects->load("fx\\late.fx").get()) << log.str();
}

// A 4 x 4 texture and glyphs 'A' and 'B' (see the glyph table's reader for the layout).
std::string glyphTable(const char* texture, const char* glyphA) {
    // From the test below, a glyph line is code, x, y, width and height, so "65 0 2 1 2" puts 'A'
    // at y 2 with width 1. The texture line ends in \r\n, and the texture is still found by its
    // name.
    return std::string("32 0 0 0 0 4 4 0\n") + texture + "\r\n2\n" + glyphA +
           "\n66 2 0 2 2 0 0 0 0\n";
}

TEST_F(ResourceReloadTest, FontsTakeTheNewTableAndItsTextureOrKeepTheOld) {
    writeSolidPng("f.png", 4, 4, {255, 255, 255, 255});
    writeSolidPng("g.png", 4, 4, {0, 255, 0, 255});
    dir.write("notes.txt", "glyph ideas");
    dir.write("f.mini", glyphTable("f.png", "65 0 0 2 2 0 0 0 0"));
    // The font is asked for by the name "f"; its table is the file f.mini.
    tavik::fonts::FontHandle held = fonts->load("f");
    ASSERT_TRUE(held.get());
    tavik::fonts::TextureFont* font = held.get();

    // The new table names g.png and moves 'A' to y 2 with width 1.
    dir.write("f.mini", glyphTable("g.png", "65 0 2 1 2 0 0 0 0"));
    std::string error;
    EXPECT_EQ(fonts->reload("f.mini", error), Reload::reloaded) << error;
    EXPECT_EQ(held.get(), font);
    ASSERT_TRUE(font->table.find('A'));
    EXPECT_EQ(font->table.find('A')->y, 2);
    EXPECT_EQ(font->table.find('A')->width, 1);
    // The font's texture is the same one a fresh load of g.png returns.
    EXPECT_TRUE(font->texture.sharesWith(textures->createTextureFromFile("g.png")));
    // Loading "f" again gives the same font object the handle points at.
    EXPECT_EQ(fonts->load("f").get(), font);

    struct Case {
        const char* what;
        std::string table;
        const char* reason;
    } cases[] = {
        {"no table", "glyphs", "f.mini: not a glyph table"},
        {"missing texture", glyphTable("h.png", "65 0 0 2 2 0 0 0 0"),
         "f.mini: its texture h.png: no such file"},
        {"texture not a picture", glyphTable("notes.txt", "65 0 0 2 2 0 0 0 0"),
         "f.mini: its texture notes.txt: holds no picture"},
    };
    // Each broken table fails with its exact reason, and the font keeps the earlier table and the
    // g.png texture.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("f.mini", c.table);
        EXPECT_EQ(fonts->reload("f.mini", error), Reload::failed);
        EXPECT_EQ(error, c.reason);
        EXPECT_EQ(font->table.find('A')->width, 1);
        EXPECT_TRUE(font->texture.sharesWith(textures->createTextureFromFile("g.png")));
    }
    error.clear();
    // g.png is not a glyph table, so fonts answers notUsed even though its font draws with that
    // picture.
    EXPECT_EQ(fonts->reload("g.png", error), Reload::notUsed);
    EXPECT_EQ(error, "");
}

} // namespace
