// Compiled display pictures (string, date, time, pattern, numeric and
// scientific), their formatting and parsing, and the date and time serials.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/options.h"

namespace values {

enum class PictureKind : std::uint8_t {
    numeric = 0,
    scientific = 1,
    date = 2,
    time = 3,
    pattern = 4,
    string = 5,
};

// One display position of a templated picture.
struct PictureCell {
    std::uint8_t character = 0;   // the literal shown here, 0 for digit positions
    std::uint8_t cell_class = 0;  // low four bits: one of cell::*; plus the flag bits
    bool operator==(const PictureCell&) const = default;
};

namespace cell {
// Low four bits of a cell class.
constexpr std::uint8_t sign_with_fill = 1;  // sign position that also takes the fill character
constexpr std::uint8_t literal = 2;
constexpr std::uint8_t sign = 3;
constexpr std::uint8_t exponent_marker = 4;
constexpr std::uint8_t exponent_sign = 5;
constexpr std::uint8_t decimal_point = 6;
constexpr std::uint8_t digit = 7;
constexpr std::uint8_t trailing_sign = 8;
constexpr std::uint8_t skipped_literal = 9;  // a literal that parsing passes over
constexpr std::uint8_t fill_only = 10;       // blank in the template, takes only the fill character
constexpr std::uint8_t class_mask = 0x0F;
// Flag bits.
constexpr std::uint8_t last_cell = 16;
constexpr std::uint8_t blank_leading_zero = 32;
}  // namespace cell

// How a numeric picture shows a number. Grouping commas, sign and currency
// cells are laid out by Picture::numeric; the compiled form keeps every
// choice, so pictures decoded from bytes need not come from here.
struct NumericLayout {
    int integer_digits = 1;   // 1..30
    int places = 0;           // 0..30
    bool grouping = false;    // a "," literal between every three integer digits
    char fill = 0;            // fill for leading positions, 0 for none
    std::string currency;     // up to 7 characters, shown at the left edge
    bool floating = false;    // sign and currency float next to the first digit
    char leading_sign = '-';  // shown for negatives before the number, 0 for no leading sign cell
    char trailing_sign = 0;   // shown for negatives after the number, 0 for no trailing sign cell
    bool blank_when_zero = false;
};

// Mantissa with `integer_digits` and `places`, then "E", the exponent sign
// and `exponent_digits` digits. A leading sign cell comes first.
struct ScientificLayout {
    int integer_digits = 1;   // 1..20
    int places = 0;           // 0..20
    int exponent_digits = 2;  // 1..3
    bool blank_when_zero = false;
};

class Picture {
  public:
    // Widths 1..255; std::invalid_argument otherwise.
    static Picture string(int width);
    // Formats 1..12 (see the template table in picture.cpp); the separator
    // goes between the parts. std::invalid_argument for another format.
    static Picture date(int format, char separator = '/');
    // Formats 1..4: "hh:mm", "hhmm", "hh:mmAM", "hh:mm:ss".
    static Picture time(int format);
    // A pattern written as in file declarations: "P### ###-####P". Between
    // the two P's, "#" is a digit cell, "<" a digit cell that shows a leading
    // zero as a blank, "\" takes the next character as a literal, and every
    // other character is a literal. Empty when the text is not a pattern,
    // holds no digit cell or is wider than 255.
    static std::optional<Picture> pattern(std::string_view text);
    static Picture numeric(const NumericLayout& layout);  // std::invalid_argument when out of range
    static Picture scientific(
        const ScientificLayout& layout);  // std::invalid_argument when out of range

    // The compiled form: 25 bytes (tag 19, width, kind byte, ...) followed by
    // the template of 2 * width bytes for templated kinds.
    static std::optional<Picture> decode(std::span<const std::uint8_t> compiled);
    std::vector<std::uint8_t> encode() const;

    static constexpr std::uint8_t tag = 19;
    static constexpr std::size_t header_size = 25;

    PictureKind kind() const { return kind_; }
    int width() const { return width_; }
    bool blank_when_zero() const { return blank_when_zero_; }
    std::span<const PictureCell> cells() const { return cells_; }  // empty for string pictures
    int digit_cells() const { return digit_cells_; }
    // Date and time: the format number. Numeric: integer digits allowed.
    int format() const { return format_; }
    int integer_digits() const { return format_; }
    int places() const { return places_; }
    char separator() const { return static_cast<char>(places_); }

    // Numeric and scientific details (offsets 11..24 of the compiled form).
    std::uint8_t leading_sign_char() const { return lead_char_; }  // scientific: mantissa cells
    std::uint8_t leading_sign_cell() const { return lead_cell_; }
    std::uint8_t trailing_sign_char() const { return trail_char_; }
    std::uint8_t trailing_sign_cell() const { return trail_cell_; }
    std::uint8_t fill_char() const { return fill_; }
    std::string_view currency() const;
    std::uint16_t numeric_flags() const { return flags_; }

    // Bits of numeric_flags().
    static constexpr std::uint16_t currency_length_mask = 0x0007;
    static constexpr std::uint16_t floats = 0x0008;
    static constexpr std::uint16_t has_currency = 0x0010;
    static constexpr std::uint16_t has_leading_sign = 0x0020;
    static constexpr std::uint16_t has_trailing_sign = 0x0040;
    static constexpr std::uint16_t has_fill = 0x0080;
    static constexpr std::uint16_t fixed_positions = 0x0100;

    bool operator==(const Picture&) const = default;

  private:
    Picture() = default;
    void finish_template();

    PictureKind kind_ = PictureKind::string;
    int width_ = 1;
    bool blank_when_zero_ = false;
    int digit_cells_ = 0;
    int format_ = 0;
    int places_ = 0;
    std::uint8_t lead_char_ = 0, lead_cell_ = 0, trail_char_ = 0, trail_cell_ = 0, fill_ = 0;
    std::uint8_t currency_[7] = {};
    std::uint16_t flags_ = 0;
    std::vector<PictureCell> cells_;
};

// Display text of exactly width() characters for a value's plain text (the
// value's conversion to text; the decimal digits of a date or time serial).
std::string format_picture(const runtime::OptionsTable& options, std::string_view plain,
                           const Picture& picture);

// Plain value text back from display or typed text: a decimal number
// (optionally signed, with a point or an E exponent) or the decimal digits
// of a serial. `picture` may be null: parsed as by a string picture.
std::string parse_picture(const runtime::OptionsTable& options, std::string_view text,
                          const Picture* picture);

// Date serials: 4 is 1 January 1801, 109211 is 31 December 2099, 0 no date.
constexpr std::int32_t first_date_serial = 4;
constexpr std::int32_t last_date_serial = 109211;
struct DateParts {
    int month = 0, day = 0, year = 0;
    bool operator==(const DateParts&) const = default;
};
// A serial, or -1 when the parts are no valid date. Years below 100 mean 19xx.
std::int32_t date_to_serial(int month, int day, int year);
std::optional<DateParts> serial_to_date(std::int32_t serial);

// Time serials: hundredths of a second since midnight plus 1; 0 no time.
constexpr std::int32_t last_time_serial = 8640000;
struct TimeParts {
    int hours = 0, minutes = 0, seconds = 0, hundredths = 0;
    bool operator==(const TimeParts&) const = default;
};
std::int32_t time_to_serial(int hours, int minutes, int seconds = 0,
                            int hundredths = 0);  // -1 when invalid
std::optional<TimeParts> serial_to_time(std::int32_t serial);

}  // namespace values
