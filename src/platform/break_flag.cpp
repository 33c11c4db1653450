// The Ctrl-Break flag and the termination request.
#include "platform/break_flag.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<bool> break_flag{false};
std::atomic<int> termination{0};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
}  // namespace

void raise_break_flag() noexcept {
    break_flag.store(true, std::memory_order_relaxed);
}
bool take_break_flag() noexcept {
    return break_flag.exchange(false, std::memory_order_relaxed);
}
bool break_flag_set() noexcept {
    return break_flag.load(std::memory_order_relaxed);
}

void note_termination_signal(int signal_number) noexcept {
    int none = 0;  // the first request is the one reported
    termination.compare_exchange_strong(none, signal_number, std::memory_order_relaxed);
}
int termination_signal() noexcept {
    return termination.load(std::memory_order_relaxed);
}

}  // namespace platform
