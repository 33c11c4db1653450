// The run's screen and keyboard on the platform terminal.
#include "redirector/terminal_console.h"

#include "platform/terminal/keyboard.h"

namespace redirector {

// Forwards screen and keyboard calls to the platform's display, keyboard and clock, converting
// between the redirector's types and the platform's on the way. Drawing goes through the display
// and ends in a separate flush, while clearing also sends the cursor to 1,1. Key reading, waiting
// and break checks go to the keyboard.
void TerminalScreen::put(int row, int column, std::uint8_t character, std::uint8_t attribute) {
    display_.put(row, column, platform::Cell{character, attribute});
}

void TerminalScreen::clear(std::uint8_t attribute) {
    display_.fill(attribute);
    display_.set_cursor(1, 1);
}

void TerminalScreen::move_cursor(int row, int column) {
    display_.set_cursor(row, column);
}

void TerminalScreen::set_cursor_visible(bool visible) {
    display_.show_cursor(visible);
}

void TerminalScreen::flush() {
    display_.flush();
}

std::optional<KeyPress> TerminalConsole::take_key() {
    const std::optional<platform::KeyEvent> key = keyboard_.take_key();
    if (!key) return std::nullopt;
    // Callers get the character and scan code; whatever else the platform event carries is dropped
    // here.
    return KeyPress{key->character, key->scan};
}

void TerminalConsole::discard_keys() {
    keyboard_.discard_keys();
}

// A key that ends a pause stays with the terminal for the launcher.
bool TerminalConsole::wait_for_key(int milliseconds) {
    return keyboard_.wait_input(milliseconds);
}

std::uint32_t TerminalConsole::ticks() {
    return clock_.ticks();
}

std::int64_t TerminalConsole::milliseconds() {
    return clock_.milliseconds();
}

bool TerminalConsole::break_requested() {
    // A break from either source counts; the flag is consulted only when the keyboard has none
    // pending.
    return keyboard_.break_pending() || platform::break_flag_set();
}

}  // namespace redirector
