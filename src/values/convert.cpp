// Loading operands into values, the table of conversion routines indexed by
// source and destination type, conversion to text, and the result stacks.
#include <algorithm>
#include <array>
#include <new>

#include "values/internal.h"
#include "values/values.h"

namespace values {

namespace detail {

// Codes 12 to 17 are the text kinds, pictures included. The test relies on the order of ValueType,
// just as the conversion tables further down do.
bool is_string_type(ValueType t) {
    return static_cast<int>(t) >= 12;
}
bool is_picture_type(ValueType t) {
    return t == ValueType::screen_picture || t == ValueType::picture_var;
}

// Gives the characters exactly as stored or shown, without applying a picture. Numeric kinds have
// no text form here and yield an empty string, so callers must pick this only for text and picture
// sources.
std::string raw_text(runtime::Runtime& rt, const Value& v) {
    switch (v.type) {
        case ValueType::string_temp:
        case ValueType::string_stack:
            // The length is capped at 257 so that an odd length in the value cannot make the read
            // run on further.
            return std::string(reinterpret_cast<const char*>(v.datum.data()),
                               std::min<std::size_t>(v.length, 257));
        case ValueType::string_var:
        case ValueType::picture_var:
            if (!v.ref) return std::string();
            return std::string(reinterpret_cast<const char*>(v.ref), v.length);
        case ValueType::screen_text:
        case ValueType::screen_picture: {
            std::string shown;
            if (auto* screen = rt.screen_fields())
                shown = screen->read_field(v.row, v.column, v.length);
            // The result is exactly v.length characters: a short read from the screen is filled
            // with blanks, and with no screen at all the field reads as blank.
            shown.resize(v.length, ' ');
            return shown;
        }
        default:
            return std::string();
    }
}

}  // namespace detail

namespace {

using detail::load_i16;
using detail::load_i32;
using detail::load_real;
using runtime::Runtime;

// Limit in bytes for text that passes through a conversion or the string stack. Only a STRING
// variable read whole can give more.
constexpr std::size_t text_limit = 255;
// load starts at depth 0 and halts when it meets an indirect descriptor at depth 16, so 16 links
// are followed and a 17th halts. This also ends a chain that loops back on itself.
constexpr int max_indirection = 16;

// Callers use what they have just checked right after this call, with no return of their own, so
// control must not come back from here.
[[noreturn]] void internal_halt(Runtime& rt, std::uint16_t code) {
    rt.halt(code, "");
}

// ---- what a source holds ----

enum class Src { dec, real, long_, short_, byte_, text, pict };

// A value either refers to storage elsewhere through ref or carries its bytes in datum. Every
// reader of numeric bytes goes through this choice, so a set ref hides whatever datum holds.
const std::uint8_t* datum_of(const Value& v) {
    return v.ref ? v.ref : v.datum.data();
}

// The byte count follows from digits and places, so both must be set before the packed bytes are
// looked at.
std::span<const std::uint8_t> packed_of(const Value& v) {
    return {datum_of(v), decimal_size(v.digits, v.places)};
}

std::string cut(std::string s, std::size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

// The branch is chosen at compile time from S, and v.type is not looked at. S must therefore agree
// with the type of the value, which the conversions table ensures by pairing each source code with
// its own kind. A picture source is first parsed back to plain text, then read as a number.
template <Src S>
double source_real(Runtime& rt, const Value& v) {
    if constexpr (S == Src::dec)
        return decimal_to_real(packed_of(v), v.digits, v.places);
    else if constexpr (S == Src::real)
        return load_real(datum_of(v));
    else if constexpr (S == Src::long_)
        return load_i32(datum_of(v));
    else if constexpr (S == Src::short_)
        return load_i16(datum_of(v));
    else if constexpr (S == Src::byte_)
        return datum_of(v)[0];
    else if constexpr (S == Src::text)
        return text_to_real(detail::raw_text(rt, v));
    else
        return text_to_real(parse_picture(rt.options(), detail::raw_text(rt, v), v.picture));
}

// Made only for the text and picture kinds. It goes from text straight to a long, without a real
// in between.
template <Src S>
std::int32_t source_integer_text(Runtime& rt, const Value& v) {
    if constexpr (S == Src::text)
        return text_to_long(detail::raw_text(rt, v));
    else
        return text_to_long(parse_picture(rt.options(), detail::raw_text(rt, v), v.picture));
}

// Decimals and reals share one path through a double, and long_from_real decides how the fraction
// and range are treated. Shorts keep their sign on widening, while bytes are unsigned and give 0
// to 255.
template <Src S>
std::int32_t source_long(Runtime& rt, const Value& v) {
    if constexpr (S == Src::dec || S == Src::real)
        return detail::long_from_real(source_real<S>(rt, v));
    else if constexpr (S == Src::long_)
        return load_i32(datum_of(v));
    else if constexpr (S == Src::short_)
        return load_i16(datum_of(v));
    else if constexpr (S == Src::byte_)
        return datum_of(v)[0];
    else
        return source_integer_text<S>(rt, v);
}

// Longs and text reach 16 bits through the same short_from_long, so a given long value narrows
// alike whether it was stored or spelled out. A byte always fits and needs no narrowing.
template <Src S>
std::int16_t source_short(Runtime& rt, const Value& v) {
    if constexpr (S == Src::dec || S == Src::real)
        return detail::short_from_real(source_real<S>(rt, v));
    else if constexpr (S == Src::long_)
        return detail::short_from_long(load_i32(datum_of(v)));
    else if constexpr (S == Src::short_)
        return load_i16(datum_of(v));
    else if constexpr (S == Src::byte_)
        return datum_of(v)[0];
    else
        return detail::short_from_long(source_integer_text<S>(rt, v));
}

// Narrowing keeps the low eight bits and does not clamp: a long of 300 becomes 44 and -1 becomes
// 255.
template <Src S>
std::uint8_t source_byte(Runtime& rt, const Value& v) {
    if constexpr (S == Src::dec || S == Src::real)
        return static_cast<std::uint8_t>(detail::truncated_low_bits(source_real<S>(rt, v)));
    else if constexpr (S == Src::long_ || S == Src::short_ || S == Src::byte_)
        return static_cast<std::uint8_t>(source_long<S>(rt, v));
    else
        return static_cast<std::uint8_t>(source_integer_text<S>(rt, v));
}

// Conversion to text, at most 255 bytes.
template <Src S>
std::string source_text(Runtime& rt, const Value& v) {
    // Decimals become text by way of a double, and integer kinds by way of a long. A picture
    // source gives its characters as displayed; source_plain is the variant that parses them back.
    if constexpr (S == Src::dec || S == Src::real)
        return real_text(source_real<S>(rt, v));
    else if constexpr (S == Src::long_ || S == Src::short_ || S == Src::byte_)
        return long_text(source_long<S>(rt, v));
    else
        return cut(detail::raw_text(rt, v), text_limit);
}

// The plain text a picture destination formats: numbers as text, picture
// sources parsed back through their own picture.
template <Src S>
std::string source_plain(Runtime& rt, const Value& v) {
    if constexpr (S == Src::pict)
        return parse_picture(rt.options(), detail::raw_text(rt, v), v.picture);
    else
        return source_text<S>(rt, v);
}

// ---- writing a destination ----

std::uint8_t* target_of(Value& v) {
    return v.ref ? v.ref : v.datum.data();
}

// Stores in place or pushes, depending on the destination type. A stack destination is only a
// marker, so nothing is written into dst in that case.
void put_real(Runtime& rt, Value& dst, double x) {
    if (dst.type == ValueType::real_stack) return push_real(rt, x);
    detail::store_real(target_of(dst), x);
    // The length is set only when the value holds its own bytes. With ref set it describes the
    // variable's storage and has to stay as loaded.
    if (!dst.ref) dst.length = 8;
}
// Same scheme as put_real: a long_stack destination turns the store into a push.
void put_long(Runtime& rt, Value& dst, std::int32_t x) {
    if (dst.type == ValueType::long_stack) return push_long(rt, x);
    detail::store_i32(target_of(dst), x);
    if (!dst.ref) dst.length = 4;
}
void put_short(Value& dst, std::int16_t x) {
    detail::store_i16(target_of(dst), x);
    if (!dst.ref) dst.length = 2;
}
void put_byte(Value& dst, std::uint8_t x) {
    target_of(dst)[0] = x;
    if (!dst.ref) dst.length = 1;
}
// Left-justified, cut or blank padded to n bytes at p.
void put_padded(std::uint8_t* p, std::size_t n, std::string_view text) {
    // With n of 5 and the text "AB", two bytes are copied and three blanks follow. All n bytes at
    // p are written, so p must have room for them.
    std::size_t k = std::min(n, text.size());
    std::copy_n(text.begin(), k, p);
    std::fill(p + k, p + n, std::uint8_t{' '});
}
// Builds a string of exactly n characters, so that writing it to a screen field also blanks out
// what a longer earlier text left behind.
std::string padded(std::string_view text, std::size_t n) {
    std::string s(text.substr(0, std::min(n, text.size())));
    s.resize(n, ' ');
    return s;
}
// Without a screen the text is dropped silently and the assignment has no effect.
void show(Runtime& rt, const Value& dst, std::string_view text) {
    if (auto* screen = rt.screen_fields())
        screen->write_field(dst.row, dst.column, dst.attribute, text);
}
// What a picture destination holds for a source: string kinds unchanged,
// everything else formatted through the destination's picture.
template <Src S>
std::string picture_text(Runtime& rt, const Value& src, const Value& dst) {
    // A picture result is at most 255 wide. For a longer picture variable, put_padded later fills
    // the rest with blanks.
    std::size_t width = std::min<std::size_t>(dst.length, text_limit);
    if constexpr (S == Src::text)
        return padded(source_text<S>(rt, src), width);
    else {
        // The source's own picture is removed before the destination's is applied, so a value
        // moves between two differently pictured fields by its content and not by its punctuation.
        std::string plain = source_plain<S>(rt, src);
        if (!dst.picture) return padded(plain, width);
        return padded(format_picture(rt.options(), plain, *dst.picture), width);
    }
}

// ---- the routines, one per destination, made for each kind of source ----

template <Src S>
void to_decimal(Runtime& rt, const Value& src, Value& dst) {
    if constexpr (S == Src::dec) {
        // A decimal destination that holds its own bytes and has no shape yet takes over the shape
        // of the source. This must come before the comparison below, which then succeeds and
        // copies the digits exactly.
        if (dst.digits == 0 && dst.places == 0 && !dst.ref) {
            dst.digits = src.digits;
            dst.places = src.places;
        }
        // With equal shapes the packed bytes are copied as they are, which keeps digits that a
        // trip through a double could round.
        if (src.digits == dst.digits && src.places == dst.places) {
            auto from = packed_of(src);
            std::copy(from.begin(), from.end(), target_of(dst));
            if (!dst.ref) dst.length = static_cast<std::uint16_t>(from.size());
            return;
        }
    }
    // Different shapes, and sources that are not decimal, go through a double and are packed to
    // the destination's digits and places.
    std::span<std::uint8_t> out{target_of(dst), decimal_size(dst.digits, dst.places)};
    real_to_decimal(source_real<S>(rt, src), dst.digits, dst.places, out);
    if (!dst.ref) dst.length = static_cast<std::uint16_t>(out.size());
}
template <Src S>
void to_real(Runtime& rt, const Value& src, Value& dst) {
    put_real(rt, dst, source_real<S>(rt, src));
}
template <Src S>
void to_long(Runtime& rt, const Value& src, Value& dst) {
    put_long(rt, dst, source_long<S>(rt, src));
}
template <Src S>
void to_short(Runtime& rt, const Value& src, Value& dst) {
    put_short(dst, source_short<S>(rt, src));
}
template <Src S>
void to_byte(Runtime& rt, const Value& src, Value& dst) {
    put_byte(dst, source_byte<S>(rt, src));
}
// Writes straight into datum, which suits a temporary since it never refers to outside storage.
// source_text keeps to 255 bytes, so the length fits too.
template <Src S>
void to_string_temp(Runtime& rt, const Value& src, Value& dst) {
    std::string t = source_text<S>(rt, src);
    std::copy(t.begin(), t.end(), dst.datum.begin());
    dst.length = static_cast<std::uint16_t>(t.size());
}
// The destination value is ignored, because its type alone says that the result is to be pushed.
template <Src S>
void to_string_stack(Runtime& rt, const Value& src, Value&) {
    push_string(rt, source_text<S>(rt, src));
}
template <Src S>
void to_screen_text(Runtime& rt, const Value& src, Value& dst) {
    show(rt, dst, padded(source_text<S>(rt, src), std::min<std::size_t>(dst.length, text_limit)));
}
template <Src S>
void to_string_var(Runtime& rt, const Value& src, Value& dst) {
    // A destination without storage is skipped quietly here, whereas load halts for a plain
    // variable whose storage is missing.
    if (!dst.ref) return;
    // The type is tested at run time because Src::text stands for four source codes, 12 to 15, and
    // only the variable is exempt from the limit. raw_text returns a copy, so source and
    // destination may share storage.
    if (src.type == ValueType::string_var) {
        // A STRING variable gives its whole length, past 255 bytes as well.
        put_padded(dst.ref, dst.length, detail::raw_text(rt, src));
        return;
    }
    put_padded(dst.ref, dst.length, source_text<S>(rt, src));
}
template <Src S>
void to_screen_picture(Runtime& rt, const Value& src, Value& dst) {
    show(rt, dst, picture_text<S>(rt, src, dst));
}
template <Src S>
void to_picture_var(Runtime& rt, const Value& src, Value& dst) {
    if (!dst.ref) return;
    put_padded(dst.ref, dst.length, picture_text<S>(rt, src, dst));
}

using Routine = void (*)(Runtime&, const Value&, Value&);
using Row = std::array<Routine, value_type_count>;

// Indexed by destination code.
template <Src S>
constexpr Row row() {
    // The order must match ValueType: two decimal codes, three real, three long, two short, two
    // byte, then the six text kinds. Kinds that differ only in where they live share a routine,
    // and the put functions tell a stack from the others by dst.type.
    return {to_decimal<S>,        to_decimal<S>,      to_real<S>,        to_real<S>,
            to_real<S>,           to_long<S>,         to_long<S>,        to_long<S>,
            to_short<S>,          to_short<S>,        to_byte<S>,        to_byte<S>,
            to_string_temp<S>,    to_string_stack<S>, to_screen_text<S>, to_string_var<S>,
            to_screen_picture<S>, to_picture_var<S>};
}

// Indexed by source code, then destination code.
constexpr std::array<Row, value_type_count> conversions = {
    row<Src::dec>(),    row<Src::dec>(),                                          // 0, 1
    row<Src::real>(),   row<Src::real>(),   row<Src::real>(),                     // 2, 3, 4
    row<Src::long_>(),  row<Src::long_>(),  row<Src::long_>(),                    // 5, 6, 7
    row<Src::short_>(), row<Src::short_>(),                                       // 8, 9
    row<Src::byte_>(),  row<Src::byte_>(),                                        // 10, 11
    row<Src::text>(),   row<Src::text>(),   row<Src::text>(),  row<Src::text>(),  // 12 .. 15
    row<Src::pict>(),   row<Src::pict>(),                                         // 16, 17
};

// ---- loading ----

Value variable_value(const Descriptor& d, std::uint8_t* at) {
    // The value refers to the storage at the given place and copies nothing. That storage must
    // outlive the value, and a change made to it before the conversion is seen by the conversion.
    Value v;
    v.ref = at;
    switch (d.kind()) {
        // Constants are given the variable types, since reading them works the same way. Once
        // loaded they can no longer be told apart, so load has to refuse them as destinations
        // beforehand.
        case DescriptorKind::byte_constant:
        case DescriptorKind::byte_var:
            v.type = ValueType::byte_var;
            v.length = 1;
            break;
        case DescriptorKind::short_constant:
        case DescriptorKind::short_var:
            v.type = ValueType::short_var;
            v.length = 2;
            break;
        case DescriptorKind::long_constant:
        case DescriptorKind::long_var:
            v.type = ValueType::long_var;
            v.length = 4;
            break;
        case DescriptorKind::real_constant:
        case DescriptorKind::real_var:
            v.type = ValueType::real_var;
            v.length = 8;
            break;
        case DescriptorKind::decimal_var:
            v.type = ValueType::decimal_var;
            v.digits = static_cast<std::uint8_t>(d.digits());
            v.places = static_cast<std::uint8_t>(d.places());
            v.length = static_cast<std::uint16_t>(d.length());
            break;
        case DescriptorKind::picture_var:
            v.type = ValueType::picture_var;
            v.picture = d.picture();
            v.length = static_cast<std::uint16_t>(d.length());
            break;
        default:  // STRING variables and constants, GROUPs, MEMOs
            v.type = ValueType::string_var;
            v.length = static_cast<std::uint16_t>(d.length());
            break;
    }
    return v;
}

// Kinds that load refuses as a destination.
bool is_constant(DescriptorKind k) {
    return k == DescriptorKind::byte_constant || k == DescriptorKind::short_constant ||
           k == DescriptorKind::long_constant || k == DescriptorKind::real_constant ||
           k == DescriptorKind::string_constant;
}

// Turns a descriptor into a value for one use. Loading a stack source pops it, so a source must be
// loaded once per use; a stack destination is left alone here and pushed to later, by the
// conversion.
Value load(Runtime& rt, const Descriptor& d, Role role, int depth) {
    using K = DescriptorKind;
    const bool source = role == Role::source;
    switch (d.kind()) {
        case K::indirect: {
            const IndirectSlot* slot = DescriptorAccess::slot(d);
            // An unbound slot and a chain that is too long end the same way. The depth grows by
            // one per link and is the only thing that bounds the recursion.
            if (!slot || !slot->target || depth >= max_indirection)
                internal_halt(rt, runtime::error::internal_unresolved);
            return load(rt, *slot->target, role, depth + 1);
        }
        case K::array_element: {
            const Descriptor* array = DescriptorAccess::inner(d);
            std::size_t index = DescriptorAccess::index(d);
            // Indexes start at 1, and this check must come first: index 0 would wrap around in the
            // unsigned subtraction below.
            if (!array || array->kind() != K::dimensioned || index < 1 ||
                index > array->dimension())
                internal_halt(rt, runtime::error::internal_unresolved);
            const Descriptor* proto = DescriptorAccess::inner(*array);
            // Element 3 of an array with 4-byte elements starts at byte (3 - 1) * 4 = 8. Type and
            // length come from the element's descriptor, not from the array's.
            return variable_value(*proto,
                                  array->bytes().data() + (index - 1) * array->element_size());
        }
        case K::dimensioned:
            // Without an index the array names its first element.
            return variable_value(*DescriptorAccess::inner(d), d.bytes().data());
        case K::screen_text:
        case K::screen_picture: {
            // Only the position, width and picture are recorded. The screen itself is read when
            // raw_text asks for the characters, so it shows the state at conversion and not at
            // loading.
            Value v;
            v.type =
                d.kind() == K::screen_text ? ValueType::screen_text : ValueType::screen_picture;
            v.row = d.row();
            v.column = d.column();
            v.attribute = d.attribute();
            v.length = static_cast<std::uint16_t>(d.length());
            v.picture = d.picture();
            return v;
        }
        case K::long_stack: {
            Value v;
            v.type = ValueType::long_stack;
            // The popped number is kept in datum, so the conversion reads it like any temporary.
            // As a destination the value carries nothing but its type.
            if (source) {
                detail::store_i32(v.datum.data(), pop_long(rt));
                v.length = 4;
            }
            return v;
        }
        case K::real_stack: {
            Value v;
            v.type = ValueType::real_stack;
            if (source) {
                detail::store_real(v.datum.data(), pop_real(rt));
                v.length = 8;
            }
            return v;
        }
        case K::string_stack: {
            Value v;
            v.type = ValueType::string_stack;
            if (source) {
                // push_string cuts its text at 255 bytes before it goes on the stack, which is why
                // the copy into datum needs no limit of its own.
                std::string s = pop_string(rt);
                std::copy(s.begin(), s.end(), v.datum.begin());
                v.length = static_cast<std::uint16_t>(s.size());
            }
            return v;
        }
        case K::not_a_value:
            internal_halt(rt, source ? runtime::error::internal_bad_source
                                     : runtime::error::internal_bad_destination);
        default:
            // This runs before the storage test, so assigning to a constant reports a bad
            // destination whether or not the constant has storage.
            if (!source && is_constant(d.kind()))
                internal_halt(rt, runtime::error::internal_bad_destination);
            if (d.bytes().data() == nullptr) internal_halt(rt, runtime::error::internal_unresolved);
            return variable_value(d, d.bytes().data());
    }
}

}  // namespace

// Like the other makers below, this gives a temporary that holds its own bytes, with type and
// length set to match so that it can serve as source or destination.
Value long_value(std::int32_t x) {
    Value v;
    v.type = ValueType::long_temp;
    v.length = 4;
    detail::store_i32(v.datum.data(), x);
    return v;
}
Value short_value(std::int16_t x) {
    Value v;
    v.type = ValueType::short_temp;
    v.length = 2;
    detail::store_i16(v.datum.data(), x);
    return v;
}
Value byte_value(std::uint8_t x) {
    Value v;
    v.type = ValueType::byte_temp;
    v.length = 1;
    v.datum[0] = x;
    return v;
}
Value real_value(double x) {
    Value v;
    v.type = ValueType::real_temp;
    v.length = 8;
    detail::store_real(v.datum.data(), x);
    return v;
}
// Text past 255 bytes is cut without notice. The characters are copied, so the view may go away
// afterwards.
Value text_value(std::string_view text) {
    Value v;
    v.type = ValueType::string_temp;
    text = text.substr(0, std::min(text.size(), text_limit));
    std::copy(text.begin(), text.end(), v.datum.begin());
    v.length = static_cast<std::uint16_t>(text.size());
    return v;
}
Value decimal_value(std::span<const std::uint8_t> packed, int digits, int places) {
    Value v;
    v.type = ValueType::decimal_temp;
    // Digits and places are held in one byte each, so they are clamped before the cast and cannot
    // wrap. The packed size is then worked out from the clamped figures.
    v.digits = static_cast<std::uint8_t>(std::clamp(digits, 0, 255));
    v.places = static_cast<std::uint8_t>(std::clamp(places, 0, 255));
    std::size_t n = decimal_size(v.digits, v.places);
    // The copy stops at the shorter of the computed size and the bytes given, so a short span is
    // not read past its end.
    std::copy_n(packed.begin(), std::min(n, packed.size()), v.datum.begin());
    v.length = static_cast<std::uint16_t>(n);
    return v;
}

Value load_value(runtime::Runtime& rt, const Descriptor& d, Role role) {
    return load(rt, d, role, 0);
}

void convert_value(runtime::Runtime& rt, const Value& src, Value& dst) {
    auto s = static_cast<std::size_t>(src.type), t = static_cast<std::size_t>(dst.type);
    // The type codes index the table directly, so a code outside it must halt before the lookup.
    if (s >= conversions.size() || t >= conversions.size())
        internal_halt(rt, runtime::error::internal_unresolved);
    conversions[s][t](rt, src, dst);
}

void assign_converted(runtime::Runtime& rt, const Descriptor& src, const Descriptor& dst) {
    // The source is loaded first, so a value is popped before the result is pushed. That lets an
    // assignment take from and put back on the same stack.
    Value from = load_value(rt, src, Role::source);
    Value to = load_value(rt, dst, Role::destination);
    convert_value(rt, from, to);
}

Assignment::Assignment(const Descriptor& src, const Descriptor& dst) : src_(src), dst_(dst) {
    std::size_t n = 0;
    // When the pair cannot be copied as stored text, the move fields keep their initial state and
    // the assignment is left to the general conversion.
    if (!detail::copies_stored_text(src_, dst_, n)) return;
    // The addresses are taken once, here, and reused on each run, so neither operand's storage may
    // move while the assignment exists.
    to_ = dst_.bytes().data();
    from_ = src_.bytes().data();
    n_ = n;
    width_ = dst_.length();
    settle_move();
}

// Picks the copy method from the sizes: 5 bytes into 5 gives words4, 32 gives blocks2, 33 gives
// blocks4 and 129 gives long_text. The padded test comes first because a text shorter than its
// destination needs blanks whatever its size; 5 bytes into 8 is padded. It must be called again
// whenever n_ or width_ changes.
void Assignment::settle_move() {
    const std::size_t n = n_;
    move_ = n < width_ ? Move::padded
            : n < 4    ? Move::bytes
            : n < 8    ? Move::words4
            : n < 16   ? Move::words8
            : n <= 32  ? Move::blocks2
            : n <= 64  ? Move::blocks4
            : n <= 128 ? Move::blocks8
                       : Move::long_text;
}

void Assignment::run_other(runtime::Runtime& rt) const {
    switch (move_) {
        case Move::long_text:
            // memmove is needed because source and destination may overlap.
            std::memmove(to_, from_, n_);
            return;
        case Move::padded:
            move_text(to_, from_, n_);
            // Padded is chosen only when n_ is less than width_, so the difference cannot wrap.
            // The blanks begin right after the copied text.
            detail::pad_with_blanks(to_ + n_, width_ - n_);
            return;
        default:
            // Loads both descriptors afresh on each run, so stack operands are popped and pushed
            // every time.
            assign_converted(rt, src_, dst_);
            return;
    }
}

// Joins a pair to the one before it when both sides carry on without a gap. With sources at 100
// and 110 and destinations at 200 and 210, 10 bytes each, two words8 moves become one blocks2 move
// of 20 bytes. Only the latest move is a candidate, which keeps the pairs in the order they were
// added.
void Assignments::add(const Descriptor& src, const Descriptor& dst) {
    Assignment next(src, dst);
    if (!moves_.empty()) {
        Assignment& last = moves_.back();
        // Addresses are compared as integers, since the pointers may belong to unrelated objects,
        // for which C++ defines no pointer ordering.
        const auto at = [](const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p); };
        // The earlier move must fill its destination, or its blanks would fall in the middle of
        // the joined text. The later one may be padded: 10 of 10 followed by 5 of 10 becomes 15 of
        // 20, with the blanks still at the end.
        const bool copies = last.move_ != Assignment::Move::converted &&
                            next.move_ != Assignment::Move::converted && last.n_ == last.width_;
        const bool follows = copies && at(next.from_) == at(last.from_) + last.n_ &&
                             at(next.to_) == at(last.to_) + last.width_;
        // A merged move loads before it stores: only when no destination
        // of the run lies over one of its sources is that the same.
        const std::uintptr_t from = at(last.from_), from_end = at(next.from_) + next.n_;
        const std::uintptr_t to = at(last.to_), to_end = at(next.to_) + next.width_;
        // Take 10-byte moves 100 to 110 and then 110 to 120. Run apart, the second reads what the
        // first has just stored; joined, it would read the old bytes. The two ranges must
        // therefore be wholly apart, though they may touch.
        if (follows && (to_end <= from || from_end <= to)) {
            last.n_ += next.n_;
            last.width_ += next.width_;
            // The larger size can call for another method, as the move was chosen for the earlier
            // length alone.
            last.settle_move();
            // The merged move reaches the storage of both pairs.
            held_.push_back(std::move(next.src_));
            held_.push_back(std::move(next.dst_));
            return;
        }
    }
    moves_.push_back(std::move(next));
}

// For a value already in hand. The destination is loaded anew for each store, so a stack
// destination takes one push per call.
void store_value(runtime::Runtime& rt, const Value& src, const Descriptor& dst) {
    Value to = load_value(rt, dst, Role::destination);
    convert_value(rt, src, to);
}

void assign_text(runtime::Runtime& rt, std::string_view text, const Descriptor& dst) {
    // The text is copied into a temporary first, so it may lie in the destination's own storage.
    // At most 255 bytes arrive; the rest of a longer destination is blank.
    store_value(rt, text_value(text), dst);
}

// Converts into a string temporary and so gives at most 255 bytes. A picture value comes out as
// displayed, with its punctuation.
std::string value_text(runtime::Runtime& rt, const Value& v) {
    Value t = text_value("");
    convert_value(rt, v, t);
    return std::string(reinterpret_cast<const char*>(t.datum.data()), t.length);
}

// Loading as a source means that asking for the text of a stack descriptor pops it.
std::string value_text(runtime::Runtime& rt, const Descriptor& d) {
    return value_text(rt, load_value(rt, d, Role::source));
}

// Only a STRING variable can give more than 255 bytes, so it alone bypasses the conversion; other
// kinds, picture variables included, are still cut.
std::string full_text(runtime::Runtime& rt, const Value& v) {
    if (v.type == ValueType::string_var) return detail::raw_text(rt, v);
    return value_text(rt, v);
}

// The target is a long_temp and not a long_stack, so put_long leaves the result in datum and the
// result stack is untouched.
std::int32_t value_long(runtime::Runtime& rt, const Value& v) {
    Value t = long_value(0);
    convert_value(rt, v, t);
    return load_i32(t.datum.data());
}

double value_real(runtime::Runtime& rt, const Value& v) {
    // A real_temp for the same reason: a real_stack target would push the result and leave datum
    // unset.
    Value t = real_value(0);
    convert_value(rt, v, t);
    return load_real(t.datum.data());
}

// ---- result stacks ----

namespace {
template <typename Stack, typename T>
void push(runtime::Runtime& rt, Stack& stack, T&& x) {
    // Growing the stack can run out of memory, which is turned into a halt of the program so that
    // no C++ exception reaches the callers.
    try {
        stack.push_back(std::forward<T>(x));
    } catch (const std::bad_alloc&) {
        rt.halt(runtime::error::insufficient_memory, "");
    }
}
template <typename Stack>
auto pop(runtime::Runtime& rt, Stack& stack) {
    // back() on an empty vector is undefined, so an empty stack has to halt first. The element is
    // moved out before pop_back destroys it.
    if (stack.empty()) internal_halt(rt, runtime::error::internal_bad_source);
    auto x = std::move(stack.back());
    stack.pop_back();
    return x;
}
}  // namespace

void push_long(runtime::Runtime& rt, std::int32_t v) {
    push(rt, rt.stacks().longs, v);
}
void push_real(runtime::Runtime& rt, double v) {
    push(rt, rt.stacks().reals, v);
}
void push_string(runtime::Runtime& rt, std::string_view text) {
    std::string s;
    // Building the string allocates before push is entered, so it needs its own handler for
    // running out of memory.
    try {
        s.assign(text.substr(0, std::min(text.size(), text_limit)));
    } catch (const std::bad_alloc&) {
        rt.halt(runtime::error::insufficient_memory, "");
    }
    push(rt, rt.stacks().strings, std::move(s));
}
std::int32_t pop_long(runtime::Runtime& rt) {
    return pop(rt, rt.stacks().longs);
}
double pop_real(runtime::Runtime& rt) {
    return pop(rt, rt.stacks().reals);
}
std::string pop_string(runtime::Runtime& rt) {
    return pop(rt, rt.stacks().strings);
}

}  // namespace values
