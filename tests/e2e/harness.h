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
    // The process id of the program in the pane (the wrapper shell's
    // child); nothing when it cannot be found, for example once it ended.
    std::optional<int> pid();
    // The directory that holds the pane's socket, configuration and exit
    // code; it goes with the pane.
    const std::string& files_directory() const { return directory_; }
    // Sends `sig` to the program in the pane, through signal_child; false
    // when there is no program to signal.
    bool signal(int sig);

    // A tmux command against this pane's server.
    RunResult tmux(std::vector<std::string> arguments);

  private:
    std::optional<int> wrapper_pid();
    // A directory of this pane's own, made fresh by mkdtemp: its server's
    // socket, configuration and exit-code file live there. Names built
    // from the process id alone met files left by an earlier run whose
    // id the system had given out again (a stale exit code read as this
    // program's, a server that already had the session).
    std::string directory_;
    std::string socket_;
    std::string config_;
    std::string status_;
};

// The first child of `parent`, waiting up to `timeout` for one to show;
// nothing when `parent` is not a process id or no child appeared.
std::optional<int> child_of(int parent, std::chrono::milliseconds timeout = 2000ms);

// Sends `sig` to `pid` once it is known to be a child of `parent`. A pid of
// 0 or below (which kill() takes as a whole process group, or as every
// process there is) or one that is not `parent`'s child never reaches
// kill(). False when refused or when kill() failed.
bool signal_child(int parent, int pid, int sig);

// Sends `sig` to the first child of `parent`, checked as signal_child
// checks it; false when there is none.
bool signal_first_child(int parent, int sig);

// Where the test binaries are (the directory of the running test).
std::string binary_directory();

}  // namespace e2e
