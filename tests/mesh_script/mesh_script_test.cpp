// Meshes, text meshes, skinned meshes and the space partition as scripts use them, through the
// real script host on the recording device: loader variants and material counts, vertex
// editing by file index through the locked pointer, deformation, the caches.
#include "geometry/mesh_script.h"
#include "geometry/mesh_system.h"
#include "platform/gfx/png_writer.h"
#include "script/script_host.h"
#include "script/script_registry.h"
#include "storage/zeb_database_filesystem.h"
#include "tests/mesh/blender_fixture.h"
#include "tests/support/render_and_textures.h"
#include "tests/support/test_device.h"
#include "tests/xfile/fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

using tavik::geometry::MeshLoad;
using tavik::geometry::MeshSystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct ThrowingFatal : tavik::core::FatalErrors {
    [[noreturn]] void engineFatal(const std::string& message) override {
        throw std::runtime_error(message);
    }
};

// Four file vertices; the two faces give vertex 0 two different normals, so the loader
// duplicates it after the four originals. Positions, normals and texture coordinates.
const char* const kQuad = R"(xof 0303txt 0032
Mesh { 4; 0.0;0.0;0.0;, 0.0;1.0;0.0;, 1.0;1.0;0.0;, 1.0;0.0;0.0;;
  2; 3;0,1,2;, 3;0,2,3;;
  MeshNormals { 2; 0.0;0.0;-1.0;, 0.707107;0.0;-0.707107;; 2; 3;0,0,0;, 3;1,1,1;; }
  MeshTextureCoords { 4; 0.0;1.0;, 0.0;0.0;, 1.0;0.0;, 1.0;1.0;; } }
)";

class MeshScriptTest : public ::testing::Test {
protected:
    explicit MeshScriptTest(GraphicsBackend backend = GraphicsBackend::Recording)
        : device(backend, 64, 48) {}

    void SetUp() override {
        ASSERT_TRUE(device) << "no device";
        base = device.base();
        previous_ = std::filesystem::current_path();
        scratch_ = std::filesystem::temp_directory_path() /
                   ("tavik-meshscript-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(scratch_);
        std::filesystem::current_path(scratch_);
        setCurrentDataSource(&source_);
        services_.services.device = device.get();
        services_.services.fatal = &fatal_;
        services_.log.setSink(&log);
        // As the run: the device charges the run's budget, and refusals go to its log.
        tavik::gfx::attachResourceBudget(device.get(), &services_.budget);
        services_.budget.setReport(
            [this](const std::string& line) { services_.log.write("tavik: " + line + "\n"); });
        subsystems = std::make_unique<RenderAndTextures>(services_.services);
        meshes = std::make_unique<MeshSystem>(services_.services, subsystems->states);
        using tavik::script::Slot;
        subsystems->addTo(interface_);
        interface_.add(Slot::Geometry, [this](tavik::script::types::Registrar& r) {
            tavik::geometry::registerMeshScriptInterface(r, *meshes);
            tavik::geometry::registerSkinnedMeshScriptInterface(r, *meshes);
        });
        interface_.add(Slot::SpacePartition,
                       tavik::geometry::registerSpacePartitionScriptInterface);
        interface_.addTypedArray(tavik::script::TypedArray::Mesh,
                                 tavik::geometry::registerMeshArrayScriptInterface);
        host_ = std::make_unique<ScriptHost>(services_.services, interface_);
    }
    void TearDown() override {
        host_.reset();
        meshes.reset();
        subsystems.reset();
        setCurrentDataSource(nullptr);
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(scratch_);
    }

    static void write(const std::string& name, const std::string& text) {
        std::ofstream(name, std::ios::binary) << text;
    }
    // Runs `body` as the function go() of a fresh scene; answers what it logged.
    std::string script(const std::string& body) {
        static int scenes = 0;
        const std::string name = "s" + std::to_string(++scenes);
        std::string error;
        EXPECT_TRUE(host_->compileScriplet(
            name, "void go() {\n" + body + "\n}\nvoid render(float t) {}\n", error))
            << error;
        log.str("");
        host_->execSceneFunc(name, "go");
        return log.str();
    }
    int count(const std::string& prefix) const {
        return static_cast<int>(
            std::count_if(base->calls().begin(), base->calls().end(),
                          [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }

    tavik::gfx::ResourceBudget& budget() { return services_.budget; }
    tavik::core::Log& runLog() { return services_.log; }

    TestDevice device;
    tavik::gfx::DeviceBase* base = nullptr;
    std::unique_ptr<RenderAndTextures> subsystems;
    std::unique_ptr<MeshSystem> meshes;
    std::ostringstream log;

private:
    std::filesystem::path previous_, scratch_;
    ZebDatabaseFilesystem source_;
    ThrowingFatal fatal_;
    tavik::core::RunServices services_;
    tavik::script::ScriptInterface interface_;
    std::unique_ptr<ScriptHost> host_;
};

TEST_F(MeshScriptTest, MaterialCountFollowsTheLoaderAndTheCache) {
    write("three.x", xfixtures::kCubeAndWedge); // two materials in the cube, one in the wedge
    // A private instance keeps no count; the first shared load does; the cached one resets it.
    const int draws[] = {1, 3, 1, 1};
    const char* snippets[] = {
        "mesh m = createMeshFromFile_uniqueInstance(\"three.x\", 0); m.draw();",
        "mesh m = createMeshFromFile(\"three.x\"); m.draw();",
        "mesh m = createMeshFromFile(\"three.x\"); m.draw();",
        "arrayMesh a(2); a.set(1, createMeshFromFile(\"three.x\")); mesh m; a.get(1, m); m.draw();",
    };
    for (int i = 0; i < 4; ++i) {
        base->clearCalls();
        script(snippets[i]);
        EXPECT_EQ(count("DrawIndexedPrimitive"), draws[i]) << snippets[i];
        EXPECT_EQ(count("SetRenderState(D3DRS_NORMALIZENORMALS,1)"), 1) << snippets[i];
    }
    // A later variant of a cached name gives the first mesh, without tangents.
    EXPECT_EQ(meshes->load("three.x", MeshLoad::WithTangents)->GetNumBytesPerVertex(), 32u);
    write("fresh.x", kQuad);
    EXPECT_EQ(meshes->load("fresh.x", MeshLoad::WithTangents)->GetNumBytesPerVertex(), 44u);
    write("fresh2.x", kQuad);
    EXPECT_EQ(meshes->load("fresh2.x", MeshLoad::WithBinormals)->GetNumBytesPerVertex(), 56u);
    // Teapots and text meshes draw one subset.
    base->clearCalls();
    script("createTeapot().draw();");
    EXPECT_EQ(count("DrawIndexedPrimitive"), 1);
}

TEST_F(MeshScriptTest, BadFilesAndEmptyHandles) {
    write("junk.x", "xof 0303txt 0032\nMesh { 3; 0.0;0.0;");
    base->clearCalls();
    const std::string out =
        script("mesh m = createMeshFromFile(\"junk.x\"); m.draw(); m.lockVertex();"
               "vector3 v(7,7,7); m.getVertex(0, v); m.releaseVertex(1);"
               "logPrint(\"\" + m.getNumVertices() + \" \" + v.x);");
    // An empty handle: no vertices, nothing drawn, the out vector reads zero; the log names
    // the file and where the reader stopped.
    EXPECT_THAT(out, HasSubstr("mesh junk.x: line 2: "));
    EXPECT_THAT(out, HasSubstr("\n0 0"));
    EXPECT_EQ(count("DrawIndexedPrimitive"), 0);
    EXPECT_THROW(meshes->load("missing.x", MeshLoad::Plain), std::runtime_error);
    try {
        meshes->loadSkinned("missing.x");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error loading skinned mesh (missing.x) - Abort");
    }
}

TEST_F(MeshScriptTest, AMeshPastTheMemoryBudgetIsAnEmptyHandleWithOneLine) {
    using tavik::gfx::BudgetPool;
    write("quad.x", kQuad);
    write("quad2.x", kQuad);
    // Six vertices of 32 bytes (two split by their normals) and six 16-bit indices.
    constexpr uint64_t kQuadBytes = 6 * 32 + 6 * 2;
    budget().setLimit(BudgetPool::Mesh, kQuadBytes + 100);
    const std::string out = script(R"(
        mesh a = createMeshFromFile("quad.x");
        mesh b = createMeshFromFile("quad2.x");
        logPrint("" + a.getNumVertices() + " " + b.getNumVertices() + "\n");
    )");
    EXPECT_EQ(out, "tavik: mesh \"quad2.x\" (192 bytes of vertices) refused: mesh memory "
                   "budget of 1 MB reached\n"
                   "6 0\n");
    // The loaded mesh stays in the cache; the refused one took nothing.
    EXPECT_EQ(budget().used(BudgetPool::Mesh), kQuadBytes);
    EXPECT_EQ(budget().refusals(), 1u);
}

TEST_F(MeshScriptTest, VerticesAreEditedByFileIndexThroughTheLockedPointer) {
    write("quad.x", kQuad);
    const std::string out = script(R"(
        mesh a = createMeshFromFile_uniqueInstance("quad.x", 1);
        mesh b = createMeshFromFile_uniqueInstance("quad.x", 1);
        logPrint("n " + a.getNumVertices() + "\n");
        a.lockVertex();
        vector3 p; a.getVertex(2, p);
        vector3 n; a.getNormal(4, n);
        logPrint("p2 " + p.x + "," + p.y + " n4 " + n.x + "\n");
        a.setVertex(2, vector3(5, 6, 7));
        a.setUV(3, 0.25f, 0.75f);
        vector3 far; a.getVertex(6, far);
        logPrint("far " + far.x + "\n");
        vectorN d; a.getVertexData(d);
        logPrint("data " + d.size() + " " + d.get(6) + "\n");
        a.releaseVertex(0);
        vector3 stale; a.getVertex(2, stale);
        logPrint("stale " + stale.x + "\n");
        b.lockVertex(); vector3 q; b.getVertex(2, q); b.releaseVertex(0);
        a.lockVertex(); vector3 r; a.getVertex(2, r); a.releaseVertex(0);
        logPrint("b " + q.x + " a " + r.x + "\n");
    )");
    // Vertices 0 and 2 need two normals each: their copies come after the four file vertices,
    // so index 2 is still the file's third.
    EXPECT_THAT(out, HasSubstr("n 6\n"));
    EXPECT_THAT(out, HasSubstr("p2 1,1 n4 0.707107\n"));
    EXPECT_THAT(out, HasSubstr("far 0\n"));     // past the locked buffer: not read
    EXPECT_THAT(out, HasSubstr("data 18 5\n")); // x of vertex 2 as written
    EXPECT_THAT(out, HasSubstr("stale 0\n"));   // after release the pointer is not used
    EXPECT_THAT(out, HasSubstr("b 1 a 5\n"));   // private instances are independent
}

TEST_F(MeshScriptTest, TeapotHasNoTextureCoordinatesToWrite) {
    const std::string out = script(R"(
        mesh t = createTeapot();
        t.lockVertex(); vector3 before; t.getVertex(1, before);
        t.setUV(0, 5.0f, 5.0f);
        vector3 after; t.getVertex(1, after);
        t.releaseVertex(0);
        logPrint(before.x == after.x && before.y == after.y ? "same" : "changed");
        t.updateSphereEnvMap(0);
    )");
    EXPECT_EQ(out, "same");
}

TEST_F(MeshScriptTest, RadialDeformUsesTheFirstMeshRestPositions) {
    // Vertex 0 at (0, 2, 0), vertex 1 near the origin (within 0.1 radius), vertex 2 off-axis.
    write("first.x", "xof 0303txt 0032\nMesh { 3; 0.0;2.0;0.0;, 0.0;0.05;0.0;, 1.0;0.0;0.0;;"
                     " 1; 3;0,1,2;; }\n");
    write("second.x", "xof 0303txt 0032\nMesh { 4; 5.0;5.0;5.0;, 3.0;3.0;3.0;, 1.0;0.0;0.0;,"
                      " 1.0;1.0;1.0;; 1; 3;0,1,2;; }\n");
    const std::string out = script(R"(
        mesh a = createEditableMeshFromFile("first.x");
        vectorN before; a.getVertices(before);
        logPrint("before " + before.size() + "\n");
        a.radialDeform(0, 1, 1, 1, 0);
        vectorN after; after.push_back(42); a.getVertices(after);
        logPrint("after " + after.size() + "\n");
        a.lockVertex(); vector3 p; a.getVertex(0, p); vector3 near; a.getVertex(1, near);
        a.releaseVertex(0);
        logPrint("a0 " + p.x + "," + p.y + "," + p.z + " a1 " + near.y + "\n");
        mesh b = createEditableMeshFromFile("second.x");
        b.radialDeform(0, 1, 1, 1, 0);
        b.lockVertex(); vector3 q; b.getVertex(0, q); vector3 extra; b.getVertex(3, extra);
        b.releaseVertex(0);
        logPrint("b0 " + q.x + "," + q.y + "," + q.z + " b3 " + extra.x + "\n");
    )");
    EXPECT_THAT(out, HasSubstr("before 9\n"));
    EXPECT_THAT(out, HasSubstr("after 1\n")); // left as it was once rest positions exist
    // P = (0, 2, 0): U = (-1, 0, 0), W = (0, 0, -1), K = 4; s1 = 0.3 sin 0.5, s2 = 0.2 cos 0.15.
    const double d1 = 4 * 0.3 * std::sin(0.5), d2 = 4 * 0.2 * std::cos(0.15);
    std::ostringstream want;
    want << "a0 " << static_cast<float>(-d1) << ",2," << static_cast<float>(-d2) << " a1 0.05\n";
    EXPECT_THAT(out, HasSubstr(want.str()));
    // The second mesh moves about the first mesh's rest positions; x blends with its own.
    std::ostringstream wantB;
    wantB << "b0 " << static_cast<float>(2.5 - d1) << ",2," << static_cast<float>(-d2)
          << " b3 1\n"; // no rest position for vertex 3: unchanged
    EXPECT_THAT(out, HasSubstr(wantB.str()));
}

TEST_F(MeshScriptTest, SphereEnvironmentMapFacesTheCamera) {
    write("quad.x", kQuad);
    subsystems->states.camera().position = {0, 0, -5};
    const std::string out = script(R"(
        mesh m = createEditableMeshFromFile("quad.x");
        m.updateSphereEnvMap(0);
        vectorN v; m.lockVertex(); m.getVertexData(v);
        m.releaseVertex(0);
    )");
    // Read the texture coordinates back through the mesh itself.
    auto mesh = meshes->load("quad.x", MeshLoad::Editable);
    void* data = nullptr;
    ASSERT_EQ(mesh->LockVertexBuffer(0, &data), D3D_OK);
    const float* v = static_cast<const float*>(data);
    // Vertex 1 faces the camera: u = v = 0.5. Vertex 4 (normal (1, 0, -1) / sqrt 2) reflects
    // the view along -x: u = asin(-1) / 3.1416 + 0.5.
    EXPECT_NEAR(v[8 * 1 + 6], 0.5f, 1e-6f);
    EXPECT_NEAR(v[8 * 1 + 7], 0.5f, 1e-6f);
    EXPECT_NEAR(v[8 * 4 + 6], -std::asin(1.0) / 3.1416 + 0.5, 2e-6);
    EXPECT_NEAR(v[8 * 4 + 7], 0.5f, 1e-6f);
    mesh->UnlockVertexBuffer();
}

TEST_F(MeshScriptTest, LetterCacheKeysOnTheFirstByte) {
    const std::string out = script(R"(
        mesh a = createMesh_GetFontLetter("ab", "DejaVu Sans");
        mesh b = createMesh_GetFontLetter("a", "DejaVu Serif");
        mesh s = createMesh_GetFontLetter(" ", "DejaVu Sans");
        mesh u = createMesh_GetFontLetter("_", "DejaVu Sans");
        mesh e = createText("", "DejaVu Sans", 0.5f);
        mesh t = createText("ab", "DejaVu Sans", 0.5f);
        a.lockVertex(); vector3 pa; a.getVertex(0, pa); a.setVertex(0, vector3(9, 9, 9));
        a.releaseVertex(0);
        b.lockVertex(); vector3 pb; b.getVertex(0, pb); b.releaseVertex(0);
        logPrint("ab " + (a.getNumVertices() == b.getNumVertices() ? "same" : "differ")
                 + " " + pb.x + "\n");
        logPrint("space " + (s.getNumVertices() == u.getNumVertices() && s.getNumVertices() > 0
                             ? "underscore" : "other") + "\n");
        logPrint("empty " + e.getNumVertices() + "\n");
        logPrint("text " + (t.getNumVertices() > a.getNumVertices() ? "more" : "less") + "\n");
    )");
    EXPECT_THAT(out, HasSubstr("ab same 9\n")); // one mesh, edited through either handle
    EXPECT_THAT(out, HasSubstr("space underscore\n"));
    EXPECT_THAT(out, HasSubstr("empty 0\n"));
    EXPECT_THAT(out, HasSubstr("text more\n"));
}

TEST_F(MeshScriptTest, SkinnedMeshesAreCachedByExactNameAndKeepTheirTime) {
    write("bend.x", xfixtures::kTwoBones);
    auto first = meshes->loadSkinned("bend.x");
    auto again = meshes->loadSkinned("bend.x");
    auto other = meshes->loadSkinned("./bend.x");
    ASSERT_TRUE(first.get());
    EXPECT_EQ(first.get(), again.get());
    EXPECT_NE(first.get(), other.get());
    // Times 1.5, then 0.5 (back: the cycle of 2 s restarts), then 1: the pose within the cycle.
    script("skinnedMesh s = createSkinnedMeshFromFile(\"bend.x\"); s.draw(1.5f);");
    EXPECT_DOUBLE_EQ(first->animationTime(), 1.5);
    script("skinnedMesh s = createSkinnedMeshFromFile(\"bend.x\"); s.draw(0.5f);");
    EXPECT_DOUBLE_EQ(first->animationTime(), 0.5);
    script("skinnedMesh s = createSkinnedMeshFromFile(\"bend.x\"); s.draw(1);");
    EXPECT_DOUBLE_EQ(first->animationTime(), 1.0);
    base->clearCalls();
    script("skinnedMesh s = createSkinnedMeshFromFile(\"bend.x\"); s.draw(-0.25f);");
    EXPECT_NEAR(std::fmod(first->animationTime(), 2.0), 0.5, 1e-6);
    EXPECT_EQ(count("SetRenderState(D3DRS_NORMALIZENORMALS,1)"), 1);
    EXPECT_GE(count("SetTransform(D3DTS_WORLD1"), 1);
    EXPECT_EQ(base->calls().back(), "SetRenderState(D3DRS_VERTEXBLEND,0)");
}

TEST_F(MeshScriptTest, SkinnedTexturesComeFromTheWorkingDirectoryUnlessOverridden) {
    std::string file = xfixtures::kTwoBones;
    const std::string list = " MeshMaterialList { 1; 2; 0, 0;; Material { 1.0;1.0;1.0;1.0;; 0.0;"
                             " 0.0;0.0;0.0;; 0.0;0.0;0.0;; TextureFilename { \"skin.bmp\"; } } }\n";
    file.insert(file.find("  XSkinMeshHeader"), list);
    std::filesystem::create_directories("sub");
    write("sub/textured.x", file);
    write("textured.x", file);
    // A 1 x 1 BMP in the working directory for the second; the first's is only beside it.
    const unsigned char bmp[] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0,   0, 0,  40,
                                 0,   0,   0,  1, 0, 0, 0, 1, 0, 0, 0,  1,   0, 24, 0,
                                 0,   0,   0,  0, 4, 0, 0, 0, 0, 0, 0,  0,   0, 0,  0,
                                 0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  255, 0};
    std::ofstream("sub/skin.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(bmp), sizeof bmp);
    base->clearCalls();
    script("skinnedMesh s = createSkinnedMeshFromFile(\"sub\\\\textured.x\"); s.draw(0);");
    EXPECT_EQ(count("SetTexture(0,null)"), count("SetTexture(0,"));
    std::filesystem::copy_file("sub/skin.bmp", "skin.bmp");
    base->clearCalls();
    script("skinnedMesh s = createSkinnedMeshFromFile(\"textured.x\"); s.draw(0);");
    EXPECT_GE(count("SetTexture(0,@"), 1);
    base->clearCalls();
    script("skinnedMesh s = createSkinnedMeshFromFile(\"textured.x\");"
           " s.setOverloadTexture(1); s.setOverloadMaterial(1); s.draw(0);");
    EXPECT_EQ(count("SetTexture"), 0);
    EXPECT_EQ(count("SetMaterial"), 0);
    EXPECT_GE(count("DrawIndexedPrimitive"), 1);
}

TEST_F(MeshScriptTest, AMissingSkinTextureIsSaidOnceUnderDiagnosticsWithWhereItLooked) {
    // Two materials name the same texture, which lies only beside the mesh.
    std::string file = xfixtures::kTwoBones;
    const std::string material = "Material { 1.0;1.0;1.0;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;;"
                                 " TextureFilename { \"skin.bmp\"; } }";
    file.insert(file.find("  XSkinMeshHeader"),
                " MeshMaterialList { 2; 2; 0, 1;; " + material + " " + material + " }\n");
    std::filesystem::create_directories("sub");
    write("sub/textured.x", file);
    write("sub/skin.bmp", "not read");
    write("plain.x", file);
    const std::string folder = std::filesystem::current_path().string();
    const auto lines = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };

    // Off by default: a finished demo stays quiet.
    EXPECT_EQ(script("skinnedMesh s = createSkinnedMeshFromFile(\"plain.x\"); s.draw(0);"), "");

    runLog().setDiagnostics(true);
    const std::string said = script(
        "skinnedMesh s = createSkinnedMeshFromFile(\"sub\\\\textured.x\"); s.draw(0); s.draw(1);");
    EXPECT_EQ(lines(said, "diagnostics: "), 1u) << said;
    EXPECT_THAT(said, HasSubstr("diagnostics: skinned mesh sub\\textured.x: texture \"skin.bmp\" "
                                "is not in the working folder (looked for " +
                                folder + "/skin.bmp)"));
    EXPECT_THAT(said, HasSubstr("there is one beside the mesh: name it \"sub\\skin.bmp\""));
    // The same file again comes from the cache; another file that names it says so too.
    EXPECT_EQ(script("skinnedMesh s = createSkinnedMeshFromFile(\"sub\\\\textured.x\");"), "");
    write("other.x", file);
    const std::string other = script("skinnedMesh s = createSkinnedMeshFromFile(\"other.x\");");
    EXPECT_EQ(lines(other, "diagnostics: "), 1u) << other;
    EXPECT_THAT(other, HasSubstr("skinned mesh other.x: texture \"skin.bmp\""));
    EXPECT_THAT(other, Not(HasSubstr("beside the mesh:")));
}

TEST_F(MeshScriptTest, SpacePartitionAnswersNearestPoints) {
    const std::string out = script(R"(
        vectorN v;
        for (int i = 0; i < 20; i++) { v.push_back(i); v.push_back(0); v.push_back(0); }
        bsp tree = createSpacePartitionForNodes(v);
        bsp none;
        vectorN empty; bsp hollow = createSpacePartitionForNodes(empty);
        logPrint(tree.getClosestPoint(vector3(13.2f, 1, 0)) + " "
                 + tree.getClosestPoint(vector3(-100, 0, 0)) + " "
                 + none.getClosestPoint(vector3(0, 0, 0)) + " "
                 + hollow.getClosestPoint(vector3(0, 0, 0)));
        tree.renderBoxTo(vector3(3, 0, 0));
        none.renderBoxTo(vector3(3, 0, 0));
    )");
    EXPECT_EQ(out, "13 0 -1 -1");
    EXPECT_EQ(count("DrawPrimitiveUP("), 1);
}

// A lit, textured mesh through draw() on the headless OpenGL backend.
class MeshScriptPixelTest : public MeshScriptTest {
protected:
    MeshScriptPixelTest() : MeshScriptTest(GraphicsBackend::OpenGLHeadless) {}

    uint32_t pixel(UINT x, UINT y) {
        std::vector<uint8_t> bgra;
        UINT w = 0, h = 0;
        EXPECT_TRUE(readBackBuffer(device.get(), bgra, w, h));
        uint32_t v = 0;
        std::memcpy(&v, &bgra[(y * w + x) * 4], 4);
        return v & 0x00FFFFFF;
    }
};

TEST_F(MeshScriptPixelTest, LitTexturedQuadShowsTheTexelTimesTheCosine) {
    write("quad.x", kQuad);
    ASSERT_TRUE(tavik::gfx::writePngRgba(
        "tex.png", 2, 2,
        {200, 100, 50, 255, 200, 100, 50, 255, 200, 100, 50, 255, 200, 100, 50, 255}));
    // The quad spans (0, 0) to (1, 1); centred on the origin and turned 60 degrees about y, it
    // faces the light along +z at cos 60 = 0.5.
    script(R"(
        mesh m = createMeshFromFile("quad.x");
        texture t = createTextureFromFile("tex.png");
        clearAllBuffers(color(0, 0, 0, 1));
        matrix4 view; view.lookAt(vector3(0, 0, -3), vector3(0, 0, 0), vector3(0, 1, 0));
        setViewMatrix(view);
        matrix4 projection; projection.perspective(0.785398f, 1.333333f, 0.5f, 10);
        setProjectionMatrix(projection);
        matrix4 centre; centre.translation(vector3(-0.5f, -0.5f, 0));
        matrix4 turn; turn.rotateAxis(vector3(0, 1, 0), 1.0471976f);
        setWorldMatrix(centre * turn);
        light sun; sun.type = 3; sun.diffuse = color(1, 1, 1, 1);
        sun.direction = vector3(0, 0, 1); sun.bind(0);
        setGlobalAmbient(color(0, 0, 0, 1));
        material white; white.diffuse = color(1, 1, 1, 1); white.setCurrent(1);
        t.setCurrent(0);
        textureOp_stdLighting();
        drawOp_noCull();
        m.draw();
    )");
    // Above the centre lies the face with normal -z, lit by cos 60; below it the face whose
    // normal leans 45 degrees towards +x, 15 degrees from the light after the turn.
    struct Probe {
        UINT x, y;
        double cosine;
    };
    for (const Probe& p : {Probe{32, 18, 0.5}, Probe{32, 30, std::cos(15 * M_PI / 180)}}) {
        const uint32_t got = pixel(p.x, p.y);
        EXPECT_NEAR(int(got >> 16), 200 * p.cosine, 2) << std::hex << got;
        EXPECT_NEAR(int(got >> 8 & 0xFF), 100 * p.cosine, 2) << std::hex << got;
        EXPECT_NEAR(int(got & 0xFF), 50 * p.cosine, 2) << std::hex << got;
    }
    EXPECT_EQ(pixel(2, 24), 0u); // beside the turned quad: the clear colour
}

// The Blender-layout character on the headless OpenGL backend, seen from its side: it stands
// in view at the start of its cycle and its upper bone has bent at the middle.
TEST_F(MeshScriptPixelTest, BlenderCharacterDrawsDifferentlyAtTheMiddleOfItsCycle) {
    write("character.x", blender::file());
    const auto frame = [&](const char* t) {
        script(std::string(R"(
            skinnedMesh s = createSkinnedMeshFromFile("character.x");
            clearAllBuffers(color(0, 0, 1, 1));
            matrix4 view; view.lookAt(vector3(-3, 1.5f, 0), vector3(0.5f, 1.5f, 0),
                                      vector3(0, 1, 0));
            setViewMatrix(view);
            matrix4 projection; projection.perspective(0.785398f, 1.333333f, 0.5f, 10);
            setProjectionMatrix(projection);
            matrix4 world; world.identity(); setWorldMatrix(world);
            drawOp_noCull();
            s.draw()") +
               t + ");");
        std::vector<uint8_t> bgra;
        UINT w = 0, h = 0;
        EXPECT_TRUE(readBackBuffer(device.get(), bgra, w, h));
        std::vector<uint32_t> out(w * h);
        std::memcpy(out.data(), bgra.data(), out.size() * 4);
        for (uint32_t& v : out)
            v &= 0x00FFFFFF;
        return out;
    };
    const auto start = frame("0"), middle = frame("-0.5f"), again = frame("0");
    const auto drawn = [](const std::vector<uint32_t>& image) {
        return std::count_if(image.begin(), image.end(), [](uint32_t v) { return v != 0xFF; });
    };
    // Upright, about 7 by 40 pixels (280 here); read with its rotation keys unconjugated, it
    // hangs upside down out of view and both frames are the clear colour.
    EXPECT_GT(drawn(start), 150);
    size_t changed = 0;
    for (size_t i = 0; i < start.size(); ++i)
        changed += start[i] != middle[i];
    EXPECT_GE(changed, 10u);
    EXPECT_EQ(start, again);
}

} // namespace
