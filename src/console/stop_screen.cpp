// The stop screen and the pieces every trap screen draws with.
#include "console/stop_screen.h"

#include <cstdlib>

#include "console/device_prompt.h"
#include "console/halt_screen.h"

namespace console {

namespace {

// What the operator sees on the stop screen.
namespace stop {
constexpr Box box{10, 16, 7, 50};
constexpr int title_row = 11;
constexpr int reason_row = 13;
constexpr int prompt_row = 15;
constexpr int text_left = 18;   // the reason and the prompt centre within columns 18..63
constexpr int text_width = 46;
constexpr std::string_view title_start = "Program Stop  ";
constexpr std::string_view prompt = "Press Esc to quit program, Enter to continue";
constexpr std::string_view no_reason = "NO REASON GIVEN";
constexpr std::string_view break_reason = "Ctrl-Break";
constexpr std::size_t quote_limit = 252;  // longer reasons are shown without quotes
constexpr int quit_exit_code = 0;
}  // namespace stop

constexpr std::uint8_t shadow_attribute = 8;  // dark grey on black

struct Lines {
    std::uint8_t top_left, top_right, bottom_left, bottom_right, across, down;
};
constexpr Lines double_lines{0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
constexpr Lines single_lines{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};

int centred(int left, int width, std::size_t length) {
    return left + (width - static_cast<int>(length) + 1) / 2;
}

bool is_trailing_junk(char c) { return c == ' ' || c == '\t' || c == '\b' || c == '\r' || c == '\n'; }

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

SavedCells::SavedCells(platform::Display& display, const Box& area) : display_(display), area_(area) {
    cells_.reserve(static_cast<std::size_t>(area.rows * area.columns));
    for (int r = area.top; r <= area.bottom(); ++r)
        for (int c = area.left; c <= area.right(); ++c) cells_.push_back(display.cell(r, c));
}

void SavedCells::restore() {
    std::size_t i = 0;
    for (int r = area_.top; r <= area_.bottom(); ++r)
        for (int c = area_.left; c <= area_.right(); ++c) display_.put(r, c, cells_[i++]);
}

SavedCursor::SavedCursor(const platform::Display& display)
    : row_(display.cursor_row()),
      column_(display.cursor_column()),
      visible_(display.cursor_visible()),
      shape_(display.cursor_shape()) {}

void SavedCursor::restore(platform::Display& display) const {
    display.set_cursor(row_, column_);
    display.set_cursor_shape(shape_);
    display.show_cursor(visible_);
}

Traps::Traps(Console& console, TrapSettings settings) : console_(console), settings_(settings) {
    for (auto& cell : halt_area_.cells) cell = platform::Cell{' ', settings_.stop_colour};
}

void Traps::install() {
    runtime::Runtime& rt = runtime();
    rt.set_break_poll([this] { poll(); });
    rt.set_critical_error_handler([this](const platform::CriticalError& e) { return device_prompt(*this, e); });
    rt.set_halt_handler([this](runtime::Runtime&, const runtime::Halt& h) { show_halt(*this, h); });
}

void Traps::end_program(int exit_code) {
    if (end_) end_(exit_code);
    std::exit(exit_code);
}

bool Traps::take_break() {
    const bool waiting = keyboard().take_break();
    const bool held = held_break_;
    held_break_ = false;
    return waiting || held;
}

void Traps::poll() {
    if (const int sig = keyboard().termination(); sig != 0 && poll_mode_ != PollMode::hold)
        end_on_signal(sig);
    switch (poll_mode_) {
    case PollMode::stop_screen:
        poll_break(*this);
        break;
    case PollMode::hold:
        if (keyboard().take_break()) held_break_ = true;
        break;
    case PollMode::end_program:
        if (!take_break()) return;
        if (before_end_) before_end_();
        runtime().set_error(runtime::error::control_break);
        end_program(stop::quit_exit_code);
    }
}

void Traps::end_on_signal(int signal_number) {
    runtime().before_screen();
    if (poll_mode_ == PollMode::end_program && before_end_) before_end_();
    end_program(128 + signal_number);
}

Traps::PollScope::PollScope(Traps& traps, PollMode mode, std::function<void()> before_end)
    : traps_(traps), saved_mode_(traps.poll_mode_), saved_before_end_(std::move(traps.before_end_)) {
    traps_.poll_mode_ = mode;
    traps_.before_end_ = std::move(before_end);
}

Traps::PollScope::~PollScope() {
    traps_.poll_mode_ = saved_mode_;
    traps_.before_end_ = std::move(saved_before_end_);
}

Box Traps::with_shadow(const Box& box) const {
    if (!settings_.shadow) return box;
    return Box{box.top, box.left, box.rows + 1, box.columns + 1};
}

void Traps::draw_box(const Box& box) {
    platform::Display& d = display();
    const Lines& l = settings_.double_lines ? double_lines : single_lines;
    const std::uint8_t a = settings_.stop_colour;
    for (int r = box.top; r <= box.bottom(); ++r)
        for (int c = box.left; c <= box.right(); ++c) {
            std::uint8_t ch = ' ';
            const bool top = r == box.top, bottom = r == box.bottom();
            const bool left = c == box.left, right = c == box.right();
            if (top && left) ch = l.top_left;
            else if (top && right) ch = l.top_right;
            else if (bottom && left) ch = l.bottom_left;
            else if (bottom && right) ch = l.bottom_right;
            else if (top || bottom) ch = l.across;
            else if (left || right) ch = l.down;
            d.put(r, c, platform::Cell{ch, a});
        }
    // A monochrome adapter has no dark grey to cast a shadow with.
    if (!settings_.shadow || d.monochrome()) return;
    for (int r = box.top + 1; r <= box.bottom() + 1; ++r) d.put_attribute(r, box.right() + 1, shadow_attribute);
    for (int c = box.left + 1; c <= box.right() + 1; ++c) d.put_attribute(box.bottom() + 1, c, shadow_attribute);
}

void Traps::write(int row, int column, std::string_view text) {
    platform::Display& d = display();
    for (unsigned char ch : text) {
        if (column > platform::text_columns) break;
        d.put(row, column++, platform::Cell{ch, settings_.stop_colour});
    }
}

std::string stop_reason(std::optional<std::string_view> reason) {
    if (!reason) return std::string(stop::no_reason);
    if (reason->size() >= stop::quote_limit) return std::string(*reason);
    std::string quoted = "'";
    quoted += *reason;
    quoted += '\'';
    return quoted;
}

std::string trim_reason(std::string_view text) {
    text = text.substr(0, stop::text_width);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && is_trailing_junk(text.back())) text.remove_suffix(1);
    return std::string(text);
}

void stop_run(Traps& traps) { show_stop_screen(traps, stop_reason(std::nullopt)); }

void stop_run(Traps& traps, std::string_view reason) { show_stop_screen(traps, stop_reason(reason)); }

void stop_run(Traps& traps, const values::Descriptor& reason) {
    const std::string text = values::value_text(traps.runtime(), reason);
    show_stop_screen(traps, stop_reason(text));
}

void show_stop_screen(Traps& traps, std::string_view reason) {
    traps.take_break();
    // What the program has gathered for its files reaches them before the
    // operator may end it here.
    traps.runtime().before_screen();
    if (!traps.settings().stop_screen) return;
    platform::Display& d = traps.display();
    const std::string text = trim_reason(reason);

    SavedCells under(d, traps.with_shadow(stop::box));
    const SavedCursor cursor(d);
    traps.draw_box(stop::box);

    std::string title(stop::title_start);
    title += runtime::version_text;
    int column = centred(stop::box.left, stop::box.columns, title.size());
    for (unsigned char ch : title) {
        const std::uint8_t background = d.cell(stop::title_row, column).attribute & 0xF0;
        d.put(stop::title_row, column++,
              platform::Cell{ch, static_cast<std::uint8_t>(background | (traps.settings().stop_colour & 0x0F))});
    }
    traps.write(stop::reason_row, centred(stop::text_left, stop::text_width, text.size()), text);
    traps.write(stop::prompt_row, centred(stop::text_left, stop::text_width, stop::prompt.size()), stop::prompt);
    d.show_cursor(false);

    auto take_down = [&] {
        under.restore();
        cursor.restore(d);
        d.flush();
    };
    const Traps::PollScope breaks_end(traps, Traps::PollMode::end_program, take_down);
    for (;;) {
        const StopKey k = classify(traps.console().read_key());
        if (k == StopKey::other) {
            traps.console().error_tone();
            continue;
        }
        take_down();
        if (k == StopKey::quit) traps.end_program(stop::quit_exit_code);
        return;
    }
}

void poll_break(Traps& traps) {
    if (!traps.take_break()) return;
    show_stop_screen(traps, stop::break_reason);
}

}  // namespace console
