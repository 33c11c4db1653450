// A field's text for the line, word by word: each word is loaded, its NUL
// and quote bytes turned into blanks with masks instead of branches, stored
// whole, and the last byte that is not a blank found from the word's mask.
#include "textfile/field_text.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textfile::field_text {

namespace {

constexpr std::uint8_t blank = ' ';
constexpr std::uint8_t quote = '"';
constexpr std::uint64_t every_byte = 0x0101010101010101u;
constexpr std::uint64_t low_seven = 0x7F7F7F7F7F7F7F7Fu;
constexpr std::uint64_t high_bits = 0x8080808080808080u;

// Bit 7 set in every byte of `x` that is 0, and in no other: exact, with
// no carry from one byte into the next.
std::uint64_t zero_bytes(std::uint64_t x) {
    return ~(((x & low_seven) + low_seven) | x | low_seven);
}

// The index in the word of the last byte whose flag (bit 7) is set.
std::size_t last_flagged(std::uint64_t flags) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(63 - std::countl_zero(flags)) / 8;
    else
        return 7 - static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

// One word cleaned in place; gives the flags of its bytes that are not blanks.
std::uint64_t clean_word(std::uint64_t& w) {
    const std::uint64_t bad = zero_bytes(w) | zero_bytes(w ^ (quote * every_byte));
    const std::uint64_t whole = (bad >> 7) * 0xFF;  // 0xFF in every bad byte
    w = (w & ~whole) | (blank * every_byte & whole);
    return ~zero_bytes(w ^ (blank * every_byte)) & high_bits;
}

}  // namespace

std::size_t copy_clean_words(const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
    std::size_t end = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, from + i, 8);
        const std::uint64_t kept = clean_word(w);
        std::memcpy(to + i, &w, 8);
        if (kept != 0) end = i + last_flagged(kept) + 1;
    }
    if (i < n) {  // n > 0 here, so `from` is a real pointer
        // The last part word, padded with blanks, which are dropped anyway.
        std::uint8_t tail[8];
        std::memset(tail, blank, sizeof tail);
        std::memcpy(tail, from + i, n - i);
        std::uint64_t w;
        std::memcpy(&w, tail, 8);
        const std::uint64_t kept = clean_word(w);
        std::memcpy(to + i, &w, 8);
        if (kept != 0) end = i + last_flagged(kept) + 1;
    }
    return end;
}

#if defined(__SSE2__)

namespace {

// One 16-byte block cleaned and stored; gives the mask of its bytes that
// are not blanks.
unsigned clean_block(const std::uint8_t* from, std::uint8_t* to) {
    const __m128i blanks = _mm_set1_epi8(static_cast<char>(blank));
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i bad = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                     _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(quote))));
    v = _mm_or_si128(_mm_andnot_si128(bad, v), _mm_and_si128(bad, blanks));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks))) & 0xFFFFu;
}

std::size_t past_last(std::size_t at, unsigned kept) {
    return at + static_cast<std::size_t>(32 - std::countl_zero(kept));
}

}  // namespace

std::size_t copy_clean(const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
    if (n == 0) return 0;
    if (n < 16) {
        std::uint8_t block[16];
        std::memset(block, blank, sizeof block);
        std::memcpy(block, from, n);
        const unsigned kept = clean_block(block, to);
        return kept != 0 ? past_last(0, kept) : 0;
    }
    std::size_t end = 0;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        if (const unsigned kept = clean_block(from + i, to + i)) end = past_last(i, kept);
    }
    if (i < n) {
        // The last 16 bytes of the field again, overlapping the block
        // before: cleaning twice changes nothing.
        const std::size_t at = n - 16;
        if (const unsigned kept = clean_block(from + at, to + at)) end = past_last(at, kept);
    }
    return end;
}

#else

std::size_t copy_clean(const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
    return copy_clean_words(from, n, to);
}

#endif

}  // namespace textfile::field_text
