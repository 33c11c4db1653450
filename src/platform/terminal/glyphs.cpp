// The glyph encoder and the locale's character set.
#include "platform/terminal/glyphs.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

#include "platform/terminal/cp437.h"

namespace platform {

namespace {

// The VT100 line-drawing name of a code page 437 character, 0 for none.
// Double and mixed lines take the single line of the same shape.
char line_drawing_name(std::uint8_t c) {
    switch (c) {
    case 0xB3: case 0xBA: return 'x';
    case 0xC4: case 0xCD: return 'q';
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return 'l';
    case 0xBF: case 0xBB: case 0xB8: case 0xB7: return 'k';
    case 0xC0: case 0xC8: case 0xD4: case 0xD3: return 'm';
    case 0xD9: case 0xBC: case 0xBE: case 0xBD: return 'j';
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return 't';
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return 'u';
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return 'v';
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return 'w';
    case 0xC5: case 0xCE: case 0xD8: case 0xD7: return 'n';
    case 0xB0: case 0xB1: case 0xB2: return 'a';                       // shades
    case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: return '0';  // blocks
    case 0x18: return '-';  // arrows
    case 0x19: return '.';
    case 0x1A: return '+';
    case 0x1B: return ',';
    case 0x04: return '`';  // diamond
    case 0xF8: return 'f';  // degree
    case 0xF1: return 'g';  // plus or minus
    case 0xF3: return 'y';  // less or equal
    case 0xF2: return 'z';  // greater or equal
    case 0xE3: return '{';  // pi
    case 0x9C: return '}';  // pound sign
    case 0xF9: case 0xFA: return '~';  // bullets
    default: return 0;
    }
}

// What stands for a character the terminal cannot show.
char ascii_stand_in(char name) {
    switch (name) {
    case 'x': return '|';
    case 'q': return '-';
    case 'l': case 'k': case 'm': case 'j': case 't': case 'u': case 'v': case 'w': case 'n': return '+';
    case 'a': case '0': return '#';
    case '-': return '^';
    case '.': return 'v';
    case '+': return '>';
    case ',': return '<';
    default: return '?';
    }
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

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

void GlyphEncoder::finish(std::string& out) { leave_line_drawing(out); }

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
