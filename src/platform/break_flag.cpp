// The Ctrl-Break flag and the termination request, kept in one atomic word.
#include "platform/break_flag.h"

namespace platform {

namespace {
std::atomic<unsigned> signals{0};
// A lock could deadlock a handler that interrupted its holder, so such a platform fails to build.
static_assert(std::atomic<unsigned>::is_always_lock_free);
}  // namespace

void raise_break_flag() noexcept {
    signals.fetch_or(signal_bits::break_bit, std::memory_order_relaxed);
}
// Reading and clearing are one step, so a break arriving meanwhile is not lost; the termination
// number stays.
bool take_break_flag() noexcept {
    return (signals.fetch_and(~signal_bits::break_bit, std::memory_order_relaxed) &
            signal_bits::break_bit) != 0;
}
bool break_flag_set() noexcept {
    return (signals.load(std::memory_order_relaxed) & signal_bits::break_bit) != 0;
}

void note_termination_signal(int signal_number) noexcept {
    if (signal_number <= 0) return;
    // Signal 15 becomes 15 << 8 = 3840, clear of the break bit.
    const unsigned mark = static_cast<unsigned>(signal_number) << signal_bits::termination_shift;
    // A failed exchange reloads the word, so a break raised meanwhile is kept and an earlier
    // termination number ends the loop.
    unsigned word = signals.load(std::memory_order_relaxed);
    // The first request is the one reported.
    while (signal_bits::termination_of(word) == 0 &&
           !signals.compare_exchange_weak(word, word | mark, std::memory_order_relaxed)) {
    }
}
int termination_signal() noexcept {
    return static_cast<int>(signal_bits::termination_of(signals.load(std::memory_order_relaxed)));
}

const std::atomic<unsigned>& pending_signals() noexcept {
    return signals;
}

}  // namespace platform
