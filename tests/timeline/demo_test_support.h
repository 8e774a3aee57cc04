#pragma once
// Demos written into a scratch folder and loaded through the real script host.

#include "core/services.h"
#include "effects/prt_pool.h"
#include "render/render_states.h"
#include "script/script_host.h"
#include "script/script_registry.h"
#include "storage/zeb_database_filesystem.h"
#include "tests/storage/temp_dir.h"
#include "timeline/demo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

// Stands for the player's loading screen: the progress values the demo drew, in order.
struct RecordedProgress final : ProgressDisplay {
    void draw(float p) override { drawn.push_back(p); }
    std::vector<float> drawn;
};

class DemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        setCurrentDataSource(&source_);
        services_.log.setSink(&log_);
    }
    void TearDown() override { setCurrentDataSource(nullptr); }

    // Files are named as the description names them (backslashes become folders).
    void write(const std::string& name, const std::string& text) {
        std::string path = name;
        std::replace(path.begin(), path.end(), '\\', '/');
        dir_.write(path, text);
    }
    void scriplet(const std::string& name, const std::string& body = "") {
        write(name, body + "\nvoid render(float t) {}\n");
    }

    // Loads main.demo; the loader's messages are returned in printed.
    bool load(const std::string& text, std::string* printed = nullptr) {
        write("main.demo", text);
        testing::internal::CaptureStdout();
        const bool ok = demo_.load("main.demo", "", nullptr);
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        if (printed)
            *printed = out;
        return ok;
    }

    std::string param(const std::string& scene, const std::string& key) {
        std::string value = "<absent>";
        host_.getParameterText(scene, key, value);
        return value;
    }
    std::string takeLog() {
        std::string text = log_.str();
        log_.str("");
        return text;
    }

    ScopedWorkDir dir_;
    ZebDatabaseFilesystem source_;
    std::ostringstream log_;
    // Registrations a test adds here reach the scriplets compiled after it.
    tavik::core::RunServices services_;
    tavik::script::ScriptInterface interface_;
    ScriptHost host_{services_.services, interface_};
    PrtPool prtPool_;
    tavik::render::RenderStates renderStates_{services_.services};
    Demo demo_{host_, prtPool_, renderStates_};
    RecordedProgress progress_;
};

// A description of the keyword format, layers given as their scene blocks.
std::string description(int version, const std::vector<std::string>& layers,
                        const std::string& tags = "", const std::string& afterTags = "\n",
                        const std::string& lights = "");
// One scene block of the keyword format.
std::string sceneBlock(const std::string& name, const std::string& scriplet, float start, float end,
                       const std::vector<std::string>& params = {}, int isCamera = 0, int kind = 0,
                       const std::string& body = "");
