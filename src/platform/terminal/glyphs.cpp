// The glyph encoder and the locale's character set.
#include "platform/terminal/glyphs.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

#include "platform/terminal/cp437.h"

namespace platform {

namespace {

// The VT100 line-drawing name of each character that has one. Double and
// mixed lines take the single line of the same shape.
struct Shape {
    std::string_view characters;
    char name;
};
constexpr Shape shapes[] = {
    {"\xB3\xBA", 'x'},          // vertical
    {"\xC4\xCD", 'q'},          // horizontal
    {"\xDA\xC9\xD5\xD6", 'l'},  // corners
    {"\xBF\xBB\xB8\xB7", 'k'},
    {"\xC0\xC8\xD4\xD3", 'm'},
    {"\xD9\xBC\xBE\xBD", 'j'},
    {"\xC3\xCC\xC6\xC7", 't'},  // tees
    {"\xB4\xB9\xB5\xB6", 'u'},
    {"\xC1\xCA\xCF\xD0", 'v'},
    {"\xC2\xCB\xD1\xD2", 'w'},
    {"\xC5\xCE\xD8\xD7", 'n'},      // crossings
    {"\xB0\xB1\xB2", 'a'},          // shades
    {"\xDB\xDC\xDD\xDE\xDF", '0'},  // blocks
    {"\x18", '-'},                  // arrows up, down, right, left
    {"\x19", '.'},
    {"\x1A", '+'},
    {"\x1B", ','},
    {"\x04", '`'},      // diamond
    {"\xF8", 'f'},      // degree
    {"\xF1", 'g'},      // plus or minus
    {"\xF3", 'y'},      // less or equal
    {"\xF2", 'z'},      // greater or equal
    {"\xE3", '{'},      // pi
    {"\x9C", '}'},      // pound sign
    {"\xF9\xFA", '~'},  // bullets
};

char line_drawing_name(std::uint8_t c) {
    for (const Shape& s : shapes)
        if (s.characters.find(static_cast<char>(c)) != std::string_view::npos) return s.name;
    return 0;
}

// What stands for a character the terminal cannot show, by its
// line-drawing name: lines as '|', '-' and '+', shades and blocks as '#',
// arrows as '^', 'v', '>' and '<', anything else as '?'.
char ascii_stand_in(char name) {
    constexpr std::string_view names = "xqlkmjtuvwna0-.+,";
    constexpr std::string_view stand_ins = "|-+++++++++##^v><";
    const std::size_t at = name ? names.find(name) : std::string_view::npos;
    return at == std::string_view::npos ? '?' : stand_ins[at];
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

LocaleCharset charset_of(std::string_view codeset) {
    std::string name;
    for (char c : codeset)
        if (c != '-' && c != '_') name += upper(c);
    if (name == "UTF8") return LocaleCharset::utf8;
    if (name == "ISO88591" || name == "LATIN1") return LocaleCharset::latin1;
    return LocaleCharset::other;
}

LocaleCharset locale_charset() {
    if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
        const LocaleCharset c = charset_of(nl_langinfo_l(CODESET, loc));
        freelocale(loc);
        return c;
    }
    // Not installed: the name says what the terminal was set up for.
    std::string_view name;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(variable);
        if (v && *v) {
            name = v;
            break;
        }
    }
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return LocaleCharset::other;
    std::string_view codeset = name.substr(dot + 1);
    return charset_of(codeset.substr(0, codeset.find('@')));
}

GlyphEncoder::GlyphEncoder(LocaleCharset charset, const TerminalType& type)
    : utf8_(charset == LocaleCharset::utf8), latin1_(charset == LocaleCharset::latin1) {
    if (utf8_ || type.enter_line_drawing.empty() || type.line_drawing_map.empty()) return;
    const std::string& map = type.line_drawing_map;
    for (std::size_t i = 0; i + 1 < map.size(); i += 2) {
        const auto name = static_cast<unsigned char>(map[i]);
        if (name < line_drawing_.size() && map[i + 1] != '\0') line_drawing_[name] = map[i + 1];
    }
    has_line_drawing_ = true;
    enter_ = type.enter_line_drawing;
    exit_ = type.exit_line_drawing;
}

void GlyphEncoder::leave_line_drawing(std::string& out) {
    if (!drawing_lines_) return;
    out += exit_;
    drawing_lines_ = false;
}

void GlyphEncoder::finish(std::string& out) {
    leave_line_drawing(out);
}

void GlyphEncoder::append(std::string& out, std::uint8_t c) {
    if (utf8_) {
        out += cp437_glyph(c);
        return;
    }
    if (c == 0 || c == 0xFF) c = ' ';
    if (c >= 0x20 && c < 0x7F) {
        leave_line_drawing(out);
        out += static_cast<char>(c);
        return;
    }
    if (latin1_) {
        const char32_t cp = cp437_code_point(c);
        if (cp >= 0xA0 && cp <= 0xFF) {
            leave_line_drawing(out);
            out += static_cast<char>(cp);
            return;
        }
    }
    const char name = line_drawing_name(c);
    if (name && line_drawing_[static_cast<unsigned char>(name)]) {
        if (!drawing_lines_) out += enter_;
        drawing_lines_ = true;
        out += line_drawing_[static_cast<unsigned char>(name)];
        return;
    }
    leave_line_drawing(out);
    out += ascii_stand_in(name);
}

}  // namespace platform
