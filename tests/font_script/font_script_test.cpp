// Bitmap fonts as scriplets use them, through the real host on the recording device: loading
// and caching by name, the failures, and what each draw sends to the device.
#include "fonts/font_script.h"
#include "fonts/font_system.h"
#include "geometry/device_matrix.h"
#include "geometry/sprite_system.h"
#include "platform/gfx/png_writer.h"
#include "script/script_host.h"
#include "script/script_registry.h"
#include "storage/zeb_database.h"
#include "storage/zeb_database_filesystem.h"
#include "tests/render/render_test_support.h"

#include <angelscript.h>
#include <gmock/gmock.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

using tavik::fonts::FontHandle;
using tavik::fonts::FontSystem;
using ::testing::ElementsAre;

namespace {

// 32 texels per two units, a 4 x 4 texture named "f.png" (the carriage returns a Windows tool
// ends its line with are dropped), glyphs for 'A', 'B' and byte 200; code 300 is a bare code.
constexpr const char* kTable = "32 0 0 0 0 4 4 0 trailing\n"
                               "f.png\r\r\n"
                               "4\n"
                               "65 0 0 2 2 0 0 0 0\n"
                               "300\n"
                               "66 2 0 2 2 0 0 0 0\n"
                               "200 0 2 2 2 0 0 0 0\n";

class FontScriptTest : public RecordingFixture {
protected:
    void SetUp() override {
        interface_.add(tavik::script::Slot::Fonts, [this](tavik::script::types::Registrar& r) {
            registerFontScriptInterface(r, fonts_);
        });
        RecordingFixture::SetUp();
        previous_ = std::filesystem::current_path();
        scratch_ = std::filesystem::temp_directory_path() /
                   ("tavik-font-script-" + std::to_string(getpid()));
        std::filesystem::create_directories(scratch_);
        std::filesystem::current_path(scratch_);
        std::ofstream("f.mini") << kTable;
        ASSERT_TRUE(tavik::gfx::writePngRgba("f.png", 4, 4, std::vector<uint8_t>(64, 255)));
        std::ofstream("broken.mini") << "32 0 0 0 0 4 4 0\nbroken.png\n0\n";
        std::ofstream("broken.png") << "not a picture";
        setCurrentDataSource(&source_);
    }
    void TearDown() override {
        setCurrentDataSource(nullptr);
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(scratch_);
        RecordingFixture::TearDown();
    }

    void run(const std::string& body) {
        const std::string source = "void render(float t) {}\nvoid run() {\n" + body + "\n}\n";
        std::string error;
        ASSERT_TRUE(host_.compileScriplet("probe", source, error)) << error;
        base_->clearCalls();
        host_.execSceneFunc("probe", "run");
    }
    // Runs the body as the init() of a scene of that name: a scene of an included description
    // ("intro\\probe") reads its files against the include's folder.
    void initScene(const std::string& scene, const std::string& body) {
        const std::string source = "void render(float t) {}\nvoid init() {\n" + body + "\n}\n";
        std::string error;
        ASSERT_TRUE(host_.compileScriplet(scene, source, error)) << error;
        host_.runCallback(scene, kCallbackInit);
    }
    static void writeFont(const std::string& table, const std::string& textureName) {
        std::filesystem::create_directories(std::filesystem::absolute(table).parent_path());
        std::ofstream(table) << "32 0 0 0 0 4 4 0\n" << textureName << "\n1\n65 0 0 2 2 0 0 0 0\n";
    }
    static void writePicture(const std::string& path) {
        std::filesystem::create_directories(std::filesystem::absolute(path).parent_path());
        ASSERT_TRUE(tavik::gfx::writePngRgba(path, 4, 4, std::vector<uint8_t>(64, 255)));
    }
    // Each indexed draw as "DrawIndexedPrimitiveUP(type,min,vertices,": its glyphs.
    std::vector<std::string> draws() {
        std::vector<std::string> out;
        for (const auto& c : base_->calls())
            if (c.rfind("DrawIndexedPrimitiveUP", 0) == 0)
                out.push_back(c.substr(0, c.find(',', c.find(',', c.find(',') + 1) + 1) + 1));
        return out;
    }

    // First made, last gone: shared loads' records hold the counts of the fonts' textures.
    ZebDatabaseFilesystem source_;
    tavik::textures::TextureSystem textures_{services_.services, states_};
    tavik::geometry::SpriteSystem sprites_{services_.services, states_.camera()};
    FontSystem fonts_{services_.services, sprites_, textures_};
    tavik::script::ScriptInterface interface_;
    ScriptHost host_{services_.services, interface_};
    std::filesystem::path previous_, scratch_;
};

TEST_F(FontScriptTest, EveryDeclarationIsRegisteredInOrder) {
    asIScriptEngine* engine = host_.createEngine();
    asITypeInfo* font = engine->GetTypeInfoByName("font");
    ASSERT_NE(font, nullptr);
    int previous = -1;
    for (const char* decl : {"void drawCharacter(vector3 &in,float,string &in)",
                             "void drawString(vector3 &in,float,string &in)",
                             "void drawStringFixed(vector3 &in,float,float,float,string &in)",
                             "void drawTextBlock(vector3 &in,vector3 &in,vector3 &in,float,float,"
                             "float,string &in)",
                             "void drawStringCircle(vector3 &in,float,float,float,string &in)"}) {
        asIScriptFunction* f = font->GetMethodByDecl(decl);
        ASSERT_NE(f, nullptr) << decl;
        EXPECT_GT(f->GetId(), previous) << decl;
        previous = f->GetId();
    }
    asIScriptFunction* create = engine->GetGlobalFunctionByDecl("font createFontFromFile(string)");
    ASSERT_NE(create, nullptr);
    EXPECT_GT(create->GetId(), previous);
    engine->ShutDownAndRelease();
}

TEST_F(FontScriptTest, FontsLoadOnceAndFailuresGiveEmptyHandles) {
    ::testing::internal::CaptureStdout();
    run(R"(
        font a = createFontFromFile("f");
        font b = createFontFromFile("f");
        font missing = createFontFromFile("nothing");
        font broken = createFontFromFile("broken");
        font empty;
        empty.drawString(vector3(0, 0, 0), 1, "A");
        missing.drawString(vector3(0, 0, 0), 1, "A");
        broken.drawString(vector3(0, 0, 0), 1, "A");
        a.drawCharacter(vector3(0, 0, 0), 1, "AB");
        b.drawCharacter(vector3(0, 0, 0), 1, "Z");
    )");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to load font texture\n");
    EXPECT_EQ(fonts_.cachedFonts(), 1u);
    FontHandle first = fonts_.load("f");
    ASSERT_TRUE(first.get());
    EXPECT_TRUE(first->loaded);
    EXPECT_TRUE(first->texture.get());
    EXPECT_TRUE(first.sharesWith(fonts_.load("f")));
    // Only the character with a glyph draws: one quad.
    EXPECT_THAT(draws(), ElementsAre("DrawIndexedPrimitiveUP(4,0,4,"));
}

TEST_F(FontScriptTest, LayoutsDrawEveryGlyphThatExists) {
    run(R"(
        font f = createFontFromFile("f");
        string long;
        for (int i = 0; i < 120; ++i)
            long += "A";
        f.drawString(vector3(0, 0, 0), 1, "A^B)"
        "\xC8"
        R"(");
        f.drawStringFixed(vector3(0, 0, 0), 1, 0.5, 1, "AB?A");
        f.drawTextBlock(vector3(0, 0, 0), vector3(1, 1, 0), vector3(4, 3, 0), 1, 0, 0,
                        long);
        f.drawStringCircle(vector3(0, 0, 0), 1, 2, 0, long);
    )");
    const auto calls = draws();
    ASSERT_EQ(calls.size(), 4u);
    // A and B on the line; three of four in the fixed line (? has no glyph).
    EXPECT_EQ(calls[0], "DrawIndexedPrimitiveUP(4,0,8,");
    EXPECT_EQ(calls[1], "DrawIndexedPrimitiveUP(4,0,12,");
    // The block wraps after 27 glyphs of 0.15 units past x = 5 and stops on its third line;
    // the circle of radius 2 stops after 83 glyphs have turned it 6.2 radians.
    EXPECT_EQ(calls[2], "DrawIndexedPrimitiveUP(4,0,216,");
    EXPECT_EQ(calls[3], "DrawIndexedPrimitiveUP(4,0,332,");

    // Bytes above 127 draw their own glyph (200 has one, 201 none).
    base_->clearCalls();
    fonts_.drawText(fonts_.load("f"), {0, 0, 0}, 1, tavik::fonts::TextLayout::line(), "\xC8\xC9");
    EXPECT_THAT(draws(), ElementsAre("DrawIndexedPrimitiveUP(4,0,4,"));
}

// Texture names are read against the folder of the scene that loads the font, as every name a
// scene gives; a table made by the docs' recipe names its texture from the demo's top folder,
// which is where it is found when the included part's folder has none.
TEST_F(FontScriptTest, IncludedScenesFindTexturesInTheirFolderThenTheTopFolder) {
    writeFont("fonts/top.mini", "fonts\\top.png");
    writePicture("fonts/top.png");
    writeFont("intro/own.mini", "own.png\r"); // beside its table in the include
    writePicture("intro/own.png");
    writeFont("intro/shadow.mini", "fonts\\shadow.png"); // in both: the include's wins
    writePicture("intro/fonts/shadow.png");
    writePicture("fonts/shadow.png");
    writeFont("fonts/both.mini", "..\\fonts\\both.png"); // the top folder from everywhere
    writePicture("fonts/both.png");

    initScene("intro\\probe", R"(
        font top = createFontFromFile("..\\fonts\\top");
        font own = createFontFromFile("own");
        font shadow = createFontFromFile("shadow");
        font both = createFontFromFile("..\\fonts\\both");
    )");
    initScene("probe", R"(font both = createFontFromFile("fonts\\both");)");
    for (const char* font : {"..\\fonts\\top", "own", "shadow", "..\\fonts\\both", "fonts\\both"}) {
        const FontHandle loaded = fonts_.load(font);
        ASSERT_TRUE(loaded.get()) << font;
        EXPECT_TRUE(loaded->texture.get()) << font;
    }
    // The shared loads' records name the files the textures came from.
    std::set<std::string> textures;
    for (const auto& [key, record] : source_.records())
        if (record.cachedHandle && key.ends_with(".png"))
            textures.insert(key);
    EXPECT_THAT(textures, ElementsAre("fonts\\both.png", "fonts\\top.png",
                                      "intro\\fonts\\shadow.png", "intro\\own.png"));
}

// --diagnostics names a missing glyph table once per font, with the file looked for.
TEST_F(FontScriptTest, DiagnosticsNameAMissingTableOnce) {
    std::ostringstream log;
    services_.log.setSink(&log);
    services_.log.setDiagnostics(true);
    const std::string body = R"(
        font a = createFontFromFile("fonts\\gone");
        font b = createFontFromFile("fonts\\gone");
        font c = createFontFromFile("..\\lost");
    )";
    initScene("intro\\probe", body);
    initScene("probe", R"(font a = createFontFromFile("gone");)");
    services_.log.setSink(nullptr);
    EXPECT_EQ(log.str(),
              "diagnostics: font \"fonts\\gone\": no glyph table fonts\\gone.mini (looked for "
              "intro/fonts/gone.mini in the demo's folder; an included scene names files from its "
              "folder intro\\, a name starting with ..\\ from the demo's top folder); the font "
              "draws nothing\n"
              "diagnostics: font \"..\\lost\": no glyph table ..\\lost.mini (looked for lost.mini "
              "in the demo's folder); the font draws nothing\n"
              "diagnostics: font \"gone\": no glyph table gone.mini (looked for gone.mini in the "
              "demo's folder); the font draws nothing\n");
}

// A texture in neither place is said where it was looked for before the player stops.
TEST_F(FontScriptTest, DiagnosticsNameWhereAMissingTextureWasLookedFor) {
    struct Stop {};
    struct Throwing : tavik::core::FatalErrors {
        [[noreturn]] void fatal(const std::string&) override { throw Stop{}; }
        [[noreturn]] void engineFatal(const std::string&) override { throw Stop{}; }
    } throwing;
    services_.services.fatal = &throwing;
    std::ostringstream log;
    services_.log.setSink(&log);
    services_.log.setDiagnostics(true);
    writeFont("intro/lone.mini", "fonts\\lone.png");
    setBaseDirectory("intro\\");
    EXPECT_THROW(fonts_.load("lone"), Stop);
    setBaseDirectory("");
    writeFont("top.mini", "top.png");
    EXPECT_THROW(fonts_.load("top"), Stop);
    services_.log.setSink(nullptr);
    services_.services.fatal = &services_.fatal;
    EXPECT_EQ(log.str(), "diagnostics: font \"lone\": its texture fonts\\lone.png is not "
                         "intro/fonts/lone.png in the demo's folder nor fonts/lone.png in the "
                         "demo's folder; the player stops\n"
                         "diagnostics: font \"top\": its texture top.png is not top.png in the "
                         "demo's folder; the player stops\n");
}

// On the OpenGL backend: a glyph whose texels are red in their top row and blue in their bottom
// row shows upright where the layout puts it.
TEST(FontScriptPixelTest, GlyphTexelsLandUprightWhereTheCharacterIsPlaced) {
    TestDevice gl(GraphicsBackend::OpenGLHeadless, 128, 128);
    ASSERT_TRUE(gl) << "no device";
    ZebDatabaseFilesystem source; // outlives the fonts, whose texture counts its records hold
    tavik::core::RunServices services;
    services.services.device = gl.get();
    RenderStates states{services.services};
    tavik::textures::TextureSystem textures{services.services, states};
    tavik::geometry::SpriteSystem sprites{services.services, states.camera()};
    FontSystem fonts{services.services, sprites, textures};

    const auto previous = std::filesystem::current_path();
    const auto scratch =
        std::filesystem::temp_directory_path() / ("tavik-font-pixels-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    std::filesystem::current_path(scratch);
    // Two texels per two units: the glyph's 2 x 2 texels make a 2 x 2 unit quad.
    std::ofstream("px.mini") << "2 0 0 0 0 4 4 0\npx.png\n1\n65 0 0 2 2 0 0 0 0\n";
    std::vector<uint8_t> texels;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            const bool red = row == 0 || row == 3; // wrapping neighbours match
            texels.insert(texels.end(), {uint8_t(red ? 255 : 0), 0, uint8_t(red ? 0 : 255), 255});
        }
    ASSERT_TRUE(tavik::gfx::writePngRgba("px.png", 4, 4, texels));
    setCurrentDataSource(&source);
    FontHandle font = fonts.load("px");
    ASSERT_TRUE(font.get());

    // From (0, 0, -10) with the view 4 units across: 32 pixels a unit, the origin in the middle.
    states.camera().position = {0, 0, -10};
    const D3DMATRIX view =
        tavik::geometry::toDevice(matrixLookAtLH({0, 0, -10}, {0, 0, 0}, {0, 1, 0}));
    const D3DMATRIX projection =
        tavik::geometry::toDevice(matrixPerspectiveFovLH(2 * std::atan(0.2f), 1, 1, 100));
    gl->SetTransform(D3DTS_VIEW, &view);
    gl->SetTransform(D3DTS_PROJECTION, &projection);
    gl->SetRenderState(D3DRS_LIGHTING, FALSE);
    gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    gl->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    gl->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    gl->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    gl->BeginScene();
    // Not centred: the quad runs right from x = -1 and up from y = -1 to 1.
    fonts.drawCharacter(font, {-1, -1, 0}, 1, "A");
    gl->EndScene();
    std::vector<uint8_t> bgra;
    UINT w = 0, h = 0;
    ASSERT_TRUE(readBackBuffer(gl.get(), bgra, w, h));
    const auto pixel = [&](int x, int y) {
        const uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
        return std::array<int, 3>{p[2], p[1], p[0]};
    };
    EXPECT_EQ(pixel(64, 48), (std::array<int, 3>{255, 0, 0})); // upper half: the top row
    EXPECT_EQ(pixel(64, 80), (std::array<int, 3>{0, 0, 255})); // lower half: the bottom row
    EXPECT_EQ(pixel(64, 24), (std::array<int, 3>{0, 0, 0}));   // above the quad
    EXPECT_EQ(pixel(100, 64), (std::array<int, 3>{0, 0, 0}));  // right of it

    font = FontHandle();
    setCurrentDataSource(nullptr);
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(scratch);
}

} // namespace
