// Fixed-width text fields of the on-disk layouts (numbers are coded by
// platform/little_endian.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace datafile {

// A fixed-width text field: the bytes as stored.
inline std::string load_text(const std::uint8_t* p, std::size_t width) {
    return std::string(reinterpret_cast<const char*>(p), width);
}
// Stores `text` blank padded (or cut) to `width`.
inline void store_text(std::uint8_t* p, std::size_t width, std::string_view text) {
    for (std::size_t i = 0; i < width; ++i)
        p[i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{' '};
}

}  // namespace datafile
