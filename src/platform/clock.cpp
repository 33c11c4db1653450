// Ticks of 1/18.2 second counted from a monotonic clock.
#include "platform/clock.h"

#include <algorithm>

#include "platform/syscalls.h"

namespace platform {

namespace {

// Turns elapsed monotonic nanoseconds into ticks or milliseconds, and sleeps until a deadline
// counted in ticks. The constructor takes the start reading that both counters subtract, while a
// wait sets its own deadline and sleeps towards it in short polls, looking at the key before each
// one.
constexpr std::int64_t poll_slice_ms = 10;

// Nanoseconds to the moment `ticks` ticks have passed.
std::int64_t ns_of_ticks(std::uint64_t ticks) {
    return static_cast<std::int64_t>(static_cast<double>(ticks) * 1e9 / ticks_per_second);
}

}  // namespace

TickClock::TickClock() : TickClock(nullptr) {}

TickClock::TickClock(std::shared_ptr<const SysCalls> calls)
    : sys_(calls ? std::move(calls) : real_syscalls()) {
    start_ns_ = sys_->monotonic_ns();
}

std::uint32_t TickClock::ticks() const {
    std::int64_t elapsed = sys_->monotonic_ns() - start_ns_;
    if (elapsed < 0) elapsed = 0;
    return static_cast<std::uint32_t>(static_cast<double>(elapsed) * ticks_per_second / 1e9);
}

std::int64_t TickClock::milliseconds() const {
    return std::max<std::int64_t>(sys_->monotonic_ns() - start_ns_, 0) / 1000000;
}

bool TickClock::wait_ticks(std::uint32_t n, const std::function<bool()>& key_ready) const {
    const std::int64_t end = sys_->monotonic_ns() + ns_of_ticks(n);
    for (;;) {
        if (key_ready && key_ready()) return true;
        std::int64_t left = end - sys_->monotonic_ns();
        if (left <= 0) return false;
        // Rounds up, so that 1 ns left still sleeps 1 ms; rounding down would give a poll of 0 and
        // spin until the deadline.
        std::int64_t ms = (left + 999999) / 1000000;
        if (key_ready) ms = std::min(ms, poll_slice_ms);
        sys_->poll(nullptr, 0, static_cast<int>(std::min<std::int64_t>(ms, 1000)));
    }
}

}  // namespace platform
