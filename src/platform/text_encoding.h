// Conversions between character sets through the C library's iconv: the
// list's code page 437 to and from the encodings of the host's files; and
// text written as a JSON string.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class TextConverter {
  public:
    // A converter from one character set to another, by the names iconv
    // knows ("CP437", "UTF-8", "WINDOWS-1252"); empty when it knows either
    // name not.
    static std::optional<TextConverter> open(std::string_view to, std::string_view from);

    TextConverter(TextConverter&&) noexcept;
    TextConverter& operator=(TextConverter&&) noexcept;
    ~TextConverter();

    // Converts `in` whole and appends it to `out`. When a character cannot
    // be converted (the target has none, or `in` is not valid in the source
    // set) nothing of it is appended and the result is the offset of that
    // character in `in`.
    std::optional<std::size_t> convert(std::string_view in, std::string& out);

  private:
    struct State;
    explicit TextConverter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// What a JSON string makes of bytes 0x80..0xFF: the text is UTF-8 and they
// stand as they are, or the text is bytes of a code page and each is written
// as the code point of its value (\u0080..\u00ff), so that a reader gets the
// bytes back by taking every code point as one byte.
enum class JsonHighBytes { as_is, code_points };

// Appends `text` to `out` as a JSON string in double quotes: quote and
// backslash escaped, control bytes as \b \f \n \r \t or \u00XX.
void append_json_string(std::string& out, std::string_view text,
                        JsonHighBytes high = JsonHighBytes::as_is);

// The same as a string of its own.
std::string json_string(std::string_view text);

}  // namespace platform
