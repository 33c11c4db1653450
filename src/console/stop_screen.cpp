// The stop screen: the reason, the box, and the keys that quit or go on.
#include "console/stop_screen.h"

namespace console {

namespace {

// What the operator sees on the stop screen.
namespace stop {
// With its frame the box covers rows 10 to 16 and columns 16 to 65, so the three text rows and
// columns 18 to 63 lie inside it.
constexpr Box box{10, 16, 7, 50};
constexpr int title_row = 11;
constexpr int reason_row = 13;
constexpr int prompt_row = 15;
constexpr int text_left = 18;  // the reason and the prompt centre within columns 18..63
constexpr int text_width = 46;
constexpr std::string_view title_start = "Program Stop  ";
constexpr std::string_view prompt = "Press Esc to quit program, Enter to continue";
constexpr std::string_view no_reason = "NO REASON GIVEN";
constexpr std::string_view break_reason = "Ctrl-Break";
// stop_reason tests with >=, so 251 characters is the longest reason that gets quotes.
constexpr std::size_t quote_limit = 252;  // longer reasons are shown without quotes
constexpr int quit_exit_code = 0;
}  // namespace stop

bool is_trailing_junk(char c) {
    return c == ' ' || c == '\t' || c == '\b' || c == '\r' || c == '\n';
}

enum class StopKey { quit, go_on, other };

StopKey classify(int code) {
    switch (code) {
        case key::esc:
        case key::ctrl_esc:
        case key::control + 0x11:  // Ctrl-Q
            return StopKey::quit;
        case key::enter:
        case key::keypad_enter:
        case key::ctrl_enter:
            return StopKey::go_on;
        default:
            return StopKey::other;
    }
}

}  // namespace

// A missing reason and an empty one differ: nullopt gives the fixed text without quotes, an empty
// view gives just the two quotes.
std::string stop_reason(std::optional<std::string_view> reason) {
    if (!reason) return std::string(stop::no_reason);
    if (reason->size() >= stop::quote_limit) return std::string(*reason);
    std::string quoted = "'";
    quoted += *reason;
    quoted += '\'';
    return quoted;
}

std::string trim_reason(std::string_view text) {
    // The cut comes before the trimming, so leading blanks use up part of the 46 characters. The
    // result always fits the width it is centred in.
    text = text.substr(0, stop::text_width);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && is_trailing_junk(text.back())) text.remove_suffix(1);
    return std::string(text);
}

void stop_run(Traps& traps) {
    show_stop_screen(traps, stop_reason(std::nullopt));
}

void stop_run(Traps& traps, std::string_view reason) {
    show_stop_screen(traps, stop_reason(reason));
}

void stop_run(Traps& traps, const values::Descriptor& reason) {
    const std::string text = values::value_text(traps.runtime(), reason);
    show_stop_screen(traps, stop_reason(text));
}

void show_stop_screen(Traps& traps, std::string_view reason) {
    // A break that is already waiting is dropped here; otherwise a poll in end_program mode below
    // could end the program before the operator has chosen.
    traps.take_break();
    // What the program has gathered for its files reaches them before the
    // operator may end it here.
    traps.runtime().before_screen();
    if (!traps.settings().stop_screen) return;
    platform::Display& d = traps.display();
    const std::string text = trim_reason(reason);

    // Cells and cursor are saved before draw_box and show_cursor change them, and the area takes
    // in the shadow, which falls outside the box.
    SavedCells under(d, traps.with_shadow(stop::box));
    const SavedCursor cursor(d);
    traps.draw_box(stop::box);

    std::string title(stop::title_start);
    title += runtime::version_text;
    int column = centred(stop::box.left, stop::box.columns, title.size());
    for (unsigned char ch : title) {
        const std::uint8_t background = d.cell(stop::title_row, column).attribute & 0xF0;
        d.put(stop::title_row, column++,
              platform::Cell{ch, static_cast<std::uint8_t>(background |
                                                           (traps.settings().stop_colour & 0x0F))});
    }
    traps.write(stop::reason_row, centred(stop::text_left, stop::text_width, text.size()), text);
    // The prompt has 44 characters: 18 + (46 - 44 + 1) / 2 = 19, so it fills columns 19 to 62.
    traps.write(stop::prompt_row, centred(stop::text_left, stop::text_width, stop::prompt.size()),
                stop::prompt);
    d.show_cursor(false);

    auto take_down = [&] {
        under.restore();
        cursor.restore(d);
        d.flush();
    };
    // The scope keeps a copy of take_down, which refers to the saved cells and cursor; declared
    // after them, it is destroyed before them.
    const Traps::PollScope breaks_end(traps, Traps::PollMode::end_program, take_down);
    for (;;) {
        const StopKey k = classify(traps.console().read_key());
        if (k == StopKey::other) {
            traps.console().error_tone();
            continue;
        }
        // The screen is put back before end_program, which does not return and so never unwinds
        // this function.
        take_down();
        if (k == StopKey::quit) traps.end_program(stop::quit_exit_code);
        return;
    }
}

void poll_break(Traps& traps) {
    if (!traps.take_break()) return;
    // Passed directly and not through stop_reason, so this reason appears without quotes.
    show_stop_screen(traps, stop::break_reason);
}

}  // namespace console
