// The halt report: the halt box with its scrolling text area, the pause
// every eighth line, the dump file, and the report shown again at the end.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/traps.h"

namespace console {

// Halts the program through the runtime's one halt path: the report for
// the code and the name line, shown by show_halt once installed.
[[noreturn]] void halt_run(Traps& traps, std::string_view context, std::uint16_t code);

// The runtime's halt handler: shows the report, appends it with the system
// lines to RUNTIME.DMP, sets error code 72 and ends the program with 255.
[[noreturn]] void show_halt(Traps& traps, const runtime::Halt& halt);

// Passes text through the halt box (drawn, filled, removed again); the
// text stays unacknowledged until the program's end shows it once more.
void show_halt_text(Traps& traps, std::string_view text);

// At program end: a report nobody has acknowledged is shown again until a key.
void acknowledge_halt_text(Traps& traps);

}  // namespace console
