// The writer's short way in 64-byte blocks, for CPUs with AVX-512 (byte
// and word instructions). The unit is built with those instructions (see
// CMakeLists.txt); nothing in it is called unless the CPU has them.
#include <immintrin.h>

#include <bit>
#include <cstring>

#include "textfile/line_blocks.h"

namespace textfile::line_blocks {
namespace {

static_assert(std::endian::native == std::endian::little);

struct Lanes {
    static constexpr std::size_t width = 64;
    static constexpr std::size_t unrolled = 8;  // fields taken with no loop, up to
    using Vec = __m512i;
    struct State {
        __m512i least;         // a lane is 0 once it met a NUL
        std::uint64_t quoted;  // a bit for each lane that met a quote
    };
    [[gnu::always_inline]] static State start() { return {_mm512_set1_epi8(-1), 0}; }
    [[gnu::always_inline]] static Vec load(const std::uint8_t* from) {
        return _mm512_loadu_si512(from);
    }
    [[gnu::always_inline]] static void store(std::uint8_t* to, Vec v) {
        _mm512_storeu_si512(to, v);
    }
    // What one block adds to the flags: a bit for each blank.
    [[gnu::always_inline]] static void take(const std::uint8_t* from, std::uint8_t* flag,
                                            State& s) {
        const __m512i v = load(from);
        const std::uint64_t blank = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' '));
        std::memcpy(flag, &blank, sizeof blank);
        s.least = _mm512_min_epu8(v, s.least);
        s.quoted |= _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
    }
    [[gnu::always_inline]] static bool clean(const State& s) {
        return (s.quoted | _mm512_testn_epi8_mask(s.least, s.least)) == 0;
    }
};

}  // namespace
}  // namespace textfile::line_blocks

#include "textfile/line_blocks_body.h"

namespace textfile::line_blocks {
Quick quick_64(std::size_t span_blocks, std::size_t blocks, std::size_t fields) {
    return quick_for<Lanes>(span_blocks, blocks, fields);
}
}  // namespace textfile::line_blocks
