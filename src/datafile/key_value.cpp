// Key value encodings by field type.
#include "datafile/key_value.h"

#include <algorithm>

namespace datafile {

namespace {

// Numbers stored least significant byte first become most significant
// first, with the sign bit turned so that negatives sort first.
void encode_integer(const std::uint8_t* src, std::size_t width, std::uint8_t* dst) {
    for (std::size_t i = 0; i < width; ++i) dst[i] = src[width - 1 - i];
    dst[0] ^= 0x80;
}

void encode_real(const std::uint8_t* src, std::uint8_t* dst) {
    for (std::size_t i = 0; i < 8; ++i) dst[i] = src[7 - i];
    if (dst[0] & 0x80) {
        for (std::size_t i = 0; i < 8; ++i) dst[i] = static_cast<std::uint8_t>(~dst[i]);
    } else {
        dst[0] |= 0x80;
    }
}

void encode_decimal(const std::uint8_t* src, std::size_t width, std::uint8_t* dst) {
    std::copy(src, src + width, dst);
    if (width == 0) return;
    if (dst[0] & 0x80) {
        for (std::size_t i = 0; i < width; ++i) dst[i] = static_cast<std::uint8_t>(~dst[i]);
    } else {
        dst[0] |= 0x80;
    }
}

void encode_text(const std::uint8_t* src, std::size_t width, bool upper, const runtime::OptionsTable& options,
                 std::uint8_t* dst) {
    std::copy(src, src + width, dst);
    if (upper)
        for (std::size_t i = 0; i < width; ++i) dst[i] = options.to_upper(dst[i]);
    if (options.collation_loaded())
        for (std::size_t i = 0; i < width; ++i) dst[i] = options.weight(dst[i]);
}

std::size_t fixed_width(std::uint8_t type, std::size_t length) {
    switch (type) {
        case field_type::BYTE: return 1;
        case field_type::SHORT: return 2;
        case field_type::LONG: return 4;
        case field_type::REAL: return 8;
        default: return length;
    }
}

}  // namespace

void build_key_value(const KeyDescription& key, std::span<const std::uint8_t> record,
                     const runtime::OptionsTable& options, std::span<std::uint8_t> out) {
    const std::size_t total = std::min<std::size_t>(key.length, out.size());
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(total), std::uint8_t{' '});
    const bool upper = (key.flags & key_flag::upper_case) != 0;
    std::size_t pos = 0;
    std::uint8_t field[key_string_limit];
    std::uint8_t coded[key_string_limit];
    for (const auto& c : key.components) {
        if (pos >= total) break;
        std::size_t len = c.length;
        const bool numeric = c.type == field_type::BYTE || c.type == field_type::SHORT ||
                             c.type == field_type::LONG || c.type == field_type::REAL;
        const std::size_t width = std::min(fixed_width(c.type, len), key_string_limit);
        // The field's bytes, blanks (zeros for numbers) where the record ends.
        std::fill(field, field + width, numeric ? std::uint8_t{0} : std::uint8_t{' '});
        if (c.offset < record.size()) {
            const std::size_t have = std::min(width, record.size() - c.offset);
            std::copy(record.begin() + c.offset, record.begin() + static_cast<std::ptrdiff_t>(c.offset + have), field);
        }
        switch (c.type) {
            case field_type::BYTE: coded[0] = field[0]; break;
            case field_type::SHORT:
            case field_type::LONG: encode_integer(field, width, coded); break;
            case field_type::REAL: encode_real(field, coded); break;
            case field_type::DECIMAL: encode_decimal(field, width, coded); break;
            default: encode_text(field, width, upper, options, coded); break;
        }
        const std::size_t take = std::min({width, len, total - pos});
        std::copy(coded, coded + take, out.begin() + static_cast<std::ptrdiff_t>(pos));
        pos += std::max(take, std::min(len, total - pos));
    }
}

std::vector<std::uint8_t> build_key_value(const KeyDescription& key, std::span<const std::uint8_t> record,
                                          const runtime::OptionsTable& options) {
    std::vector<std::uint8_t> out(key.length);
    build_key_value(key, record, options, out);
    return out;
}

}  // namespace datafile
