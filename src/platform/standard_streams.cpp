// The standard streams over POSIX.
#include "platform/standard_streams.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

// Asks the host about a standard stream by using the enum's value directly as the descriptor
// number, 0 to 2.
bool is_terminal(StandardStream stream) {
    return ::isatty(static_cast<int>(stream)) == 1;
}

int terminal_columns(StandardStream stream) {
    winsize ws{};
    if (::ioctl(static_cast<int>(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace platform
