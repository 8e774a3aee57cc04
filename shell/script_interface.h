#pragma once
// Puts every subsystem's script types and functions into its place of the registration order.
// Called once before the first engine is created (and before the interface is printed).
void installScriptInterface();
