// The short way of the writer, over the `Lanes` of one width of blocks.
// Included by the width units only; it uses no library code of its own, so
// nothing built with a width's instructions is shared with the rest.
#pragma once

#include <cstring>
#include <utility>

#include "textfile/line_blocks.h"

namespace textfile::line_blocks {
namespace {

// The blank flags of a record's first blocks, one block after the other
// with no loop: bit flags_lead + i of `flags` for byte i of the record.
// False when one of those bytes is a NUL or a quote.
template <class L, std::size_t... i>
[[gnu::always_inline]] inline bool take_flags(const std::uint8_t* record, std::uint8_t* flags,
                                              std::index_sequence<i...>) {
    typename L::State state = L::start();
    (L::take(record + i * L::width, flags + flags_lead / 8 + i * L::width / 8, state), ...);
    return L::clean(state);
}

// One field's text, quoted, with the comma and the next field's opening
// quote after it; `at` moves to that quote's end.
template <class L, std::size_t blocks>
[[gnu::always_inline]] inline void take_field(const std::uint8_t* record, const std::uint8_t* flags,
                                              const Text& field, std::uint8_t*& at) {
    static constexpr std::uint8_t between[4] = {'"', ',', '"', ' '};
    const std::uint8_t* const from = record + field.offset;
    for (std::size_t i = 0; i < blocks; ++i)
        L::store(at + i * L::width, L::load(from + i * L::width));
    std::uint64_t word;
    std::memcpy(&word, flags + field.flags_at, sizeof word);
    // The highest bit set is the field's last byte that is not a blank, or
    // the one before the field.
    const std::uint64_t kept = (~word & field.bytes) | field.before;
    if (kept == 0) __builtin_unreachable();
    const std::size_t length = (static_cast<unsigned>(__builtin_clzll(kept)) ^ 63u) - field.first;
    std::memcpy(at + length, between, sizeof between);
    at += length + 3;
}

// `fields`: how many there are, the fields taken one after the other with
// no loop; 0: any number, in a loop.
template <class L, std::size_t span_blocks, std::size_t blocks, std::size_t fields>
std::size_t format_texts(const std::uint8_t* record, const Text* field, const Text* end,
                         std::uint8_t* out) {
    std::uint8_t flags[flag_bytes] = {};
    if (!take_flags<L>(record, flags, std::make_index_sequence<span_blocks>{})) return no_line;

    *out = '"';
    std::uint8_t* at = out + 1;
    if constexpr (fields == 0) {
        for (; field != end; ++field) take_field<L, blocks>(record, flags, *field, at);
    } else {
        [&]<std::size_t... f>(std::index_sequence<f...>) {
            (take_field<L, blocks>(record, flags, field[f], at), ...);
        }
        (std::make_index_sequence<fields>{});
    }
    return static_cast<std::size_t>(at - out) - 2;
}

constexpr std::size_t max_blocks(std::size_t width) {
    return (max_width + width - 1) / width;
}

// Entry k of a width's table: by the blocks the fields lie in, the blocks
// each is copied in, and the number of fields (up to L::unrolled; 0: more).
template <class L, std::size_t... k>
Quick quick_at(std::size_t index, std::index_sequence<k...>) {
    constexpr std::size_t b = max_blocks(L::width), n = L::unrolled + 1;
    static constexpr Quick table[] = {&format_texts<L, k / n / b + 1, k / n % b + 1, k % n>...};
    return table[index];
}

template <class L>
Quick quick_for(std::size_t span_blocks, std::size_t blocks, std::size_t fields) {
    constexpr std::size_t spans = max_span / L::width, b = max_blocks(L::width),
                          n = L::unrolled + 1;
    if (span_blocks < 1 || span_blocks > spans || blocks < 1 || blocks > b) return nullptr;
    return quick_at<L>(((span_blocks - 1) * b + blocks - 1) * n + (fields < n ? fields : 0),
                       std::make_index_sequence<spans * b * n>{});
}

}  // namespace
}  // namespace textfile::line_blocks
