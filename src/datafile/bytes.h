// Fixed-width text fields of the on-disk layouts (numbers are coded by
// platform/little_endian.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace datafile {

// A fixed-width text field: the bytes as stored.
inline std::string load_text(std::span<const std::uint8_t> field) {
    return std::string(field.begin(), field.end());
}
// Stores `text` blank padded (or cut) to the field's width.
inline void store_text(std::span<std::uint8_t> field, std::string_view text) {
    for (std::size_t i = 0; i < field.size(); ++i)
        field[i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{' '};
}

}  // namespace datafile
