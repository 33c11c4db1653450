// Keys from a script, for tests that drive the editors through the same
// interface as the terminal.
#include "platform/terminal/keyboard.h"

namespace platform {

void ScriptedKeyboard::reach_next_key() {
    while (!script_.empty() && !std::holds_alternative<KeyEvent>(script_.front())) {
        if (const auto* t = std::get_if<Termination>(&script_.front())) {
            if (termination() == 0 && t->signal_number > 0)
                signals_ |= static_cast<unsigned>(t->signal_number)
                            << signal_bits::termination_shift;
        } else {
            signals_ |= signal_bits::break_bit;
        }
        script_.pop_front();
    }
}

std::optional<KeyEvent> ScriptedKeyboard::peek_key() {
    reach_next_key();
    if (script_.empty()) return std::nullopt;
    return std::get<KeyEvent>(script_.front());
}

std::optional<KeyEvent> ScriptedKeyboard::take_key() {
    auto key = peek_key();
    if (key) script_.pop_front();
    return key;
}

bool ScriptedKeyboard::wait_key(int milliseconds) {
    ++waits_;
    if (signals_ != 0) return false;
    reach_next_key();
    if (signals_ != 0) return false;
    if (script_.empty()) {
        if (milliseconds >= 0 && idle_waits_ > 0) {
            --idle_waits_;
            return false;
        }
        throw Exhausted();
    }
    return true;
}

// Keys up to the next break entry count as typed ahead.
void ScriptedKeyboard::discard_keys() {
    while (!script_.empty() && std::holds_alternative<KeyEvent>(script_.front()))
        script_.pop_front();
}

bool ScriptedKeyboard::take_break() {
    return (signals_.fetch_and(~signal_bits::break_bit) & signal_bits::break_bit) != 0;
}

}  // namespace platform
