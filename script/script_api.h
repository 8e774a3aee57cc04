#pragma once
// The reference of the script interface for demo makers: every registered type with its
// behaviours, methods and properties, and every global function, as declared to the engine.

#include <ostream>

class ScriptHost;

// Markdown, in registration order, from an engine the host builds as every scriplet's.
void printScriptApi(std::ostream& out, ScriptHost& host);
