// What the run needs of the keyboard, the timer and the break: a key test
// that never waits, the type-ahead, timer ticks and milliseconds, the break
// request, and whether anyone is there to press a key at all.
#pragma once

#include <cstdint>
#include <optional>

namespace redirector {

// A key as the keyboard firmware gives it.
struct KeyPress {
    std::uint8_t character = 0;
    std::uint8_t scan = 0;
};

class RunConsole {
  public:
    virtual ~RunConsole() = default;
    // Removes and returns the next waiting key; never waits.
    virtual std::optional<KeyPress> take_key() = 0;
    // Drops every waiting key.
    virtual void discard_keys() = 0;
    // Waits up to `milliseconds` for a key and leaves it waiting; true when
    // one is there.
    virtual bool wait_for_key(int milliseconds) = 0;
    // Timer ticks, 18.2 a second, counting up.
    virtual std::uint32_t ticks() = 0;
    // Milliseconds of a clock that never goes back, for pacing the panel
    // finer than a tick.
    virtual std::int64_t milliseconds() = 0;
    // Ctrl-C, SIGINT, SIGTERM or SIGHUP arrived: the run must end at once.
    virtual bool break_requested() = 0;
    // False when no key can ever arrive (no terminal to read from), so
    // nobody can answer a prompt.
    virtual bool operator_present() = 0;
};

}  // namespace redirector
