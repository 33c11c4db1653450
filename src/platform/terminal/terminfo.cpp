// The terminal type's description, read through the terminfo library. Kept
// apart: its header defines capability names as macros.
#include <term.h>

#include "platform/terminal/glyphs.h"

namespace platform {

namespace {

std::string capability(const char* name) {
    const char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
    return s;
}

}  // namespace

TerminalType describe_terminal(const char* term) {
    TerminalType t;
    if (term == nullptr || *term == '\0') return t;
    int status = 0;
    // The entry is read, copied and dropped again; nothing else of the
    // library is used.
    if (setupterm(term, -1, &status) != 0 || status != 1) return t;
    TERMINAL* entry = cur_term;
    t.addresses_cursor = !capability("cup").empty();
    t.enter_line_drawing = capability("smacs");
    t.exit_line_drawing = capability("rmacs");
    t.enable_line_drawing = capability("enacs");
    t.line_drawing_map = capability("acsc");
    del_curterm(entry);
    return t;
}

}  // namespace platform
