// What the player says when a driver offers less OpenGL than it needs, and how often it
// repeats an OpenGL error.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/gfx/gl_requirements.h"

namespace {

using tavik::gfx::glShortfall;

TEST(GlRequirements, SaysWhatAnOlderDriverLacks) {
    const std::set<std::string> mesa20OnOldHardware = {
        "GL_ARB_texture_storage",         "GL_ARB_sampler_objects",       "GL_ARB_sync",
        "GL_ARB_separate_shader_objects", "GL_ARB_vertex_attrib_binding", "GL_KHR_debug"};
    // The set stands for the extensions an older driver reports. `has` answers the shortfall check
    // for each extension it asks about.
    const auto has = [&](const char* e) { return mesa20OnOldHardware.count(e) > 0; };
    struct Case {
        int version;
        std::string expected;
    };
    // The version is passed as major times ten plus minor. 45 and 46 give an empty string, meaning
    // nothing is missing, while 33 lists the required extensions that are absent from the set.
    const Case cases[] = {
        {45, ""},
        {46, ""},
        {33,
         "this OpenGL driver offers OpenGL 3.3 (Core Profile) Mesa 20.3.5 (Mesa DRI Intel(R) HD "
         "Graphics 3000); Tavik needs OpenGL 4.5 core profile, here missing "
         "GL_ARB_direct_state_access, GL_ARB_clip_control, GL_ARB_get_texture_sub_image, "
         "GL_ARB_clear_texture, GL_ARB_buffer_storage"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glShortfall(c.version, "3.3 (Core Profile) Mesa 20.3.5",
                              "Mesa DRI Intel(R) HD Graphics 3000", has),
                  c.expected)
            << c.version;
}

TEST(GlRequirements, ADriverShortOnlyOfTheVersionIsToldSo) {
    // When every extension is reported present, only the version is named. Version 0 with empty
    // strings is reported as no context at all.
    EXPECT_EQ(glShortfall(43, "4.3 (Core Profile)", "llvmpipe", [](const char*) { return true; }),
              "this OpenGL driver offers OpenGL 4.3 (Core Profile) (llvmpipe); Tavik needs "
              "OpenGL 4.5 core profile");
    EXPECT_EQ(glShortfall(0, "", "", [](const char*) { return false; }),
              "this OpenGL driver offers no OpenGL context; Tavik needs OpenGL 4.5 core profile");
}

TEST(GlRequirements, EachDistinctErrorIsSaidOnce) {
    // first returns true only the first time a given text is passed, and false for every repeat.
    tavik::gfx::DistinctMessages said;
    EXPECT_TRUE(said.first("unsupported function called"));
    EXPECT_TRUE(said.first("glEnable(cap=0x1234)"));
    EXPECT_FALSE(said.first("unsupported function called"));
    EXPECT_FALSE(said.first("glEnable(cap=0x1234)"));
}

} // namespace
