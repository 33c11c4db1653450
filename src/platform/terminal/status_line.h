// A line of a command-line program's terminal that it redraws in place as
// its work goes on (a progress line), and takes away again before it
// writes anything else there.
#pragma once

#include <string_view>

#include "platform/standard_streams.h"

namespace platform {

class StatusLine {
  public:
    explicit StatusLine(StandardStream stream) : stream_(stream) {}

    // Shows `text` in place of what the line showed. It is cut to one
    // column less than the terminal is wide, since a line that reaches the
    // last column wraps on some terminals and could not be redrawn.
    void draw(std::string_view text);
    // Takes the line away, when it is drawn.
    void clear();

  private:
    void write(std::string_view bytes);

    StandardStream stream_;
    bool drawn_ = false;
};

}  // namespace platform
