/*
 * A gtest fixture that builds a test device, forces lighting off and culling to none, and
 * publishes the device size to the run state. SetUp moves the working directory into a scratch
 * folder, points the current data source at a loose-file filesystem there, and then builds the
 * render states, textures and effect system over shared services. It registers the texture,
 * procedural texture, effect and post-process script slots and creates a script host last.
 * TearDown releases these in reverse order. Helpers compile and run scene scripts, drain the
 * captured log, write data files and read back pixels.
 */
#pragma once
// The effects subsystem behind a script host with the texture, render-state and effect
// interfaces, a device, and a loose-file data source in a scratch working directory.

#include "core/run_state.h"
#include "core/services.h"
#include "effects/effect_script.h"
#include "effects/effect_system.h"
#include "platform/d3dx/effect/program_cache.h"
#include "script/script_host.h"
#include "script/script_registry.h"
#include "storage/zeb_database_filesystem.h"
#include "tests/support/render_and_textures.h"
#include "tests/support/test_device.h"
#include "textures/procedural_script.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

class EffectScriptTest : public ::testing::Test {
protected:
    // By default the fixture uses the Recording backend at 64 by 48 pixels, and derived fixtures
    // can pass other values.
    explicit EffectScriptTest(GraphicsBackend backend = GraphicsBackend::Recording, UINT width = 64,
                              UINT height = 48)
        : backend_(backend), width_(width), height_(height) {}

    void SetUp() override {
        testDevice_ = std::make_unique<TestDevice>(backend_, width_, height_);
        ASSERT_TRUE(*testDevice_) << "no device";
        device = testDevice_->get();
        base = testDevice_->base();
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        tavik::core::runState().screenWidth = static_cast<int>(width_);
        tavik::core::runState().screenHeight = static_cast<int>(height_);

        previousDirectory_ = std::filesystem::current_path();
        // The folder name carries the process id and the current test name, so parallel runs and
        // successive tests never share files. Relative paths given to writeFile land in this
        // folder.
        scratch_ = std::filesystem::temp_directory_path() /
                   ("tavik-effect-script-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(scratch_);
        std::filesystem::current_path(scratch_);
        source_ = std::make_unique<ZebDatabaseFilesystem>();
        setCurrentDataSource(source_.get());

        services_.services.device = device;
        services_.log.setSink(&log);
        subsystems_ = std::make_unique<RenderAndTextures>(services_.services);
        states = &subsystems_->states;
        textures = &subsystems_->textures;
        // The effect system keeps the address of cache_, which is a fixture member and so outlives
        // effects.
        effects = std::make_unique<tavik::effects::EffectSystem>(services_.services, *states,
                                                                 *textures, &cache_);
        using tavik::script::Slot;
        using tavik::script::types::Registrar;
        subsystems_->addTo(interface_);
        interface_.add(Slot::Textures, tavik::textures::registerProceduralScriptInterface);
        // The lambdas capture this and dereference effects, so effects must already exist when the
        // host runs these registrations.
        interface_.add(Slot::Effects, [this](Registrar& r) {
            tavik::effects::registerEffectScriptInterface(r, *effects);
        });
        interface_.add(Slot::PostProcess, [this](Registrar& r) {
            tavik::effects::registerPostProcessScriptInterface(r, *effects);
        });
        host_ = std::make_unique<ScriptHost>(services_.services, interface_);
    }

    void TearDown() override {
        // The host goes first because its registrations reference effects. The data source is
        // cleared before the filesystem it points to is destroyed. The directory is restored
        // before the scratch folder is deleted.
        host_.reset();
        setCurrentDataSource(nullptr);
        source_.reset();
        effects.reset();
        subsystems_.reset(); // its registries hold textures: before the device
        std::filesystem::current_path(previousDirectory_);
        std::filesystem::remove_all(scratch_);
        testDevice_.reset();
    }

    void scene(const std::string& name, const std::string& body) {
        std::string error;
        // The body is compiled with an empty render(float) appended, so tests only need to define
        // the functions they call.
        ASSERT_TRUE(host_->compileScriplet(name, body + "\nvoid render(float t) {}\n", error))
            << error;
    }
    void run(const std::string& name, const std::string& function) {
        // No result is returned or checked here, so failures show up only in the log or in device
        // state.
        host_->execSceneFunc(name, function);
    }
    std::string takeLog() {
        std::string text = log.str();
        // Clearing the buffer makes each call return only the output written since the previous
        // call.
        log.str("");
        return text;
    }
    void setDiagnostics(bool on) { services_.log.setDiagnostics(on); }
    static void writeFile(const std::string& name, const std::string& text) {
        std::ofstream(name, std::ios::binary) << text;
    }

    IDirect3DDevice9* device = nullptr;
    tavik::gfx::DeviceBase* base = nullptr;
    std::ostringstream log;
    tavik::render::RenderStates* states = nullptr;
    tavik::textures::TextureSystem* textures = nullptr;
    std::unique_ptr<tavik::effects::EffectSystem> effects;

private:
    GraphicsBackend backend_;
    UINT width_, height_;
    std::filesystem::path previousDirectory_, scratch_;
    std::unique_ptr<ZebDatabaseFilesystem> source_;
    std::unique_ptr<TestDevice> testDevice_;
    tavik::core::RunServices services_;
    std::unique_ptr<RenderAndTextures> subsystems_;
    tavik::d3dx::ProgramCache cache_;
    tavik::script::ScriptInterface interface_;
    std::unique_ptr<ScriptHost> host_;
};

inline D3DMATRIX deviceMatrix(const Matrix4& m) {
    D3DMATRIX d;
    // The bytes are copied unchanged with no transpose, which relies on Matrix4 having the same
    // size and element order as D3DMATRIX.
    std::memcpy(&d, &m, sizeof d);
    return d;
}

// The back buffer as 0xAARRGGBB values, top row first.
inline std::vector<uint32_t> backBufferPixels(IDirect3DDevice9* device) {
    std::vector<uint8_t> bgra;
    UINT w = 0, h = 0;
    EXPECT_TRUE(readBackBuffer(device, bgra, w, h));
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    // Each four bytes B, G, R, A read as one little-endian word, so the bytes 0x10 0x20 0x30 0xFF
    // become 0xFF302010. If the readback fails, w and h stay 0 and the result is empty.
    std::memcpy(out.data(), bgra.data(), out.size() * 4);
    return out;
}
