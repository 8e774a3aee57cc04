/*
 * Builds the shared fixture that every texture test runs on: a graphics device (the recording one
 * by default), a private scratch working directory, a loose-file data source, a resource budget,
 * the render-state and texture subsystems, and a script host. SetUp has to run in the order
 * written, because the budget is attached to the device before the subsystems are made and the
 * host is made only after the subsystems have added their script interface. TearDown undoes this
 * in reverse. Tests reach the parts through the protected pointers, and read script output through
 * takeLog.
 */
#pragma once
// A device, a loose-file data source in a scratch working directory, display settings, the
// render states and texture system, and a script host with their interfaces: what every
// texture test stands on.

#include "core/run_state.h"
#include "core/services.h"
#include "script/script_host.h"
#include "script/script_registry.h"
#include "storage/zeb_database_filesystem.h"
#include "tests/support/render_and_textures.h"
#include "tests/support/test_device.h"
#include "textures/dds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

class TextureTest : public ::testing::Test {
protected:
    // Defaults to the recording backend and a 64 x 48 screen, which is the size the render-target
    // tests expect oversized requests to fall back to.
    explicit TextureTest(GraphicsBackend backend = GraphicsBackend::Recording, UINT width = 64,
                         UINT height = 48)
        : backend_(backend), width_(width), height_(height) {}

    void SetUp() override {
        testDevice_ = std::make_unique<TestDevice>(backend_, width_, height_);
        // A device that failed to open stops SetUp here, before any of its pointers are taken.
        ASSERT_TRUE(*testDevice_);
        device = testDevice_->get();
        base = testDevice_->base();
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        tavik::core::runState().screenWidth = static_cast<int>(width_);
        tavik::core::runState().screenHeight = static_cast<int>(height_);

        previousDirectory_ = std::filesystem::current_path();
        // The directory name joins the process id and the test name, so each test and each
        // concurrent run gets its own directory; after the change of directory, every relative
        // file name a test writes or loads is resolved inside it.
        scratch_ = std::filesystem::temp_directory_path() /
                   ("tavik-textures-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(scratch_);
        std::filesystem::current_path(scratch_);
        source_ = std::make_unique<ZebDatabaseFilesystem>();
        setCurrentDataSource(source_.get());

        services_.services.device = device;
        // As the run: the device charges the run's budget, and refusals go to its log.
        tavik::gfx::attachResourceBudget(device, &services_.budget);
        // Every budget refusal goes to the run log with a "tavik: " prefix, which is the exact
        // form the budget test matches.
        services_.budget.setReport(
            [this](const std::string& line) { services_.log.write("tavik: " + line + "\n"); });
        subsystems_ = std::make_unique<RenderAndTextures>(services_.services);
        states = &subsystems_->states;
        textures = &subsystems_->textures;
        subsystems_->addTo(interface_);
        // The run log is redirected into `log`, and takeLog drains it from there.
        services_.log.setSink(&log);
        // The host is created last, after subsystems_->addTo has filled interface_, so scripts can
        // call the texture functions.
        host_ = std::make_unique<ScriptHost>(services_.services, interface_);
    }

    // The data source is unset before it is freed, and the old working directory is restored
    // before the scratch directory is deleted.
    void TearDown() override {
        host_.reset();
        setCurrentDataSource(nullptr);
        source_.reset();
        std::filesystem::current_path(previousDirectory_);
        std::filesystem::remove_all(scratch_);
        // The shared registries and common targets hold textures: they go before the device.
        subsystems_.reset();
        testDevice_.reset();
    }

    // Compiles `body` plus an empty render() as scene `name`.
    void scene(const std::string& name, const std::string& body) {
        std::string error;
        ASSERT_TRUE(host_->compileScriplet(name, body + "\nvoid render(float t) {}\n", error))
            << error;
    }
    void run(const std::string& name, const std::string& function) {
        host_->execSceneFunc(name, function);
    }
    // Returns everything logged since the last call and empties the buffer, so each check sees
    // only the output produced after the previous one.
    std::string takeLog() {
        std::string text = log.str();
        log.str("");
        return text;
    }

    // Writes relative to the current directory, which during a test is the scratch directory.
    static void writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // One-level A8R8G8B8 DDS from 0xAARRGGBB texels, top row first.
    static std::vector<uint8_t> argbDds(UINT width, UINT height,
                                        const std::vector<uint32_t>& texels) {
        tavik::dds::Image image;
        image.format = D3DFMT_A8R8G8B8;
        image.width = width;
        image.height = height;
        std::vector<uint8_t> bytes(texels.size() * 4);
        // Splits each texel least significant byte first, so 0xAARRGGBB is stored as the bytes B,
        // G, R, A, the little-endian memory layout of A8R8G8B8.
        for (size_t i = 0; i < texels.size(); ++i)
            for (int k = 0; k < 4; ++k)
                bytes[4 * i + k] = static_cast<uint8_t>(texels[i] >> (8 * k));
        image.surfaces.push_back(bytes);
        return tavik::dds::write(image);
    }

    // Filled in by SetUp and null before it runs; base records the device calls that the tests
    // match.
    IDirect3DDevice9* device = nullptr;
    tavik::gfx::DeviceBase* base = nullptr;
    std::ostringstream log;
    tavik::core::Log& runLog() { return services_.log; }
    tavik::gfx::ResourceBudget& budget() { return services_.budget; }
    tavik::render::RenderStates* states = nullptr;
    tavik::textures::TextureSystem* textures = nullptr;

private:
    // Used only by SetUp to open the device and size the run state.
    GraphicsBackend backend_;
    UINT width_, height_;
    std::filesystem::path previousDirectory_, scratch_;
    std::unique_ptr<ZebDatabaseFilesystem> source_;
    std::unique_ptr<TestDevice> testDevice_;
    tavik::core::RunServices services_;
    // Reset explicitly in TearDown before the device, since the registries it owns hold textures.
    std::unique_ptr<RenderAndTextures> subsystems_;
    tavik::script::ScriptInterface interface_;
    std::unique_ptr<ScriptHost> host_;
};
