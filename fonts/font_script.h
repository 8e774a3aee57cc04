#pragma once
// The script interface of bitmap fonts (slot Fonts): the font type, its draws and
// createFontFromFile.

namespace tavik::script::types {
class Registrar;
}

namespace tavik::fonts {

class FontSystem;

void registerFontScriptInterface(script::types::Registrar& reg, FontSystem& fonts);

} // namespace tavik::fonts
