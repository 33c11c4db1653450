// The status line as the control sequences of the host's terminals draw it.
#include "platform/terminal/status_line.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace platform {

namespace {

constexpr std::string_view to_line_start = "\r";
// Clears from the cursor to the end of the line: whatever a longer earlier
// text left there goes too.
constexpr std::string_view erase_to_line_end = "\x1b[K";

}  // namespace

void StatusLine::draw(std::string_view text) {
    const int columns = std::max(terminal_columns(stream_) - 1, 1);
    std::string bytes(to_line_start);
    bytes += text.substr(0, static_cast<std::size_t>(columns));
    bytes += erase_to_line_end;
    write(bytes);
    drawn_ = true;
}

void StatusLine::clear() {
    if (drawn_) write(std::string(to_line_start) + std::string(erase_to_line_end));
    drawn_ = false;
}

void StatusLine::write(std::string_view bytes) {
    // Through the same stream as the program's other lines on it, so that
    // they reach the terminal in the order they were written.
    std::FILE* const file = stream_ == StandardStream::output  ? stdout
                            : stream_ == StandardStream::error ? stderr
                                                               : nullptr;
    if (!file) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
}

}  // namespace platform
