// What the error trap's screens share and keep for the whole program: the
// box they draw, the cells it covers, the halt text area, the Ctrl-Break
// poll with its modes, and the hooks that end the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "platform/dos_files.h"
#include "platform/terminal/display.h"
#include "runtime/runtime.h"

namespace console {

// Colours and habits of the trap screens; start-up options change them.
struct TrapSettings {
    std::uint8_t stop_colour = 79;  // white on red
    bool double_lines = true;
    bool shadow = true;
    bool stop_screen = true;  // off: stop_run and Ctrl-Break go on at once
    bool halt_pause = true;   // off: the halt report never waits for a key
};

// The halt text area: 8 rows of 59 cells shown inside the halt box, kept
// from halt to halt so that a second report continues the first.
struct HaltTextArea {
    static constexpr int rows = 8, columns = 59;
    static constexpr int first_column = 12;  // screen column of the area's left edge
    std::array<platform::Cell, rows * columns> cells{};
    int next_column = first_column;  // where the next text goes on the bottom row
    int lines_since_pause = 0;
    bool unacknowledged = false;
};

// A rectangle of the screen, rows and columns counted from 1.
struct Box {
    int top, left, rows, columns;
    int bottom() const { return top + rows - 1; }
    int right() const { return left + columns - 1; }
};

// The cells of a rectangle, taken now and put back later.
class SavedCells {
  public:
    SavedCells(platform::Display& display, const Box& area);
    void restore();

  private:
    platform::Display& display_;
    Box area_;
    std::vector<platform::Cell> cells_;
};

// Cursor position, shape and visibility, so a modal screen can leave the
// cursor of an interrupted editor as it found it.
class SavedCursor {
  public:
    explicit SavedCursor(const platform::Display& display);
    void restore(platform::Display& display) const;

  private:
    int row_, column_;
    bool visible_;
    platform::CursorShape shape_;
};

class Traps;

// The screens the traps bring up; the program start chooses them.
struct TrapScreens {
    // The normal Ctrl-Break poll: shows the stop screen when a break waits.
    void (*on_break)(Traps&) = nullptr;
    // Answers a failing disk or device.
    platform::CriticalAnswer (*device_prompt)(Traps&, const platform::CriticalError&) = nullptr;
    // Shows and records a halt and ends the program.
    void (*halt)(Traps&, const runtime::Halt&) = nullptr;
};

// Where text of a given length starts when it is centred within a width.
constexpr int centred(int left, int width, std::size_t length) {
    return left + (width - static_cast<int>(length) + 1) / 2;
}

class Traps {
  public:
    // Ends the program with the exit code; must not return.
    using EndProgram = std::function<void(int exit_code)>;

    explicit Traps(Console& console, TrapSettings settings = {});
    Traps(const Traps&) = delete;
    Traps& operator=(const Traps&) = delete;

    Console& console() { return console_; }
    runtime::Runtime& runtime() { return console_.runtime(); }
    platform::Display& display() { return console_.display(); }
    platform::Keyboard& keyboard() { return console_.keyboard(); }
    TrapSettings& settings() { return settings_; }
    HaltTextArea& halt_area() { return halt_area_; }

    // Makes the traps the runtime's Ctrl-Break poll, critical-error answer
    // and halt handler, showing the given screens. The poll also acts on a
    // termination signal (the keyboard's termination()): except where
    // breaks are held, it ends the program through its normal end with exit
    // code 128 + the signal's number, after the gathered output lines have
    // reached their files.
    void install(const TrapScreens& screens);

    void set_end_program(EndProgram end) { end_ = std::move(end); }
    [[noreturn]] void end_program(int exit_code);

    // A Ctrl-Break, whether it is waiting now or arrived while a prompt
    // that does not poll was up.
    bool take_break();

    // What the key wait's Ctrl-Break poll does while a screen is up.
    enum class PollMode : std::uint8_t {
        stop_screen,  // the normal poll: the Ctrl-Break stop screen
        hold,         // no poll (device prompt, halt pause): a break or a signal waits
        end_program,  // on the stop screen: a break ends the program with code 70
    };
    // The poll mode for as long as the scope lives; the one before it comes
    // back afterwards. `before_end` runs before an end_program break ends.
    class PollScope {
      public:
        PollScope(Traps& traps, PollMode mode, std::function<void()> before_end = {});
        ~PollScope();
        PollScope(const PollScope&) = delete;
        PollScope& operator=(const PollScope&) = delete;

      private:
        Traps& traps_;
        PollMode saved_mode_;
        std::function<void()> saved_before_end_;
    };

    // While the dump file is written, device failures are answered fail.
    bool dumping() const { return dumping_; }
    void set_dumping(bool on) { dumping_ = on; }

    // Frame, blank interior and shadow in the stop colour.
    void draw_box(const Box& box);
    // The rectangle a box covers together with its shadow.
    Box with_shadow(const Box& box) const;
    // Text in the stop colour, cut at the screen's edge.
    void write(int row, int column, std::string_view text);

  private:
    // The runtime's Ctrl-Break poll; it stays installed for the whole
    // program, and the mode says what it does.
    void poll();
    // A termination signal ends the program as Esc on the stop screen does,
    // with 128 + the signal's number.
    [[noreturn]] void end_on_signal(int signal_number);

    Console& console_;
    TrapSettings settings_;
    TrapScreens screens_;
    HaltTextArea halt_area_;
    EndProgram end_;
    PollMode poll_mode_ = PollMode::stop_screen;
    std::function<void()> before_end_;
    bool held_break_ = false;
    bool dumping_ = false;
};

}  // namespace console
