// Key events to logical key codes.
#include "console/keys.h"

namespace console {

namespace {
constexpr std::uint8_t scan_esc = 0x01, scan_backspace = 0x0E, scan_tab = 0x0F, scan_enter = 0x1C,
                       scan_keypad_enter = 0xE0, scan_keypad_star = 0x37, scan_keypad_minus = 0x4A,
                       scan_keypad_plus = 0x4E, scan_space = 0x39;
}

// Events without a character go out first as 256 plus the scan code. The switch then separates
// keys that share a character, and a case whose character does not fit breaks out to the last two
// lines.
std::optional<int> logical_key(const platform::KeyEvent& k) {
    namespace sh = platform::shift;
    const bool shifted = k.shift & sh::any_shift;
    const bool ctrl = k.shift & sh::ctrl;
    const int c = k.character;
    // Character 0xE0 counts as extended only with a scan code: 0xE0 with scan 0x48 gives 0x148
    // (up), while 0xE0 with scan 0 is returned as character 224.
    if (c == 0 || (c == 0xE0 && k.scan != 0)) {
        if (k.scan == 0) return std::nullopt;
        return key::extended + k.scan;
    }
    switch (k.scan) {
        case scan_esc:
            if (c != 0x1B) break;
            // Ctrl is tested first, so with Ctrl and Shift both down Ctrl wins.
            return ctrl ? key::ctrl_esc : shifted ? key::shift_esc : key::esc;
        case scan_enter:
        case scan_keypad_enter:
            if (c == 0x0A) return key::ctrl_enter;
            if (c != 0x0D) break;
            if (shifted) return key::shift_enter;
            return k.scan == scan_enter ? key::enter : key::keypad_enter;
        case scan_backspace:
            if (c == 0x7F) return key::ctrl_backspace;
            if (c != 0x08) break;
            return shifted ? key::shift_backspace : key::backspace;
        case scan_tab:
            if (c == 0x09) return shifted ? key::shift_tab : key::tab;
            break;
        case scan_keypad_star:
            if (c == '*') return key::keypad_star;
            break;
        case scan_keypad_minus:
            if (c == '-') return shifted ? key::shift_keypad_minus : key::keypad_minus;
            break;
        case scan_keypad_plus:
            if (c == '+') return shifted ? key::shift_keypad_plus : key::keypad_plus;
            break;
        case scan_space:
            if (c == ' ' && ctrl) return key::ctrl_space;
            break;
        default:
            break;
    }
    // Character 0x01 with a scan code gives 0x201; with scan 0 it stays 1, which is_character
    // accepts.
    if (c < 0x20 && k.scan != 0) return key::control + c;
    return c;
}

}  // namespace console
