// Typed data of the programs: descriptors of constants, variables, record
// fields, groups and screen fields; the working Value; loading, the
// conversion table, comparison, truth, clearing and the result stacks.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.h"
#include "values/picture.h"

namespace values {

// Type code of a Value.
enum class ValueType : std::uint8_t {
    decimal_temp = 0,
    decimal_var = 1,
    real_temp = 2,
    real_stack = 3,
    real_var = 4,
    long_temp = 5,
    long_stack = 6,
    long_var = 7,
    short_temp = 8,
    short_var = 9,
    byte_temp = 10,
    byte_var = 11,
    string_temp = 12,
    string_stack = 13,
    screen_text = 14,
    string_var = 15,
    screen_picture = 16,
    picture_var = 17,
};
constexpr int value_type_count = 18;

enum class Role { source, destination };

// Packed DECIMAL storage: (digits + places + 2) / 2 bytes.
constexpr std::size_t decimal_size(int digits, int places) {
    return static_cast<std::size_t>((digits + places + 2) / 2);
}

enum class DescriptorKind : std::uint8_t {
    byte_constant,
    short_constant,
    long_constant,
    real_constant,
    string_constant,
    indirect,  // resolved through an IndirectSlot when loaded
    group,
    byte_var,
    short_var,
    long_var,
    real_var,
    decimal_var,
    string_var,
    picture_var,
    dimensioned,    // an array of elements of one variable kind
    array_element,  // one element of a dimensioned variable, by index
    memo,
    screen_text,
    screen_picture,
    long_stack,  // top of the LONG result stack
    real_stack,
    string_stack,
    not_a_value,  // data file, key, index, text file: no value at all
};

class Descriptor;

// Where an indirect reference finds its target at run time; a null target
// is an unresolvable operand.
struct IndirectSlot {
    const Descriptor* target = nullptr;
};

// One field of a record laid out over a buffer (see group_over/make_record).
struct FieldLayout {
    enum class Type { byte, short_, long_, real, decimal, string, picture_string, group, memo };
    Type type = Type::string;
    std::size_t offset = 0;
    std::size_t length = 0;  // string, memo and group lengths; ignored for fixed-size kinds
    int digits = 0, places = 0;
    std::shared_ptr<const Picture> picture;  // picture_string: length is its width
    std::vector<FieldLayout> members;        // group: offsets relative to the record, not the group
    std::size_t dimension = 0;               // > 0: a dimensioned variable of that many elements

    static FieldLayout byte_field(std::size_t offset) { return of(Type::byte, offset, 1); }
    static FieldLayout short_field(std::size_t offset) { return of(Type::short_, offset, 2); }
    static FieldLayout long_field(std::size_t offset) { return of(Type::long_, offset, 4); }
    static FieldLayout real_field(std::size_t offset) { return of(Type::real, offset, 8); }
    static FieldLayout decimal_field(std::size_t offset, int digits, int places) {
        FieldLayout f = of(Type::decimal, offset, decimal_size(digits, places));
        f.digits = digits;
        f.places = places;
        return f;
    }
    static FieldLayout string_field(std::size_t offset, std::size_t length) {
        return of(Type::string, offset, length);
    }
    static FieldLayout picture_field(std::size_t offset, std::shared_ptr<const Picture> picture) {
        FieldLayout f = of(Type::picture_string, offset,
                           picture ? static_cast<std::size_t>(picture->width()) : 0);
        f.picture = std::move(picture);
        return f;
    }
    static FieldLayout memo_field(std::size_t offset, std::size_t length) {
        return of(Type::memo, offset, length);
    }
    static FieldLayout group_field(std::size_t offset, std::size_t length,
                                   std::vector<FieldLayout> members) {
        FieldLayout f = of(Type::group, offset, length);
        f.members = std::move(members);
        return f;
    }
    // This field repeated `count` times: a dimensioned variable.
    FieldLayout times(std::size_t count) const {
        FieldLayout f = *this;
        f.dimension = count;
        return f;
    }

  private:
    static FieldLayout of(Type type, std::size_t offset, std::size_t length) {
        FieldLayout f;
        f.type = type;
        f.offset = offset;
        f.length = length;
        return f;
    }
};

// The typed reference through which statements reach data. Copies refer to
// the same storage (caller-owned spans, or shared storage made by make_*).
class Descriptor {
  public:
    Descriptor() = default;  // not_a_value

    // Constants (source only).
    static Descriptor byte_constant(std::uint8_t v);
    static Descriptor short_constant(std::int16_t v);
    static Descriptor long_constant(std::int32_t v);
    static Descriptor real_constant(double v);
    static Descriptor string_constant(std::string_view text);  // 0..255 bytes

    // Variables over caller-owned storage (a record buffer slice, for
    // instance). The span must hold the kind's size; std::invalid_argument
    // otherwise. Strings take the whole span (1..65535 bytes).
    static Descriptor byte_var(std::span<std::uint8_t> at);
    static Descriptor short_var(std::span<std::uint8_t> at);
    static Descriptor long_var(std::span<std::uint8_t> at);
    static Descriptor real_var(std::span<std::uint8_t> at);
    static Descriptor decimal_var(std::span<std::uint8_t> at, int digits, int places);
    static Descriptor string_var(std::span<std::uint8_t> at);
    static Descriptor picture_var(std::span<std::uint8_t> at,
                                  std::shared_ptr<const Picture> picture);
    static Descriptor memo(std::span<std::uint8_t> at);
    // A GROUP over `at` with its direct members (already built over slices
    // of `at`); a nested group member brings its own members.
    static Descriptor group(std::span<std::uint8_t> at, std::vector<Descriptor> members);
    // A GROUP of the fields laid out over `buffer`.
    static Descriptor group_over(std::span<std::uint8_t> buffer,
                                 const std::vector<FieldLayout>& fields);
    // `count` elements of `element`'s kind over `at`, element i at i * size.
    static Descriptor dimensioned(std::span<std::uint8_t> at, const FieldLayout& element,
                                  std::size_t count);
    // Element `index` (counted from 1) of a dimensioned variable; an index
    // outside it is an unresolvable operand when loaded.
    static Descriptor element(const Descriptor& array, std::size_t index);

    // Variables owning their storage (program variables), cleared to blanks
    // or zero.
    static Descriptor make_byte(std::uint8_t v = 0);
    static Descriptor make_short(std::int16_t v = 0);
    static Descriptor make_long(std::int32_t v = 0);
    static Descriptor make_real(double v = 0.0);
    static Descriptor make_decimal(int digits, int places);
    static Descriptor make_string(std::size_t length);
    static Descriptor make_picture_string(std::shared_ptr<const Picture> picture);
    // A record with its own buffer: a GROUP of `fields` (length = the end of
    // the furthest field, or `length` when larger). The buffer goes on for
    // record_slack blank bytes past the record, which a reader may load
    // (never store) to take whole blocks across the last fields.
    static Descriptor make_record(const std::vector<FieldLayout>& fields, std::size_t length = 0);
    static constexpr std::size_t record_slack = 64;

    // Screen fields (kinds 14 and 16), read and written through
    // runtime::ScreenFieldAccess. Row and column count from 1.
    static Descriptor screen_text(int row, int column, int width, std::uint8_t attribute);
    static Descriptor screen_picture(int row, int column, std::uint8_t attribute,
                                     std::shared_ptr<const Picture> picture);

    static Descriptor long_stack();
    static Descriptor real_stack();
    static Descriptor string_stack();
    static Descriptor indirect(const IndirectSlot& slot);
    static Descriptor not_a_value();

    DescriptorKind kind() const { return kind_; }
    // The storage of variables, groups and constants; empty for stacks,
    // screen fields and indirect references.
    std::span<std::uint8_t> bytes() const { return {data_, length_}; }
    std::size_t length() const { return length_; }
    // Bytes of the storage that lie past bytes() and may be read: none for
    // storage the caller owns.
    std::size_t readable_past() const;
    int digits() const { return digits_; }
    int places() const { return places_; }
    const Picture* picture() const { return picture_.get(); }
    std::shared_ptr<const Picture> shared_picture() const { return picture_; }
    int row() const { return row_; }
    int column() const { return column_; }
    std::uint8_t attribute() const { return attribute_; }

    // GROUP: the direct members; flat_members() lists every member in
    // declaration order with nested group headers followed by their own
    // members; member_count() is the size of that list.
    std::span<const Descriptor> members() const;
    std::vector<Descriptor> flat_members() const;
    std::size_t member_count() const;

    // Dimensioned: element count and the kind of one element.
    std::size_t dimension() const { return count_; }
    std::size_t element_size() const { return element_size_; }

  private:
    friend struct DescriptorAccess;
    DescriptorKind kind_ = DescriptorKind::not_a_value;
    std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
    int digits_ = 0, places_ = 0;
    std::shared_ptr<const Picture> picture_;
    std::shared_ptr<std::vector<std::uint8_t>> owned_;  // storage of constants and make_*
    std::shared_ptr<const std::vector<Descriptor>> members_;
    // Dimensioned: the element prototype (kind, digits, places, picture),
    // element size and count; array_element: the array and the index.
    std::shared_ptr<const Descriptor> inner_;
    std::size_t count_ = 0, element_size_ = 0, index_ = 0;
    int row_ = 0, column_ = 0;
    std::uint8_t attribute_ = 0;
    const IndirectSlot* slot_ = nullptr;
};

// The working copy of an operand. Variables and constants refer to their
// descriptor's storage, so the descriptor must outlive the Value;
// temporaries and popped stack slots hold their datum.
struct Value {
    ValueType type = ValueType::long_temp;
    std::uint16_t length = 0;          // datum bytes (text length for strings)
    const Picture* picture = nullptr;  // kinds 16 and 17
    int row = 0, column = 0;           // kinds 14 and 16
    std::uint8_t attribute = 0;
    std::uint8_t digits = 0, places = 0;  // DECIMAL
    std::uint8_t* ref = nullptr;          // variables: their storage
    std::array<std::uint8_t, 257> datum{};
};

// Temporaries.
Value long_value(std::int32_t v);
Value short_value(std::int16_t v);
Value byte_value(std::uint8_t v);
Value real_value(double v);
Value text_value(std::string_view text);  // cut to 255 bytes
Value decimal_value(std::span<const std::uint8_t> packed, int digits, int places);

// Resolves a descriptor into a Value for the role. A kind that cannot play
// the role halts with internal error 1000 (source) or 1001 (destination);
// an unresolvable operand with 1011. A stack slot read as a source pops.
Value load_value(runtime::Runtime& rt, const Descriptor& d, Role role);

// The assignment rule for the pair of type codes (one routine per cell of
// the 18 x 18 table). `dst` must have been loaded as a destination or be a
// temporary, which receives the datum.
void convert_value(runtime::Runtime& rt, const Value& src, Value& dst);

// load_value both, then convert_value.
void assign_converted(runtime::Runtime& rt, const Descriptor& src, const Descriptor& dst);

namespace detail {
struct Block {
    std::uint8_t b[16];
};
// The pieces at the offsets `at`, all loaded before any is stored, so
// that the source and the destination may overlap.
template <class Piece, std::size_t count>
inline void move_pieces(std::uint8_t* to, const std::uint8_t* from,
                        const std::array<std::size_t, count>& at) {
    Piece pieces[count];
    for (std::size_t i = 0; i < count; ++i) std::memcpy(&pieces[i], from + at[i], sizeof(Piece));
    for (std::size_t i = 0; i < count; ++i) std::memcpy(to + at[i], &pieces[i], sizeof(Piece));
}
template <class Piece>
inline void move_ends(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    move_pieces<Piece, 2>(to, from, {0, n - sizeof(Piece)});
}
}  // namespace detail

// `n` bytes from `from` to `to`, which may overlap. Up to 64 bytes (the
// fields of a record, mostly) are moved by loads that may overlap, all
// made before any store, instead of a call per field.
inline void move_text(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    if (n >= 16 && n <= 32) {
        detail::move_ends<detail::Block>(to, from, n);
    } else if (n > 32 && n <= 64) {
        detail::move_pieces<detail::Block, 4>(to, from, {0, 16, n - 32, n - 16});
    } else if (n >= 8 && n < 16) {
        detail::move_ends<std::uint64_t>(to, from, n);
    } else if (n >= 4 && n < 8) {
        detail::move_ends<std::uint32_t>(to, from, n);
    } else if (n > 0 && n < 4) {
        detail::move_pieces<std::uint8_t, 3>(to, from, {0, n / 2, n - 1});
    } else if (n > 64) {
        std::memmove(to, from, n);
    }
}

namespace detail {
// Stored text into a STRING variable (from a STRING, its whole length; from
// a picture STRING, its text of at most 255) is only cut or blank padded:
// whether the pair is one, and how many bytes are copied before the padding.
inline bool copies_stored_text(const Descriptor& src, const Descriptor& dst, std::size_t& n) {
    const DescriptorKind from_kind = src.kind();
    if (dst.kind() != DescriptorKind::string_var ||
        (from_kind != DescriptorKind::string_var && from_kind != DescriptorKind::picture_var))
        return false;
    n = from_kind == DescriptorKind::string_var ? src.length()
                                                : std::min<std::size_t>(src.length(), 255);
    n = std::min(n, dst.length());
    return true;
}
inline void pad_with_blanks(std::uint8_t* at, std::size_t n) {
    if (n != 0) std::memset(at, ' ', n);
}
}  // namespace detail

// The assignment. Stored text into a STRING variable is done here, in the
// caller: an export copies every field of every record it keeps this way,
// and a call per field costs more than the copy.
inline void assign_value(runtime::Runtime& rt, const Descriptor& src, const Descriptor& dst) {
    std::size_t n = 0;
    if (!detail::copies_stored_text(src, dst, n)) {
        assign_converted(rt, src, dst);
        return;
    }
    std::uint8_t* to = dst.bytes().data();
    move_text(to, src.bytes().data(), n);
    detail::pad_with_blanks(to + n, dst.length() - n);
}

// One assignment statement between two operands whose storage stays where
// it is (a field of one record into a field of another), settled once:
// what assign_value decides on every call (the kinds, the lengths, how the
// bytes are moved, the padding) is decided here, and run() does the rest.
// It does exactly what assign_value(src, dst) does at that moment; a pair
// that is not stored text into a STRING goes through assign_converted. The
// assignment holds copies of both descriptors, so their storage stays.
class Assignment {
  public:
    Assignment(const Descriptor& src, const Descriptor& dst);

    // A tree of tests rather than a table of jumps: the same few copies
    // follow each other record after record, and tests keep to the pattern
    // better than one jump with a target for each.
    void run(runtime::Runtime& rt) const {
        using detail::Block;
        using detail::move_ends;
        std::uint8_t* const to = to_;
        const std::uint8_t* const from = from_;
        const std::size_t n = n_;
        if (move_ <= Move::words8) {
            if (move_ == Move::words8)
                move_ends<std::uint64_t>(to, from, n);
            else if (move_ == Move::words4)
                move_ends<std::uint32_t>(to, from, n);
            else
                detail::move_pieces<std::uint8_t, 3>(to, from, {0, n / 2, n - 1});
        } else if (move_ == Move::blocks2) {
            move_ends<Block>(to, from, n);
        } else if (move_ == Move::blocks4) {
            detail::move_pieces<Block, 4>(to, from, {0, 16, n - 32, n - 16});
        } else if (move_ == Move::blocks8) {
            detail::move_pieces<Block, 8>(to, from,
                                          {0, 16, 32, 48, n - 64, n - 48, n - 32, n - 16});
        } else {
            run_other(rt);
        }
    }

  private:
    friend class Assignments;
    // How the n_ bytes are moved: by length, up to 128, when they fill
    // the destination, and otherwise by run_other.
    enum class Move : std::uint8_t {
        bytes,
        words4,
        words8,
        blocks2,
        blocks4,
        blocks8,
        long_text,
        padded,
        converted,
    };
    void settle_move();
    void run_other(runtime::Runtime& rt) const;

    std::uint8_t* to_ = nullptr;
    const std::uint8_t* from_ = nullptr;
    std::size_t n_ = 0;      // bytes moved
    std::size_t width_ = 0;  // bytes of the destination: n_ and the blanks after them
    Move move_ = Move::converted;
    Descriptor src_, dst_;
};

// The assignments of a run of statements, in their order, settled
// together. Where consecutive pairs are stored text copied as it stands,
// the sources back to back and the destinations back to back, each but the
// last filling its destination and no destination over a source of the
// run, one move does the run of them: the bytes come out as the separate
// assignments leave them.
class Assignments {
  public:
    void add(const Descriptor& src, const Descriptor& dst);
    void run(runtime::Runtime& rt) const {
        for (const Assignment& a : moves_) a.run(rt);
    }
    // The moves the statements came to.
    std::size_t moves() const { return moves_.size(); }

  private:
    std::vector<Assignment> moves_;
    std::vector<Descriptor> held_;  // the operands of pairs merged into a move before them
};

// A temporary into a destination operand.
void store_value(runtime::Runtime& rt, const Value& src, const Descriptor& dst);
// A text, as a STRING temporary (at most 255 bytes), into a destination.
void assign_text(runtime::Runtime& rt, std::string_view text, const Descriptor& dst);

// Conversion to text (a STRING temporary: at most 255 bytes).
std::string value_text(runtime::Runtime& rt, const Value& v);
std::string value_text(runtime::Runtime& rt, const Descriptor& d);
// As value_text, but a STRING variable gives its whole length.
std::string full_text(runtime::Runtime& rt, const Value& v);
// Numeric readings by the assignment rules.
std::int32_t value_long(runtime::Runtime& rt, const Value& v);
double value_real(runtime::Runtime& rt, const Value& v);

// -1, 0 or 1 by the left operand's type.
int compare_values(runtime::Runtime& rt, const Value& left, const Value& right);
int compare_values(runtime::Runtime& rt, const Descriptor& left, const Descriptor& right);
// Text comparison: collating table when loaded, tail against the blank.
int compare_text(const runtime::OptionsTable& options, std::string_view a, std::string_view b);

// -1, 0 or 1; true in a condition when not 0.
int value_truth(runtime::Runtime& rt, const Value& v);
int value_truth(runtime::Runtime& rt, const Descriptor& d);

// Setting -1 (lowest), 0 (zero or blank) or 1 (highest).
void clear_value(runtime::Runtime& rt, const Descriptor& d, int setting);

// Result stacks. Pushing without memory halts with error 8; popping an
// empty stack halts with internal error 1000. Strings are cut to 255.
void push_long(runtime::Runtime& rt, std::int32_t v);
void push_real(runtime::Runtime& rt, double v);
void push_string(runtime::Runtime& rt, std::string_view text);
std::int32_t pop_long(runtime::Runtime& rt);
double pop_real(runtime::Runtime& rt);
std::string pop_string(runtime::Runtime& rt);

// The conversions between text and numbers.
std::int32_t text_to_long(std::string_view text);  // first 32 bytes, trimmed, cut at ".", wraps
double text_to_real(std::string_view text);        // first 32 bytes, trimmed; 0 for non-numbers
std::string long_text(std::int32_t v);
std::string real_text(double v);  // general format, 14 significant digits
// Packed DECIMAL: to text (sign, digits, point, places), to a double, and
// from a double through "%+#0*.*f".
std::string decimal_text(std::span<const std::uint8_t> packed, int digits, int places);
double decimal_to_real(std::span<const std::uint8_t> packed, int digits, int places);
void real_to_decimal(double v, int digits, int places, std::span<std::uint8_t> out);

}  // namespace values
