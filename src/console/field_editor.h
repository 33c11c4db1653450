// What the two field editors share: the outcome of a key, the table that
// binds logical keys to an editor's actions, and the loop that shows the
// field, waits for a key and acts on it until the field is left.
#pragma once

#include <cstdint>
#include <span>

#include "console/console.h"

namespace console::editing {

enum class Outcome : std::uint8_t {
    stay,      // the key was acted on; the field stays open
    refused,   // the key changed nothing and earns the error tone
    forward,   // leave the field forward
    backward,  // leave the field backward
};

inline Direction direction_of(Outcome outcome) {
    return outcome == Outcome::backward ? Direction::backward : Direction::forward;
}

// One row of an editor's key table.
template <class Editor>
struct Binding {
    int key;
    Outcome (Editor::*action)();
};

// Runs the action bound to `key`; a key the table does not hold is refused.
template <class Editor>
Outcome dispatch(Editor& editor, std::span<const Binding<Editor>> table, int key) {
    for (const Binding<Editor>& binding : table)
        if (binding.key == key) return (editor.*binding.action)();
    return Outcome::refused;
}

// Shows the field and hands each key to the editor until a key leaves it;
// gives back the leaving outcome.
template <class Editor, class Show>
Outcome run(Console& console, Editor& editor, Show show) {
    for (;;) {
        show();
        const Outcome outcome = editor.press(console.read_key());
        if (outcome == Outcome::refused) console.error_tone();
        if (outcome == Outcome::forward || outcome == Outcome::backward) return outcome;
    }
}

}  // namespace console::editing
