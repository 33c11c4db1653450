// The box every trap screen draws, the cells it covers, and the Ctrl-Break
// poll that stays installed for the whole program.
#include "console/traps.h"

#include <cstdlib>

namespace console {

namespace {

constexpr std::uint8_t shadow_attribute = 8;  // dark grey on black

// The tables below fill these members by position, so their values must keep this order.
struct Lines {
    std::uint8_t top_left, top_right, bottom_left, bottom_right, across, down;
};
constexpr Lines double_lines{0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
constexpr Lines single_lines{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};

// A Ctrl-Break on the stop screen ends the program as Esc there does.
constexpr int break_exit_code = 0;

}  // namespace

SavedCells::SavedCells(platform::Display& display, const Box& area)
    : display_(display), area_(area) {
    cells_.reserve(static_cast<std::size_t>(area.rows * area.columns));
    for (int r = area.top; r <= area.bottom(); ++r)
        for (int c = area.left; c <= area.right(); ++c) cells_.push_back(display.cell(r, c));
}

// Walks the rectangle in the same row by row order as the constructor, since the cells carry no
// position of their own. The saved cells are kept, so a second call puts back the same picture.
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
    // The halt text area starts as blanks in the stop colour of this moment; a later change
    // through settings() does not recolour these cells.
    for (auto& cell : halt_area_.cells) cell = platform::Cell{' ', settings_.stop_colour};
}

void Traps::install(const TrapScreens& screens) {
    screens_ = screens;
    runtime::Runtime& rt = runtime();
    // The handlers capture this object, so it must outlive their use by the runtime. The break
    // poll is installed even without an on_break screen, because it also serves termination
    // signals and the other poll modes.
    rt.set_break_poll([this] { poll(); }, keyboard().signal_watch());
    if (screens_.device_prompt)
        rt.set_critical_error_handler(
            [this](const platform::CriticalError& e) { return screens_.device_prompt(*this, e); });
    if (screens_.halt)
        rt.set_halt_handler(
            [this](runtime::Runtime&, const runtime::Halt& h) { screens_.halt(*this, h); });
}

void Traps::end_program(int exit_code) {
    if (end_) end_(exit_code);
    // Reached when no end function is set, and keeps the noreturn promise should one return.
    // std::exit does not destroy the callers' local objects, so they must clean up beforehand.
    std::exit(exit_code);
}

// A held break and one waiting at the keyboard count as a single break: both are taken, and the
// request for a further poll is withdrawn.
bool Traps::take_break() {
    const bool waiting = keyboard().take_break();
    const bool held = held_break_;
    held_break_ = false;
    runtime().set_poll_pending(false);
    return waiting || held;
}

void Traps::poll() {
    // A signal goes before any break. In hold mode it is passed over here and acted on by a poll
    // after the hold.
    if (const int sig = keyboard().termination(); sig != 0 && poll_mode_ != PollMode::hold)
        end_on_signal(sig);
    switch (poll_mode_) {
        case PollMode::stop_screen:
            if (screens_.on_break) screens_.on_break(*this);
            break;
        case PollMode::hold:
            // Asks the keyboard directly, because Traps::take_break would clear the very flag and
            // pending poll that are set here.
            if (keyboard().take_break()) {
                held_break_ = true;
                runtime().set_poll_pending(true);  // for the first poll after the hold
            }
            break;
        case PollMode::end_program:
            if (!take_break()) return;
            // Runs before the end because end_program never returns, so the PollScope that
            // supplied the function gets no chance to clean up.
            if (before_end_) before_end_();
            runtime().set_error(runtime::error::control_break);
            end_program(break_exit_code);
    }
}

// Gathered output goes out first, then a stop screen that is up is taken down. Signal 15, for
// example, gives exit code 143.
void Traps::end_on_signal(int signal_number) {
    runtime().before_screen();
    if (poll_mode_ == PollMode::end_program && before_end_) before_end_();
    end_program(128 + signal_number);
}

// Scopes may nest if they end in reverse order: each keeps the mode and function it replaced, and
// its destructor hands them back.
Traps::PollScope::PollScope(Traps& traps, PollMode mode, std::function<void()> before_end)
    : traps_(traps),
      saved_mode_(traps.poll_mode_),
      saved_before_end_(std::move(traps.before_end_)) {
    traps_.poll_mode_ = mode;
    traps_.before_end_ = std::move(before_end);
}

Traps::PollScope::~PollScope() {
    traps_.poll_mode_ = saved_mode_;
    traps_.before_end_ = std::move(saved_before_end_);
}

Box Traps::with_shadow(const Box& box) const {
    if (!settings_.shadow) return box;
    // For the stop box at row 10, column 16, with 7 rows and 50 columns, this gives 8 by 51: rows
    // 10 to 17, columns 16 to 66.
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
            // Corners are tested before edges, since a corner cell also satisfies the edge tests.
            if (top && left)
                ch = l.top_left;
            else if (top && right)
                ch = l.top_right;
            else if (bottom && left)
                ch = l.bottom_left;
            else if (bottom && right)
                ch = l.bottom_right;
            else if (top || bottom)
                ch = l.across;
            else if (left || right)
                ch = l.down;
            d.put(r, c, platform::Cell{ch, a});
        }
    // A monochrome adapter has no dark grey to cast a shadow with.
    if (!settings_.shadow || d.monochrome()) return;
    // The shadow changes attributes only, so the characters under it stay readable. It starts one
    // row down and one column in; both loops set the corner cell where they meet.
    for (int r = box.top + 1; r <= box.bottom() + 1; ++r)
        d.put_attribute(r, box.right() + 1, shadow_attribute);
    for (int c = box.left + 1; c <= box.right() + 1; ++c)
        d.put_attribute(box.bottom() + 1, c, shadow_attribute);
}

void Traps::write(int row, int column, std::string_view text) {
    platform::Display& d = display();
    for (unsigned char ch : text) {
        // Columns count from 1, so text_columns is the last one written. Only the right edge is
        // checked; row and starting column must already be on the screen.
        if (column > platform::text_columns) break;
        d.put(row, column++, platform::Cell{ch, settings_.stop_colour});
    }
}

}  // namespace console
