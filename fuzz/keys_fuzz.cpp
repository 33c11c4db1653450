// Arbitrary terminal input through the key decoder, fed in pieces whose
// sizes the input chooses: every byte must be consumed, without a crash
// and without a step that consumes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/terminal/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte seeds the piece sizes; bit 7 of it sets NumLock.
    const std::uint8_t seed = data[0];
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    platform::KeyDecoder decoder;
    decoder.set_numlock(seed & 0x80);
    std::size_t piece = (seed & 0x0F) + 1;
    platform::KeyEvent key;
    auto drain = [&](bool timed_out) {
        for (;;) {
            const std::size_t before = decoder.pending();
            const auto r = decoder.next(timed_out, key);
            if (r == platform::KeyDecoder::Result::empty) return;
            if (r == platform::KeyDecoder::Result::incomplete) {
                if (timed_out) std::abort();  // a timeout must settle every sequence
                return;
            }
            if (decoder.pending() >= before) std::abort();  // no progress
        }
    };
    while (!input.empty()) {
        const std::size_t n = piece < input.size() ? piece : input.size();
        decoder.feed(input.substr(0, n));
        input.remove_prefix(n);
        drain(false);
        piece = (piece * 5 + seed) % 23 + 1;
    }
    drain(true);
    if (decoder.pending() != 0) std::abort();
    return 0;
}
