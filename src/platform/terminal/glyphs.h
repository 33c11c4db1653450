// How the screen's characters reach the terminal. A UTF-8 locale gets the
// UTF-8 glyph of every character. Any other locale gets plain ASCII as it
// is, the box-drawing characters through the terminal's own line-drawing
// set where terminfo describes one (single lines stand in for double
// ones) or else as '+', '-' and '|', the Latin-1 byte of a character where
// the locale is Latin-1, and '?' for whatever is left.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class LocaleCharset : std::uint8_t { utf8, latin1, other };

// The character set that LC_ALL, LC_CTYPE and LANG choose, as the C library
// reads them; a locale that is not installed is judged by its name.
LocaleCharset locale_charset();
// The character set a codeset name stands for ("UTF-8", "utf8", "ISO-8859-1").
LocaleCharset charset_of(std::string_view codeset);

// What terminfo says of a terminal type.
struct TerminalType {
    bool addresses_cursor = false;    // terminfo knows it and it can place the cursor
    std::string enter_line_drawing;   // smacs
    std::string exit_line_drawing;    // rmacs
    std::string enable_line_drawing;  // enacs, sent once before drawing
    std::string line_drawing_map;     // acsc: pairs of the VT100 name and the terminal's character
};
// The entry of `term` (null or empty: no terminal type).
TerminalType describe_terminal(const char* term);

class GlyphEncoder {
  public:
    GlyphEncoder(LocaleCharset charset, const TerminalType& type);
    // The bytes that show `character`, switching the line-drawing set in or
    // out as needed.
    void append(std::string& out, std::uint8_t character);
    // Back to the normal set after a run of characters.
    void finish(std::string& out);
    bool uses_line_drawing() const { return has_line_drawing_; }
    const std::string& exit_line_drawing() const { return exit_; }

  private:
    void leave_line_drawing(std::string& out);
    bool utf8_;
    bool latin1_;
    bool has_line_drawing_ = false;
    std::string enter_, exit_;
    std::array<char, 128> line_drawing_{};  // the terminal's character per VT100 name, 0 for none
    bool drawing_lines_ = false;
};

}  // namespace platform
