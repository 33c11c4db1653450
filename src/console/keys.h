// Logical key codes: what the key wait gives for a key event. A printable
// character gives its character code (1 to 255); every other key has a
// code of its own above 255.
#pragma once

#include <optional>

#include "platform/terminal/keyboard.h"

namespace console {

namespace key {
// No key: the program is asked to end (a signal) while a prompt that holds
// the Ctrl-Break poll waits; the prompt stops waiting.
constexpr int none = 0;
// Extended keys (character code 0) are 256 + their scan code.
constexpr int extended = 0x100;
constexpr int home = extended + 0x47;
constexpr int up = extended + 0x48;
constexpr int page_up = extended + 0x49;
constexpr int left = extended + 0x4B;
constexpr int right = extended + 0x4D;
constexpr int end = extended + 0x4F;
constexpr int down = extended + 0x50;
constexpr int page_down = extended + 0x51;
constexpr int ins = extended + 0x52;
constexpr int del = extended + 0x53;
constexpr int shift_tab = extended + 0x0F;
constexpr int ctrl_left = extended + 0x73;
constexpr int ctrl_right = extended + 0x74;
constexpr int ctrl_end = extended + 0x75;
constexpr int ctrl_page_down = extended + 0x76;
constexpr int ctrl_home = extended + 0x77;
constexpr int ctrl_page_up = extended + 0x84;
constexpr int ctrl_prtsc = extended + 0x72;
constexpr int f1 = extended + 0x3B;  // F1..F10 are f1 + 0..9
constexpr int f11 = extended + 0x85;
constexpr int f12 = extended + 0x86;
constexpr int shift_f1 = extended + 0x54;
constexpr int ctrl_f1 = extended + 0x5E;
constexpr int alt_f1 = extended + 0x68;

// Control characters with a scan code (Ctrl with a letter and the like)
// are 512 + the character.
constexpr int control = 0x200;
constexpr int ctrl_backslash = control + 0x1C;

// Keys that share a character code with another key and differ by scan
// code or shift state.
constexpr int esc = 0x300;
constexpr int enter = 0x301;
constexpr int keypad_enter = 0x302;
constexpr int backspace = 0x303;
constexpr int tab = 0x304;
constexpr int keypad_star = 0x305;
constexpr int keypad_plus = 0x306;
constexpr int keypad_minus = 0x307;
constexpr int ctrl_enter = 0x308;
constexpr int shift_enter = 0x309;
constexpr int shift_esc = 0x30A;
constexpr int ctrl_esc = 0x30B;
constexpr int ctrl_backspace = 0x30C;
constexpr int shift_backspace = 0x30D;
constexpr int shift_keypad_plus = 0x30E;
constexpr int shift_keypad_minus = 0x30F;
constexpr int ctrl_space = 0x310;
}  // namespace key

// The logical code of a key event, or nothing for a key without a code.
std::optional<int> logical_key(const platform::KeyEvent& k);

inline bool is_character(int code) {
    return code >= 1 && code <= 255;
}

}  // namespace console
