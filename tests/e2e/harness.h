// Runs a program in a real terminal: a tmux pane of its own server, keys
// sent by name or as text, the screen read back as text or with its
// colours, and the exit code once the program has ended. Every wait is
// bounded.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

struct RunResult {
    int status = -1;  // exit code, or 128 + signal
    std::string output;
};
// Runs argv to its end and collects its standard output and error.
RunResult run(const std::vector<std::string>& argv, std::string_view input = {});

struct PaneOptions {
    std::string directory = ".";
    std::map<std::string, std::string> environment;
    int columns = 80;
    int rows = 25;
};

class TmuxPane {
public:
    // Starts `command` (program and arguments) in a detached pane.
    TmuxPane(const std::vector<std::string>& command, const PaneOptions& options = {});
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // Keys by tmux name ("Enter", "C-Left", "KP+", "F1") or as literal text.
    void send_keys(const std::vector<std::string>& names);
    void send_text(std::string_view text);

    // The screen as text, one string per row (trailing blanks dropped).
    std::vector<std::string> lines();
    std::string screen();
    // Everything the pane showed, scrolled-off rows included, wrapped rows joined.
    std::string history();
    // The screen with its colours as SGR sequences.
    std::string screen_with_colours();

    // True once `text` is on the screen; false when `timeout` passed first.
    bool wait_for_text(std::string_view text, std::chrono::milliseconds timeout = 10000ms);
    // The exit code once the program ended (128 + signal when a signal ended
    // it); nothing when it still runs after `timeout`. The pane shows the
    // program's last screen until the pane is destroyed.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = 10000ms);
    // The process id of the program in the pane.
    int pid();

    // A tmux command against this pane's server.
    RunResult tmux(std::vector<std::string> arguments);

private:
    std::string socket_;
    std::string config_;
    std::string status_;
};

// Where the test binaries are (the directory of the running test).
std::string binary_directory();

}  // namespace e2e
