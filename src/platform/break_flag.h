// The process-wide Ctrl-Break flag and termination request: the only state
// a signal handler shares with the program. They sit beside the file
// services so that a device wait can end on either.
#pragma once

#include <atomic>

namespace platform {

// The Ctrl-Break flag: set by the SIGINT handler, read by the terminal
// keyboard. Lock-free so that a signal handler may touch it.
void raise_break_flag() noexcept;
bool take_break_flag() noexcept;
bool break_flag_set() noexcept;

// The process-wide termination request: the number of the first signal
// (SIGTERM, SIGHUP, and SIGINT where a program without screens takes it so)
// that asked the program to end at a point of its own choosing, 0 while none
// has. Set from signal handlers; the run polls it as it polls Ctrl-Break and
// the program then ends through its normal end with 128 + the number.
void note_termination_signal(int signal_number) noexcept;
int termination_signal() noexcept;

// Both of the above in one word, non-zero while a Ctrl-Break waits or an end
// has been asked for: a poll that reads 0 here has nothing to act on, so the
// run's many polls cost one load each.
const std::atomic<unsigned>& pending_signals() noexcept;

// How the word holds them, for keyboards that keep a word of their own.
namespace signal_bits {
constexpr unsigned break_bit = 1u;
constexpr unsigned termination_shift = 8;
constexpr unsigned termination_of(unsigned word) {
    return word >> termination_shift;
}
}  // namespace signal_bits

}  // namespace platform
