// qdr_out: copies a print file to a printer, a port or a file, as its
// launcher's command tail names them, and tells the launcher by the exit code.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_files.h"
#include "platform/host_info.h"
#include "platform/settings.h"
#include "platform/standard_streams.h"
#include "platform/terminal/terminal.h"
#include "redirector/redirect_job.h"
#include "redirector/redirector.h"
#include "redirector/terminal_console.h"

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (const auto reply = redirector::host_option_reply(arguments)) {
        std::fputs(reply->c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    const std::string tail = redirector::command_tail_from_arguments(arguments);

    platform::Settings settings = platform::Settings::from_process_environment();
    if (const std::string problem = settings.problem(); !problem.empty()) {
        std::fprintf(stderr, "qdr_out: %s\n", problem.c_str());
        return 1;
    }

    platform::TerminalOptions options;
    options.mode = platform::TerminalMode::overlay;
    // Ctrl-C, SIGTERM and SIGHUP must let the run close its files first.
    options.terminate_as_break = true;
    std::string error;
    std::unique_ptr<platform::Terminal> terminal = platform::Terminal::open(options, error);
    if (!terminal) {
        std::fprintf(stderr, "qdr_out: %s\n", error.c_str());
        return 1;
    }

    platform::DosFiles dos(std::move(settings));
    redirector::TerminalScreen screen(terminal->display());
    // Keys come only from a terminal on standard input; without one nobody
    // can answer the not-ready prompt.
    redirector::TerminalConsole console(terminal->keyboard(),
                                        platform::is_terminal(platform::StandardStream::input));
    int code = 0;
    std::string message;
    {
        redirector::Redirector run(dos, screen, console);
        run.set_free_memory_query([] { return platform::memory_figures().available; });
        code = run.run(tail);
        message = run.launcher_message();
    }
    terminal->restore();
    // The launcher reads the exit code; a person or a log reads why.
    if (!message.empty()) std::fprintf(stderr, "qdr_out: %s\n", message.c_str());
    return code;
}
