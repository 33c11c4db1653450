// The Ctrl-Break flag: the one piece of state a signal handler shares with
// the program.
#include <atomic>

#include "platform/terminal/keyboard.h"

namespace platform {

namespace {
std::atomic<bool> break_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

void raise_break_flag() noexcept { break_flag.store(true, std::memory_order_relaxed); }
bool take_break_flag() noexcept { return break_flag.exchange(false, std::memory_order_relaxed); }
bool break_flag_set() noexcept { return break_flag.load(std::memory_order_relaxed); }

}  // namespace platform
