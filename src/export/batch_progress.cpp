// The progress line's figures and its text.
#include "export/batch_progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace exportrun::batch {

// Draws an average over the whole run, timed from construction. last_ starts equal to start_, so a
// scan that ends within 100 ms shows only its final drawing.
ProgressLine::ProgressLine(bool on)
    : on_(on), line_(platform::StandardStream::error), start_(clock::now()), last_(start_) {}

void ProgressLine::update(std::uint64_t examined, std::uint64_t slots, bool final) {
    if (!on_) return;
    const auto now = clock::now();
    if (!final && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(examined) / seconds : 0;
    // Capped so that percent stays within 100 and filled within 30; beyond that, cells - filled
    // would go negative and become a huge string length. For 500 of 2000 slots this gives 25% and
    // 7 cells.
    const std::uint64_t done = std::min(examined, slots);
    const int percent = slots ? static_cast<int>(done * 100 / slots) : 100;
    const int cells = 30, filled = percent * cells / 100;
    const double left = rate > 0 && slots > done ? static_cast<double>(slots - done) / rate : 0;
    char text[160];
    std::snprintf(text, sizeof text, "[%s%s] %3d%% %llu/%llu records %.0f rec/s %.0fs left",
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(cells - filled), ' ').c_str(), percent,
                  static_cast<unsigned long long>(examined), static_cast<unsigned long long>(slots),
                  rate, left);
    line_.draw(text);
}

}  // namespace exportrun::batch
