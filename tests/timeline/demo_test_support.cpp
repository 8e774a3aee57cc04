/*
 * Builds the text of a keyword-format demo description for the demo tests. description writes a
 * version line, one LAYER block per given layer, then the TIMETAGS block, the afterTags text as
 * given and the LIGHTS block. sceneBlock produces the scene blocks that go inside a layer's text.
 */
#include "demo_test_support.h"

std::string description(int version, const std::vector<std::string>& layers,
                        const std::string& tags, const std::string& afterTags,
                        const std::string& lights) {
    std::string text = std::to_string(version) + "\n";
    for (const std::string& layer : layers)
        text += "{LAYER\n" + layer + "}LAYER\n";
    // With no layers, one empty LAYER block is still written, so the text always holds at least
    // one layer.
    if (layers.empty())
        text += "{LAYER\n}LAYER\n";
    text += "{TIMETAGS\n" + tags + "}TIMETAGS\n" + afterTags + "{LIGHTS\n" + lights + "}LIGHTS\n";
    return text;
}

std::string sceneBlock(const std::string& name, const std::string& scriplet, float start, float end,
                       const std::vector<std::string>& params, int isCamera, int kind,
                       const std::string& body) {
    char head[512];
    // The header line carries the parameter count ahead of the parameter lines written below, and
    // %g drops trailing zeros. For example, sceneBlock("a", "a.as", 0, -1) gives "{SCENE\na a.as 0
    // -1 0 0 0\n".
    std::snprintf(head, sizeof head, "{SCENE\n%s %s %g %g %zu %d %d\n", name.c_str(),
                  scriplet.c_str(), static_cast<double>(start), static_cast<double>(end),
                  params.size(), isCamera, kind);
    std::string text = head;
    for (const std::string& p : params)
        text += p + "\n";
    text += body;
    return text + "}SCENE\n";
}
