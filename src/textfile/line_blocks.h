// The short way of the comma-delimited writer: a record of short stored
// texts taken in whole blocks of 16, 32 or 64 bytes. Each width is built in
// a unit of its own, with the instructions of that width, and is only
// called on a CPU that has them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace textfile::line_blocks {

// A field's blank flags and the one before them lie in one 8-byte load (at
// most 7 bits into it), and a field is at most this wide.
constexpr std::size_t max_width = 56;
constexpr std::size_t max_span = 256;  // the fields lie within the record's first bytes
constexpr std::size_t flags_lead = 8;  // bits of the flags before the record's first byte
// The blocks' masks and the last field's 8-byte load past them.
constexpr std::size_t flag_bytes = flags_lead / 8 + max_span / 8 + 8 + 7;

// One field, by where its bytes lie and which bits of the flags count.
struct Text {
    std::size_t offset = 0;    // in the record
    std::size_t flags_at = 0;  // the byte of the blank flags where its word lies
    std::uint64_t bytes = 0;   // the bits of its bytes in that word
    std::uint64_t before = 0;  // the bit just before them
    std::size_t first = 0;     // and its index
};

// The record's line from `texts` (the fields in line order) into `out`;
// gives its length, or no_line when the texts hold a NUL or a quote.
using Quick = std::size_t (*)(const std::uint8_t* record, const Text* texts, const Text* end,
                              std::uint8_t* out);
constexpr std::size_t no_line = ~std::size_t{0};

// The way for `fields` fields within the record's first `span_blocks`
// blocks of `width` bytes, copied in `blocks` blocks each; null when the
// width was not built or the counts are out of its range.
Quick quick_16(std::size_t span_blocks, std::size_t blocks, std::size_t fields);
Quick quick_32(std::size_t span_blocks, std::size_t blocks, std::size_t fields);
Quick quick_64(std::size_t span_blocks, std::size_t blocks, std::size_t fields);

}  // namespace textfile::line_blocks
