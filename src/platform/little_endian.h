// Little-endian numbers in byte buffers: every file layout of the system
// (data, memo and key files, the transaction log, the options file, stored
// values and pictures) keeps its numbers least significant byte first.
// Encode and decode take a span of exactly the number's width; the `_at`
// forms cut that span out of a larger buffer at a byte offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

constexpr std::uint16_t decode_u16le(std::span<const std::uint8_t, 2> b) {
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
constexpr std::uint32_t decode_u32le(std::span<const std::uint8_t, 4> b) {
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
constexpr std::uint64_t decode_u64le(std::span<const std::uint8_t, 8> b) {
    std::uint64_t v = 0;
    for (std::size_t i = 8; i > 0; --i) v = (v << 8) | b[i - 1];
    return v;
}

constexpr void encode_u16le(std::span<std::uint8_t, 2> b, std::uint16_t v) {
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr void encode_u32le(std::span<std::uint8_t, 4> b, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
constexpr void encode_u64le(std::span<std::uint8_t, 8> b, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The number at byte `at` of `b`; the buffer must hold the whole number.
constexpr std::uint16_t decode_u16le_at(std::span<const std::uint8_t> b, std::size_t at) {
    return decode_u16le(b.subspan(at).first<2>());
}
constexpr std::uint32_t decode_u32le_at(std::span<const std::uint8_t> b, std::size_t at) {
    return decode_u32le(b.subspan(at).first<4>());
}
constexpr void encode_u16le_at(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
    encode_u16le(b.subspan(at).first<2>(), v);
}
constexpr void encode_u32le_at(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    encode_u32le(b.subspan(at).first<4>(), v);
}

}  // namespace platform
