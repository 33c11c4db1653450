// The text of one stored field as the comma-delimited writer puts it on the
// line: NUL bytes and double quotes as blanks, trailing blanks dropped.
// Done a word (or 16 bytes) at a time, since every kept record passes
// every one of its fields through it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace textfile::field_text {

// Bytes a copy may store past the end of the text it copies: whole words
// are stored, so the buffer needs this much room beyond the field.
constexpr std::size_t store_slack = 16;

// Copies `n` bytes from `from` to `to` with NUL and quote as blanks and
// gives the length that is left once trailing blanks are dropped. Reads
// only the `n` bytes; writes up to `n` + store_slack bytes at `to`.
std::size_t copy_clean(const std::uint8_t* from, std::size_t n, std::uint8_t* to);

// The same, one 8-byte word at a time in plain integer arithmetic: what
// copy_clean is on a machine without 16-byte vectors.
std::size_t copy_clean_words(const std::uint8_t* from, std::size_t n, std::uint8_t* to);

}  // namespace textfile::field_text
