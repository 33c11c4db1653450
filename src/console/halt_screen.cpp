// The halt box: the report scrolls through the halt text area line by
// line, waits every eighth line, and goes to the dump file before the
// program ends.
#include "console/halt_screen.h"

#include <string>

namespace console {

namespace {

namespace halt {
constexpr Box box{8, 10, 12, 63};
constexpr int title_row = 9;
constexpr std::string_view title = "Program Halt";
constexpr int area_top = 10;                                                         // rows 10..17
constexpr int last_column = HaltTextArea::first_column + HaltTextArea::columns - 1;  // 70
constexpr int prompt_row = 18;
constexpr std::string_view prompt = "Press any key to continue";
constexpr int lines_per_pause = 8;
constexpr int exit_code = 255;
}  // namespace halt

platform::Cell& area_cell(HaltTextArea& a, int row_index, int column) {
    // The area is stored row by row but addressed by screen column, so the first column is
    // subtracted: row index 2, three columns in, is cell 2 * columns + 3. Row indexes start at 0,
    // columns at first_column.
    return a.cells[static_cast<std::size_t>(row_index * HaltTextArea::columns +
                                            (column - HaltTextArea::first_column))];
}

// Draws the box over the screen for a short while. The text itself lives in the halt area held by
// Traps, so each new box opens showing what the earlier ones left.
class HaltBox {
  public:
    explicit HaltBox(Traps& t)
        : t_(t), under_(t.display(), t.with_shadow(halt::box)), cursor_(t.display()) {
        t_.draw_box(halt::box);
        t_.write(halt::title_row, centred(halt::box.left, halt::box.columns, halt::title.size()),
                 halt::title);
        show_area();
    }
    // The box goes; the area keeps what it showed.
    void remove() {
        under_.restore();
        cursor_.restore(t_.display());
        t_.display().flush();
    }

    void show_area() {
        HaltTextArea& a = t_.halt_area();
        for (int r = 0; r < HaltTextArea::rows; ++r)
            for (int c = HaltTextArea::first_column; c <= halt::last_column; ++c)
                t_.display().put(halt::area_top + r, c, area_cell(a, r, c));
    }

    // The text from `column` on the bottom row.
    void put_bottom(int column, std::string_view text) {
        HaltTextArea& a = t_.halt_area();
        for (unsigned char ch : text) {
            // Text past the last column is cut, so the caller breaks lines before they reach it.
            if (column > halt::last_column) break;
            area_cell(a, HaltTextArea::rows - 1, column++) =
                platform::Cell{ch, t_.settings().stop_colour};
        }
        show_area();
    }

    void scroll() {
        HaltTextArea& a = t_.halt_area();
        // Rows are copied from the top down, so each is read before it is overwritten; the other
        // direction would spread the bottom row over the whole area.
        for (int r = 1; r < HaltTextArea::rows; ++r)
            for (int c = HaltTextArea::first_column; c <= halt::last_column; ++c)
                area_cell(a, r - 1, c) = area_cell(a, r, c);
        for (int c = HaltTextArea::first_column; c <= halt::last_column; ++c)
            area_cell(a, HaltTextArea::rows - 1, c) =
                platform::Cell{' ', t_.settings().stop_colour};
        show_area();
    }

    void wait_for_key() {
        if (!t_.settings().halt_pause) return;
        const int column = centred(halt::box.left, halt::box.columns, halt::prompt.size());
        t_.write(halt::prompt_row, column, halt::prompt);
        t_.display().show_cursor(false);
        // With the poll held, a request to end makes read_key return, which finishes this pause
        // like any key.
        const Traps::PollScope no_poll(t_, Traps::PollMode::hold);
        t_.console().read_key();
        t_.write(halt::prompt_row, column, std::string(halt::prompt.size(), ' '));
    }

  private:
    Traps& t_;
    SavedCells under_;
    SavedCursor cursor_;
};

}  // namespace

void halt_run(Traps& traps, std::string_view context, std::uint16_t code) {
    traps.runtime().halt(code, context);
}

void show_halt_text(Traps& traps, std::string_view text) {
    HaltTextArea& a = traps.halt_area();
    HaltBox box(traps);
    // Text continues in the column where the previous call stopped, so a line may be built up over
    // several calls.
    int start = a.next_column;
    std::string line;
    auto complete = [&] {
        box.put_bottom(start, line);
        box.scroll();
        start = HaltTextArea::first_column;
        line.clear();
        // The count is kept in the area and carries over between calls: five lines now and three
        // in the next call bring the pause.
        if (++a.lines_since_pause == halt::lines_per_pause) {
            a.lines_since_pause = 0;
            box.wait_for_key();
        }
    };
    for (char ch : text) {
        // Carriage returns are dropped, so a CR LF pair ends one line, not two.
        if (ch == '\r') continue;
        if (ch == '\n') {
            complete();
            continue;
        }
        // The line breaks when a further character arrives, not when the row fills. A line ending
        // exactly at column 70 and followed by a newline is thus completed once, with no empty
        // line after it.
        if (start + static_cast<int>(line.size()) > halt::last_column) complete();
        line.push_back(ch);
    }
    if (!line.empty()) {
        // An unfinished line is drawn without scrolling, so that the next call can add to it on
        // the same row.
        box.put_bottom(start, line);
        start += static_cast<int>(line.size());
    }
    a.next_column = start;
    box.remove();
    a.unacknowledged = true;
}

void show_halt(Traps& traps, const runtime::Halt& h) {
    show_halt_text(traps, h.report);
    runtime::Runtime& rt = traps.runtime();
    // While this flag is set, device_prompt answers fail without asking, so a disk failure during
    // the dump cannot open a prompt over the halt.
    traps.set_dumping(true);
    rt.append_dump(rt.dump_text(h));
    traps.set_dumping(false);
    rt.set_error(runtime::error::run_time_halt);
    traps.end_program(halt::exit_code);
}

void acknowledge_halt_text(Traps& traps) {
    HaltTextArea& a = traps.halt_area();
    if (!a.unacknowledged) return;
    // Opening the box is enough to show the report again, since the area still holds its last
    // lines. With the halt pause switched off, wait_for_key returns at once and the text counts as
    // acknowledged.
    HaltBox box(traps);
    box.wait_for_key();
    box.remove();
    a.unacknowledged = false;
}

}  // namespace console
