#include "fonts/glyph_table.h"

#include <limits>

namespace tavik::fonts {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A cursor that reads decimal integers and lines as a C++ stream would, except that a failed
// number leaves its target alone and every later read fails too.
class TableReader {
public:
    explicit TableReader(std::string_view text) : text_(text) {}

    bool failed() const { return failed_; }

    bool readInt(int32_t& out) {
        if (failed_)
            return false;
        while (pos_ < text_.size() && isSpace(text_[pos_]))
            ++pos_;
        size_t p = pos_;
        bool negative = false;
        if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) {
            negative = text_[p] == '-';
            ++p;
        }
        const size_t digitsStart = p;
        int64_t value = 0;
        while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') {
            value = value * 10 + (text_[p] - '0');
            if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1)
                return fail();
            ++p;
        }
        if (p == digitsStart)
            return fail();
        if (negative)
            value = -value;
        if (value > std::numeric_limits<int32_t>::max())
            return fail();
        out = static_cast<int32_t>(value);
        pos_ = p;
        return true;
    }

    // The text up to the next line feed (which is consumed), at most `limit` characters of it.
    bool readLine(std::string* out, size_t limit) {
        if (failed_ || pos_ >= text_.size())
            return fail();
        size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos)
            end = text_.size();
        if (out)
            out->assign(text_.substr(pos_, std::min(end - pos_, limit)));
        pos_ = end < text_.size() ? end + 1 : end;
        return true;
    }

private:
    bool fail() {
        failed_ = true;
        return false;
    }

    std::string_view text_;
    size_t pos_ = 0;
    bool failed_ = false;
};

} // namespace

bool readGlyphTable(std::string_view text, GlyphTable& table) {
    TableReader in(text);
    int32_t dropped = 0;
    if (!in.readInt(table.baseSize))
        return false;
    in.readInt(table.padX);
    in.readInt(table.padY);
    in.readInt(table.extra1);
    in.readInt(table.extra2);
    in.readInt(table.textureWidth);
    in.readInt(table.textureHeight);
    in.readInt(dropped);
    in.readLine(nullptr, 0);
    std::string name;
    if (in.readLine(&name, kMaxTextureNameLength)) {
        // Windows tools end this line with two carriage returns, an editor with one, git and
        // Linux editors with none: only those are not part of the name.
        while (!name.empty() && name.back() == '\r')
            name.pop_back();
        table.textureName = name;
    }
    int32_t count = 0;
    if (!in.readInt(count))
        return true;
    // The loop ends with the text: a count of two billion reads only the entries present.
    for (int64_t i = 0; i < count && !in.failed(); ++i) {
        int32_t code = 0;
        if (!in.readInt(code))
            break;
        // Codes compare as unsigned, so negative codes are out of range too.
        if (static_cast<uint32_t>(code) > 255)
            continue;
        Glyph& g = table.glyphs[static_cast<size_t>(code)];
        in.readInt(g.x);
        in.readInt(g.y);
        in.readInt(g.width);
        in.readInt(g.height);
        in.readInt(g.extraA);
        in.readInt(g.yOffset);
        in.readInt(g.extraB);
        in.readInt(dropped);
        g.present = true;
    }
    return true;
}

} // namespace tavik::fonts
