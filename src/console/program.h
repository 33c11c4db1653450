// Program start and end around an export run: the command tail and its
// start-up options, the handlers, and the orderly end that shows an
// unread halt report, closes every file and gives the terminal back.
//
// Start-up options, "/" and a letter in either case (other letters and
// other arguments are ignored; only the first letter after the "/" counts):
//   /S  sound off: refused keys give no tone
//   /M  monochrome boxes: the stop, device and halt boxes in black on grey,
//       without a shadow
//   /B  plain boxes: single lines, no shadow
//   /X  no stop screen: stop_run and Ctrl-Break go on at once, as if Enter
//       had been pressed
//   /F  fast halt: the halt report never waits for a key
//   /L  no lock keys: the date field leaves NumLock alone (as NOLOCKS does)
//   /E  insert mode on from the start of the run
//   /V, /C  accepted for old command lines; they change nothing
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/traps.h"
#include "runtime/runtime.h"

namespace console {

constexpr std::size_t max_arguments = 18;
constexpr std::size_t command_tail_limit = 127;  // as DOS hands the tail over

// The program's arguments as one DOS command tail: joined by single blanks
// and cut to 127 bytes.
std::string join_command_tail(std::span<const char* const> arguments);

struct CommandTail {
    std::vector<std::string> arguments;  // at most max_arguments
    bool too_many = false;               // a nineteenth argument was there
};
// Blanks and commas separate arguments; a double quote starts or ends a
// part that may hold blanks and commas (the quotes themselves are dropped,
// and "" is an empty argument).
CommandTail split_command_tail(std::string_view tail);

struct StartupOptions {
    bool sound = true;
    bool monochrome = false;
    bool plain_boxes = false;
    bool stop_screen = true;
    bool halt_pause = true;
    bool lock_keys = true;
    bool insert_mode = false;
};
StartupOptions startup_options(std::span<const std::string> arguments);

// What start and end need from outside the screen.
struct ProgramHooks {
    std::function<void(std::string_view)> write_stdout;
    std::function<void()> give_back_screen;  // the terminal as it was
    std::function<void(int)> exit;           // ends the process; must not return
};

class Program {
  public:
    // Over a runtime whose options are loaded and a console with its defaults set.
    Program(runtime::Runtime& rt, Console& console, ProgramHooks hooks);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The rest of start-up: the handlers, the command tail and its options.
    // Ends the program when the tail has too many arguments.
    void start(std::string_view tail);
    // Shows a halt report nobody acknowledged, puts the cursor at row 25
    // column 1, closes every registered file and gives the terminal back.
    [[noreturn]] void end(int exit_code);
    // After a fault of the program: files closed, terminal given back, the
    // message on standard error, exit code 255.
    [[noreturn]] void end_with_message(std::string_view message);

    runtime::Runtime& runtime() { return rt_; }
    Console& console() { return console_; }
    Traps& traps() { return traps_; }
    const StartupOptions& options() const { return options_; }
    const std::vector<std::string>& arguments() const { return arguments_; }

  private:
    [[noreturn]] void leave(int exit_code);
    void give_back_screen();
    void apply(const StartupOptions& o);

    runtime::Runtime& rt_;
    Console& console_;
    Traps traps_;
    ProgramHooks hooks_;
    StartupOptions options_;
    std::vector<std::string> arguments_;
    platform::CursorShape cursor_shape_;
    bool ending_ = false;
    bool screen_given_back_ = false;
};

// Makes the stop screen, the device prompt and the halt report the screens
// the traps bring up.
void install_trap_screens(Traps& traps);

// What a program says of itself when asked on its host command line.
struct ProgramAbout {
    std::string_view name;   // as it is started ("kav2fx")
    std::string_view usage;  // the text --help prints
};
constexpr std::string_view program_version = "4.2 (release 4217)";

// A host command line that is exactly "--help" or "--version" is answered
// with the usage or the one-line version, to be printed instead of taking
// the screen; any other command line is the program's command tail.
std::optional<std::string> help_or_version(std::span<const char* const> arguments,
                                           const ProgramAbout& about);

// The whole life of an export program, for its main(): the answer to
// --help or --version, or start-up over the real terminal, `run` once,
// and the end. Returns only when the program did not take the terminal
// (an answer given: 0; a terminal it cannot use: 255). A SIGTERM or
// SIGHUP, or the end of the terminal's input, ends the run at its next
// poll through the normal end, with exit code 128 + the signal's number.
int run_program(int argc, char** argv, const ProgramAbout& about,
                const std::function<void(Program&)>& run);

}  // namespace console
