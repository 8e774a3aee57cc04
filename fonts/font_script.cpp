/*
 * Exposes FontSystem to AngelScript as a value type named font. Each free function receives the
 * script's font object as its last argument, self, and forwards to the FontSystem bound to the
 * registrar, choosing a TextLayout for each kind of draw. registerFontScriptInterface binds that
 * system first, so fonts() can fetch it when a script calls a method; createFontFromFile calls
 * FontSystem::load on the same object.
 */
#include "fonts/font_script.h"

#include "fonts/font_system.h"
#include "script/types/registrar.h"

#include <angelscript.h>

#include <string>

namespace tavik::fonts {

namespace {

using script::types::boundObject;

// Returns the object passed to reg.bind in registerFontScriptInterface.
FontSystem& fonts() {
    return boundObject<FontSystem>();
}

void drawCharacter(const Vector3& position, float scale, const std::string& text,
                   FontHandle* self) {
    fonts().drawCharacter(*self, position, scale, text);
}
void drawString(const Vector3& position, float scale, const std::string& text, FontHandle* self) {
    // A plain single line; scale still reaches the layout because drawText copies it into
    // layout.scale.
    fonts().drawText(*self, position, scale, TextLayout::line(), text);
}
void drawStringFixed(const Vector3& position, float scale, float advance, float lineSpacing,
                     const std::string& text, FontHandle* self) {
    fonts().drawText(*self, position, scale, TextLayout::fixed(advance, lineSpacing), text);
}
void drawTextBlock(const Vector3& position, const Vector3& origin, const Vector3& size, float scale,
                   float advance, float lineSpacing, const std::string& text, FontHandle* self) {
    // Only the x and y of origin and size reach the layout; their z components are ignored.
    fonts().drawText(
        *self, position, scale,
        TextLayout::textBlock(origin.x, origin.y, size.x, size.y, advance, lineSpacing), text);
}
void drawStringCircle(const Vector3& position, float scale, float radius, float startAngle,
                      const std::string& text, FontHandle* self) {
    // scale goes both to the circle layout and to drawText, which also uses it for the world
    // transform.
    fonts().drawText(*self, position, scale, TextLayout::onCircle(scale, radius, startAngle), text);
}

} // namespace

void registerFontScriptInterface(script::types::Registrar& reg, FontSystem& system) {
    reg.bind(system);
    // Registered before the methods so that their declarations can name the font type.
    reg.valueType<FontHandle>("font");
    const char* f = "font";
    reg.method(f, "void drawCharacter(vector3 &in,float,string &in)", asFUNCTION(drawCharacter));
    reg.method(f, "void drawString(vector3 &in,float,string &in)", asFUNCTION(drawString));
    reg.method(f, "void drawStringFixed(vector3 &in,float,float,float,string &in)",
               asFUNCTION(drawStringFixed));
    reg.method(f,
               "void drawTextBlock(vector3 &in,vector3 &in,vector3 &in,float,float,float,string "
               "&in)",
               asFUNCTION(drawTextBlock));
    reg.method(f, "void drawStringCircle(vector3 &in,float,float,float,string &in)",
               asFUNCTION(drawStringCircle));
    // A global script function that calls load on system; a name that fails to load gives the
    // script an empty handle.
    reg.function("font createFontFromFile(string)", asMETHOD(FontSystem, load), system);
}

} // namespace tavik::fonts
