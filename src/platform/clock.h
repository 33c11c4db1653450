// Timer ticks of the PC's system clock (18.2 a second) from a monotonic
// clock, and waits counted in ticks that a key press may end early.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

struct SysCalls;

// 1193182 Hz / 65536, the rate of the PC timer.
constexpr double ticks_per_second = 1193182.0 / 65536.0;

class TickClock {
  public:
    TickClock();
    explicit TickClock(std::shared_ptr<const SysCalls> calls);

    // Ticks since this clock was made; it only ever goes forward.
    std::uint32_t ticks() const;
    // Milliseconds since this clock was made, for what must be paced finer
    // than a tick.
    std::int64_t milliseconds() const;
    // Waits `n` ticks. When `key_ready` is given it is asked about every
    // 10 ms and the wait ends as soon as it says a key is there; the key is
    // left where it is. True when a key ended the wait. A wait of 0 ticks
    // returns at once (after one look at the key when asked).
    bool wait_ticks(std::uint32_t n, const std::function<bool()>& key_ready = {}) const;

  private:
    std::shared_ptr<const SysCalls> sys_;
    std::int64_t start_ns_ = 0;
};

}  // namespace platform
