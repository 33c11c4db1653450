// The keyboard as the PC firmware presents it: key events of a character
// code and a scan code with the shift state, a buffer of 16 keys, a key
// test that does not wait, and the Ctrl-Break flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <variant>

#include "platform/break_flag.h"

namespace platform {

// Shift-state bits as the firmware keeps them.
namespace shift {
constexpr std::uint8_t right_shift = 0x01;
constexpr std::uint8_t left_shift = 0x02;
constexpr std::uint8_t any_shift = 0x03;
constexpr std::uint8_t ctrl = 0x04;
constexpr std::uint8_t alt = 0x08;
constexpr std::uint8_t numlock = 0x20;
}  // namespace shift

// Character code 0 marks an extended key (function keys, cursor keys, Alt
// combinations); the scan code tells which. `shift` is the shift state at
// the moment of the key, which is how Shift-Enter differs from Enter.
struct KeyEvent {
    std::uint8_t character = 0;
    std::uint8_t scan = 0;
    std::uint8_t shift = 0;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

constexpr std::size_t key_buffer_size = 16;

class Keyboard {
  public:
    virtual ~Keyboard() = default;

    // The next waiting key, left in the buffer; never waits.
    virtual std::optional<KeyEvent> peek_key() = 0;
    // Removes and returns the next waiting key; never waits.
    virtual std::optional<KeyEvent> take_key() = 0;
    // Sleeps until a key is waiting or `milliseconds` have passed (a
    // negative time waits without limit); true when a key is waiting. A
    // Ctrl-Break also ends the wait.
    virtual bool wait_key(int milliseconds) = 0;
    // As wait_key, but input that arrives stays with the terminal, unread,
    // so that whoever reads the terminal after this program gets it.
    virtual bool wait_input(int milliseconds) { return wait_key(milliseconds); }
    // Drops every waiting key.
    virtual void discard_keys() = 0;

    // Ctrl-Break since the last take_break (the flag is cleared).
    virtual bool take_break() = 0;
    virtual bool break_pending() const = 0;
    // The signal that asked the program to end (0: none); once there, it
    // stays and every wait for a key returns at once.
    virtual int termination() const { return 0; }
    // A word that is non-zero whenever take_break() or termination() may
    // have something to tell, for a poll that looks often and cheaply;
    // nullptr where no such word exists and every poll has to ask.
    virtual const std::atomic<unsigned>* signal_watch() const { return nullptr; }

    // NumLock decides what the keypad digits give.
    virtual bool numlock() const = 0;
    virtual void set_numlock(bool on) = 0;
};

// Keys for tests, consumed in order; a break entry raises the Ctrl-Break
// flag when the reader reaches it, a termination entry notes its signal as
// the program's request to end. Waiting past the end of the script
// throws, so a test that expects more keys than it gave fails instead of
// hanging; set_idle_waits lets that many timed waits on an empty script
// simply time out first.
class ScriptedKeyboard : public Keyboard {
  public:
    struct Exhausted : std::runtime_error {
        Exhausted() : std::runtime_error("the key script ran out") {}
    };
    struct Break {};
    struct Termination {
        int signal_number;
    };

    void push(KeyEvent key) { script_.emplace_back(key); }
    void push_break() { script_.emplace_back(Break{}); }
    void push_termination(int signal_number) { script_.emplace_back(Termination{signal_number}); }
    std::size_t remaining() const { return script_.size(); }
    void set_idle_waits(int n) { idle_waits_ = n; }

    std::optional<KeyEvent> peek_key() override;
    std::optional<KeyEvent> take_key() override;
    bool wait_key(int milliseconds) override;
    void discard_keys() override;
    bool take_break() override;
    bool break_pending() const override { return (signals_.load() & signal_bits::break_bit) != 0; }
    int termination() const override {
        return static_cast<int>(signal_bits::termination_of(signals_.load()));
    }
    const std::atomic<unsigned>* signal_watch() const override { return &signals_; }
    bool numlock() const override { return numlock_; }
    void set_numlock(bool on) override { numlock_ = on; }
    int waits() const { return waits_; }

  private:
    void reach_next_key();
    std::deque<std::variant<KeyEvent, Break, Termination>> script_;
    // The break and the termination as the platform's word holds them.
    std::atomic<unsigned> signals_{0};
    bool numlock_ = true;
    int waits_ = 0;
    int idle_waits_ = 0;
};

}  // namespace platform
