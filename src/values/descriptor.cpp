// Building descriptors: constants, variables over caller storage or their
// own, groups laid out over record buffers, arrays, screen fields, stacks.
#include <algorithm>
#include <stdexcept>

#include "values/internal.h"
#include "values/values.h"

namespace values {

namespace {

using A = DescriptorAccess;

// decimal_var and make_decimal call this before they work out a storage size, so a negative or
// oversized count throws instead of reaching decimal_size. Each count may run from 0 to 255.
void check_decimal(int digits, int places) {
    if (digits < 0 || places < 0 || digits > 255 || places > 255 || digits + places > 510)
        throw std::invalid_argument("decimal digits and places out of range");
}

// Gives the bytes of one element and leaves the dimension out, so callers multiply by it
// themselves. A string, memo or group takes its declared length; a group's length is not added up
// from its members.
std::size_t layout_size(const FieldLayout& f) {
    using T = FieldLayout::Type;
    switch (f.type) {
        case T::byte:
            return 1;
        case T::short_:
            return 2;
        case T::long_:
            return 4;
        case T::real:
            return 8;
        case T::decimal:
            return decimal_size(f.digits, f.places);
        case T::picture_string:
            if (!f.picture) throw std::invalid_argument("picture string without a picture");
            return static_cast<std::size_t>(f.picture->width());
        case T::string:
        case T::memo:
        case T::group:
            return f.length;
    }
    // Reached only by a type value outside the cases above. dimensioned() refuses an element of
    // size 0, and build_one throws for such a type.
    return 0;
}

// `at` holds the bytes of this one field, while `record` is the buffer that member offsets are
// counted from. The recursion passes `record` on unchanged, so offsets inside a nested group still
// count from the start of the record, not from the group.
Descriptor build_one(std::span<std::uint8_t> at, const FieldLayout& f,
                     std::span<std::uint8_t> record) {
    using T = FieldLayout::Type;
    switch (f.type) {
        case T::byte:
            return Descriptor::byte_var(at);
        case T::short_:
            return Descriptor::short_var(at);
        case T::long_:
            return Descriptor::long_var(at);
        case T::real:
            return Descriptor::real_var(at);
        case T::decimal:
            return Descriptor::decimal_var(at, f.digits, f.places);
        case T::string:
            // string_var takes its length from the span it gets, so the span is cut to the
            // declared length first. `at` must hold at least that many bytes.
            return Descriptor::string_var(at.first(f.length));
        case T::picture_string:
            return Descriptor::picture_var(at, f.picture);
        case T::memo:
            return Descriptor::memo(at.first(f.length));
        case T::group: {
            std::vector<Descriptor> members;
            for (const FieldLayout& m : f.members) {
                // A dimension of 0 marks a plain field and counts as one element. A long with
                // dimension 5 needs 4 * 5 = 20 bytes.
                std::size_t size = layout_size(m) * std::max<std::size_t>(m.dimension, 1);
                // A member has to fit both the buffer and its own group. In a group at offset 10
                // with length 20, a 4-byte member may start anywhere from 10 to 26, since 26 + 4 =
                // 30 is the group's end.
                if (m.offset + size > record.size() || m.offset < f.offset ||
                    m.offset + size > f.offset + f.length)
                    throw std::invalid_argument("group member outside its group");
                auto sub = record.subspan(m.offset, size);
                // Any non-zero dimension makes an array, even a dimension of 1.
                members.push_back(m.dimension ? Descriptor::dimensioned(sub, m, m.dimension)
                                              : build_one(sub, m, record));
            }
            return Descriptor::group(at.first(f.length), std::move(members));
        }
    }
    throw std::invalid_argument("unknown field type");
}

// Finds the furthest byte a top-level field reaches, so fields may overlap or come in any order.
// Nested members are not looked at, because build_one holds them inside their group. A long at 0
// and a short with dimension 3 at 4 give 4 + 2 * 3 = 10; an empty list gives 0.
std::size_t layout_end(const std::vector<FieldLayout>& fields) {
    std::size_t end = 0;
    for (const FieldLayout& f : fields)
        end = std::max(end, f.offset + layout_size(f) * std::max<std::size_t>(f.dimension, 1));
    return end;
}

// Appends in depth-first order, each group directly before its own members. An array stays one
// entry and is not expanded into elements.
void flatten(const Descriptor& group, std::vector<Descriptor>& out) {
    for (const Descriptor& m : group.members()) {
        out.push_back(m);
        if (m.kind() == DescriptorKind::group) flatten(m, out);
    }
}

}  // namespace

// The value serves as the fill byte of one-byte storage, so no store call follows as it does for
// the wider constants.
Descriptor Descriptor::byte_constant(std::uint8_t v) {
    Descriptor d = A::owning(DescriptorKind::byte_constant, 1, v);
    return d;
}
Descriptor Descriptor::short_constant(std::int16_t v) {
    Descriptor d = A::owning(DescriptorKind::short_constant, 2, 0);
    detail::store_i16(d.data_, v);
    return d;
}
Descriptor Descriptor::long_constant(std::int32_t v) {
    Descriptor d = A::owning(DescriptorKind::long_constant, 4, 0);
    detail::store_i32(d.data_, v);
    return d;
}
Descriptor Descriptor::real_constant(double v) {
    Descriptor d = A::owning(DescriptorKind::real_constant, 8, 0);
    detail::store_real(d.data_, v);
    return d;
}
Descriptor Descriptor::string_constant(std::string_view text) {
    // Text beyond 255 bytes is dropped without an error.
    text = text.substr(0, std::min<std::size_t>(text.size(), 255));
    // One spare byte keeps the storage real for the empty text.
    auto store = std::make_shared<std::vector<std::uint8_t>>(text.size() + 1, std::uint8_t{0});
    std::copy(text.begin(), text.end(), store->begin());
    Descriptor d = A::make(DescriptorKind::string_constant);
    // This points into the vector's own buffer. Moving the shared pointer below does not relocate
    // that buffer, so the address stays good as long as the vector is kept and not resized.
    d.data_ = store->data();
    // The length leaves out the spare byte, which belongs to the storage but not to the text.
    d.length_ = text.size();
    A::set_owned(d, std::move(store));
    return d;
}

Descriptor Descriptor::byte_var(std::span<std::uint8_t> at) {
    return A::over(DescriptorKind::byte_var, at, 1);
}
Descriptor Descriptor::short_var(std::span<std::uint8_t> at) {
    return A::over(DescriptorKind::short_var, at, 2);
}
Descriptor Descriptor::long_var(std::span<std::uint8_t> at) {
    return A::over(DescriptorKind::long_var, at, 4);
}
Descriptor Descriptor::real_var(std::span<std::uint8_t> at) {
    return A::over(DescriptorKind::real_var, at, 8);
}
Descriptor Descriptor::decimal_var(std::span<std::uint8_t> at, int digits, int places) {
    check_decimal(digits, places);
    Descriptor d = A::over(DescriptorKind::decimal_var, at, decimal_size(digits, places));
    A::set_decimal(d, digits, places);
    return d;
}
Descriptor Descriptor::string_var(std::span<std::uint8_t> at) {
    // Too long a span is refused here, not cut as in string_constant.
    if (at.size() > 65535) throw std::invalid_argument("string longer than 65535 bytes");
    return A::over(DescriptorKind::string_var, at, at.size());
}
Descriptor Descriptor::picture_var(std::span<std::uint8_t> at,
                                   std::shared_ptr<const Picture> picture) {
    if (!picture) throw std::invalid_argument("picture string without a picture");
    // The width has to be read before the picture pointer is moved away below.
    Descriptor d =
        A::over(DescriptorKind::picture_var, at, static_cast<std::size_t>(picture->width()));
    A::set_picture(d, std::move(picture));
    return d;
}
Descriptor Descriptor::memo(std::span<std::uint8_t> at) {
    if (at.size() > 65535) throw std::invalid_argument("memo longer than 65535 bytes");
    return A::over(DescriptorKind::memo, at, at.size());
}
// Only the group's own size is checked here. The positions of members are checked in build_one,
// which group_over goes through.
Descriptor Descriptor::group(std::span<std::uint8_t> at, std::vector<Descriptor> members) {
    if (at.size() > 65535) throw std::invalid_argument("group longer than 65535 bytes");
    Descriptor d = A::over(DescriptorKind::group, at, at.size());
    A::set_members(d, std::move(members));
    return d;
}
// Wraps the fields in one group that spans the whole buffer from offset 0, so the same bounds
// check in build_one covers top-level and nested fields alike.
Descriptor Descriptor::group_over(std::span<std::uint8_t> buffer,
                                  const std::vector<FieldLayout>& fields) {
    FieldLayout whole;
    whole.type = FieldLayout::Type::group;
    whole.offset = 0;
    whole.length = buffer.size();
    whole.members = fields;
    return build_one(buffer, whole, buffer);
}
Descriptor Descriptor::dimensioned(std::span<std::uint8_t> at, const FieldLayout& element,
                                   std::size_t count) {
    // The copy stands for a single element at the start of `at`; the caller's layout keeps its
    // offset and dimension.
    FieldLayout one = element;
    one.dimension = 0;
    one.offset = 0;
    if (one.type == FieldLayout::Type::group || one.type == FieldLayout::Type::memo)
        throw std::invalid_argument("arrays hold variables only");
    std::size_t size = layout_size(one);
    // The size test also catches a string element of length 0. Ten longs need at least 4 * 10 = 40
    // bytes; storage beyond that is accepted but stays outside the array's view.
    if (count == 0 || size == 0 || at.size() < size * count)
        throw std::invalid_argument("array storage too small");
    // The prototype describes element 1; the others lie at multiples of its size.
    Descriptor proto = build_one(at.first(size), one, at);
    Descriptor d = A::over(DescriptorKind::dimensioned, at, size * count);
    A::set_array(d, std::move(proto), count, size);
    return d;
}
// No element address is worked out here; the array and the index are handed on as given.
Descriptor Descriptor::element(const Descriptor& array, std::size_t index) {
    Descriptor d = A::make(DescriptorKind::array_element);
    A::set_element(d, array, index);
    return d;
}

// The make_ builders own their storage as the constants do, but carry the variable kinds.
Descriptor Descriptor::make_byte(std::uint8_t v) {
    return A::owning(DescriptorKind::byte_var, 1, v);
}
Descriptor Descriptor::make_short(std::int16_t v) {
    Descriptor d = A::owning(DescriptorKind::short_var, 2, 0);
    detail::store_i16(d.data_, v);
    return d;
}
Descriptor Descriptor::make_long(std::int32_t v) {
    Descriptor d = A::owning(DescriptorKind::long_var, 4, 0);
    detail::store_i32(d.data_, v);
    return d;
}
Descriptor Descriptor::make_real(double v) {
    Descriptor d = A::owning(DescriptorKind::real_var, 8, 0);
    detail::store_real(d.data_, v);
    return d;
}
Descriptor Descriptor::make_decimal(int digits, int places) {
    check_decimal(digits, places);
    Descriptor d = A::owning(DescriptorKind::decimal_var, decimal_size(digits, places), 0);
    A::set_decimal(d, digits, places);
    return d;
}
Descriptor Descriptor::make_string(std::size_t length) {
    // An empty string is refused here, while the check in string_var lets an empty span through.
    if (length == 0 || length > 65535) throw std::invalid_argument("string length out of range");
    return A::owning(DescriptorKind::string_var, length, ' ');
}
Descriptor Descriptor::make_picture_string(std::shared_ptr<const Picture> picture) {
    if (!picture) throw std::invalid_argument("picture string without a picture");
    Descriptor d =
        A::owning(DescriptorKind::picture_var, static_cast<std::size_t>(picture->width()), ' ');
    A::set_picture(d, std::move(picture));
    return d;
}
Descriptor Descriptor::make_record(const std::vector<FieldLayout>& fields, std::size_t length) {
    // The record grows when its fields reach past the requested length. When the request is
    // longer, the bytes after the last field are blank padding.
    std::size_t size = std::max(length, layout_end(fields));
    if (size == 0 || size > 65535) throw std::invalid_argument("record length out of range");
    auto store =
        std::make_shared<std::vector<std::uint8_t>>(size + record_slack, std::uint8_t{' '});
    // The record views only the first `size` bytes, so the slack behind it is no part of any
    // field. The views do not keep the vector alive by themselves, so share_storage has to follow
    // before `store` goes out of scope.
    Descriptor d = group_over(std::span<std::uint8_t>(*store).first(size), fields);
    A::share_storage(d, store);
    // Numeric members start at zero, text members blank.
    for (const Descriptor& m : d.flat_members()) {
        switch (m.kind()) {
            case DescriptorKind::byte_var:
            case DescriptorKind::short_var:
            case DescriptorKind::long_var:
            case DescriptorKind::real_var:
            case DescriptorKind::decimal_var:
            case DescriptorKind::dimensioned:
                // An array follows its element kind: arrays of strings or picture strings keep
                // their blanks, the others become zero.
                if (m.kind() != DescriptorKind::dimensioned ||
                    (m.inner_->kind() != DescriptorKind::string_var &&
                     m.inner_->kind() != DescriptorKind::picture_var))
                    std::fill(m.bytes().begin(), m.bytes().end(), std::uint8_t{0});
                break;
            // Groups must be left alone too, because zeroing a group would wipe the blanks of the
            // text members inside it.
            default:
                break;
        }
    }
    return d;
}

// Counts the owned bytes that follow the descriptor's own. With 20 bytes of storage, data at byte
// 4 and a length of 6, the result is 20 - (4 + 6) = 10.
std::size_t Descriptor::readable_past() const {
    if (!owned_ || !data_) return 0;
    // Addresses as numbers: the storage need not hold the descriptor's bytes.
    const auto first = reinterpret_cast<std::uintptr_t>(owned_->data());
    const auto end = first + owned_->size();
    const auto at = reinterpret_cast<std::uintptr_t>(data_);
    // Data outside the owned storage gives 0; without this test the unsigned subtraction below
    // would wrap to a huge count.
    if (at < first || at + length_ > end) return 0;
    return static_cast<std::size_t>(end - (at + length_));
}

// Only the width is checked; row, column and attribute are passed on as given. No data bytes are
// attached here.
Descriptor Descriptor::screen_text(int row, int column, int width, std::uint8_t attribute) {
    if (width < 1 || width > 255) throw std::invalid_argument("screen field width out of range");
    Descriptor d = A::make(DescriptorKind::screen_text);
    A::set_screen(d, row, column, width, attribute);
    return d;
}
Descriptor Descriptor::screen_picture(int row, int column, std::uint8_t attribute,
                                      std::shared_ptr<const Picture> picture) {
    if (!picture) throw std::invalid_argument("picture field without a picture");
    Descriptor d = A::make(DescriptorKind::screen_picture);
    A::set_screen(d, row, column, picture->width(), attribute);
    A::set_picture(d, std::move(picture));
    return d;
}

Descriptor Descriptor::long_stack() {
    return A::make(DescriptorKind::long_stack);
}
Descriptor Descriptor::real_stack() {
    return A::make(DescriptorKind::real_stack);
}
Descriptor Descriptor::string_stack() {
    return A::make(DescriptorKind::string_stack);
}
// The slot is handed on by address, so it has to outlive whatever keeps that address.
Descriptor Descriptor::indirect(const IndirectSlot& slot) {
    Descriptor d = A::make(DescriptorKind::indirect);
    A::set_slot(d, &slot);
    return d;
}
Descriptor Descriptor::not_a_value() {
    return Descriptor();
}

// The span points into the list behind members_ and does not own it. A descriptor without a list
// gives an empty span.
std::span<const Descriptor> Descriptor::members() const {
    if (!members_) return {};
    return *members_;
}

// The descriptor itself is not in the result, but nested groups are. Fields a, g holding b and c,
// and d come out as a, g, b, c, d.
std::vector<Descriptor> Descriptor::flat_members() const {
    std::vector<Descriptor> out;
    flatten(*this, out);
    return out;
}

// Counts nested groups as well as their members, so the example above gives 5. The flat list is
// built anew on each call.
std::size_t Descriptor::member_count() const {
    return flat_members().size();
}

}  // namespace values
