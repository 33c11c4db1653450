// Keys from a script, for tests that drive the editors through the same
// interface as the terminal.
#include "platform/terminal/keyboard.h"

namespace platform {

void ScriptedKeyboard::reach_next_key() {
    while (!script_.empty() && !std::holds_alternative<KeyEvent>(script_.front())) {
        if (const auto* t = std::get_if<Termination>(&script_.front())) {
            if (!termination_) termination_ = t->signal_number;
        } else {
            break_ = true;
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
    if (break_ || termination_) return false;
    reach_next_key();
    if (break_ || termination_) return false;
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
    const bool was = break_;
    break_ = false;
    return was;
}

}  // namespace platform
