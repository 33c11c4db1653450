// Conversions between character sets through the C library's iconv: the
// list's code page 437 to and from the encodings of the host's files.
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

}  // namespace platform
