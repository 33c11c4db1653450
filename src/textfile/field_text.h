// The text of one stored field as the comma-delimited writer puts it on the
// line: NUL bytes and double quotes as blanks, trailing blanks dropped.
// Done a word (or 16 bytes) at a time, since every kept record passes
// every one of its fields through it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace detail {

// `end` becomes `past` when the block kept a byte, else stays, without a
// branch: where a name's text ends is different for every record, and a
// guessed branch would be wrong about as often as right.
inline void move_end(std::size_t& end, std::size_t past, bool kept) {
    const std::size_t take = std::size_t{0} - static_cast<std::size_t>(kept);
    end = (past & take) | (end & ~take);
}

#if defined(__SSE2__)
// One 16-byte block cleaned and stored at `to + at`; gives the mask of its
// bytes that are not blanks.
[[gnu::always_inline]] inline unsigned store_block(const std::uint8_t* from, std::uint8_t* to,
                                                   std::size_t at) {
    const __m128i blanks = _mm_set1_epi8(' ');
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    const __m128i bad =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    v = _mm_or_si128(_mm_andnot_si128(bad, v), _mm_and_si128(bad, blanks));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), v);
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks))) & 0xFFFFu;
}

// Bits 0 to n - 1 of a mask of up to 64 byte flags.
inline std::uint64_t first_bits(std::size_t n) {
    return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}
#endif

}  // namespace detail

// The same as copy_clean for a field that lies in readable memory past
// its end: reads and stores whole 16-byte blocks (up to `n` rounded up to
// 16 bytes at either side) and ignores what was read past the `n` bytes,
// which saves the overlapping last block and the split by length. Inline:
// the writer calls it for every field of every line.
inline std::size_t copy_clean_blocks(const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
#if defined(__SSE2__)
    using detail::first_bits;
    using detail::store_block;
    if (n <= 64) {
        std::uint64_t kept = 0;
        for (std::size_t i = 0; i < n; i += 16)
            kept |= std::uint64_t{store_block(from, to, i)} << i;
        kept &= first_bits(n);
        return static_cast<std::size_t>(64 - std::countl_zero(kept));
    }
    std::size_t end = 0;
    for (std::size_t i = 0; i < n; i += 16) {
        const unsigned kept =
            store_block(from, to, i) & static_cast<unsigned>(first_bits(n - i) & 0xFFFFu);
        detail::move_end(end, i + static_cast<std::size_t>(32 - std::countl_zero(kept)), kept != 0);
    }
    return end;
#else
    return copy_clean_words(from, n, to);
#endif
}

}  // namespace textfile::field_text
