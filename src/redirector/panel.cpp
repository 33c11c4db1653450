// Drawing of the redirector's panel.
#include "redirector/panel.h"

#include <algorithm>

namespace redirector {

namespace {

// Each drawing call turns text into cells and passes them through put_cell, which compares them
// with shown_, the record of what the panel last drew, and forwards just the differences to the
// screen. The drawing calls finish with one flush if anything changed; print_at alone leaves its
// cells pending. Text drawn through print_at also makes the panel forget the percentage on show,
// so that the next draw_progress checks the bar's cells again.
constexpr int box_top_row = 17;
constexpr int box_text_row = 18;
constexpr int box_bottom_row = 19;
constexpr int box_column = 10;
constexpr int box_text_column = 11;
constexpr int marker_column = 34;
constexpr int box_inner_width = 59;
constexpr std::string_view box_text = "  Attempting to print...";
// From column 11 these cells end at column 69, which puts the right edge at column 70, under the
// blank that ends the top row and above the bottom right corner.
constexpr int box_text_cells = 59;  // the text padded, then the right edge

constexpr int banner_row = 1;
constexpr int notice_row = 2;
constexpr int cursor_row_after_notice = 3;

std::string padded(std::string_view text, int cells) {
    std::string s(text);
    if (static_cast<int>(s.size()) < cells) s.append(cells - s.size(), ' ');
    return s;
}

std::string repeated(std::uint8_t c, int n) {
    return std::string(n, static_cast<char>(c));
}

}  // namespace

// The search result is dereferenced unchecked, so every StatusKind must have an entry in
// status_lines.
const StatusLine& status_line(StatusKind kind) {
    return *std::find_if(status_lines.begin(), status_lines.end(),
                         [kind](const StatusLine& l) { return l.kind == kind; });
}

std::string compose_bar(int percent) {
    // The halving rounds down: 57 gives 28 full and 22 empty cells, and 99 gives 49, so the last
    // cell fills only at 100.
    const int full = std::clamp(percent, 0, 100) / 2;
    return repeated(glyph::full_bar, full) + repeated(glyph::empty_bar, bar_cells - full);
}

Panel::Panel(PanelScreen& screen)
    : screen_(screen), bar_text_(repeated(glyph::empty_bar, bar_cells)) {}

// The index counts from 0 and the screen from 1: index 1371 is row 18, column 12. A cell not yet
// known is sent whatever it holds, since the panel cannot tell what the screen shows there.
void Panel::put_cell(int index, std::uint8_t character, std::uint8_t attribute) {
    Cell& c = shown_[index];
    if (c.known && c.character == character && c.attribute == attribute) return;
    c = {character, attribute, true};
    screen_.put(index / screen_columns + 1, index % screen_columns + 1, character, attribute);
    dirty_ = true;
}

void Panel::flush_if_changed() {
    if (!dirty_) return;
    screen_.flush();
    dirty_ = false;
}

void Panel::print_at(std::string_view text, int row, int column, std::uint8_t attribute) {
    // The text may cover the bar, so the remembered percentage no longer counts, wherever the text
    // goes.
    drawn_percent_.reset();
    write_cells(text, row, column, attribute);
}

void Panel::write_cells(std::string_view text, int row, int column, std::uint8_t attribute) {
    const int start = (row - 1) * screen_columns + (column - 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const long index = start + static_cast<long>(i);
        // A start above or left of the screen drops just the leading characters; the rest still
        // appear once the index reaches 0.
        if (index < 0) continue;
        if (index >= static_cast<long>(shown_.size())) break;
        put_cell(static_cast<int>(index), static_cast<std::uint8_t>(text[i]), attribute);
    }
}

void Panel::draw_print_box() {
    print_at(repeated(glyph::top_left, 1) + repeated(glyph::top_edge, box_inner_width) + " ",
             box_top_row, box_column, attr::box_light_edge);
    print_at(repeated(glyph::left_edge, 1), box_text_row, box_column, attr::box_light_edge);
    print_at(padded(box_text, box_text_cells) + repeated(glyph::right_edge, 1), box_text_row,
             box_text_column, attr::box_text);
    print_at(" " + repeated(glyph::bottom_edge, box_inner_width) + repeated(glyph::bottom_right, 1),
             box_bottom_row, box_column, attr::box_text);
    // This must follow the text, whose last dot lies in column 34 and is replaced by the marker.
    print_at(repeated(glyph::marker, 1), box_text_row, marker_column, attr::marker);
    // The box text has blanked the bar's cells. The empty bar is recorded here but appears on the
    // screen with the next draw_progress.
    bar_text_ = repeated(glyph::empty_bar, bar_cells);
    flush_if_changed();
}

void Panel::draw_progress(int percent) {
    if (drawn_percent_ == percent) return;
    bar_text_ = compose_bar(percent);
    write_cells(bar_text_, bar_row, bar_column, attr::bar);
    write_cells(std::to_string(percent) + "%", bar_row, percent_column, attr::box_text);
    // Set after the writes, so the early return above holds only for a percentage whose cells were
    // handed on.
    drawn_percent_ = percent;
    flush_if_changed();
}

void Panel::show_status(StatusKind kind, std::string_view name) {
    const StatusLine& line = status_line(kind);
    print_at(padded(line.text, line.cells), status_row, status_column, line.attribute);
    // The name goes over the padding, so it must come second. A width of 58 from column 12 clears
    // up to column 69, just inside the right edge, while 50 covers the bar and leaves the
    // percentage standing.
    if (line.name_column != 0) print_at(name, status_row, line.name_column, attr::name);
    flush_if_changed();
}

void Panel::show_launch_error() {
    clear_attribute_ = attr::launch_clear;
    screen_.clear(clear_attribute_);
    // The clear went past put_cell, so shown_ is brought into line by hand; otherwise later writes
    // would be compared with cells that are gone.
    for (Cell& c : shown_) c = {' ', clear_attribute_, true};
    dirty_ = true;
    std::string banner(banner_text);
    banner += version_text;
    banner += ' ';
    print_at(banner, banner_row, 1, attr::launch_banner);
    print_at(launch_notice_text, notice_row, 1, attr::launch_notice);
    screen_.move_cursor(cursor_row_after_notice, 1);
    flush_if_changed();
}

void Panel::hide_cursor() {
    // Before the first call the state is empty, which equals neither true nor false, so that call
    // always reaches the screen.
    if (cursor_visible_ == false) return;
    cursor_visible_ = false;
    screen_.set_cursor_visible(false);
    screen_.flush();
}

void Panel::show_cursor() {
    if (cursor_visible_ == true) return;
    cursor_visible_ = true;
    screen_.set_cursor_visible(true);
    screen_.flush();
}

}  // namespace redirector
