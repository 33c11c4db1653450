// The stop screen, shown by stop_run and by Ctrl-Break.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/traps.h"
#include "values/values.h"

namespace console {

// The text of the reason as stop_run shows it (quoted unless it is long).
std::string stop_reason(std::optional<std::string_view> reason);
// Cut to 46, leading blanks and trailing blanks and control characters gone.
std::string trim_reason(std::string_view text);

// Shows the stop screen with the reason; returns when the operator goes on.
void stop_run(Traps& traps);
void stop_run(Traps& traps, std::string_view reason);
void stop_run(Traps& traps, const values::Descriptor& reason);

// The stop screen with the reason text exactly as given.
void show_stop_screen(Traps& traps, std::string_view reason);

// The Ctrl-Break poll: the stop screen with the reason "Ctrl-Break" when
// the flag is set.
void poll_break(Traps& traps);

}  // namespace console
