#include "timeline/demo.h"

#include "storage/zeb_database.h"

#include <cstdio>

bool Demo::load(const std::string& fileName, const std::string&, float*) {
    ZebDatabase* source = currentDataSource();
    if (!source)
        return false;
    TextHandle text;
    ZebDataHandler_Text handler;
    std::string error;
    if (!source->loadResource(fileName, handler, text, kLoadPrivate, error))
        return false;
    // Reading descriptions into layers and scenes is the timeline's next step; until it is
    // built, say so plainly rather than play nothing.
    std::printf("Demo description %s read; this build of Tavik cannot play timelines yet\n",
                fileName.c_str());
    std::fflush(stdout);
    return false;
}

void Demo::start() {}

void Demo::frame() {
    (void)host_;
}
