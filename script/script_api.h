#pragma once
// The reference of the script interface for demo makers: every registered type with its
// behaviours, methods and properties, and every global function, as declared to the engine.

#include <ostream>

// Markdown, in registration order, from an engine built as every scriplet's is.
void printScriptApi(std::ostream& out);
