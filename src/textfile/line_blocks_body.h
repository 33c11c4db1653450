// The short way of the writer for one width of blocks. Included by that
// width's unit only, after its `Lanes`; it uses no library code of its own,
// so nothing built with that width's instructions is shared with the rest.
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

template <class L, std::size_t span_blocks, std::size_t blocks>
std::size_t format_texts(const std::uint8_t* record, const Text* field, const Text* end,
                         std::uint8_t* out) {
    alignas(16) std::uint8_t flags[flag_bytes] = {};
    if (!take_flags<L>(record, flags, std::make_index_sequence<span_blocks>{})) return no_line;

    // The closing quote, the comma and the next field's opening quote.
    static constexpr std::uint8_t between[4] = {'"', ',', '"', ' '};
    *out = '"';
    std::uint8_t* at = out + 1;
    for (; field != end; ++field) {
        const std::uint8_t* const from = record + field->offset;
        typename L::Vec v[blocks];
        for (std::size_t i = 0; i < blocks; ++i) v[i] = L::load(from + i * L::width);
        for (std::size_t i = 0; i < blocks; ++i) L::store(at + i * L::width, v[i]);
        std::uint64_t word;
        std::memcpy(&word, flags + field->flags_at, sizeof word);
        // The highest bit set is the field's last byte that is not a blank,
        // or the one before the field.
        const std::uint64_t kept = (~word & field->bytes) | field->before;
        if (kept == 0) __builtin_unreachable();
        const std::size_t length =
            (static_cast<unsigned>(__builtin_clzll(kept)) ^ 63u) - field->first;
        std::memcpy(at + length, between, sizeof between);
        at += length + 3;
    }
    return static_cast<std::size_t>(at - out) - 2;
}

constexpr std::size_t max_blocks(std::size_t width) {
    return (max_width + width - 1) / width;
}

template <class L, std::size_t... k>
Quick quick_at(std::size_t index, std::index_sequence<k...>) {
    constexpr std::size_t b = max_blocks(L::width);
    static constexpr Quick table[] = {&format_texts<L, k / b + 1, k % b + 1>...};
    return table[index];
}

template <class L>
Quick quick_for(std::size_t span_blocks, std::size_t blocks) {
    constexpr std::size_t spans = max_span / L::width, b = max_blocks(L::width);
    if (span_blocks < 1 || span_blocks > spans || blocks < 1 || blocks > b) return nullptr;
    return quick_at<L>((span_blocks - 1) * b + blocks - 1, std::make_index_sequence<spans * b>{});
}

}  // namespace
}  // namespace textfile::line_blocks
