// Formatting plain value text through a picture, and parsing display or
// typed text back into plain value text.
#include <algorithm>
#include <cmath>
#include <limits>

#include "values/internal.h"
#include "values/picture.h"
#include "values/values.h"

namespace values {

namespace {

// The most characters parse_picture takes from a text, whatever the picture; most picture kinds
// lower it to their own width.
constexpr std::size_t parse_limit = 300;
// Exponents beyond this cannot change what any picture of 255 cells shows.
constexpr long exponent_cap = 600;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// cell_class carries flags next to the class, such as the one blanks_zero tests, so the class must
// be masked out before it is compared.
std::uint8_t class_of(const PictureCell& c) {
    return c.cell_class & cell::class_mask;
}
// Wider than places_digit: it also takes fill-only cells, which parse_pattern reads as digits
// although the formatters put no digit there.
bool is_digit_cell(const PictureCell& c) {
    return class_of(c) == cell::digit || class_of(c) == cell::fill_only;
}
bool places_digit(const PictureCell& c) {
    return class_of(c) == cell::digit;
}
bool blanks_zero(const PictureCell& c) {
    return (c.cell_class & cell::blank_leading_zero) != 0;
}

// The template: digit and sign cells blank, literals their character.
std::string template_text(const Picture& p) {
    // Each cell yields exactly one character, so position i in the text is cell i of the picture.
    // The formatters below index both with the same number.
    std::string out;
    for (const PictureCell& c : p.cells()) {
        auto k = class_of(c);
        bool shows_char = k == cell::literal || k == cell::skipped_literal ||
                          k == cell::decimal_point || k == cell::exponent_marker;
        out += shows_char && c.character ? static_cast<char>(c.character) : ' ';
    }
    return out;
}

// Digits into the digit cells from right to left; false when they do not fit.
bool place_right(std::string& out, std::span<const PictureCell> cells, std::string_view digits) {
    // Works from the lowest digit up, so when digits are left over it is the high ones that are
    // missing. "105" in two pairs of digit cells around a slash gives " 1/05".
    std::size_t n = digits.size();
    for (std::size_t i = cells.size(); i-- > 0 && n > 0;)
        if (places_digit(cells[i])) out[i] = digits[--n];
    return n == 0;
}

// Keeps the last two digits and pads to two places: 1989 gives "89" and 5 gives "05".
std::string two(int v) {
    std::string s = std::to_string(v % 100);
    return s.size() < 2 ? "0" + s : s;
}

std::string pad_left(std::string s, std::size_t n, char ch) {
    if (s.size() < n) s.insert(0, n - s.size(), ch);
    return s;
}

// The integer a plain text names, when it is finite and fits a LONG.
std::optional<std::int32_t> serial_of(std::string_view plain) {
    double x = detail::read_real(plain);
    // The bounds lie one beyond the LONG range, so a fraction that truncates into range still
    // passes: 2147483647.9 becomes 2147483647. Without the test, the cast of a larger value, an
    // infinity or a NaN would be undefined.
    if (!std::isfinite(x) || x <= -2147483649.0 || x >= 2147483648.0) return std::nullopt;
    return static_cast<std::int32_t>(std::trunc(x));
}

// `limit` is a position in the output, not a count of characters. Text that runs past it or past
// the end is cut.
void write_at(std::string& out, std::size_t at, std::string_view text, std::size_t limit) {
    for (std::size_t i = 0; i < text.size() && at + i < std::min(out.size(), limit); ++i)
        out[at + i] = text[i];
}

std::string_view month_text(const runtime::OptionsTable& o, int month, bool full) {
    std::string_view t = full ? o.month_name(month) : o.month_abbrev(month);
    return full ? t.substr(0, std::min<std::size_t>(t.size(), 12))
                : t.substr(0, std::min<std::size_t>(t.size(), 3));
}

// Runs of blanks inside become one blank; the text moves to the left edge.
std::string close_up(std::string_view s) {
    std::string out;
    for (char ch : s) {
        // Testing for an empty output drops leading blanks by the same rule that shortens the
        // inner runs.
        if (ch == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += ch;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // Padding back to the original size keeps the result as wide as the picture.
    out.resize(s.size(), ' ');
    return out;
}

// Day, month and year are joined into one digit string that place_right lays into the digit cells.
// The first part has no padding, so a single digit there leaves a blank cell: 5 March 1989 in
// format 1 makes "30589", shown as " 3/05/89" when the separators are slashes.
std::string format_date(const runtime::OptionsTable& o, std::string_view plain, const Picture& p) {
    std::string out = template_text(p);
    auto serial = serial_of(plain);
    if (p.blank_when_zero() && serial && *serial == 0) return std::string(out.size(), ' ');
    auto date = serial ? serial_to_date(*serial) : std::nullopt;
    // A value that names no date shows the bare template, with separators in place and digit cells
    // blank.
    if (!date) return out;
    int m = date->month, d = date->day, y = date->year;
    std::string digits;
    switch (p.format()) {
        case 1:
            digits = std::to_string(m) + two(d) + two(y);
            break;
        case 2:
            digits = std::to_string(m) + two(d) + std::to_string(y);
            break;
        case 3:
        case 4:
        case 8:
            // In these formats the month is not among the digits; it is written as text further
            // down.
            digits = std::to_string(d) + std::to_string(y);
            break;
        case 5:
            digits = std::to_string(d) + two(m) + two(y);
            break;
        case 6:
            digits = std::to_string(d) + two(m) + std::to_string(y);
            break;
        case 7:
            digits = std::to_string(d) + two(y);
            break;
        case 9:
        case 11:
            digits = two(y) + two(m) + two(d);
            break;
        default:
            digits = std::to_string(y) + two(m) + two(d);
            break;  // 10, 12
    }
    place_right(out, p.cells(), digits);
    switch (p.format()) {
        case 3:
            write_at(out, 0, month_text(o, m, false), 3);
            break;
        case 4:
            write_at(out, 0, month_text(o, m, true), out.size());
            break;
        case 7:
        case 8:
            // The month takes cells 3 to 5, because 6 is the position to stop at.
            write_at(out, 3, month_text(o, m, false), 6);
            break;
        default:
            break;
    }
    // The full month name starts at the left edge and the day stands in fixed cells, so a short
    // name leaves a gap. Closing it turns "May", several blanks and "5, 1989" into "May 5, 1989".
    if (p.format() == 4) out = close_up(out);
    return out;
}

std::string format_time(const runtime::OptionsTable& o, std::string_view plain, const Picture& p) {
    std::string out = template_text(p);
    auto serial = serial_of(plain);
    if (p.blank_when_zero() && serial && *serial == 0) return std::string(out.size(), ' ');
    auto t = serial ? serial_to_time(*serial) : std::nullopt;
    if (!t) return out;
    int h = t->hours, m = t->minutes, s = t->seconds;
    std::string digits;
    switch (p.format()) {
        case 1:
        case 2:
            // The first minute after midnight shows as hour 24. Seconds play no part here, so
            // 00:00:30 shows as 24:00 too.
            if (h == 0 && m == 0) h = 24;
            digits = std::to_string(h) + two(m);
            break;
        case 3: {
            // Whether it is morning is settled before the hour is changed below, since 13 becomes
            // 1 and would then look like morning. The mark may fill cells 5 and 6.
            bool morning = h < 12;
            write_at(
                out, 5,
                o.text(morning ? runtime::OptionsTable::am_mark : runtime::OptionsTable::pm_mark),
                7);
            if (!morning) h -= 12;
            // Both midnight and noon are 0 by now and show as 12: 0:30 gives "1230" with the
            // morning mark, and 12:00 gives "1200" with the other.
            if (h == 0) h = 12;
            digits = std::to_string(h) + two(m);
            break;
        }
        default:
            // With seconds on show, only exact midnight becomes 24; 00:00:30 keeps hour 0.
            if (h == 0 && m == 0 && s == 0) h = 24;
            digits = std::to_string(h) + two(m) + two(s);
            break;
    }
    place_right(out, p.cells(), digits);
    bool first = true;
    // A one-digit hour leaves the first digit cell blank. Format 2 puts a zero there, so 9:05
    // becomes "0905", while the other formats keep the blank.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!places_digit(p.cells()[i])) continue;
        if (out[i] == ' ' && (!first || p.format() == 2)) out[i] = '0';
        first = false;
    }
    return out;
}

// A plain number as decimal digits: sign, integer digits without leading
// zeros, and fraction digits, with any exponent applied.
struct Digits {
    bool negative = false;
    std::string whole;
    std::string fraction;
    // Empty parts count as all zeros, so text without any digits is zero as well.
    bool zero() const {
        return std::all_of(whole.begin(), whole.end(), [](char c) { return c == '0'; }) &&
               std::all_of(fraction.begin(), fraction.end(), [](char c) { return c == '0'; });
    }
};

// Reads from the very first character and stops at the first one that does not fit, without
// skipping blanks; format_picture trims the text beforehand. "-12.5E1" gives a negative sign,
// whole "125" and an empty fraction.
Digits digits_of(std::string_view s) {
    Digits d;
    std::size_t i = 0, n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) d.negative = s[i++] == '-';
    while (i < n && is_digit(s[i])) d.whole += s[i++];
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_digit(s[i])) d.fraction += s[i++];
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E') && !(d.whole.empty() && d.fraction.empty())) {
        std::size_t j = i + 1;
        bool neg = false;
        if (j < n && (s[j] == '+' || s[j] == '-')) neg = s[j++] == '-';
        long e = 0;
        while (j < n && is_digit(s[j])) {
            // Digits past the cap are still consumed but no longer added, so a very long exponent
            // cannot overflow `e`.
            if (e < exponent_cap) e = e * 10 + (s[j] - '0');
            ++j;
        }
        e = std::min(e, exponent_cap);
        if (neg) {
            // A negative exponent moves the last `e` integer digits to the front of the fraction,
            // after padding so that enough exist: "5E-3" becomes "005", leaving an empty whole and
            // the fraction "005".
            std::string all = pad_left(d.whole, static_cast<std::size_t>(e), '0');
            d.fraction = all.substr(all.size() - static_cast<std::size_t>(e)) + d.fraction;
            d.whole = all.substr(0, all.size() - static_cast<std::size_t>(e));
        } else {
            // A positive exponent moves fraction digits to the integer side, with zeros for those
            // that are missing: "1.5E3" becomes "1500".
            std::string frac = d.fraction;
            frac.resize(std::max(frac.size(), static_cast<std::size_t>(e)), '0');
            d.whole += frac.substr(0, static_cast<std::size_t>(e));
            d.fraction = frac.substr(static_cast<std::size_t>(e));
        }
    }
    // An integer part of zero ends up empty. The formatters compare the length of `whole` with the
    // number of cells, so leading zeros would look like overflow.
    std::size_t nz = d.whole.find_first_not_of('0');
    d.whole = nz == std::string::npos ? std::string() : d.whole.substr(nz);
    return d;
}

// Rounds half up to `places` fraction digits; a carry may add a digit.
void round_to(Digits& d, std::size_t places) {
    // Only the first dropped digit decides. The sign is kept apart, so a half moves away from
    // zero: -2.345 at two places becomes -2.35.
    bool up = d.fraction.size() > places && d.fraction[places] >= '5';
    // Cuts or pads with zeros, so the fraction has exactly `places` digits from here on.
    d.fraction.resize(places, '0');
    if (!up) return;
    std::string all = d.whole + d.fraction;
    std::size_t i = all.size();
    // Nines turn to zero until a smaller digit takes the carry. When they run out, a 1 goes in
    // front: 9.99 at one place goes from "99" to "100", which splits into 10 and 0.
    while (i > 0) {
        --i;
        if (all[i] == '9') {
            all[i] = '0';
        } else {
            ++all[i];
            break;
        }
        if (i == 0) all.insert(0, 1, '1');
    }
    // With no integer digits and no places there is nothing to add to, yet 0.7 has to round to 1.
    if (all.empty()) all = "1";
    d.whole = all.substr(0, all.size() - places);
    d.fraction = all.substr(all.size() - places);
    std::size_t nz = d.whole.find_first_not_of('0');
    d.whole = nz == std::string::npos ? std::string() : d.whole.substr(nz);
}

// Only integer digits are shown; the sign and the fraction take no part in the layout.
std::string format_pattern(std::string_view plain, const Picture& p) {
    std::string out = template_text(p);
    Digits d = digits_of(plain);
    const auto cells = p.cells();
    std::size_t capacity =
        static_cast<std::size_t>(std::count_if(cells.begin(), cells.end(), places_digit));
    // A number with more digits than cells fills the whole field with asterisks, so no shortened
    // number is ever shown.
    if (d.whole.size() > capacity) return std::string(out.size(), '*');
    place_right(out, cells, d.whole);
    // Within each run of digit cells, the cells before the first non-zero
    // digit show 0, or a blank where the cell says so.
    bool leading = true;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!places_digit(cells[i])) {
            leading = true;
            continue;
        }
        // The first digit from 1 to 9 ends the leading part of its run. Value 5 in two pairs of
        // plain digit cells around a dash comes out as "00-05"; a cell that blanks its leading
        // zero would show a blank instead.
        if (out[i] >= '1' && out[i] <= '9') leading = false;
        if (leading && (out[i] == ' ' || out[i] == '0')) out[i] = blanks_zero(cells[i]) ? ' ' : '0';
    }
    return out;
}

// The order matters: round first, then check the width, place the digits, clear or fill what lies
// to their left, and put signs and currency in last, since they go into positions that the earlier
// steps have prepared.
std::string format_numeric(std::string_view plain, const Picture& p) {
    const auto cells = p.cells();
    std::string out = template_text(p);
    const std::size_t w = out.size();
    Digits d = digits_of(plain);
    // This looks at the value before rounding, so 0.001 in a picture with two places is not
    // blanked but shows its zeros.
    if (p.blank_when_zero() && d.zero()) return std::string(w, ' ');

    // Without a decimal point this stays at the width, so every digit cell counts as an integer
    // cell.
    std::size_t point = w;
    for (std::size_t i = 0; i < w; ++i)
        if (class_of(cells[i]) == cell::decimal_point) {
            point = i;
            break;
        }
    std::vector<std::size_t> int_cells, frac_cells;
    for (std::size_t i = 0; i < w; ++i)
        if (places_digit(cells[i])) (i < point ? int_cells : frac_cells).push_back(i);

    // Rounding comes before the width check because a carry can add a digit: 99.96 with two
    // integer cells and one fraction cell becomes 100.0 and shows asterisks.
    round_to(d, frac_cells.size());
    if (d.whole.size() > int_cells.size()) return std::string(w, '*');
    // The zero test is made after rounding, so -0.001 at two places gets no minus sign.
    bool negative = d.negative && !d.zero();

    for (std::size_t k = 0; k < frac_cells.size(); ++k) out[frac_cells[k]] = d.fraction[k];
    std::string whole = d.whole;
    // A value below one shows a 0 before the point, provided the picture has an integer cell for
    // it.
    if (whole.empty() && !int_cells.empty()) whole = "0";
    for (std::size_t k = 0; k < whole.size(); ++k)
        out[int_cells[int_cells.size() - whole.size() + k]] = whole[k];
    // The position of the leftmost digit shown, or the decimal point when there are no integer
    // cells. All positions to its left are leading ones.
    std::size_t first =
        whole.empty() ? (point < w ? point : w) : int_cells[int_cells.size() - whole.size()];

    // Leading positions: blank, or the fill character when one is declared.
    const bool fill = (p.numeric_flags() & Picture::has_fill) && p.fill_char();
    for (std::size_t i = 0; i < first; ++i) {
        // Skipped literals, such as grouping commas, disappear together with the unused digit
        // cells, so 5 in a picture for thousands shows no stray comma. Ordinary literals stay.
        auto k = class_of(cells[i]);
        bool leading_cell = k == cell::digit || k == cell::skipped_literal ||
                            k == cell::sign_with_fill || k == cell::fill_only;
        if (leading_cell) out[i] = fill ? static_cast<char>(p.fill_char()) : ' ';
    }

    // The fixed-positions flag overrules the floating one.
    const bool floating =
        (p.numeric_flags() & Picture::floats) && !(p.numeric_flags() & Picture::fixed_positions);
    std::string lead;
    if (negative && (p.numeric_flags() & Picture::has_leading_sign) && p.leading_sign_char())
        lead = std::string(1, static_cast<char>(p.leading_sign_char()));
    std::string_view money =
        (p.numeric_flags() & Picture::has_currency) ? p.currency() : std::string_view();
    if (floating) {
        // Sign and currency end right before the first digit. With the first digit at position 4
        // and two characters to place, they go into positions 2 and 3.
        std::string before = lead + std::string(money);
        if (before.size() <= first) write_at(out, first - before.size(), before, first);
    } else {
        if (p.numeric_flags() & Picture::has_leading_sign) {
            // The sign cell is rewritten even for a positive number, so a fill character put there
            // above gives way to a blank.
            std::size_t at = p.leading_sign_cell();
            if (at < w) out[at] = lead.empty() ? ' ' : lead[0];
        }
        write_at(out, 0, money, w);
    }
    if (p.numeric_flags() & Picture::has_trailing_sign) {
        std::size_t at = p.trailing_sign_cell();
        if (at < w)
            out[at] = negative && p.trailing_sign_char() ? static_cast<char>(p.trailing_sign_char())
                                                         : ' ';
    }
    return out;
}

std::string format_scientific(std::string_view plain, const Picture& p) {
    const auto cells = p.cells();
    std::string out = template_text(p);
    const std::size_t w = out.size();
    Digits d = digits_of(plain);
    if (p.blank_when_zero() && d.zero()) return std::string(w, ' ');

    std::size_t marker = w, point = w;
    for (std::size_t i = 0; i < w; ++i) {
        // Only a point before the exponent marker counts. Either position stays at the width when
        // its cell is absent.
        if (class_of(cells[i]) == cell::exponent_marker && marker == w) marker = i;
        if (class_of(cells[i]) == cell::decimal_point && point == w && marker == w) point = i;
    }
    std::vector<std::size_t> int_cells, frac_cells, exp_cells;
    for (std::size_t i = 0; i < w; ++i) {
        if (!places_digit(cells[i])) continue;
        if (i > marker)
            exp_cells.push_back(i);
        else if (i < point)
            int_cells.push_back(i);
        else
            frac_cells.push_back(i);
    }
    // Together these are the number of significant digits shown; `k` of them stand before the
    // point.
    const std::size_t k = int_cells.size(), places = frac_cells.size();

    // Significant digits and the exponent of the first one.
    std::string all = d.whole + d.fraction;
    std::size_t nz = all.find_first_not_of('0');
    long exponent = 0;
    std::string mantissa;
    bool zero = nz == std::string::npos;
    if (!zero) {
        // The power of ten of the first non-zero digit: 1234.5 gives 4 - 1 - 0 = 3, and 0.0012
        // with an empty whole gives 0 - 1 - 2 = -3.
        long first_power = static_cast<long>(d.whole.size()) - 1 - static_cast<long>(nz);
        std::string sig = all.substr(nz);
        // One digit more than is shown has to exist, because the next line rounds by it.
        sig.resize(std::max(sig.size(), k + places + 1), '0');
        bool up = sig[k + places] >= '5';
        sig.resize(k + places);
        if (up) {
            std::size_t i = sig.size();
            bool carry = true;
            while (carry && i > 0) {
                --i;
                if (sig[i] == '9')
                    sig[i] = '0';
                else {
                    ++sig[i];
                    carry = false;
                }
            }
            // The carry ran through all the digits, so they are now zeros. A 1 goes in front, the
            // last zero goes, and the power rises by one: 9.996 shown with three digits becomes
            // 1.00 with exponent 1.
            if (carry) {
                sig.insert(0, 1, '1');
                sig.pop_back();
                ++first_power;
            }
        }
        mantissa = sig;
        // Each integer cell beyond the first lowers the exponent by one. For 12345 one integer
        // cell gives exponent 4, three give 2, and with none the next line gives 5.
        exponent = first_power - static_cast<long>(k > 0 ? k - 1 : 0);
        if (k == 0) exponent = first_power + 1;
    } else {
        mantissa.assign(k + places, '0');
    }
    std::string e = std::to_string(std::labs(exponent));
    // Too few exponent cells also fill the field with asterisks.
    if (e.size() > exp_cells.size()) return std::string(w, '*');
    e = pad_left(e, exp_cells.size(), '0');

    // The mantissa of a non-zero value starts with a non-zero digit, so the blanking of leading
    // zeros below takes effect only for zero.
    for (std::size_t i = 0; i < k; ++i) out[int_cells[i]] = mantissa[i];
    for (std::size_t i = 0; i < places; ++i) out[frac_cells[i]] = mantissa[k + i];
    // Leading zeros of the mantissa are blanked, keeping one before the point.
    for (std::size_t i = 0; i + 1 < k && out[int_cells[i]] == '0'; ++i) out[int_cells[i]] = ' ';
    for (std::size_t i = 0; i < exp_cells.size(); ++i) out[exp_cells[i]] = e[i];
    bool negative = d.negative && !zero;
    // Sign and separator cells come last, because separators depend on whether the character to
    // their right has been blanked. The exponent shows a plus or a minus, the mantissa a minus or
    // a blank.
    for (std::size_t i = 0; i < w; ++i) {
        auto c = class_of(cells[i]);
        if (c == cell::exponent_sign)
            out[i] = exponent < 0 ? '-' : '+';
        else if (i < marker && (c == cell::sign || c == cell::sign_with_fill))
            out[i] = negative ? '-' : ' ';
        else if (i < marker && c == cell::skipped_literal &&
                 (k == 0 || i < int_cells[0] || (i + 1 < w && out[i + 1] == ' ')))
            out[i] = ' ';
    }
    return out;
}

// ---- parsing ----

std::string parse_plain(std::string_view t) {
    // Keeps what belongs to a number and skips other characters, so "$1,234.50" becomes "1234.50".
    std::string out;
    bool digit_seen = false, point_seen = false, exp_seen = false, minus_seen = false,
         significant = false;
    for (char ch : t) {
        if (is_digit(ch)) {
            // Zeros are dropped until a non-zero digit, a point or an exponent has been seen, but
            // they still count as digits: "007" becomes "7".
            if (!exp_seen && !significant && !point_seen && ch == '0') {
                digit_seen = true;
                continue;
            }
            if (ch != '0') significant = true;
            significant = significant || point_seen || exp_seen;
            digit_seen = true;
            out += ch;
        } else if (ch == '-') {
            // A minus counts ahead of the number, even before a currency sign, or directly after
            // the E. Elsewhere it is skipped, so "12-3" reads as "123".
            bool at_start = !digit_seen && !point_seen && !exp_seen && !minus_seen;
            bool after_e = !out.empty() && out.back() == 'E';
            if (at_start || after_e) {
                out += '-';
                if (at_start) minus_seen = true;
            }
        } else if (ch == '.') {
            if (!point_seen) {
                point_seen = true;
                out += '.';
            }
        } else if (ch == 'e' || ch == 'E') {
            if (!exp_seen && digit_seen) {
                exp_seen = true;
                out += 'E';
            }
        }
    }
    if (!digit_seen) return "0";
    // Dropped leading zeros can leave no digit before an exponent or at all.
    std::string_view mant(out);
    // The minus is stepped over first, so the missing zero goes in behind it: "-0" has become "-"
    // and is restored to "-0", and "0E5" has become "E5" and is restored to "0E5".
    if (!mant.empty() && mant[0] == '-') mant.remove_prefix(1);
    if (mant.empty() || mant[0] == 'E') {
        std::size_t at = out.size() - mant.size();
        out.insert(at, 1, '0');
    }
    return out;
}

bool date_space(char c) {
    return c == ' ' || c == '\t' || c == '\b' || c == '\r' || c == '\n';
}

// Moves from one number to the next over any non-digit characters.
struct NumberCursor {
    std::string_view s;
    std::size_t i = 0;
    // The integer reading at the cursor itself (sign allowed).
    std::int32_t here() {
        std::size_t used = 0;
        std::int32_t v = detail::read_integer(s.substr(i), &used);
        i += used;
        return v;
    }
    // Because it first moves to a digit, a dash between two numbers acts as a separator and not as
    // a sign.
    std::int32_t next() {
        while (i < s.size() && !is_digit(s[i])) ++i;
        return here();
    }
};

int match_month(const runtime::OptionsTable& o, std::string_view at, bool full, std::size_t* used) {
    for (int m = 1; m <= 12; ++m) {
        std::string_view name = month_text(o, m, full);
        // An empty name would match any text, and a name longer than the remaining text cannot
        // match; both are passed over.
        if (name.empty() || name.size() > at.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = o.to_upper(static_cast<std::uint8_t>(at[i])) ==
                   o.to_upper(static_cast<std::uint8_t>(name[i]));
        if (same) {
            *used = name.size();
            return m;
        }
    }
    *used = 0;
    return 0;
}

std::string parse_date(const runtime::OptionsTable& o, std::string_view t, const Picture& p) {
    std::size_t start = 0;
    while (start < t.size() && date_space(t[start])) ++start;
    NumberCursor c{t, start};
    long long m = 0, d = 0, y = 0;
    std::size_t used = 0;
    switch (p.format()) {
        case 1:
        case 2:
            // The comma operator fixes the order from left to right, which is needed because each
            // call moves the cursor.
            m = c.here(), d = c.next(), y = c.next();
            break;
        case 3:
        case 4:
            // Without a match the month is 0 and the cursor stays where it was.
            m = match_month(o, t.substr(c.i), p.format() == 4, &used);
            c.i += used;
            d = c.next(), y = c.next();
            break;
        case 5:
        case 6:
            d = c.here(), m = c.next(), y = c.next();
            break;
        case 7:
        case 8: {
            d = c.here();
            std::string_view rest = o.skip_to_letter(t.substr(c.i));
            // The remaining text is a tail of `t`, so the difference in size is its starting
            // position.
            c.i = t.size() - rest.size();
            m = match_month(o, rest, false, &used);
            c.i += used;
            y = c.next();
            break;
        }
        case 9:
        case 10:
            y = c.here(), m = c.next(), d = c.next();
            break;
        default: {  // 11, 12: every digit makes one number yymmdd or yyyymmdd
            long long n = 0;
            for (char ch : t.substr(start))
                if (is_digit(ch) && n < 1000000000000LL) n = n * 10 + (ch - '0');
            // "19890105" gives year 1989, month 1 and day 5. Separators between the digits make no
            // difference.
            y = n / 10000, m = (n % 10000) / 100, d = n % 100;
            break;
        }
    }
    auto in_int = [](long long v) {
        return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
    };
    // The parts are held in a wider type, so their range has to be checked before they are
    // narrowed for date_to_serial.
    if (!in_int(m) || !in_int(d) || !in_int(y)) return "0";
    std::int32_t serial =
        date_to_serial(static_cast<int>(m), static_cast<int>(d), static_cast<int>(y));
    return serial < 0 ? "0" : long_text(serial);
}

std::string parse_time(const runtime::OptionsTable& o, std::string_view t, const Picture& p) {
    NumberCursor c{t, 0};
    long long h = 0, m = 0, s = 0;
    switch (p.format()) {
        case 2: {
            // Here hours and minutes form one number: 1305 splits into 13 and 5.
            long long n = static_cast<std::uint32_t>(c.next());
            h = n / 100, m = n % 100;
            break;
        }
        case 4:
            h = c.next(), m = c.next(), s = c.next();
            break;
        default:
            h = c.next(), m = c.next();
            break;
    }
    // The typed parts decide "no time" before the 12-hour adjustment, so
    // 12:00AM reads back as midnight rather than as no time at all.
    if (h == 0 && m == 0 && s == 0) return "0";
    if (p.format() == 3) {
        std::size_t i = c.i;
        while (i < t.size() && !o.is_letter(static_cast<std::uint8_t>(t[i]))) ++i;
        bool afternoon = i < t.size() && t[i] == 'P';
        // One in the afternoon becomes 13 and noon stays 12, while 12 in the morning becomes 0.
        if (afternoon && h != 12) h += 12;
        if (!afternoon && h == 12) h = 0;
    }
    // format_time shows midnight as 24, so that hour has to read back as 0.
    if (h == 24) h = 0;
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return "0";
    std::int32_t serial =
        time_to_serial(static_cast<int>(h), static_cast<int>(m), static_cast<int>(s));
    return serial < 0 ? "0" : long_text(serial);
}

// Goes by position: each character is judged by the cell it stands under, and those under other
// than digit cells are ignored. Text shorter than the picture reads as blanks.
std::string parse_pattern(std::string_view t, const Picture& p) {
    std::string out;
    bool leading = true;
    const auto cells = p.cells();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (!is_digit_cell(cells[i])) continue;
        char ch = i < t.size() ? t[i] : ' ';
        if (!is_digit(ch)) ch = '0';
        if (ch != '0') leading = false;
        out += (leading && ch == '0' && blanks_zero(cells[i])) ? ' ' : ch;
    }
    // Blank-zero cells normally lead, so only leading blanks arise; one that
    // follows a plain zero cell must not split the number either.
    std::erase(out, ' ');
    // When each digit was a blanked zero nothing is left, and that stands for the number 0.
    return out.empty() ? "0" : out;
}

// Reads by position too, so the text has to be lined up the way the numeric formatters lay it out.
std::string parse_numeric(std::string_view t, const Picture& p) {
    std::string out;
    bool negative = false, any_digit = false, in_exponent = false;
    const auto cells = p.cells();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        char ch = i < t.size() ? t[i] : ' ';
        switch (class_of(cells[i])) {
            case cell::sign_with_fill:
            case cell::sign:
            case cell::trailing_sign:
                if (ch == '-' || ch == '(') negative = true;
                break;
            case cell::decimal_point:
                if (!in_exponent) {
                    // The added zero gives the number an integer part, so ".5" becomes "0.5". From
                    // here on zeros are kept, which "0.05" needs.
                    if (!any_digit) out += '0';
                    out += '.';
                    any_digit = true;
                }
                break;
            case cell::digit:
            case cell::fill_only:
                // A sign that floated next to the first digit lands in a digit cell.
                if (!in_exponent && (ch == '-' || ch == '(')) negative = true;
                // A blank, sign or currency character under a digit cell reads as 0. Ahead of the
                // first significant digit such zeros are dropped by the next line; after it they
                // count.
                if (!is_digit(ch)) ch = '0';
                if (!in_exponent && !any_digit && ch == '0') break;
                any_digit = true;
                out += ch;
                break;
            case cell::exponent_marker:
                if (!in_exponent) {
                    if (!any_digit) out += '0';
                    any_digit = true;
                    out += 'E';
                    in_exponent = true;
                }
                break;
            case cell::exponent_sign:
                // The minus is taken only right behind the E, before any exponent digit.
                if (in_exponent && ch == '-' && out.back() == 'E') out += '-';
                break;
            default:
                break;  // literals
        }
    }
    // A text of nothing but zeros has had them all dropped and becomes "0".
    if (!any_digit || out.empty()) out = "0";
    if (negative) out.insert(0, 1, '-');
    return out;
}

}  // namespace

// The result is exactly as wide as the picture, for each kind.
std::string format_picture(const runtime::OptionsTable& options, std::string_view plain,
                           const Picture& picture) {
    const std::size_t w = static_cast<std::size_t>(picture.width());
    if (picture.kind() == PictureKind::string) {
        // For a string picture the text ends at its first zero byte, if it has one. It is not
        // trimmed, so leading blanks survive.
        std::string_view t = plain.substr(0, std::min(plain.find('\0'), plain.size()));
        std::string out(t.substr(0, std::min(t.size(), w)));
        out.resize(w, ' ');
        return out;
    }
    std::string_view trimmed = detail::trim_blanks(plain);
    std::string out;
    switch (picture.kind()) {
        case PictureKind::date:
            out = format_date(options, trimmed, picture);
            break;
        case PictureKind::time:
            out = format_time(options, trimmed, picture);
            break;
        case PictureKind::pattern:
            out = format_pattern(trimmed, picture);
            break;
        case PictureKind::numeric:
            out = format_numeric(trimmed, picture);
            break;
        case PictureKind::scientific:
            out = format_scientific(trimmed, picture);
            break;
        case PictureKind::string:
            break;
    }
    // format_pattern does not handle blank-when-zero itself, so it is done here. The fraction
    // counts too: 0.5 is not zero, though the pattern shows only its integer digits.
    if (picture.kind() == PictureKind::pattern && picture.blank_when_zero() &&
        digits_of(trimmed).zero())
        out.assign(w, ' ');
    out.resize(w, ' ');
    return out;
}

std::string parse_picture(const runtime::OptionsTable& options, std::string_view text,
                          const Picture* picture) {
    std::size_t limit = parse_limit;
    // Dates and times are read as numbers, not cell by cell, so a typed
    // "01-05-1989" counts in full although the picture is eight cells wide.
    bool read_as_numbers =
        picture && (picture->kind() == PictureKind::date || picture->kind() == PictureKind::time);
    // The other pictures read no further than their width, so surplus characters are ignored.
    if (picture && !read_as_numbers)
        limit = std::min(limit, static_cast<std::size_t>(picture->width()));
    text = text.substr(0, std::min(text.size(), limit));
    if (!picture) return parse_plain(text);
    switch (picture->kind()) {
        // A string picture limits the width but otherwise gives the same reading as no picture at
        // all.
        case PictureKind::string:
            return parse_plain(text);
        case PictureKind::date:
            return parse_date(options, text, *picture);
        case PictureKind::time:
            return parse_time(options, text, *picture);
        case PictureKind::pattern:
            return parse_pattern(text, *picture);
        case PictureKind::numeric:
        case PictureKind::scientific:
            return parse_numeric(text, *picture);
    }
    return "0";
}

}  // namespace values
