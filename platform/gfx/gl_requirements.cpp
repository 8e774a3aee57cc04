#include "platform/gfx/gl_requirements.h"

namespace tavik::gfx {

std::string glShortfall(int version, const std::string& versionText, const std::string& renderer,
                        const std::function<bool(const char*)>& hasExtension) {
    if (version >= kGlVersionNeeded)
        return {};
    // The features of 4.5 and earlier that the player calls, by the extension that brought
    // each to older versions: a driver that names none of them missing is short of the version.
    static const char* const kExtensions[] = {"GL_ARB_direct_state_access",
                                              "GL_ARB_clip_control",
                                              "GL_ARB_get_texture_sub_image",
                                              "GL_ARB_clear_texture",
                                              "GL_ARB_buffer_storage",
                                              "GL_ARB_texture_storage",
                                              "GL_ARB_vertex_attrib_binding",
                                              "GL_ARB_separate_shader_objects",
                                              "GL_ARB_sampler_objects",
                                              "GL_ARB_sync",
                                              "GL_KHR_debug"};
    std::string missing;
    for (const char* extension : kExtensions) {
        if (!hasExtension(extension))
            missing += (missing.empty() ? "" : ", ") + std::string(extension);
    }
    std::string line =
        "this OpenGL driver offers " +
        (versionText.empty() ? std::string("no OpenGL context") : "OpenGL " + versionText) +
        (renderer.empty() ? "" : " (" + renderer + ")") + "; Tavik needs OpenGL 4.5 core profile";
    // Without a context there is nothing to tell apart.
    if (!missing.empty() && !versionText.empty())
        line += ", here missing " + missing;
    return line;
}

} // namespace tavik::gfx
