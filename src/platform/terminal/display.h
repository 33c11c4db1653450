// The PC text screen: 25 rows of 80 cells, each a code page 437 character
// and an attribute byte, with the cursor, the border colour and the
// speaker. The terminal and the in-memory screen of the tests share it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr int text_rows = 25;
constexpr int text_columns = 80;

struct Cell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = 7;
    friend bool operator==(const Cell&, const Cell&) = default;
};

// Underline for overtype and positional entry, the lower half for insert,
// the block for entry from the right.
enum class CursorShape : std::uint8_t { underline, half, block };

// What a monochrome adapter makes of a colour attribute.
std::uint8_t monochrome_attribute(std::uint8_t attribute);

// Cells live here and nowhere else; the renderer behind flush() sends what
// changed. Rows and columns count from 1; a cell outside the screen reads
// as a grey blank and writing there does nothing.
class Display {
  public:
    virtual ~Display() = default;
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    Cell cell(int row, int column) const;
    // On a monochrome display the attribute is mapped first, so reading the
    // cell back gives the mapped attribute.
    void put(int row, int column, Cell c);
    void put_character(int row, int column, std::uint8_t character);
    void put_attribute(int row, int column, std::uint8_t attribute);
    // Consecutive cells from (row, column), running on into the next row;
    // what would fall past row 25 column 80 is dropped.
    void write_run(int row, int column, std::string_view characters, std::uint8_t attribute);
    // Every cell a blank of the attribute.
    void fill(std::uint8_t attribute);

    void set_cursor(int row, int column);  // clamped to the screen
    // Counts set_cursor calls, so an overlay knows the program placed the
    // cursor even where it placed it at the position it had.
    std::uint32_t cursor_placements() const { return cursor_placements_; }
    int cursor_row() const { return cursor_row_; }
    int cursor_column() const { return cursor_column_; }
    void show_cursor(bool visible) { cursor_visible_ = visible; }
    bool cursor_visible() const { return cursor_visible_; }
    void set_cursor_shape(CursorShape shape) { cursor_shape_ = shape; }
    CursorShape cursor_shape() const { return cursor_shape_; }

    // The overscan colour, low four bits; a terminal has no border to paint,
    // so it is kept as state only.
    void set_border(std::uint8_t colour) { border_ = colour & 0x0F; }
    std::uint8_t border() const { return border_; }

    bool monochrome() const { return monochrome_; }

    // The speaker: `hertz` for `ticks` timer ticks of about 55 ms.
    virtual void tone(int hertz, int ticks) = 0;
    // Makes everything written so far visible.
    virtual void flush() = 0;

  protected:
    explicit Display(bool monochrome) : monochrome_(monochrome) {}
    static constexpr std::size_t cell_count = text_rows * text_columns;
    static std::size_t index(int row, int column) {
        return static_cast<std::size_t>((row - 1) * text_columns + (column - 1));
    }
    // Cells written since the renderer last looked (overlay mode sends only these).
    std::array<Cell, cell_count> cells_{};
    std::array<bool, cell_count> touched_{};

  private:
    bool monochrome_;
    int cursor_row_ = 1, cursor_column_ = 1;
    std::uint32_t cursor_placements_ = 0;
    bool cursor_visible_ = true;
    CursorShape cursor_shape_ = CursorShape::underline;
    std::uint8_t border_ = 0;
};

// A screen in memory for tests: tones are recorded, flushes counted.
class MemoryDisplay : public Display {
  public:
    explicit MemoryDisplay(bool monochrome = false) : Display(monochrome) {}
    struct Tone {
        int hertz, ticks;
        friend bool operator==(const Tone&, const Tone&) = default;
    };
    void tone(int hertz, int ticks) override { tones_.push_back({hertz, ticks}); }
    void flush() override { ++flushes_; }

    const std::vector<Tone>& tones() const { return tones_; }
    void clear_tones() { tones_.clear(); }
    int flushes() const { return flushes_; }
    // The characters of a row from `column`, `width` of them (tests).
    std::string text(int row, int column = 1, int width = text_columns) const;

  private:
    std::vector<Tone> tones_;
    int flushes_ = 0;
};

}  // namespace platform
