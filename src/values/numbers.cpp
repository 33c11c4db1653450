// Text to number and number to text, the narrowing rules, and packed
// DECIMAL storage.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "values/internal.h"
#include "values/values.h"

namespace values {

namespace {
// Text to number reads at most this many bytes.
constexpr std::size_t number_text_limit = 32;
}  // namespace

namespace detail {

namespace {
// Compares against fixed characters, so no locale changes the outcome and a byte above 127 is not
// white space.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
}  // namespace

// Works on the truncated value, so -1.5 becomes -1 and then 0xFFFFFFFF, its two's complement form.
// The narrowing functions below take their low bits from here.
std::uint32_t truncated_low_bits(double v) {
    // Converting NaN or an infinity to an integer is undefined, so these leave before the
    // arithmetic.
    if (!std::isfinite(v)) return 0;
    double t = std::trunc(v);
    // fmod is exact, so this is the integer modulo 2^32 even far beyond 2^53.
    double r = std::fmod(t, 4294967296.0);
    // fmod keeps the sign of its first argument, and a negative double has no defined conversion
    // to unsigned. Adding 2^32 brings -1 to 4294967295.
    if (r < 0) r += 4294967296.0;
    return static_cast<std::uint32_t>(r);
}

// Keeps the low 31 bits and takes the sign from the REAL itself, so out-of-range values wrap
// without changing sign: 2147483649.0 gives 1 and -2147483649.0 gives -1.
std::int32_t long_from_real(double v) {
    std::uint32_t low = truncated_low_bits(v);
    // The sign is that of the truncated integer: a REAL between -1 and 0
    // truncates to 0 and stays 0 rather than becoming the smallest LONG.
    bool negative = std::isfinite(v) && std::trunc(v) < 0;
    return static_cast<std::int32_t>((negative ? 0x80000000u : 0u) | (low & 0x7FFFFFFFu));
}

// Same scheme with 15 bits and a sign: 40000.0 is 0x9C40, whose low 15 bits give 7232.
std::int16_t short_from_real(double v) {
    std::uint32_t low = truncated_low_bits(v);
    // Zero low bits give 0 whatever the sign, so -65536.0 yields 0 and not -32768. Infinities and
    // NaN also leave here, because their low bits are 0.
    if ((low & 0xFFFFu) == 0) return 0;
    bool negative = std::trunc(v) < 0;
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>((negative ? 0x8000u : 0u) | (low & 0x7FFFu)));
}

// The sign comes from the whole LONG and the other 15 bits from its low end, so 40000 gives 7232.
// There is no test for zero low bits as in short_from_real: -65536 gives -32768.
std::int16_t short_from_long(std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>((v < 0 ? 0x8000u : 0u) | (u & 0x7FFFu)));
}

// Removes spaces only; tabs stay. The result is a view into the caller's characters, empty when s
// is all blanks.
std::string_view trim_blanks(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return s.substr(b, e - b);
}

// Finds the extent of the number by hand, then lets from_chars convert that stretch. Text after
// the number is ignored, so "12abc" reads as 12.
double read_real(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n && is_space(s[i])) ++i;
    bool negative = false;
    // The sign is taken here because from_chars does not accept a leading "+"; it is applied again
    // on return.
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::size_t start = i;
    // These counts serve the empty check and the overflow decision below, where leading zeros must
    // not add to the magnitude.
    std::size_t int_digits = 0, frac_digits = 0, leading_zeros = 0;
    bool significant = false;
    while (i < n && is_digit(s[i])) {
        if (s[i] != '0') significant = true;
        if (!significant) ++leading_zeros;
        ++int_digits;
        ++i;
    }
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_digit(s[i])) ++frac_digits, ++i;
    }
    if (int_digits + frac_digits == 0) return 0.0;
    long exponent = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        // A separate index looks ahead, and i moves only once an exponent digit is found. "2e+"
        // therefore reads as 2.
        std::size_t j = i + 1;
        bool exp_negative = false;
        if (j < n && (s[j] == '+' || s[j] == '-')) exp_negative = s[j++] == '-';
        if (j < n && is_digit(s[j])) {
            while (j < n && is_digit(s[j])) {
                // Further digits are dropped once the exponent reaches 100000, so it stays below
                // 1000000 and cannot overflow, while still being far outside the range of a
                // double.
                if (exponent < 100000) exponent = exponent * 10 + (s[j] - '0');
                ++j;
            }
            if (exp_negative) exponent = -exponent;
            i = j;
        }
    }
    double value = 0.0;
    auto [end, ec] =
        std::from_chars(s.data() + start, s.data() + i, value, std::chars_format::general);
    (void)end;
    // from_chars reports both extremes with this one code. "1e400" has magnitude 1 + 400 and
    // becomes infinity; "1e-400" has 1 - 400 and becomes 0.
    if (ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow from the decimal magnitude.
        long magnitude = static_cast<long>(int_digits - leading_zeros) + exponent;
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

// Accumulates in unsigned arithmetic, where overflow is defined to wrap: "4294967297" gives 1.
std::int32_t read_integer(std::string_view s, std::size_t* used) {
    std::size_t i = 0, n = s.size();
    while (i < n && is_space(s[i])) ++i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::uint32_t v = 0;
    std::size_t digits = 0;
    while (i < n && is_digit(s[i])) {
        v = v * 10u + static_cast<std::uint32_t>(s[i] - '0');
        ++i;
        ++digits;
    }
    // Without digits nothing counts as consumed, even if white space or a sign was passed over.
    if (used) *used = digits ? i : 0;
    if (negative) v = 0u - v;
    return static_cast<std::int32_t>(v);
}

}  // namespace detail

// The byte limit applies before trimming, so leading blanks use it up. The fraction is cut, not
// rounded: "12.9" gives 12.
std::int32_t text_to_long(std::string_view text) {
    std::string_view t =
        detail::trim_blanks(text.substr(0, std::min(text.size(), number_text_limit)));
    if (auto dot = t.find('.'); dot != std::string_view::npos) t = t.substr(0, dot);
    return detail::read_integer(t);
}

double text_to_real(std::string_view text) {
    return detail::read_real(
        detail::trim_blanks(text.substr(0, std::min(text.size(), number_text_limit))));
}

std::string long_text(std::int32_t v) {
    return std::to_string(v);
}

// Gives at most 14 significant digits, switching to an exponent for large or tiny values: 1e20
// becomes "1e+20". to_chars ignores the locale, so the point is always ".".
std::string real_text(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 14);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

namespace {
// Digit k of a packed DECIMAL: k = 0 is the low nibble of byte 0, then two
// digits per byte, high nibble first.
int packed_digit(std::span<const std::uint8_t> packed, int k) {
    // Digit 0 maps to byte 0, digits 1 and 2 to byte 1, digits 3 and 4 to byte 2.
    std::size_t byte = static_cast<std::size_t>((k + 1) / 2);
    if (byte >= packed.size()) return 0;
    int nibble = (k % 2 == 1) ? (packed[byte] >> 4) : (packed[byte] & 0x0F);
    return nibble > 9 ? 9 : nibble;  // damaged nibbles read as their nearest digit
}
// Replaces one nibble and keeps its neighbour. For digit 0 this preserves the high nibble of byte
// 0, which holds the sign. Digits beyond the storage are dropped.
void set_packed_digit(std::span<std::uint8_t> packed, int k, int digit) {
    std::size_t byte = static_cast<std::size_t>((k + 1) / 2);
    if (byte >= packed.size()) return;
    auto d = static_cast<std::uint8_t>(digit & 0x0F);
    if (k % 2 == 1)
        packed[byte] = static_cast<std::uint8_t>((packed[byte] & 0x0F) | (d << 4));
    else
        packed[byte] = static_cast<std::uint8_t>((packed[byte] & 0xF0) | d);
}
}  // namespace

// Leading zeros and the point are written even when not needed. Bytes 81 23 45 (hex) with 3 digits
// and 2 places give "-123.45".
std::string decimal_text(std::span<const std::uint8_t> packed, int digits, int places) {
    std::string t;
    if (!packed.empty() && (packed[0] & 0x80)) t += '-';
    for (int k = 0; k < digits; ++k) t += static_cast<char>('0' + packed_digit(packed, k));
    t += '.';
    for (int k = 0; k < places; ++k) t += static_cast<char>('0' + packed_digit(packed, digits + k));
    return t;
}

// Goes through read_real directly, because text_to_real would cut a long DECIMAL at 32 bytes.
double decimal_to_real(std::span<const std::uint8_t> packed, int digits, int places) {
    return detail::read_real(decimal_text(packed, digits, places));
}

// Formats the magnitude as fixed text, pads it to line up with the digit positions, then packs it.
// With 3 digits and 2 places, -12.5 becomes "012.50" and is stored as 80 12 50 (hex).
void real_to_decimal(double v, int digits, int places, std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    if (out.empty()) return;
    // signbit also sees the sign of -0.0, and a small negative value that rounds to zero digits
    // keeps its sign bit too.
    bool negative = std::signbit(v);
    std::string text;
    if (std::isfinite(v)) {
        // "%+#0*.*f" with width digits + places + 2, built without the C
        // locale's decimal point getting a say.
        std::string body(static_cast<std::size_t>(places) + 400, '\0');
        auto [end, ec] = std::to_chars(body.data(), body.data() + body.size(), std::fabs(v),
                                       std::chars_format::fixed, places);
        body.resize(ec == std::errc() ? static_cast<std::size_t>(end - body.data()) : 0);
        // With no places to_chars writes no point, but the packing loops below rely on one to end
        // the integer part.
        if (places == 0) body += '.';
        // The width counts a sign and a point besides the digits. The body has no sign, so it is
        // padded to one less.
        std::size_t width = static_cast<std::size_t>(digits + places + 2);
        if (body.size() + 1 < width) body.insert(0, width - 1 - body.size(), '0');
        text = body;
    }
    // Infinities and NaN have no digits to pack: they store zero digits.
    if (negative) out[0] = 0x80;
    // Integer digits are packed from the left, so a part that is too long keeps its leading
    // digits: 12345 in 3 digits stores 123. The rest is skipped up to the point.
    std::size_t i = 0;
    int k = 0;
    for (; k < digits && i < text.size() && text[i] != '.'; ++i, ++k)
        set_packed_digit(out, k, text[i] - '0');
    while (i < text.size() && text[i] != '.') ++i;
    if (i < text.size()) ++i;
    for (int p = 0; p < places && i < text.size(); ++p, ++i)
        set_packed_digit(out, digits + p, text[i] - '0');
}

}  // namespace values
