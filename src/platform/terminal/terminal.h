// The real terminal as the PC's screen and keyboard: raw modes, rendering
// of the cells, decoding of keys, and the signals that end, suspend or
// resize the program, restoring the terminal on every way out.
//
// Keys and signals: Ctrl-C is Ctrl-Break (SIGINT raises the break flag);
// Ctrl-Q, Ctrl-S, Ctrl-Backslash and Ctrl-V arrive as keys (flow control,
// the quit and the literal-next characters are off); Ctrl-Z still
// suspends the program, which gives the terminal back while stopped and
// repaints when continued, as do resizes. SIGQUIT ends the program at once
// with exit code 255; SIGTERM, SIGHUP, crash signals and the end of the
// terminal's input restore the terminal first (the full screen leaves the
// cursor on row 25, as a normal end does), unless the program asked to
// take them as a request to end (see TerminalOptions). The terminal cannot report
// or set NumLock: the keyboard keeps it as a state that decides what the
// keypad digits give (digits when on, cursor keys when off).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/terminal/display.h"
#include "platform/terminal/keyboard.h"

namespace platform {

struct SysCalls;

enum class TerminalMode : std::uint8_t {
    // The exports: the whole 80 x 25 screen, painted completely first.
    full_screen,
    // The redirector: only the cells written are sent, over whatever the
    // terminal shows; the terminal's cursor goes back where it was.
    overlay,
};

struct TerminalOptions {
    TerminalMode mode = TerminalMode::full_screen;
    // SIGTERM and SIGHUP raise the break flag instead of ending the program
    // (a run that must stop at a point of its own choosing).
    bool terminate_as_break = false;
    // SIGTERM and SIGHUP, and the end of the terminal's input as SIGHUP, are
    // noted as a termination request (termination_signal()) that ends every
    // wait for keys; the program polls it and ends in its own order.
    bool terminate_as_request = false;
    // How long a lone ESC waits for the rest of a sequence.
    int escape_timeout_ms = 30;
    // The terminal's descriptors (tests give a pseudo-terminal).
    int input_fd = 0;
    int output_fd = 1;
    // Reads, writes and polls go through this table (null: the real calls).
    std::shared_ptr<const SysCalls> calls;
};

class Terminal {
  public:
    // Full screen: null with `error` set when there is no terminal, when
    // terminfo does not know TERM as one that can place the cursor, or when
    // it is smaller than 80 x 25 (the program then ends with 255 before it
    // opens any file). Overlay: never null; without a terminal nothing is
    // drawn and no key arrives.
    static std::unique_ptr<Terminal> open(const TerminalOptions& options, std::string& error);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    Display& display();
    Keyboard& keyboard();

    // Modes, cursor and colours as they were; the screen keeps its contents
    // and pending type-ahead is not discarded. Also done by the destructor
    // and at exit.
    void restore();

    struct Impl;

  private:
    explicit Terminal(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
