#pragma once
// Runs small scriplets through the real host and collects what they log.

#include "core/services.h"
#include "script/script_host.h"
#include "script/script_registry.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override { services_.log.setSink(&log_); }

    // Compiles globals plus a run() function holding body, runs it, and returns the log.
    std::string run(const std::string& body, const std::string& globals = "") {
        const std::string source =
            globals + "\nvoid render(float t) {}\nvoid run() {\n" + body + "\n}\n";
        std::string error;
        if (!host_.compileScriplet("probe", source, error)) {
            ADD_FAILURE() << "did not compile:\n" << source << "\n" << error;
            return "<compile error>";
        }
        log_.str("");
        host_.execSceneFunc("probe", "run");
        return log_.str();
    }

    std::string takeLog() {
        std::string text = log_.str();
        log_.str("");
        return text;
    }

    // Registrations a test adds here reach the engines compiled after it.
    tavik::core::RunServices services_;
    tavik::script::ScriptInterface interface_;
    ScriptHost host_{services_.services, interface_};
    std::ostringstream log_;
};

struct ScriptCase {
    const char* body;
    const char* expected;
};

inline std::ostream& operator<<(std::ostream& out, const ScriptCase& c) {
    return out << c.body;
}
