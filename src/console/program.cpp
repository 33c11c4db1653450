// Program start and end, the command tail and the start-up options.
#include "console/program.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "console/device_prompt.h"
#include "console/halt_screen.h"
#include "console/stop_screen.h"
#include "platform/settings.h"
#include "platform/terminal/terminal.h"

namespace console {

namespace {

constexpr std::string_view too_many_message = "\r\nToo many arguments on the command line!\r\n";
constexpr int failed_start_exit_code = 255;
constexpr int fault_exit_code = 255;
constexpr std::uint8_t monochrome_stop_colour = 0x70;

bool separates(char c) {
    return c == ' ' || c == ',';
}

void write_to(std::FILE* f, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

}  // namespace

// Quoting done by the host shell is not restored: one argument holding "a b" joins as a b, and
// split_command_tail later makes two arguments of it.
std::string join_command_tail(std::span<const char* const> arguments) {
    std::string tail;
    for (const char* a : arguments) {
        if (!a) continue;
        if (!tail.empty()) tail += ' ';
        tail += a;
        // Whatever follows would be cut off below anyway, so joining stops here.
        if (tail.size() >= command_tail_limit) break;
    }
    // The cut goes by bytes and can shorten the last argument kept.
    if (tail.size() > command_tail_limit) tail.resize(command_tail_limit);
    return tail;
}

// Each round skips separators, then collects one argument up to the next separator outside quotes.
// For example, x,"a b"c gives x and a bc.
CommandTail split_command_tail(std::string_view tail) {
    CommandTail out;
    std::size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && separates(tail[i])) ++i;
        // Separators at the end of the tail must not produce an empty last argument.
        if (i == tail.size()) break;
        std::string arg;
        // The quote state starts afresh with each argument; a quote that is never closed takes in
        // the rest of the tail, separators included.
        bool quoted = false;
        for (; i < tail.size(); ++i) {
            const char c = tail[i];
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            if (!quoted && separates(c)) break;
            arg += c;
        }
        // Tested only once a further argument has been read, so eighteen arguments followed by
        // blanks still pass.
        if (out.arguments.size() == max_arguments) {
            out.too_many = true;
            break;
        }
        out.arguments.push_back(std::move(arg));
    }
    return out;
}

// Each letter moves its option away from the default and none moves it back, so order and repeats
// do not matter. "/Sound" acts as /S, and a lone "/" is skipped as too short.
StartupOptions startup_options(std::span<const std::string> arguments) {
    StartupOptions o;
    for (const std::string& a : arguments) {
        if (a.size() < 2 || a[0] != '/') continue;
        switch (a[1]) {
            case 'S':
            case 's':
                o.sound = false;
                break;
            case 'M':
            case 'm':
                o.monochrome = true;
                break;
            case 'B':
            case 'b':
                o.plain_boxes = true;
                break;
            case 'X':
            case 'x':
                o.stop_screen = false;
                break;
            case 'F':
            case 'f':
                o.halt_pause = false;
                break;
            case 'L':
            case 'l':
                o.lock_keys = false;
                break;
            case 'E':
            case 'e':
                o.insert_mode = true;
                break;
            default:
                break;  // V, C and anything else change nothing
        }
    }
    return o;
}

void install_trap_screens(Traps& traps) {
    traps.install({&poll_break, &device_prompt, &show_halt});
}

// The cursor shape is read here, before the run can change it, so that end() can put it back.
Program::Program(runtime::Runtime& rt, Console& console, ProgramHooks hooks)
    : rt_(rt),
      console_(console),
      traps_(console),
      hooks_(std::move(hooks)),
      cursor_shape_(console.display().cursor_shape()) {}

// The handlers go in before the tail is looked at. The options are applied last, over what the
// console state already holds.
void Program::start(std::string_view tail) {
    traps_.set_end_program([this](int code) { end(code); });
    install_trap_screens(traps_);

    CommandTail split = split_command_tail(tail);
    if (split.too_many) {
        // The terminal goes back before the message is written, so the text lands on the normal
        // screen; the second call inside leave() then does nothing.
        give_back_screen();
        if (hooks_.write_stdout) hooks_.write_stdout(too_many_message);
        leave(failed_start_exit_code);
    }
    arguments_ = std::move(split.arguments);
    options_ = startup_options(arguments_);
    apply(options_);
}

// Sound, lock keys and insert mode are written only when their option was given, so a setting the
// console already has survives a missing option. The stop screen and halt pause are overwritten
// either way.
void Program::apply(const StartupOptions& o) {
    ConsoleState& s = console_.state();
    if (!o.sound) s.sound = false;
    if (!o.lock_keys) s.lock_keys = false;
    if (o.insert_mode) s.insert_mode = true;
    TrapSettings& t = traps_.settings();
    t.stop_screen = o.stop_screen;
    t.halt_pause = o.halt_pause;
    if (o.plain_boxes) {
        t.double_lines = false;
        t.shadow = false;
    }
    if (o.monochrome) {
        t.stop_colour = monochrome_stop_colour;
        t.shadow = false;
        // The halt area keeps a colour in each cell, so setting stop_colour alone would not
        // recolour it.
        for (auto& cell : traps_.halt_area().cells) cell.attribute = monochrome_stop_colour;
    }
}

// The steps run in a fixed order: the halt text is dealt with while the console is still in use,
// then the console finishes, the files close and the terminal goes back. A nested call skips what
// remains and leaves with its own exit code.
void Program::end(int exit_code) {
    // Something failing while we end (a close that halts, a device that
    // needs an answer) must not start the end again.
    if (ending_) leave(exit_code);
    // Set before the first step that could call end() again.
    ending_ = true;
    acknowledge_halt_text(traps_);
    console_.finish();
    rt_.close_all_files();
    console_.display().set_cursor_shape(cursor_shape_);
    console_.display().flush();
    leave(exit_code);
}

// Unlike end(), this does not bring up a pending halt report. Setting ending_ first makes an end()
// called during the clean-up leave at once.
void Program::end_with_message(std::string_view message) {
    ending_ = true;
    console_.finish();
    rt_.close_all_files();
    give_back_screen();
    write_to(stderr, message);
    leave(fault_exit_code);
}

// Several ending paths come through here; the flag lets the hook run once only, and it is set
// before the call so that a nested call returns at once.
void Program::give_back_screen() {
    if (screen_given_back_) return;
    screen_given_back_ = true;
    if (hooks_.give_back_screen) hooks_.give_back_screen();
}

void Program::leave(int exit_code) {
    give_back_screen();
    if (hooks_.exit) hooks_.exit(exit_code);
    // Reached when no exit hook is set; it also keeps the promise that leave() does not return.
    std::exit(exit_code);
}

std::optional<std::string> help_or_version(std::span<const char* const> arguments,
                                           const ProgramAbout& about) {
    // The null test must come before the string_view is built, since building one from a null
    // pointer is undefined. With two arguments, such as --help x, both belong to the command tail.
    if (arguments.size() != 1 || arguments[0] == nullptr) return std::nullopt;
    const std::string_view only = arguments[0];
    if (only == "--help") return std::string(about.usage);
    if (only == "--version")
        return std::string(about.name) + " " + std::string(program_version) + "\n";
    return std::nullopt;
}

// Everything that can return to the caller happens before the console is built; from then on the
// way out is through Program, which ends the process.
int run_program(int argc, char** argv, const ProgramAbout& about,
                const std::function<void(Program&)>& run) {
    const char* const* first = argc > 0 ? const_cast<const char* const*>(argv + 1) : nullptr;
    const std::span<const char* const> args(first,
                                            argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    // Answered before the settings are read, so --help works even when they have a problem.
    if (const auto answer = help_or_version(args, about)) {
        write_to(stdout, *answer);
        return 0;
    }
    platform::Settings settings = platform::Settings::from_process_environment();
    if (const std::string problem = settings.problem(); !problem.empty()) {
        write_to(stderr, problem + "\n");
        return failed_start_exit_code;
    }
    runtime::Runtime rt(std::move(settings));
    rt.load_options();
    // A resident shell's configuration record has no counterpart here:
    // the console starts from its own defaults and the start-up options.

    std::string error;
    platform::TerminalOptions terminal_options;
    terminal_options.terminate_as_request = true;
    std::unique_ptr<platform::Terminal> terminal =
        platform::Terminal::open(terminal_options, error);
    if (!terminal) {
        write_to(stderr, error + "\n");
        return failed_start_exit_code;
    }
    Console console(rt, terminal->display(), terminal->keyboard());
    // Comes before program.start(), so the start-up options are applied on top of what is read
    // here.
    console.read_environment();

    ProgramHooks hooks;
    hooks.write_stdout = [](std::string_view text) { write_to(stdout, text); };
    // The plain pointer stays valid because the process ends inside this function while terminal
    // is still alive. std::exit does not destroy local objects, so the terminal has to be restored
    // through this hook and not by its destructor.
    hooks.give_back_screen = [t = terminal.get()] { t->restore(); };
    hooks.exit = [](int code) { std::exit(code); };
    Program program(rt, console, std::move(hooks));
    program.start(join_command_tail(args));

    try {
        run(program);
    } catch (const std::exception& e) {
        // A fault of the program itself: the terminal and the files still
        // go back in order, and the reason goes to the normal terminal.
        program.end_with_message(std::string("internal error: ") + e.what() + "\n");
    }
    rt.set_error(runtime::error::normal_end);
    // end() does not return, so no return value is needed after it.
    program.end(0);
}

}  // namespace console
