// Vertex buffers, billboards, lines and trails as scriplets use them, through the real host on
// the recording device.
#include "geometry/sprite_script.h"
#include "geometry/sprite_system.h"
#include "script/script_host.h"
#include "script/script_registry.h"
#include "tests/render/render_test_support.h"

#include <angelscript.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

using tavik::geometry::LitVertex;
using tavik::geometry::PosTexVertex;
using tavik::geometry::SpriteSystem;
using tavik::geometry::VertexBufferHandle;
using ::testing::ElementsAre;

namespace {

// In registration order; the effect variants wait for the effect type.
const std::vector<const char*> kVertexBufferFunctions = {
    "vertexBuffer createTexturedQuad()",
    "vertexBuffer createTexturedQuad2D(int,int,int,int)",
    "vertexBuffer createTexturedCube()",
    "vertexBuffer createMeshPlane(int,int)",
    "vertexBuffer createMeshPlaneDeformed(int,int,string &in,string &in)",
    "vertexBuffer createAxis()",
};
// The vertexBuffer methods are checked only for presence on the type, not for their order.
const std::vector<const char*> kVertexBufferMethods = {
    "void draw()",
    "void drawSubset(int)",
    "void draw2D(vector3 &in,float)",
    "void draw2DOffset(vector3 &in,float &in,vector3 &in)",
    "void draw2DRotate(vector3 &in,float &in,float &in)",
    "void draw2DUp(vector3 &in,float &in,vector3 &in)",
    "void draw2DRotateOffset(vector3 &in,float &in,float &in,vector3 &in)",
};
// Global sprite functions, which are registered after the vertex buffer functions. The first test
// checks that ids keep rising across both lists.
const std::vector<const char*> kSpriteFunctions = {
    "void drawBillboards(vectorN &in,float,int)",
    "void drawBillboardsWithAngles(vectorN &in,vectorN &in,float,int)",
    "void drawBillboardsSubTex(vectorN &in,int,vectorN &in,float,int)",
    "void drawCustomBillboard(vector3 &in,float,vector3 &in,vector3 &in,vector3 &in,vector3 &in)",
    "void draw3DLine(vector3 &in,vector3 &in,float)",
    "void setBillboardFudgeFactor(float,float)",
    "void drawPolygonalTrails(vectorN &in,float)",
};

// Fixture that adds the vertex buffer and sprite script interfaces to the Geometry slot, runs the
// recording fixture's setup, routes the script log into log_, and places a camera at z = -10
// looking at the origin. Its helpers compile and run a probe scriplet, read the probe's globals by
// name, copy back a vertex buffer's vertices, and filter the device log down to draw calls.
class SpriteScriptTest : public RecordingFixture {
protected:
    void SetUp() override {
        // Both registrations go into interface_ before the base SetUp, and each captures sprites_,
        // so scripts draw through the fixture's own sprite system.
        interface_.add(tavik::script::Slot::Geometry, [this](tavik::script::types::Registrar& r) {
            registerVertexBufferScriptInterface(r, sprites_);
        });
        interface_.add(tavik::script::Slot::Geometry, [this](tavik::script::types::Registrar& r) {
            registerSpriteScriptInterface(r, sprites_);
        });
        RecordingFixture::SetUp();
        // Script log output lands in log_, which run() empties before each call and returns
        // afterwards.
        services_.log.setSink(&log_);
        CameraState& camera = states_.camera();
        // Camera at (0, 0, -10), looking along +z, with a left-handed view and a 4:3 perspective.
        // The billboard depth order and the culling of the line behind the camera depend on this
        // placement.
        camera.position = {0, 0, -10};
        camera.target = {0, 0, 0};
        camera.view = matrixLookAtLH({0, 0, -10}, {0, 0, 0}, {0, 1, 0});
        camera.projection = matrixPerspectiveFovLH(0.8f, 4.0f / 3.0f, 0.1f, 100.0f);
    }

    // Compiles `globals` and a function run() holding body, runs it; answers what it logged.
    std::string run(const std::string& body, const std::string& globals = "") {
        // The scriplet is the globals, then an empty render(float), then run() wrapping the body,
        // all compiled under the name probe.
        const std::string source =
            globals + "\nvoid render(float t) {}\nvoid run() {\n" + body + "\n}\n";
        std::string error;
        // A compile error becomes a test failure and returns a marker string, which never equals
        // the empty log the tests expect.
        if (!host_.compileScriplet("probe", source, error)) {
            ADD_FAILURE() << error;
            return "<compile error>";
        }
        // The log and device calls are cleared after compiling, so the returned text and calls()
        // hold only what run() itself did.
        log_.str("");
        base_->clearCalls();
        host_.execSceneFunc("probe", "run");
        return log_.str();
    }
    // Looks a global of the compiled probe module up by name and reads its storage as T. The name
    // must exist, and T must match the type the script declared.
    template <class T> T& global(const char* name) {
        asIScriptModule* module = host_.scriplet("probe")->module;
        return *static_cast<T*>(
            module->GetAddressOfGlobalVar(module->GetGlobalVarIndexByName(name)));
    }
    // Locks the whole buffer (offset 0, size 0) and copies as many whole LitVertex records as the
    // buffer's described size holds.
    std::vector<LitVertex> litVertices(const VertexBufferHandle& handle) {
        IDirect3DVertexBuffer9* buffer = handle.get()->buffer();
        D3DVERTEXBUFFER_DESC desc{};
        buffer->GetDesc(&desc);
        void* bytes = nullptr;
        EXPECT_EQ(buffer->Lock(0, 0, &bytes, 0), D3D_OK);
        std::vector<LitVertex> out(desc.Size / sizeof(LitVertex));
        std::memcpy(out.data(), bytes, out.size() * sizeof(LitVertex));
        buffer->Unlock();
        return out;
    }
    // rfind with position 0 works as a prefix test, so this keeps only calls whose text starts
    // with Draw.
    static std::vector<std::string> drawsOnly(const std::vector<std::string>& calls) {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind("Draw", 0) == 0)
                out.push_back(c);
        return out;
    }

    // The sprite system shares the fixture's services and camera, which is why SetUp's camera
    // changes reach the billboard sort.
    SpriteSystem sprites_{services_.services, states_.camera()};
    tavik::script::ScriptInterface interface_;
    // interface_ is declared before host_, which is constructed from it, so members are
    // initialised in the order the host needs.
    ScriptHost host_{services_.services, interface_};
    std::ostringstream log_;
};

// Uses a fresh engine from the host to check that each global declaration exists, and that
// function ids rise through both lists in order.
TEST_F(SpriteScriptTest, EveryDeclarationIsRegisteredInOrder) {
    asIScriptEngine* engine = host_.createEngine();
    int previous = -1;
    for (const auto* list : {&kVertexBufferFunctions, &kSpriteFunctions}) {
        for (const char* decl : *list) {
            asIScriptFunction* f = engine->GetGlobalFunctionByDecl(decl);
            ASSERT_NE(f, nullptr) << decl;
            // Ids grow with registration, so a strictly rising id shows the declaration was
            // registered after the previous one in the lists.
            EXPECT_GT(f->GetId(), previous) << decl;
            previous = f->GetId();
        }
    }
    asITypeInfo* vb = engine->GetTypeInfoByName("vertexBuffer");
    ASSERT_NE(vb, nullptr);
    for (const char* decl : kVertexBufferMethods)
        EXPECT_NE(vb->GetMethodByDecl(decl), nullptr) << decl;
    asITypeInfo* line = engine->GetTypeInfoByName("line");
    ASSERT_NE(line, nullptr);
    EXPECT_NE(line->GetMethodByDecl("void draw(vector3 &in,vector3& in,color& in,int)"), nullptr);
    asITypeInfo* trails = engine->GetTypeInfoByName("trails");
    ASSERT_NE(trails, nullptr);
    for (const char* decl : {"void registerTimePosition(int,float,vector3 &in)",
                             "void registerTimePositionSizeFactor(int,float,vector3 &in,float)",
                             "void draw(float ,float ,int ,float )",
                             "void setMotion(vector3 ,float )", "void erase(int )"})
        EXPECT_NE(trails->GetMethodByDecl(decl), nullptr) << decl;
    // Vertex buffers come before the line and trail types, which come before the polygonal trail.
    EXPECT_LT(vb->GetTypeId(), line->GetTypeId());
    EXPECT_LT(line->GetTypeId(), trails->GetTypeId());
    // The test created this engine, so it shuts it down and releases it.
    engine->ShutDownAndRelease();
}

TEST_F(SpriteScriptTest, BuffersDrawTheirRecipeAndEmptyHandlesDrawNothing) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    // A texture is bound first, so the axis's unbind and rebind of stage 0 show up in the log.
    device_->SetTexture(0, texture);
    EXPECT_EQ(run(R"(
        vertexBuffer none;
        none.draw();
        none.draw2D(vector3(0, 0, 0), 1);
        vertexBuffer axis = createAxis();
        vertexBuffer shared = axis;
        shared.draw();
        vertexBuffer cube = createTexturedCube();
        cube.drawSubset(3);
    )"),
              "");
    const auto calls = base_->calls();
    // The axis unbinds the texture for its lines and binds it again; the shared copy draws it.
    auto first = std::find(calls.begin(), calls.end(), "SetTexture(0,null)");
    ASSERT_NE(first, calls.end());
    // Right after the unbind come the vertex format call and, one call later, the axis line draw.
    // The call in between is not checked.
    EXPECT_EQ(*(first + 1), "SetFVF(66)");
    EXPECT_EQ(*(first + 3), "DrawPrimitive(2,0,3)");
    // The stage 0 texture is bound again after the lines, and logged by address.
    EXPECT_EQ((first + 4)->rfind("SetTexture(0,@", 0), 0u);
    // Only two draws happen: the axis through its shared handle, and the cube's subset 3. The
    // empty handle's draw and draw2D add nothing.
    EXPECT_THAT(drawsOnly(calls), ElementsAre("DrawPrimitive(2,0,3)", "DrawPrimitive(5,12,2)"));
    // Stage 0 is unbound before the texture is released, so the device is not left pointing at a
    // freed texture.
    device_->SetTexture(0, nullptr);
    texture->Release();
}

// The deform function is named by scriplet and function name. It receives the point counts per
// column and per row, plus three offsets per point. An unknown scriplet name leaves the plane
// flat.
TEST_F(SpriteScriptTest, PlaneIsDisplacedByTheNamedScripletFunction) {
    // A 2 x 1 plane: 3 columns and 2 rows of points; the function lifts point (2, 1) by 4.
    EXPECT_EQ(run(R"(
        flat = createMeshPlane(2, 1);
        lifted = createMeshPlaneDeformed(2, 1, "probe", "lift");
        missing = createMeshPlaneDeformed(2, 1, "nowhere", "lift");
    )",
                  R"(
        vertexBuffer flat, lifted, missing;
        int seenColumns = 0, seenRows = 0;
        void lift(int columns, int rows, vectorN &inout offsets) {
            seenColumns = columns;
            seenRows = rows;
            offsets.set(3 * (2 * rows + 1) + 2, 4);
        })"),
              "");
    // lift saw 3 columns and 2 rows of points for the 2 x 1 plane, one more than the cells each
    // way. It writes offset 3 * (2 * 2 + 1) + 2 = 17, which is the z of point 5, so only
    // lifted[5].z becomes 4.
    EXPECT_EQ(global<int>("seenColumns"), 3);
    EXPECT_EQ(global<int>("seenRows"), 2);
    const auto flat = litVertices(global<VertexBufferHandle>("flat"));
    const auto lifted = litVertices(global<VertexBufferHandle>("lifted"));
    ASSERT_EQ(flat.size(), 6u);
    ASSERT_EQ(lifted.size(), 6u);
    // Strip order: (0,0) (0,1) (1,0) (1,1) (2,0) (2,1); y and z are scaled by w and h.
    EXPECT_FLOAT_EQ(flat[4].x, 1.0f);
    EXPECT_FLOAT_EQ(flat[5].y, 0.5f);
    for (size_t k = 0; k < 6; ++k)
        EXPECT_FLOAT_EQ(lifted[k].z, k == 5 ? 4.0f : 0.0f) << k;
    // The unknown scriplet gives a buffer byte-identical to the flat plane, and creation still
    // succeeds.
    EXPECT_EQ(std::memcmp(litVertices(global<VertexBufferHandle>("missing")).data(), flat.data(),
                          flat.size() * sizeof(LitVertex)),
              0);
}

TEST_F(SpriteScriptTest, SpriteDrawsSetWorldAndPutItBack) {
    // worldOf runs one sprite call and returns the text of the first world transform it set.
    // Comparing these strings shows which calls build the same world matrix.
    const auto worldOf = [&](const std::string& call) {
        run("vertexBuffer q = createTexturedQuad();\n" + call);
        for (const auto& c : base_->calls())
            if (c.rfind("SetTransform(D3DTS_WORLD", 0) == 0)
                return c; // the sprite's own, the first one set
        return std::string("none");
    };
    const std::string plain = worldOf("q.draw2D(vector3(1, 2, 3), 2);");
    EXPECT_NE(plain, "none");
    // A rotation angle of 0 gives the same world matrix as the plain draw2D.
    EXPECT_EQ(worldOf("q.draw2DRotate(vector3(1, 2, 3), 2, 0);"), plain);
    // A non-zero fudge factor changes the sprite's world matrix, and the value stays in the sprite
    // system, where it reads back as fudge().a.
    EXPECT_NE(worldOf("setBillboardFudgeFactor(0.5, 0); q.draw2D(vector3(1, 2, 3), 2);"), plain);
    EXPECT_EQ(sprites_.fudge().a, 0.5f);
    // The offset and rotated-offset sprites ignore the angles.
    EXPECT_EQ(worldOf("q.draw2DOffset(vector3(1, 2, 3), 2, vector3(0, 0, 0));"), plain);
    // sprites_ outlives each probe, so the fudge factor is still 0.5 for these two calls. Even so,
    // both offset variants match plain, which was taken before the fudge was set.
    EXPECT_EQ(worldOf("q.draw2DRotateOffset(vector3(1, 2, 3), 2, 0, vector3(0, 0, 0));"), plain);
    // After the sprite draws, the world is put back: the scale entry is 1 and the x translation is
    // 0, not the sprite's x of 1.
    D3DMATRIX world = transform(D3DTS_WORLD);
    EXPECT_EQ(world._11, 1.0f);
    EXPECT_EQ(world._41, 0.0f);
}

TEST_F(SpriteScriptTest, BillboardsSortCutAtlasCellsAndRejectBadSizes) {
    // The camera looks along +z from z = -10: the second point is farther, so it comes first.
    EXPECT_EQ(run(R"(
        vectorN p;
        p.push_back(0); p.push_back(0); p.push_back(0);
        p.push_back(5); p.push_back(0); p.push_back(5);
        vectorN cells;
        cells.push_back(4);
        drawBillboardsSubTex(p, 9, cells, 1, 1);
    )"),
              "");
    // Both billboards go out in one draw of four triangles, two per billboard.
    EXPECT_THAT(drawsOnly(base_->calls()), ElementsAre("DrawPrimitiveUP(4,4,20)"));
    // vertices() holds the last batch: 12 vertices, six per billboard, with the farther one first.
    auto v = sprites_.billboards().vertices();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_GT(v[0].x + v[1].x + v[2].x, 10.0f); // around x = 5
    // The first drawn takes cell 4 (the centre ninth), the second the missing value 0.
    EXPECT_NEAR(v[0].u, 0.3333f, 1e-4f);
    EXPECT_NEAR(v[5].u, 0.3333f + 0.33333f, 1e-4f);
    // Vertex 6 starts the second billboard. Its cell is 0, so u starts at 0. With 9 cells arranged
    // as a grid of thirds, each cell spans 1/3 in u and v.
    EXPECT_NEAR(v[6].u, 0.0f, 1e-6f);
    EXPECT_NEAR(v[11].v, 0.33333f, 1e-4f);

    // A negative size, infinity (1 / zero), NaN (zero / zero) and a huge size are each dropped
    // without any log text.
    for (const char* size : {"-1", "1 / zero", "zero / zero", "1e30"})
        EXPECT_EQ(
            run(std::string(
                    "float zero = 0; vectorN p; p.push_back(0); p.push_back(0); p.push_back(0);"
                    "drawBillboards(p, ") +
                size + ", 0);"),
            "")
            << size;
    EXPECT_TRUE(drawsOnly(base_->calls()).empty());
}

TEST_F(SpriteScriptTest, LinesRibbonsAndCustomBillboardsDraw) {
    // Line draws, a 3D line and a custom billboard each go through their own draw path, one
    // user-pointer draw per visible item.
    EXPECT_EQ(run(R"(
        line l;
        l.draw(vector3(-1, 0, 0), vector3(1, 0, 0), color(1, 0, 0, 1), 3);
        l.draw(vector3(-1, 0, -20), vector3(1, 0, -30), color(1, 0, 0, 1), 3);
        draw3DLine(vector3(0, 0, 0), vector3(1, 1, 0), 0.1);
        drawCustomBillboard(vector3(0, 0, 0), 1, vector3(-1, -1, 0), vector3(2, 2, 0),
                            vector3(0, 0, 0), vector3(1, 1, 0));
    )"),
              "");
    // One line of six triangles (the second lies behind the camera), the ribbon's strip, the custom
    // fan.
    EXPECT_THAT(drawsOnly(base_->calls()),
                ElementsAre("DrawPrimitiveUP(4,6,20)", "DrawPrimitiveUP(5,20,20)",
                            "DrawPrimitiveUP(6,2,20)"));
}

TEST_F(SpriteScriptTest, TrailsRecordDrawAndErase) {
    // Trails are kept per integer id. erase(1) drops the second trail, so the next draw covers a
    // single tube.
    EXPECT_EQ(run(R"(
        trails t;
        for (int i = 0; i < 5; ++i)
            t.registerTimePosition(0, i * 0.1, vector3(i, 0, 0));
        t.registerTimePositionSizeFactor(1, 0, vector3(0, 1, 0), 2.7);
        t.registerTimePosition(1, 0.4, vector3(4, 1, 0));
        t.registerTimePosition(-1, 0, vector3(0, 0, 0));
        t.setMotion(vector3(0, 0, 0), 0);
        t.draw(0.1, 0.4, 4, 0.4);
        t.erase(1);
        t.draw(0.1, 0.4, 4, 0.4);
        t.draw(0.1, 0.4, 1000000000, 0.4);
        vectorN p;
        p.push_back(0); p.push_back(0); p.push_back(0);
        p.push_back(1); p.push_back(0); p.push_back(0);
        p.push_back(2); p.push_back(1); p.push_back(0);
        drawPolygonalTrails(p, 0.2);
    )"),
              "");
    // Two tubes of 4 points (20 triangles each), then one; the billion-point draw draws nothing;
    // the polyline's 3 points make 12 triangles.
    EXPECT_THAT(drawsOnly(base_->calls()),
                ElementsAre("DrawPrimitiveUP(4,40,36)", "DrawPrimitiveUP(4,20,36)",
                            "DrawPrimitiveUP(4,12,36)"));
}

// The effect variants, against a stand-in `effect` type whose passes log their brackets.
struct FakeEffect {
    int mode; // 0 draws, 1 cannot begin, 2 gives no pass
};

// A pass that records the length of the device's call log at each begin and end, so a draw's log
// position can be compared with its bracket. begin answers the ok flag it was built with.
class LoggedPass : public tavik::geometry::EffectPass {
public:
    LoggedPass(tavik::gfx::DeviceBase* base, bool ok) : base_(base), ok_(ok) {}
    bool begin() override {
        begins.push_back(base_->calls().size());
        return ok_;
    }
    void end() override { ends.push_back(base_->calls().size()); }
    // Static, so every pass the factory makes writes to the same two lists. The derived fixture's
    // SetUp clears them.
    static inline std::vector<size_t> begins, ends;

private:
    tavik::gfx::DeviceBase* base_;
    bool ok_;
};

// Adds a plain script type, effect, with an int mode field to the Effects slot, then runs the
// sprite fixture's setup. It then installs a factory that turns a script effect into a pass
// according to its mode.
class SpriteEffectScriptTest : public SpriteScriptTest {
protected:
    void SetUp() override {
        interface_.add(tavik::script::Slot::Effects, [](tavik::script::types::Registrar& r) {
            r.podType("effect", sizeof(FakeEffect));
            r.property("effect", "int mode", offsetof(FakeEffect, mode));
        });
        SpriteScriptTest::SetUp();
        // The factory receives the script effect's address. Mode 2 gives no pass at all; any other
        // mode gives a LoggedPass whose begin succeeds only for mode 0.
        sprites_.setEffectPasses([this](void* e) -> std::unique_ptr<tavik::geometry::EffectPass> {
            const int mode = static_cast<FakeEffect*>(e)->mode;
            if (mode == 2)
                return nullptr;
            return std::make_unique<LoggedPass>(base_, mode == 0);
        });
        LoggedPass::begins.clear();
        LoggedPass::ends.clear();
    }
};

// Places each effect variant in the registration order by checking that its id falls between the
// ids of its neighbours. drawBillboardsWithEffect, for example, comes after drawBillboardsSubTex
// and before drawCustomBillboard.
TEST_F(SpriteEffectScriptTest, EffectVariantsSitInTheirPlacesAndDrawInsideThePass) {
    asIScriptEngine* engine = host_.createEngine();
    // A missing declaration fails its own expectation and yields -1, which also upsets the order
    // checks that use it.
    const auto id = [&](const char* decl) {
        asIScriptFunction* f = engine->GetGlobalFunctionByDecl(decl);
        EXPECT_NE(f, nullptr) << decl;
        return f ? f->GetId() : -1;
    };
    const int billboards = id("void drawBillboardsWithEffect(vectorN &in,float,int,effect &inout)");
    EXPECT_GT(billboards, id("void drawBillboardsSubTex(vectorN &in,int,vectorN &in,float,int)"));
    EXPECT_LT(billboards, id("void drawCustomBillboard(vector3 &in,float,vector3 &in,vector3 "
                             "&in,vector3 &in,vector3 &in)"));
    EXPECT_LT(id("void drawCustomBillboardWithEffect(vector3 &in,float,vector3 &in,vector3 &in,"
                 "vector3 &in,vector3 &in,effect &inout)"),
              id("void draw3DLine(vector3 &in,vector3 &in,float)"));
    asITypeInfo* vb = engine->GetTypeInfoByName("vertexBuffer");
    ASSERT_NE(vb, nullptr);
    asIScriptFunction* draw2D = vb->GetMethodByDecl("void draw2D(vector3 &in,float)");
    asIScriptFunction* withEffect =
        vb->GetMethodByDecl("void draw2DWithEffect(vector3 &in,float &in,effect &in)");
    asIScriptFunction* offset =
        vb->GetMethodByDecl("void draw2DOffset(vector3 &in,float &in,vector3 &in)");
    ASSERT_NE(withEffect, nullptr);
    EXPECT_GT(withEffect->GetId(), draw2D->GetId());
    EXPECT_LT(withEffect->GetId(), offset->GetId());
    engine->ShutDownAndRelease();

    EXPECT_EQ(run(R"(
        effect good, refused, none;
        good.mode = 0; refused.mode = 1; none.mode = 2;
        vectorN p;
        p.push_back(0); p.push_back(0); p.push_back(0);
        vertexBuffer q = createTexturedQuad();
        q.draw2DWithEffect(vector3(0, 0, 0), 1, good);
        drawBillboardsWithEffect(p, 1, 0, good);
        drawCustomBillboardWithEffect(vector3(0, 0, 0), 1, vector3(-1, -1, 0), vector3(2, 2, 0),
                                      vector3(0, 0, 0), vector3(1, 1, 0), good);
        q.draw2DWithEffect(vector3(0, 0, 0), 1, refused);
        drawBillboardsWithEffect(p, 1, 0, none);
    )"),
              "");
    // Three draws, each between its pass's begin and end; the refused and missing passes draw
    // nothing.
    const auto calls = base_->calls();
    // Indexes of the draw calls in the log, to compare with the log sizes the passes recorded.
    std::vector<size_t> draws;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].rfind("Draw", 0) == 0)
            draws.push_back(i);
    ASSERT_EQ(draws.size(), 3u);
    // There are four begins: three good passes and the refused one, whose failed begin is followed
    // by neither a draw nor an end. Mode 2 never creates a pass, so it adds no begin.
    ASSERT_EQ(LoggedPass::begins.size(), 4u);
    ASSERT_EQ(LoggedPass::ends.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        // A begin records the log size before its draw is logged, and an end records it after. So
        // begin <= draw index < end holds only for a draw inside its bracket. The refused pass
        // comes fourth, so entries 0..2 pair with the three draws.
        EXPECT_LE(LoggedPass::begins[k], draws[k]) << k;
        EXPECT_GT(LoggedPass::ends[k], draws[k]) << k;
    }
}

} // namespace
