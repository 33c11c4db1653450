// Helpers shared by the files of the values layer; not part of its door.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/little_endian.h"
#include "values/values.h"

namespace values::detail {

// Stored numbers: two's complement and IEEE bits, least significant byte
// first, at the start of a variable's bytes.
inline std::int16_t load_i16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(
        platform::decode_u16le(std::span<const std::uint8_t, 2>(p, 2)));
}
// Variables whose text is the bytes they store (the hot paths of a scan
// read them without going through a Value).
inline bool stores_text(const Descriptor& d) {
    return d.kind() == DescriptorKind::string_var || d.kind() == DescriptorKind::picture_var;
}
// Their text: a STRING variable's whole length when `whole`, else at most 255 bytes.
inline std::string_view stored_text(const Descriptor& d, bool whole) {
    const std::span<std::uint8_t> b = d.bytes();
    const std::size_t n = whole && d.kind() == DescriptorKind::string_var
                              ? b.size()
                              : std::min<std::size_t>(b.size(), 255);
    return {reinterpret_cast<const char*>(b.data()), n};
}

inline std::int32_t load_i32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(
        platform::decode_u32le(std::span<const std::uint8_t, 4>(p, 4)));
}
inline std::uint64_t load_u64(const std::uint8_t* p) {
    return platform::decode_u64le(std::span<const std::uint8_t, 8>(p, 8));
}
inline double load_real(const std::uint8_t* p) {
    std::uint64_t bits = load_u64(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
inline void store_i16(std::uint8_t* p, std::int16_t v) {
    platform::encode_u16le(std::span<std::uint8_t, 2>(p, 2), static_cast<std::uint16_t>(v));
}
inline void store_i32(std::uint8_t* p, std::int32_t v) {
    platform::encode_u32le(std::span<std::uint8_t, 4>(p, 4), static_cast<std::uint32_t>(v));
}
inline void store_u64(std::uint8_t* p, std::uint64_t v) {
    platform::encode_u64le(std::span<std::uint8_t, 8>(p, 8), v);
}
inline void store_real(std::uint8_t* p, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    store_u64(p, bits);
}
inline double real_from_bits(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The low 32 bits, in two's complement, of a REAL truncated toward zero;
// 0 for infinities and NaN.
std::uint32_t truncated_low_bits(double v);
// The narrowing rules from REAL.
std::int32_t long_from_real(double v);
std::int16_t short_from_real(double v);
std::int16_t short_from_long(std::int32_t v);

// Leading and trailing blanks removed.
std::string_view trim_blanks(std::string_view s);
// Reads a decimal floating-point number at the start of s (after white
// space); 0 when there is none. No length limit.
double read_real(std::string_view s);
// Reads a decimal integer at the start of s (after white space), wrapping
// modulo 2^32; `used` receives the characters consumed.
std::int32_t read_integer(std::string_view s, std::size_t* used = nullptr);

}  // namespace values::detail

namespace values {

// The one door to a descriptor's private fields for this layer's own files.
struct DescriptorAccess {
    static Descriptor make(DescriptorKind kind) {
        Descriptor d;
        d.kind_ = kind;
        return d;
    }
    static Descriptor over(DescriptorKind kind, std::span<std::uint8_t> at, std::size_t need) {
        if (at.size() < need || need == 0)
            throw std::invalid_argument("descriptor storage too small");
        Descriptor d = make(kind);
        d.data_ = at.data();
        d.length_ = need;
        return d;
    }
    static Descriptor owning(DescriptorKind kind, std::size_t size, std::uint8_t fill) {
        auto store = std::make_shared<std::vector<std::uint8_t>>(size, fill);
        Descriptor d = make(kind);
        d.owned_ = store;
        d.data_ = store->data();
        d.length_ = size;
        return d;
    }
    static void set_decimal(Descriptor& d, int digits, int places) {
        d.digits_ = digits;
        d.places_ = places;
    }
    static void set_picture(Descriptor& d, std::shared_ptr<const Picture> p) {
        d.picture_ = std::move(p);
    }
    static void set_members(Descriptor& d, std::vector<Descriptor> members) {
        d.members_ = std::make_shared<const std::vector<Descriptor>>(std::move(members));
    }
    static void set_owned(Descriptor& d, std::shared_ptr<std::vector<std::uint8_t>> store) {
        d.owned_ = std::move(store);
    }
    // Every member (and array prototype) keeps the shared storage alive too,
    // so members taken from a record stay valid on their own.
    static void share_storage(Descriptor& d,
                              const std::shared_ptr<std::vector<std::uint8_t>>& store) {
        d.owned_ = store;
        if (d.members_) {
            std::vector<Descriptor> members = *d.members_;
            for (Descriptor& m : members) share_storage(m, store);
            d.members_ = std::make_shared<const std::vector<Descriptor>>(std::move(members));
        }
        if (d.inner_ && d.kind_ == DescriptorKind::dimensioned) {
            Descriptor proto = *d.inner_;
            share_storage(proto, store);
            d.inner_ = std::make_shared<const Descriptor>(std::move(proto));
        }
    }
    static void set_array(Descriptor& d, Descriptor proto, std::size_t count, std::size_t size) {
        d.inner_ = std::make_shared<const Descriptor>(std::move(proto));
        d.count_ = count;
        d.element_size_ = size;
    }
    static void set_element(Descriptor& d, const Descriptor& array, std::size_t index) {
        d.inner_ = std::make_shared<const Descriptor>(array);
        d.index_ = index;
    }
    static void set_screen(Descriptor& d, int row, int column, int width, std::uint8_t attribute) {
        d.row_ = row;
        d.column_ = column;
        d.length_ = static_cast<std::size_t>(width);
        d.attribute_ = attribute;
    }
    static void set_slot(Descriptor& d, const IndirectSlot* slot) { d.slot_ = slot; }
    static const IndirectSlot* slot(const Descriptor& d) { return d.slot_; }
    static const Descriptor* inner(const Descriptor& d) { return d.inner_.get(); }
    static std::size_t index(const Descriptor& d) { return d.index_; }
};

}  // namespace values

namespace values::detail {

bool is_string_type(ValueType t);   // codes 12..17
bool is_picture_type(ValueType t);  // codes 16, 17
// The text of a STRING kind as stored or shown (no length limit for variables).
std::string raw_text(runtime::Runtime& rt, const Value& v);

}  // namespace values::detail
