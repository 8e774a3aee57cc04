/*
 * Holds one process-wide sink pointer for script text and flushes after each write, so the output
 * appears at once.
 */
#include "script/types/script_log.h"

#include <iostream>

namespace {
std::ostream* logSink = nullptr;
}

void setScriptLog(std::ostream* sink) {
    logSink = sink;
}

void scriptLog(const std::string& text) {
    std::ostream& out = logSink ? *logSink : std::cerr;
    out << text;
    out.flush();
}
