// The process's standard streams as a command-line tool of the host sees them.
#pragma once

namespace platform {

enum class StandardStream { input = 0, output = 1, error = 2 };

// Whether the stream is a terminal (progress is drawn only then).
bool is_terminal(StandardStream stream);
// The terminal's width in columns, 80 when it cannot be told.
int terminal_columns(StandardStream stream);

}  // namespace platform
