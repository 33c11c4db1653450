// Comparison by the left operand's type, truth in conditions, and clearing
// variables to their lowest, zero or highest setting.
#include <algorithm>
#include <cmath>

#include "values/internal.h"
#include "values/values.h"

namespace values {

namespace {

// Orders two values, decides whether a value counts as true, and sets variables to their lowest,
// zero or highest setting. Comparison sorts each operand into one of four families and lets the
// pair pick the arithmetic: whole numbers, text, or doubles for the mixed remainder. Descriptor
// overloads take shortcuts on stored text and long variables, and otherwise load a Value and hand
// it to the Value overload. Clearing walks groups, arrays and indirect slots down to single
// elements, then writes a fill chosen by the element's kind. Text comparison also depends on the
// collation weights held in the options table.
enum class Family { real, long_, small, text };

// Relies on the numeric order of ValueType: 0 to 4 are real, 5 to 7 long, 8 to 11 small, and
// anything above is text. Inserting or reordering enumerators moves types into another family
// without a compile error.
Family family_of(ValueType t) {
    int c = static_cast<int>(t);
    if (c <= 4) return Family::real;
    if (c <= 7) return Family::long_;
    if (c <= 11) return Family::small;
    return Family::text;
}

// Gives -1, 0 or 1 using only <, so a NaN on either side comes out as 0, the same as equal.
template <typename T>
int order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Byte types are cut to their low 8 bits and stay in 0 to 255, so a byte of 200 compares above a
// short of 100 instead of turning negative. Other types are converted to a short and read back
// from its datum.
std::int16_t small_of(runtime::Runtime& rt, const Value& v) {
    if (v.type == ValueType::byte_temp || v.type == ValueType::byte_var)
        return static_cast<std::int16_t>(static_cast<std::uint8_t>(value_long(rt, v)));
    Value s = short_value(0);
    convert_value(rt, v, s);
    return detail::load_i16(s.datum.data());
}

// Collation is applied in blocks so no temporary grows with the text.
constexpr std::size_t collate_block = 1024;

// Compares the first n bytes only; the caller must keep n within both texts. Bytes are taken as
// unsigned, either directly or through their collation weight, so two different bytes of equal
// weight count as equal once a collation is loaded.
int compare_common(const runtime::OptionsTable& options, std::string_view a, std::string_view b,
                   std::size_t n) {
    if (!options.collation_loaded()) {
        for (std::size_t i = 0; i < n; ++i) {
            auto x = static_cast<std::uint8_t>(a[i]), y = static_cast<std::uint8_t>(b[i]);
            if (x != y) return x < y ? -1 : 1;
        }
        return 0;
    }
    for (std::size_t start = 0; start < n; start += collate_block) {
        std::size_t end = std::min(n, start + collate_block);
        for (std::size_t i = start; i < end; ++i) {
            auto x = options.weight(static_cast<std::uint8_t>(a[i]));
            auto y = options.weight(static_cast<std::uint8_t>(b[i]));
            if (x != y) return x < y ? -1 : 1;
        }
    }
    return 0;
}

void clear_storage(std::span<std::uint8_t> at, std::uint8_t fill) {
    std::fill(at.begin(), at.end(), fill);
}

// The first digit goes in the low nibble of byte 0 and later digits fill high then low nibbles
// from byte 1 on. With digits 3 and places 2 the highest setting is 09 99 99 and the lowest 89 99
// 99; with four digits in all the highest is 09 99 90.
void clear_decimal(std::span<std::uint8_t> at, int digits, int places, int setting) {
    clear_storage(at, 0);
    if (setting == 0 || at.empty()) return;
    // All digits 9; when digits + places is even the last low nibble stays 0.
    int n = digits + places;
    for (int k = 0; k < n; ++k) {
        std::size_t byte = static_cast<std::size_t>((k + 1) / 2);
        // Keeps the write inside the storage when it is shorter than the digit count calls for.
        if (byte >= at.size()) break;
        at[byte] = static_cast<std::uint8_t>(at[byte] | ((k % 2 == 1) ? 0x90 : 0x09));
    }
    // The sign takes the high nibble of byte 0, which the loop above never fills.
    if (setting < 0) at[0] = static_cast<std::uint8_t>(at[0] | 0x80);
}

void clear_variable(runtime::Runtime& rt, const Descriptor& d, int setting, int depth);

// The kind of `shape` selects the fill. Fixed-layout kinds are written straight into `at`, while
// the default branch ignores `at` and stores through `d`, so `d` must then name the single element
// itself.
void clear_value_of_kind(runtime::Runtime& rt, const Descriptor& d, int setting,
                         std::span<std::uint8_t> at, const Descriptor& shape) {
    using K = DescriptorKind;
    // Reduced to -1, 0 or 1 because it is multiplied below; a setting of 5 times 32767 would not
    // fit a short.
    const int s = setting < 0 ? -1 : (setting > 0 ? 1 : 0);
    switch (shape.kind()) {
        // A byte has no negative range, so its lowest setting equals its zero, 0.
        case K::byte_var:
            at[0] = s > 0 ? 255 : 0;
            return;
        // The lowest setting is -32767, the mirror of the highest, not -32768; longs likewise stop
        // at -2147483647.
        case K::short_var:
            detail::store_i16(at.data(), static_cast<std::int16_t>(s * 32767));
            return;
        case K::long_var:
            detail::store_i32(at.data(), s * 2147483647);
            return;
        case K::real_var:
            // Both patterns are finite doubles of equal size and opposite sign, slightly short of
            // the largest one, not infinities.
            detail::store_u64(
                at.data(), s < 0 ? 0xFFEFFFFFFFFFFFB0ull : (s > 0 ? 0x7FEFFFFFFFFFFFB0ull : 0ull));
            return;
        case K::decimal_var:
            clear_decimal(at, shape.digits(), shape.places(), s);
            return;
        case K::string_var:
        case K::memo:
            // The zero setting for text is blanks, while the lowest is NUL bytes.
            clear_storage(at, s < 0 ? 0 : (s > 0 ? 255 : ' '));
            return;
        default: {
            // Picture strings and screen fields take a 255-byte text of the
            // fill byte, unformatted.
            std::string fill(255, static_cast<char>(s < 0 ? 0 : (s > 0 ? 255 : ' ')));
            store_value(rt, text_value(fill), d);
            return;
        }
    }
}

// `depth` counts indirect hops only; groups pass it on unchanged to their members.
void clear_variable(runtime::Runtime& rt, const Descriptor& d, int setting, int depth) {
    using K = DescriptorKind;
    const int s = setting < 0 ? -1 : (setting > 0 ? 1 : 0);
    switch (d.kind()) {
        case K::group:
            for (const Descriptor& m : d.members()) clear_variable(rt, m, setting, depth);
            return;
        case K::dimensioned: {
            // The prototype supplies kind, digits and picture, while the bytes come from the
            // array, one slice per element.
            const Descriptor* proto = DescriptorAccess::inner(d);
            for (std::size_t i = 0; i < d.dimension(); ++i) {
                auto at = d.bytes().subspan(i * d.element_size(), d.element_size());
                // Picture elements are stored through a descriptor, so each needs one bound to its
                // own slice; passing `d` would name the whole array.
                if (proto->kind() == K::picture_var)
                    clear_value_of_kind(rt, Descriptor::picture_var(at, proto->shared_picture()),
                                        setting, at, *proto);
                else
                    clear_value_of_kind(rt, d, setting, at, *proto);
            }
            return;
        }
        case K::array_element: {
            const Descriptor* array = DescriptorAccess::inner(d);
            std::size_t index = DescriptorAccess::index(d);
            // The index is 1-based, so 0 has to be refused before `index - 1` wraps around.
            if (!array || array->kind() != K::dimensioned || index < 1 ||
                index > array->dimension())
                rt.halt(runtime::error::internal_unresolved, "");
            const Descriptor* proto = DescriptorAccess::inner(*array);
            auto at =
                array->bytes().subspan((index - 1) * array->element_size(), array->element_size());
            if (proto->kind() == K::picture_var)
                clear_value_of_kind(rt, Descriptor::picture_var(at, proto->shared_picture()),
                                    setting, at, *proto);
            else
                clear_value_of_kind(rt, d, setting, at, *proto);
            return;
        }
        case K::indirect: {
            const IndirectSlot* slot = DescriptorAccess::slot(d);
            // The limit ends a chain of slots that leads back to itself: sixteen hops are followed
            // and a seventeenth indirect descriptor halts.
            if (!slot || !slot->target || depth >= 16)
                rt.halt(runtime::error::internal_unresolved, "");
            clear_variable(rt, *slot->target, setting, depth + 1);
            return;
        }
        case K::byte_var:
        case K::short_var:
        case K::long_var:
        case K::real_var:
        case K::decimal_var:
        case K::string_var:
        case K::memo:
        case K::picture_var:
            clear_value_of_kind(rt, d, setting, d.bytes(), d);
            return;
        case K::long_stack:
            store_value(rt, long_value(s * 2147483647), d);
            return;
        case K::real_stack:
            store_value(
                rt,
                real_value(detail::real_from_bits(s < 0 ? 0xFFEFFFFFFFFFFFB0ull
                                                        : (s > 0 ? 0x7FEFFFFFFFFFFFB0ull : 0ull))),
                d);
            return;
        case K::screen_text:
        case K::screen_picture:
        case K::string_stack:
            // An empty span is enough because these kinds reach the default branch, which never
            // touches `at`.
            clear_value_of_kind(rt, d, setting, {}, d);
            return;
        default:
            // Constants and non-values cannot be cleared.
            load_value(rt, d, Role::destination);
            rt.halt(runtime::error::internal_bad_destination, "");
    }
}

}  // namespace

// Works as if the shorter text were padded with blanks: "AB" equals "AB  ", and "AB" against "AB
// A" gives -1, since the tail's first non-blank, A, is above a blank.
int compare_text(const runtime::OptionsTable& options, std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    if (int c = compare_common(options, a, b, n)) return c;
    if (a.size() == b.size()) return 0;
    // The tail of the longer text decides by its first non-blank byte taken
    // as a signed byte against the blank; the tail is not collated.
    bool a_longer = a.size() > b.size();
    std::string_view tail = a_longer ? a.substr(n) : b.substr(n);
    for (char ch : tail) {
        if (ch == ' ') continue;
        // A byte of 0xE9 reads as -23 here, so it places the longer text below the shorter one.
        int longer = static_cast<signed char>(ch) > ' ' ? 1 : -1;
        return a_longer ? longer : -longer;
    }
    return 0;
}

// Two small values compare as 16-bit numbers and a small with a long as longs. Any pair with a
// real, or text against a number, leaves the switch and compares as doubles.
int compare_values(runtime::Runtime& rt, const Value& left, const Value& right) {
    Family l = family_of(left.type), r = family_of(right.type);
    switch (l) {
        case Family::real:
            break;
        case Family::long_:
            if (r == Family::long_ || r == Family::small)
                return order(value_long(rt, left), value_long(rt, right));
            break;
        case Family::small:
            if (r == Family::long_) return order(value_long(rt, left), value_long(rt, right));
            if (r == Family::small) return order(small_of(rt, left), small_of(rt, right));
            break;
        case Family::text:
            if (r == Family::text)
                return compare_text(rt.options(), value_text(rt, left), value_text(rt, right));
            break;
    }
    return order(value_real(rt, left), value_real(rt, right));
}

int compare_values(runtime::Runtime& rt, const Descriptor& left, const Descriptor& right) {
    if (detail::stores_text(left) && detail::stores_text(right))
        return compare_text(rt.options(), detail::stored_text(left, false),
                            detail::stored_text(right, false));
    // Must keep agreeing with the Value overload, which also orders two longs as whole numbers.
    if (left.kind() == DescriptorKind::long_var && right.kind() == DescriptorKind::long_var)
        return order(detail::load_i32(left.bytes().data()), detail::load_i32(right.bytes().data()));
    Value l = load_value(rt, left, Role::source);
    Value r = load_value(rt, right, Role::source);
    return compare_values(rt, l, r);
}

// Numbers give their sign, so a negative value returns -1 and callers should test for non-zero
// rather than for 1.
int value_truth(runtime::Runtime& rt, const Value& v) {
    switch (family_of(v.type)) {
        case Family::long_:
            return order(value_long(rt, v), 0);
        case Family::small:
            return order<int>(small_of(rt, v), 0);
        case Family::real: {
            double x = value_real(rt, v);
            // Without this test `order` would give 0 for a NaN and make it false.
            if (std::isnan(x)) return 1;
            return order(x, 0.0);
        }
        case Family::text: {
            std::string t =
                v.type == ValueType::string_var ? detail::raw_text(rt, v) : value_text(rt, v);
            // Only blanks or an empty text are false; the text "0" is true.
            return std::any_of(t.begin(), t.end(), [](char c) { return c != ' '; }) ? 1 : 0;
        }
    }
    return 0;
}

int value_truth(runtime::Runtime& rt, const Descriptor& d) {
    if (detail::stores_text(d)) {
        const std::string_view t = detail::stored_text(d, true);
        return t.find_first_not_of(' ') != std::string_view::npos ? 1 : 0;
    }
    if (d.kind() == DescriptorKind::long_var) return order(detail::load_i32(d.bytes().data()), 0);
    return value_truth(rt, load_value(rt, d, Role::source));
}

// Only the sign of `setting` matters: below zero is lowest, zero is zero or blank, above zero is
// highest.
void clear_value(runtime::Runtime& rt, const Descriptor& d, int setting) {
    clear_variable(rt, d, setting, 0);
}

}  // namespace values
