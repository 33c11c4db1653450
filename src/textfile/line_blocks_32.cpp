// The writer's short way in 32-byte blocks, for CPUs with AVX2. The unit is
// built with those instructions (see CMakeLists.txt); nothing in it is
// called unless the CPU has them.
#include <immintrin.h>

#include <bit>
#include <cstring>

#include "textfile/line_blocks.h"

namespace textfile::line_blocks {
namespace {

static_assert(std::endian::native == std::endian::little);

struct Lanes {
    static constexpr std::size_t width = 32;
    static constexpr std::size_t unrolled = 8;  // fields taken with no loop, up to
    using Vec = __m256i;
    struct State {
        __m256i least;   // a lane is 0 once it met a NUL
        __m256i quoted;  // and all ones once it met a quote
    };
    [[gnu::always_inline]] static State start() {
        return {_mm256_set1_epi8(-1), _mm256_setzero_si256()};
    }
    [[gnu::always_inline]] static Vec load(const std::uint8_t* from) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    }
    [[gnu::always_inline]] static void store(std::uint8_t* to, Vec v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), v);
    }
    // What one block adds to the flags: a bit for each blank. Eight bytes
    // are stored, of which the next block's store takes the upper four: the
    // mask as it comes, a store of its own that is not merged with the
    // others' into vector moves.
    [[gnu::always_inline]] static void take(const std::uint8_t* from, std::uint8_t* flag,
                                            State& s) {
        const __m256i v = load(from);
        const std::uint64_t blank =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, load(blanks))));
        std::memcpy(flag, &blank, sizeof blank);
        s.least = _mm256_min_epu8(v, s.least);
        s.quoted = _mm256_or_si256(_mm256_cmpeq_epi8(v, load(quotes)), s.quoted);
    }
    // Loaded as they stand rather than broadcast from a register.
    alignas(32) static constexpr std::uint8_t blanks[32] = {
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    alignas(32) static constexpr std::uint8_t quotes[32] = {
        '"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"',
        '"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"', '"'};
    [[gnu::always_inline]] static bool clean(const State& s) {
        return _mm256_movemask_epi8(_mm256_or_si256(
                   s.quoted, _mm256_cmpeq_epi8(s.least, _mm256_setzero_si256()))) == 0;
    }
};

}  // namespace
}  // namespace textfile::line_blocks

#include "textfile/line_blocks_body.h"

namespace textfile::line_blocks {
Quick quick_32(std::size_t span_blocks, std::size_t blocks, std::size_t fields) {
    return quick_for<Lanes>(span_blocks, blocks, fields);
}
}  // namespace textfile::line_blocks
