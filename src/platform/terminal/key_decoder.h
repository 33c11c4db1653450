// Turns the bytes a terminal sends into key events: xterm, tmux and Linux
// console sequences, xterm's modified-key reports and the kitty keyboard
// protocol, UTF-8 text mapped to code page 437.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal/keyboard.h"

namespace platform {

class KeyDecoder {
  public:
    // Queues bytes read from the terminal.
    void feed(std::string_view bytes);

    // What the next step of decoding gave.
    enum class Result : std::uint8_t {
        key,         // `key` holds a key event
        break_key,   // Ctrl-C delivered as a key (a protocol that reports it so)
        suspend,     // Ctrl-Z delivered as a key
        nothing,     // bytes were consumed that make no key (replies, unknown sequences)
        incomplete,  // the pending bytes may be the start of a sequence: wait for more
        empty,       // nothing pending
    };
    // Decodes from the pending bytes. With `timed_out` an incomplete
    // sequence is taken as it stands (a lone ESC is the Esc key), so every
    // byte is eventually consumed.
    Result next(bool timed_out, KeyEvent& key);

    std::size_t pending() const { return buffer_.size() - start_; }

    // Keypad digits give digits with NumLock on, cursor keys otherwise.
    void set_numlock(bool on) { numlock_ = on; }
    bool numlock() const { return numlock_; }

    // The terminal answered the kitty keyboard protocol query.
    bool kitty_offered() const { return kitty_offered_; }

  private:
    Result decode_escape(std::string_view s, bool timed_out, KeyEvent& key, std::size_t& used);
    Result decode_csi(std::string_view s, bool timed_out, KeyEvent& key, std::size_t& used);
    Result decode_ss3(std::string_view s, bool timed_out, KeyEvent& key, std::size_t& used);
    Result decode_utf8(std::string_view s, bool timed_out, KeyEvent& key, std::size_t& used);
    std::string buffer_;
    std::size_t start_ = 0;
    bool numlock_ = true;
    bool kitty_offered_ = false;
};

// The key event a plain byte gives (control characters, ASCII).
KeyEvent key_for_byte(std::uint8_t byte);

}  // namespace platform
