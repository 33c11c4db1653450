// Building compiled pictures: string widths, the date and time templates,
// digit patterns, numeric and scientific layouts, and the byte form.
#include "values/picture.h"

#include <algorithm>
#include <stdexcept>

#include "platform/little_endian.h"

namespace values {

namespace {

// Offsets of the compiled form.
constexpr std::size_t off_tag = 0, off_width = 1, off_kind = 2, off_last = 3, off_last2 = 5,
                      off_digits = 6, off_format = 7, off_places = 8, off_lead_char = 11,
                      off_lead_cell = 12, off_trail_char = 13, off_trail_cell = 14, off_fill = 15,
                      off_currency = 16, off_flags = 23, off_cells = 25;
// These flags share the kind byte with the picture kind, which takes the low three bits. decode
// masks with 7 to separate them.
constexpr std::uint8_t kind_compiled = 16, kind_blank_when_zero = 8;

// A digit cell has no character of its own, so that field is 0; the class byte carries the
// optional blank_leading_zero flag.
PictureCell digit(bool blank_zero = false) {
    return {0,
            static_cast<std::uint8_t>(cell::digit | (blank_zero ? cell::blank_leading_zero : 0))};
}
PictureCell literal(char c) {
    return {static_cast<std::uint8_t>(c), cell::literal};
}

// Only the first cell of the run can be marked to blank its zero; the others show theirs. A count
// of zero or less adds nothing.
void add_digits(std::vector<PictureCell>& cells, int n, bool first_blank_zero = false) {
    for (int i = 0; i < n; ++i) cells.push_back(digit(first_blank_zero && i == 0));
}
void add_blanks(std::vector<PictureCell>& cells, int n) {
    for (int i = 0; i < n; ++i) cells.push_back(literal(' '));
}

// Date templates. The value that leads a digit string has no leading zero,
// so its first cell shows a blank for a one-digit value.
std::vector<PictureCell> date_template(int format, char sep) {
    std::vector<PictureCell> c;
    // Each case fixes the order and number of cells, and so the width. Formats that differ only in
    // whether day or month comes first share a case, because their cells are identical.
    switch (format) {
        case 1:  // m/dd/yy
        case 5:  // d/mm/yy
            add_digits(c, 2, true), c.push_back(literal(sep)), add_digits(c, 2),
                c.push_back(literal(sep)), add_digits(c, 2);
            break;
        case 2:  // m/dd/yyyy
        case 6:  // d/mm/yyyy
            add_digits(c, 2, true), c.push_back(literal(sep)), add_digits(c, 2),
                c.push_back(literal(sep)), add_digits(c, 4);
            break;
        case 3:  // MMM dd, yyyy
            // The month name has no digit cells; blank literals reserve its three positions. This
            // format brings its own punctuation and ignores sep.
            add_blanks(c, 3), c.push_back(literal(' ')), add_digits(c, 2, true),
                c.push_back(literal(',')), c.push_back(literal(' ')), add_digits(c, 4);
            break;
        case 4:  // full month name, dd, yyyy (blanks closed up when shown)
            add_blanks(c, 12), c.push_back(literal(' ')), add_digits(c, 2, true),
                c.push_back(literal(',')), c.push_back(literal(' ')), add_digits(c, 4);
            break;
        case 7:  // dd/MMM/yy
            add_digits(c, 2, true), c.push_back(literal(sep)), add_blanks(c, 3),
                c.push_back(literal(sep)), add_digits(c, 2);
            break;
        case 8:  // dd/MMM/yyyy
            add_digits(c, 2, true), c.push_back(literal(sep)), add_blanks(c, 3),
                c.push_back(literal(sep)), add_digits(c, 4);
            break;
        case 9:  // yy/mm/dd
            // The year leads here and is always shown in full, so no cell is marked to blank a
            // zero.
            add_digits(c, 2), c.push_back(literal(sep)), add_digits(c, 2),
                c.push_back(literal(sep)), add_digits(c, 2);
            break;
        case 10:  // yyyy/mm/dd
            add_digits(c, 4), c.push_back(literal(sep)), add_digits(c, 2),
                c.push_back(literal(sep)), add_digits(c, 2);
            break;
        case 11:
            add_digits(c, 6);
            break;  // yymmdd
        case 12:
            add_digits(c, 8);
            break;  // yyyymmdd
        default:
            // This is also the range check for Picture::date, which passes its format on
            // unchecked.
            throw std::invalid_argument("date format out of range");
    }
    return c;
}

// Formats with a colon blank a leading zero in the hour, while format 2 is four plain digits that
// keep it. The widths are 5, 4, 7 and 8 cells for formats 1 to 4.
std::vector<PictureCell> time_template(int format) {
    std::vector<PictureCell> c;
    switch (format) {
        case 1:
            add_digits(c, 2, true), c.push_back(literal(':')), add_digits(c, 2);
            break;
        case 2:
            add_digits(c, 4);
            break;
        case 3:
            add_digits(c, 2, true), c.push_back(literal(':')), add_digits(c, 2), add_blanks(c, 2);
            // Two blank cells follow the minutes directly, with no separator between.
            break;
        case 4:
            add_digits(c, 2, true), c.push_back(literal(':')), add_digits(c, 2),
                c.push_back(literal(':')), add_digits(c, 2);
            break;
        default:
            throw std::invalid_argument("time format out of range");
    }
    return c;
}

// The class byte also carries flags such as blank_leading_zero and last_cell, so the class is
// masked out before comparing. Cells of class fill_only count as digit positions as well.
bool is_digit_class(std::uint8_t cls) {
    auto k = cls & cell::class_mask;
    return k == cell::digit || k == cell::fill_only;
}

}  // namespace

// Must run after the last cell is added: it derives the width and the digit count from the cells
// and marks the final one. Cells added later would leave all three out of date.
void Picture::finish_template() {
    // The encoded form keeps the width in a single byte, hence the limit of 255. An empty template
    // has no last cell to mark.
    if (cells_.empty() || cells_.size() > 255)
        throw std::invalid_argument("picture width out of range");
    // The flag is cleared everywhere first, so exactly one cell carries it afterwards.
    for (auto& c : cells_)
        c.cell_class = static_cast<std::uint8_t>(c.cell_class & ~cell::last_cell);
    cells_.back().cell_class =
        static_cast<std::uint8_t>(cells_.back().cell_class | cell::last_cell);
    width_ = static_cast<int>(cells_.size());
    digit_cells_ =
        static_cast<int>(std::count_if(cells_.begin(), cells_.end(), [](const PictureCell& c) {
            return is_digit_class(c.cell_class);
        }));
}

// A string picture has a width but no cells, so it skips finish_template and checks the range
// itself. encode then writes only the header.
Picture Picture::string(int width) {
    if (width < 1 || width > 255) throw std::invalid_argument("string picture width out of range");
    Picture p;
    p.kind_ = PictureKind::string;
    p.width_ = width;
    return p;
}

// The separator is kept in places_, which a date does not need for decimals. The cast to unsigned
// char keeps it in 0..255, so it survives the one-byte field of the encoded form.
Picture Picture::date(int format, char separator) {
    Picture p;
    p.kind_ = PictureKind::date;
    p.cells_ = date_template(format, separator);
    p.format_ = format;
    p.places_ = static_cast<unsigned char>(separator);
    p.finish_template();
    return p;
}

// time_template throws for a format outside 1..4, so no picture with an unknown format is
// returned.
Picture Picture::time(int format) {
    Picture p;
    p.kind_ = PictureKind::time;
    p.cells_ = time_template(format);
    p.format_ = format;
    p.finish_template();
    return p;
}

// Accepts text enclosed in a pair of P characters with at least one character between. Bad
// patterns return nullopt instead of throwing, unlike the other builders. The body `<#\#` gives a
// digit that blanks its zero, a plain digit and a literal "#"; a backslash at the very end stands
// for itself.
std::optional<Picture> Picture::pattern(std::string_view text) {
    if (text.size() < 3 || text.front() != 'P' || text.back() != 'P') return std::nullopt;
    std::string_view body = text.substr(1, text.size() - 2);
    Picture p;
    p.kind_ = PictureKind::pattern;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char ch = body[i];
        if (ch == '#')
            p.cells_.push_back(digit(false));
        else if (ch == '<')
            p.cells_.push_back(digit(true));
        else if (ch == '\\' && i + 1 < body.size())
            p.cells_.push_back(literal(body[++i]));
        else
            p.cells_.push_back(literal(ch));
    }
    // Checked before finish_template, which would throw for the same sizes.
    if (p.cells_.empty() || p.cells_.size() > 255) return std::nullopt;
    p.finish_template();
    // A pattern made of literals alone has no place for a value and is refused.
    if (p.digit_cells_ == 0) return std::nullopt;
    return p;
}

// Numeric layout, left to right: the currency text (or, when sign and
// currency float, fill cells that leave them room), the leading sign cell,
// the integer digits with a "," between every three, the decimal point and
// the places, then the trailing sign cell. Grouping commas use the class of
// a literal that parsing passes over, so a parsed number never sees them.
Picture Picture::numeric(const NumericLayout& layout) {
    // At least one digit is needed in total. The currency limit of 7 matches the encoded form,
    // where its bytes occupy offsets 16 to 22, just before the flags. The widest layout has 7 + 1
    // + 30 + 9 + 1 + 30 + 1 = 79 cells, well under 255.
    if (layout.integer_digits < 0 || layout.integer_digits > 30 || layout.places < 0 ||
        layout.places > 30 || layout.integer_digits + layout.places == 0 ||
        layout.currency.size() > 7)
        throw std::invalid_argument("numeric picture out of range");
    Picture p;
    p.kind_ = PictureKind::numeric;
    p.blank_when_zero_ = layout.blank_when_zero;
    p.format_ = layout.integer_digits;
    p.places_ = layout.places;
    p.fill_ = static_cast<std::uint8_t>(layout.fill);
    // The low bits of the flags hold the currency length, which currency() reads back; the has_
    // bits are added on top.
    std::uint16_t flags = static_cast<std::uint16_t>(layout.currency.size());
    if (!layout.currency.empty()) flags |= has_currency;
    if (layout.leading_sign) flags |= has_leading_sign;
    if (layout.trailing_sign) flags |= has_trailing_sign;
    if (layout.fill) flags |= has_fill;
    if (layout.floating) flags |= floats;
    std::copy(layout.currency.begin(), layout.currency.end(), p.currency_);

    if (layout.floating) {
        // Floating text has no fixed position, so one cell is reserved for each currency character
        // and one for the sign. A one-character currency with a leading sign gives two cells.
        int room = static_cast<int>(layout.currency.size()) + (layout.leading_sign ? 1 : 0);
        for (int i = 0; i < room; ++i) p.cells_.push_back({0, cell::sign_with_fill});
        // The sign's cell is the last reserved one, directly before the first digit.
        if (layout.leading_sign) p.lead_cell_ = static_cast<std::uint8_t>(room - 1);
    } else {
        for (char ch : layout.currency) p.cells_.push_back(literal(ch));
        if (layout.leading_sign) {
            // The index is taken before the cell is added, so it names the cell that follows the
            // currency text.
            p.lead_cell_ = static_cast<std::uint8_t>(p.cells_.size());
            p.cells_.push_back({0, cell::sign_with_fill});
        }
    }
    p.lead_char_ = static_cast<std::uint8_t>(layout.leading_sign);
    for (int i = 0; i < layout.integer_digits; ++i) {
        // Counts the digits from this one to the point. With 7 digits, commas follow the cells
        // where left is 7 and 4, as in 1,234,567. The test left > 1 is needed because 0 % 3 is
        // also 0 and would put a comma after the last digit.
        int left = layout.integer_digits - i;
        p.cells_.push_back(digit(false));
        if (layout.grouping && left > 1 && (left - 1) % 3 == 0)
            p.cells_.push_back({static_cast<std::uint8_t>(','), cell::skipped_literal});
    }
    // Without places there is no point cell at all, so the integer digits end the number.
    if (layout.places > 0) {
        p.cells_.push_back({static_cast<std::uint8_t>('.'), cell::decimal_point});
        add_digits(p.cells_, layout.places);
    }
    if (layout.trailing_sign) {
        // As with the leading sign, the index is read before the push. Both sign cell and
        // character are set only when a trailing sign is asked for.
        p.trail_cell_ = static_cast<std::uint8_t>(p.cells_.size());
        p.trail_char_ = static_cast<std::uint8_t>(layout.trailing_sign);
        p.cells_.push_back({0, cell::trailing_sign});
    }
    p.flags_ = flags;
    p.finish_template();
    return p;
}

// Scientific layout: sign cell, mantissa digits, point and places, "E",
// the exponent sign and its digits. Offset 11 holds the index of the "E"
// cell: the mantissa's digits end right before it.
Picture Picture::scientific(const ScientificLayout& layout) {
    // At least one integer digit and one exponent digit are required. Three exponent digits
    // suffice for a double, whose decimal exponent stays within three digits.
    if (layout.integer_digits < 1 || layout.integer_digits > 20 || layout.places < 0 ||
        layout.places > 20 || layout.exponent_digits < 1 || layout.exponent_digits > 3)
        throw std::invalid_argument("scientific picture out of range");
    Picture p;
    p.kind_ = PictureKind::scientific;
    p.blank_when_zero_ = layout.blank_when_zero;
    p.format_ = layout.integer_digits;
    p.places_ = layout.places;
    // The mantissa's sign cell is present in every scientific picture and is always cell 0.
    p.cells_.push_back({0, cell::sign});
    add_digits(p.cells_, layout.integer_digits);
    if (layout.places > 0) {
        p.cells_.push_back({static_cast<std::uint8_t>('.'), cell::decimal_point});
        add_digits(p.cells_, layout.places);
    }
    // Here lead_char_ is a position, not a character. With 1 integer digit, 4 places and 2
    // exponent digits, the cells before it are the sign, one digit, the point and four digits, so
    // it is 7 and the full width is 11. Code that reads lead_char_ must check the kind first.
    p.lead_char_ = static_cast<std::uint8_t>(p.cells_.size());
    p.cells_.push_back({static_cast<std::uint8_t>('E'), cell::exponent_marker});
    p.cells_.push_back({0, cell::exponent_sign});
    add_digits(p.cells_, layout.exponent_digits);
    p.flags_ = has_leading_sign;
    p.finish_template();
    return p;
}

// The length is clamped to the array because decode takes the flags from outside bytes unchecked.
// The view points into this Picture and must not outlive it.
std::string_view Picture::currency() const {
    std::size_t n = std::min<std::size_t>(flags_ & currency_length_mask, sizeof currency_);
    return {reinterpret_cast<const char*>(currency_), n};
}

// Writes a 25-byte header, then two bytes for each cell of a templated picture: a time picture of
// 5 cells takes 35 bytes.
std::vector<std::uint8_t> Picture::encode() const {
    bool templated = kind_ != PictureKind::string;
    std::vector<std::uint8_t> b(off_cells + (templated ? 2 * cells_.size() : 0), 0);
    b[off_tag] = tag;
    b[off_width] = static_cast<std::uint8_t>(width_);
    b[off_kind] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind_) | kind_compiled |
                                            (blank_when_zero_ ? kind_blank_when_zero : 0));
    // Both fields get the index of the last cell, one less than the width. String pictures have no
    // cells and store 0.
    b[off_last] = b[off_last2] = templated ? static_cast<std::uint8_t>(width_ - 1) : 0;
    b[off_digits] = static_cast<std::uint8_t>(digit_cells_);
    b[off_format] = static_cast<std::uint8_t>(format_);
    b[off_places] = static_cast<std::uint8_t>(places_);
    b[off_lead_char] = lead_char_;
    b[off_lead_cell] = lead_cell_;
    b[off_trail_char] = trail_char_;
    b[off_trail_cell] = trail_cell_;
    b[off_fill] = fill_;
    std::copy(std::begin(currency_), std::end(currency_), b.begin() + off_currency);
    platform::encode_u16le_at(b, off_flags, flags_);
    if (templated)
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            b[off_cells + 2 * i] = cells_[i].character;
            b[off_cells + 2 * i + 1] = cells_[i].cell_class;
        }
    return b;
}

// Reads what encode writes, returning nullopt for bytes it cannot accept. Extra bytes after the
// cells are ignored.
std::optional<Picture> Picture::decode(std::span<const std::uint8_t> b) {
    if (b.size() < off_cells || b[off_tag] != tag) return std::nullopt;
    int width = b[off_width];
    // The mask drops the compiled and blank-when-zero flags, leaving a kind of 0 to 7, of which
    // only 0 to 5 are accepted.
    int kind = b[off_kind] & 7;
    if (width < 1 || kind > 5) return std::nullopt;
    Picture p;
    p.kind_ = static_cast<PictureKind>(kind);
    p.width_ = width;
    p.blank_when_zero_ = (b[off_kind] & kind_blank_when_zero) != 0;
    p.format_ = b[off_format];
    p.places_ = b[off_places];
    p.lead_char_ = b[off_lead_char];
    p.lead_cell_ = b[off_lead_cell];
    p.trail_char_ = b[off_trail_char];
    p.trail_cell_ = b[off_trail_cell];
    p.fill_ = b[off_fill];
    std::copy_n(b.begin() + off_currency, sizeof p.currency_, p.currency_);
    p.flags_ = platform::decode_u16le_at(b, off_flags);
    // These are the ranges the templates support, so a decoded date or time never has a format its
    // builder would refuse.
    if (p.kind_ == PictureKind::date && (p.format_ < 1 || p.format_ > 12)) return std::nullopt;
    if (p.kind_ == PictureKind::time && (p.format_ < 1 || p.format_ > 4)) return std::nullopt;
    if (p.kind_ != PictureKind::string) {
        // The width comes from the input, so the length is checked before any cell is read. A
        // width of 10 needs at least 45 bytes.
        if (b.size() < off_cells + 2 * static_cast<std::size_t>(width)) return std::nullopt;
        for (int i = 0; i < width; ++i)
            p.cells_.push_back({b[off_cells + 2 * i], b[off_cells + 2 * i + 1]});
        // The digit count is recomputed from the cells and the header's own count is not
        // consulted, so the two cannot disagree. finish_template is not run here: the last_cell
        // flag arrives with the class bytes.
        p.digit_cells_ = static_cast<int>(
            std::count_if(p.cells_.begin(), p.cells_.end(),
                          [](const PictureCell& c) { return is_digit_class(c.cell_class); }));
    }
    return p;
}

}  // namespace values
