// Code page 437: the UTF-8 glyph of each of its 256 characters, and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The glyph of a screen character (the control range shows its symbols:
// 1 is a smiling face, 3 a heart, 0 and 255 a blank).
std::string_view cp437_glyph(std::uint8_t character);
// The Unicode code point of a character (0 is a blank, 255 the no-break space).
char32_t cp437_code_point(std::uint8_t character);
// The code page 437 character of a Unicode code point, if it has one.
std::optional<std::uint8_t> cp437_from_unicode(char32_t code_point);

}  // namespace platform
