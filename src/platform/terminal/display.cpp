// The cell store shared by every display, and the in-memory screen.
#include "platform/terminal/display.h"

#include <algorithm>

namespace platform {

// Keeps the screen as cells addressed by row and column from 1, and reduces colours for a
// monochrome display. Attribute changes, runs and fills go through put, which converts the
// attribute and marks the cell as touched; put_character stores its cell directly. Writes off the
// screen are dropped, and reads there give a default cell.
std::uint8_t monochrome_attribute(std::uint8_t attribute) {
    const std::uint8_t kept = attribute & 0x88;  // blink and intensity
    const int fg = attribute & 0x07;
    const int bg = (attribute >> 4) & 0x07;
    constexpr std::uint8_t normal = 0x07, reverse = 0x70, underlined = 0x01;
    if (fg == 1 && bg == 0) return kept | underlined;
    // Bright text stays readable on any background: 0x1E becomes 0x0F.
    if (attribute & 0x08) return kept | (bg == 7 ? reverse : normal);
    // Text in its background's colour stays hidden: 0x44 becomes 0.
    if (fg == bg) return kept;
    if (bg < 7 && fg != 0) return kept | normal;
    return kept | reverse;
}

namespace {
bool on_screen(int row, int column) {
    return row >= 1 && row <= text_rows && column >= 1 && column <= text_columns;
}
}  // namespace

Cell Display::cell(int row, int column) const {
    if (!on_screen(row, column)) return Cell{};
    return cells_[index(row, column)];
}

void Display::put(int row, int column, Cell c) {
    if (!on_screen(row, column)) return;
    if (monochrome_) c.attribute = monochrome_attribute(c.attribute);
    const std::size_t i = index(row, column);
    cells_[i] = c;
    touched_[i] = true;
}

void Display::put_character(int row, int column, std::uint8_t character) {
    if (!on_screen(row, column)) return;
    // The stored attribute is kept as it is.
    Cell c = cells_[index(row, column)];
    c.character = character;
    const std::size_t i = index(row, column);
    cells_[i] = c;
    touched_[i] = true;
}

void Display::put_attribute(int row, int column, std::uint8_t attribute) {
    if (!on_screen(row, column)) return;
    put(row, column, Cell{cells_[index(row, column)].character, attribute});
}

void Display::write_run(int row, int column, std::string_view characters, std::uint8_t attribute) {
    if (row < 1 || column < 1) return;
    // Counting cells in one line makes a run wrap to the next row; it stops at the last cell
    // without scrolling.
    long at = static_cast<long>(row - 1) * text_columns + (column - 1);
    for (unsigned char ch : characters) {
        if (at >= static_cast<long>(cell_count)) break;
        put(static_cast<int>(at / text_columns) + 1, static_cast<int>(at % text_columns) + 1,
            Cell{ch, attribute});
        ++at;
    }
}

void Display::fill(std::uint8_t attribute) {
    for (int r = 1; r <= text_rows; ++r)
        for (int c = 1; c <= text_columns; ++c) put(r, c, Cell{' ', attribute});
}

void Display::set_cursor(int row, int column) {
    cursor_row_ = std::clamp(row, 1, text_rows);
    cursor_column_ = std::clamp(column, 1, text_columns);
    // Counts every call, even one that leaves the cursor where it was.
    ++cursor_placements_;
}

std::string MemoryDisplay::text(int row, int column, int width) const {
    std::string out;
    // Cut at the right edge, so the result may be shorter than width.
    for (int c = column; c < column + width && c <= text_columns; ++c)
        out.push_back(static_cast<char>(cell(row, c).character));
    return out;
}

}  // namespace platform
