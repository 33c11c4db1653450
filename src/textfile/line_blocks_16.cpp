// The writer's short way in 16-byte blocks: the x86-64 baseline.
#include <emmintrin.h>

#include <bit>
#include <cstring>

#include "textfile/line_blocks.h"

namespace textfile::line_blocks {
namespace {

static_assert(std::endian::native == std::endian::little);

struct Lanes {
    static constexpr std::size_t width = 16;
    static constexpr std::size_t unrolled = 0;  // fields taken with no loop, up to
    using Vec = __m128i;
    struct State {
        __m128i least;   // a lane is 0 once it met a NUL
        __m128i quoted;  // and all ones once it met a quote
    };
    [[gnu::always_inline]] static State start() { return {_mm_set1_epi8(-1), _mm_setzero_si128()}; }
    [[gnu::always_inline]] static Vec load(const std::uint8_t* from) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    }
    [[gnu::always_inline]] static void store(std::uint8_t* to, Vec v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
    }
    // What one block adds to the flags: a bit for each blank. Four bytes
    // are stored, of which the next block's store takes the upper two: the
    // mask as it comes, with no packing of the blocks' masks.
    [[gnu::always_inline]] static void take(const std::uint8_t* from, std::uint8_t* flag,
                                            State& s) {
        const __m128i v = load(from);
        const auto blank =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
        std::memcpy(flag, &blank, sizeof blank);
        s.least = _mm_min_epu8(v, s.least);
        s.quoted = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), s.quoted);
    }
    [[gnu::always_inline]] static bool clean(const State& s) {
        return _mm_movemask_epi8(
                   _mm_or_si128(s.quoted, _mm_cmpeq_epi8(s.least, _mm_setzero_si128()))) == 0;
    }
};

}  // namespace
}  // namespace textfile::line_blocks

#include "textfile/line_blocks_body.h"

namespace textfile::line_blocks {
Quick quick_16(std::size_t span_blocks, std::size_t blocks, std::size_t fields) {
    return quick_for<Lanes>(span_blocks, blocks, fields);
}
}  // namespace textfile::line_blocks
