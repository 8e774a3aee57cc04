#pragma once
// The music and sound functions scripts call.

class asIScriptEngine;

// Needs the script `string` type registered first.
void registerAudioScriptInterface(asIScriptEngine* engine);
