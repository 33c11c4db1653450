// A field's text for the line, word by word: each word is loaded, its NUL
// and quote bytes turned into blanks with masks instead of branches, stored
// whole, and the last byte that is not a blank found from the word's mask.
// Where a length is not a whole number of words, the last word overlaps
// the one before it: cleaning a byte twice changes nothing.
#include "textfile/field_text.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textfile::field_text {

namespace {

// `end` becomes `past` when the block kept a byte, else stays, without a
// branch: where a name's text ends is different for every record, and a
// guessed branch would be wrong about as often as right.
void move_end(std::size_t& end, std::size_t past, bool kept) {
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
#endif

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

// The index in the word of the last byte whose flag (bit 7) is set (a
// value of no use, though defined, when none is).
std::size_t last_flagged(std::uint64_t flags) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(63 - std::countl_zero(flags)) / 8;
    else
        return 7 - static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

// One word cleaned and stored at `to + at`; `end` moves past its last
// byte that is not a blank. Words come in order of position (the last one
// may overlap the one before), so a later word that keeps a byte decides.
[[gnu::always_inline]] inline void store_word(std::uint64_t w, std::uint8_t* to, std::size_t at,
                                              std::size_t& end) {
    const std::uint64_t bad = zero_bytes(w) | zero_bytes(w ^ (quote * every_byte));
    const std::uint64_t whole = (bad >> 7) * 0xFF;  // 0xFF in every bad byte
    w = (w & ~whole) | (blank * every_byte & whole);
    std::memcpy(to + at, &w, 8);
    const std::uint64_t kept = ~zero_bytes(w ^ (blank * every_byte)) & high_bits;
    move_end(end, at + last_flagged(kept) + 1, kept != 0);
}

// Byte `b` placed where byte `i` of a word stored to memory lies.
std::uint64_t at_byte(std::uint64_t b, std::size_t i) {
    if constexpr (std::endian::native == std::endian::little)
        return b << (8 * i);
    else
        return b << (56 - 8 * i);
}

// Fewer than 8 bytes, gathered into one word without reading outside the
// field: two loads of 4 that overlap, or the first, middle and last byte.
// The bytes past the field are zeros, which become blanks and are dropped.
std::uint64_t short_word(const std::uint8_t* from, std::size_t n) {
    if (n >= 4 && std::endian::native == std::endian::little) {
        std::uint32_t first, last;
        std::memcpy(&first, from, 4);
        std::memcpy(&last, from + n - 4, 4);
        return first | static_cast<std::uint64_t>(last) << (8 * (n - 4));
    }
    if (n >= 4) {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < n; ++i) w |= at_byte(from[i], i);
        return w;
    }
    return at_byte(from[0], 0) | at_byte(from[n / 2], n / 2) | at_byte(from[n - 1], n - 1);
}

std::size_t copy_short(const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
    std::size_t end = 0;
    store_word(short_word(from, n), to, 0, end);
    return end;
}

// 8 bytes or more.
std::size_t copy_words(const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
    std::size_t end = 0;
    std::uint64_t w;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::memcpy(&w, from + i, 8);
        store_word(w, to, i, end);
    }
    if (i < n) {
        std::memcpy(&w, from + n - 8, 8);
        store_word(w, to, n - 8, end);
    }
    return end;
}

#if defined(__SSE2__)

// Up to 64 bytes (every field of the list): the blocks' masks side by side
// in one word, whose highest bit is the last byte kept.
std::size_t copy_blocks_in_word(const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
    std::uint64_t kept = 0;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) kept |= std::uint64_t{store_block(from, to, i)} << i;
    if (i < n) kept |= std::uint64_t{store_block(from, to, n - 16)} << (n - 16);
    return static_cast<std::size_t>(64 - std::countl_zero(kept));
}

std::size_t copy_blocks(const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
    std::size_t end = 0;
    const auto take = [&](std::size_t at) {
        const unsigned kept = store_block(from, to, at);
        move_end(end, at + static_cast<std::size_t>(32 - std::countl_zero(kept)), kept != 0);
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) take(i);
    if (i < n) take(n - 16);
    return end;
}

#endif

}  // namespace

std::size_t copy_clean_words(const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
    if (n == 0) return 0;
    return n < 8 ? copy_short(from, n, to) : copy_words(from, n, to);
}

std::size_t copy_clean(const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
#if defined(__SSE2__)
    if (n < 16) return copy_clean_words(from, n, to);
    return n <= 64 ? copy_blocks_in_word(from, n, to) : copy_blocks(from, n, to);
#else
    return copy_clean_words(from, n, to);
#endif
}

}  // namespace textfile::field_text
