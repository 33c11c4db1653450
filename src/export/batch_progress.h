// kav2csv's progress line on a terminal.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/terminal/status_line.h"

namespace exportrun::batch {

// Records examined of the record count (deleted slots count as
// examined), percent, rate and time left, redrawn at most ten times a
// second. Off, it draws nothing.
class ProgressLine {
  public:
    explicit ProgressLine(bool on);

    // `final` draws it whatever the time since the last drawing.
    void update(std::uint64_t examined, std::uint64_t slots, bool final);
    // Takes the line away again before anything else is written.
    void clear() { line_.clear(); }

  private:
    using clock = std::chrono::steady_clock;
    bool on_;
    platform::StatusLine line_;
    clock::time_point start_, last_;
};

}  // namespace exportrun::batch
