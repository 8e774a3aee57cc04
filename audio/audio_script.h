#pragma once
// The music and sound functions scripts call.

namespace tavik::script::types {
class Registrar;
}

// Needs the script `string` type registered first.
void registerAudioScriptInterface(tavik::script::types::Registrar& reg);
