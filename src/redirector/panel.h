// The redirector's panel: the box at rows 17 to 19, the progress bar with
// its percentage, the status lines and the refused-launch notice, drawn
// over whatever the screen already shows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace redirector {

constexpr int screen_rows = 25;
constexpr int screen_columns = 80;

// Where the panel's cells go. Only the cells written change on the screen.
class PanelScreen {
  public:
    virtual ~PanelScreen() = default;
    virtual void put(int row, int column, std::uint8_t character, std::uint8_t attribute) = 0;
    // Every cell to a blank of the attribute, cursor to the top-left corner.
    virtual void clear(std::uint8_t attribute) = 0;
    virtual void move_cursor(int row, int column) = 0;
    virtual void set_cursor_visible(bool visible) = 0;
    // Makes what was written so far visible.
    virtual void flush() = 0;
};

// Colours of the panel.
namespace attr {
constexpr std::uint8_t launch_notice = 14;
constexpr std::uint8_t launch_clear = 15;
constexpr std::uint8_t launch_banner = 31;
constexpr std::uint8_t box_text = 112;
constexpr std::uint8_t bar = 113;
constexpr std::uint8_t name = 116;
constexpr std::uint8_t box_light_edge = 127;
constexpr std::uint8_t alarm = 143;
constexpr std::uint8_t prompt = 158;
constexpr std::uint8_t marker = 240;
}  // namespace attr

// Code page 437 characters of the panel.
namespace glyph {
constexpr std::uint8_t empty_bar = 177;
constexpr std::uint8_t left_edge = 179;
constexpr std::uint8_t right_edge = 186;
constexpr std::uint8_t bottom_right = 188;
constexpr std::uint8_t top_edge = 196;
constexpr std::uint8_t bottom_edge = 205;
constexpr std::uint8_t top_left = 218;
constexpr std::uint8_t full_bar = 219;
constexpr std::uint8_t marker = 220;
}  // namespace glyph

constexpr int bar_cells = 50;
constexpr int bar_row = 18;
constexpr int bar_column = 12;
constexpr int percent_column = 64;

enum class StatusKind {
    source_missing,
    source_not_opened,
    destination_not_created,
    destination_not_opened,
    not_ready,
    cancelled,
    interrupted,
    source_unreadable,
};

struct StatusLine {
    StatusKind kind;
    std::string_view text;  // the text before padding
    int cells;              // padded with blanks to this width
    std::uint8_t attribute;
    int name_column;  // 0: the line shows no name
};

constexpr int status_row = 18;
constexpr int status_column = 12;

constexpr std::array<StatusLine, 8> status_lines = {{
    {StatusKind::source_missing, "file not found:", 58, attr::box_text, 28},
    {StatusKind::source_not_opened, " error opening:", 58, attr::box_text, 28},
    {StatusKind::destination_not_created, "  can't create:", 58, attr::box_text, 28},
    {StatusKind::destination_not_opened, "can't output to:", 58, attr::box_text, 29},
    {StatusKind::not_ready, " Printer is not accepting characters . . . . Quit?", 50, attr::prompt,
     0},
    {StatusKind::cancelled, " Output has been cancelled . . .", 50, attr::alarm, 0},
    {StatusKind::interrupted, "                   Interrupted", 50, attr::alarm, 0},
    {StatusKind::source_unreadable, " Print file could not be read . . .", 50, attr::alarm, 0},
}};

const StatusLine& status_line(StatusKind kind);

// The launch notice.
constexpr std::string_view banner_text = " Vemax QDR_Out Printer Redirector  v";
constexpr std::string_view version_text = "2.06 ";
constexpr std::string_view launch_notice_text = "   must be run from an QDR-created EXE  ";

// The 50 bar characters for a percentage: one full cell per two percent.
std::string compose_bar(int percent);

class Panel {
  public:
    explicit Panel(PanelScreen& screen);

    // Writes the text's bytes into consecutive cells from (row, column),
    // running on into the next row; cells past the screen's end are dropped.
    void print_at(std::string_view text, int row, int column, std::uint8_t attribute);

    void draw_print_box();
    void draw_progress(int percent);
    void show_status(StatusKind kind, std::string_view name = {});
    void show_launch_error();
    void hide_cursor();
    void show_cursor();

    const std::string& bar_text() const { return bar_text_; }

  private:
    struct Cell {
        std::uint8_t character = 0;
        std::uint8_t attribute = 0;
        bool known = false;
    };
    void write_cells(std::string_view text, int row, int column, std::uint8_t attribute);
    void put_cell(int index, std::uint8_t character, std::uint8_t attribute);
    void flush_if_changed();

    PanelScreen& screen_;
    std::string bar_text_;
    std::uint8_t clear_attribute_ = 7;
    // What the panel last put in each cell, so that a redraw that changes
    // nothing sends nothing.
    std::array<Cell, screen_rows * screen_columns> shown_{};
    std::optional<bool> cursor_visible_;
    // The percentage the bar shows while nothing else has drawn over it:
    // drawing it again (after every byte to a device) then costs nothing.
    std::optional<int> drawn_percent_;
    bool dirty_ = false;
};

}  // namespace redirector
