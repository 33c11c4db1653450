// The tmux harness: one server per pane on a socket of its own, so tests
// never meet each other's panes or the user's sessions.
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

RunResult run(const std::vector<std::string>& argv, std::string_view input) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (!input.empty()) (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    RunResult r;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.output.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

namespace {
std::atomic<int> pane_counter{0};

bool until(std::chrono::milliseconds timeout, const auto& done) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
}
}  // namespace

std::string binary_directory() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

TmuxPane::TmuxPane(const std::vector<std::string>& command, const PaneOptions& options) {
    socket_ = "kav-e2e-" + std::to_string(getpid()) + "-" + std::to_string(pane_counter++);
    // The pane stays after its program ends, so its last screen and exit
    // code can be read.
    // The pane's own files live in a fresh directory: the wrapper shell may
    // write its exit code after the server was killed, and a file left by a
    // pane of an earlier run with the same process id must never be read as
    // this program's code.
    std::string directory =
        (std::filesystem::temp_directory_path() / (socket_ + "-XXXXXX")).string();
    if (!mkdtemp(directory.data())) throw std::runtime_error("mkdtemp failed");
    config_ = directory + "/tmux.conf";
    status_ = directory + "/status";
    std::ofstream(config_) << "set -g remain-on-exit on\nset -g status off\nset -g history-limit 1000\n";
    std::vector<std::string> args = {"new-session", "-d", "-s", "e2e", "-x", std::to_string(options.columns), "-y",
                                     std::to_string(options.rows), "-c", options.directory};
    for (const auto& [name, value] : options.environment) {
        args.push_back("-e");
        args.push_back(name + "=" + value);
    }
    // The screens are checked as a UTF-8 terminal shows them, whatever locale
    // the tests run in, unless a test chooses one.
    if (!options.environment.count("LANG") && !options.environment.count("LC_ALL") &&
        !options.environment.count("LC_CTYPE")) {
        args.push_back("-e");
        args.push_back("LC_ALL=C.UTF-8");
    }
    // A wrapper shell notes the exit code in a file: tmux's own record of a
    // dead pane is not always there in time. Its traps do nothing but keep
    // it alive through the signals the tests send the program.
    args.insert(args.end(), {"sh", "-c", "trap : INT QUIT TSTP TERM HUP; \"$@\"; echo $? > '" + status_ + "'", "sh"});
    args.insert(args.end(), command.begin(), command.end());
    const RunResult r = tmux(args);
    if (r.status != 0) {
        std::error_code ec;
        std::filesystem::remove_all(directory, ec);
        throw std::runtime_error("tmux new-session failed: " + r.output);
    }
}

TmuxPane::~TmuxPane() {
    tmux({"kill-server"});
    std::error_code ec;
    // A late write of the exit code finds no directory and leaves nothing.
    std::filesystem::remove_all(std::filesystem::path(config_).parent_path(), ec);
}

RunResult TmuxPane::tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"tmux", "-L", socket_, "-f", config_});
    return run(arguments);
}

void TmuxPane::send_keys(const std::vector<std::string>& names) {
    std::vector<std::string> args = {"send-keys", "-t", "e2e"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
}

void TmuxPane::send_text(std::string_view text) { tmux({"send-keys", "-t", "e2e", "-l", std::string(text)}); }

std::string TmuxPane::screen() { return tmux({"capture-pane", "-p", "-t", "e2e"}).output; }

std::string TmuxPane::history() { return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "e2e"}).output; }

std::string TmuxPane::screen_with_colours() { return tmux({"capture-pane", "-p", "-e", "-t", "e2e"}).output; }

std::vector<std::string> TmuxPane::lines() {
    std::vector<std::string> rows;
    std::istringstream in(screen());
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
}

bool TmuxPane::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
    return until(timeout, [&] { return screen().find(text) != std::string::npos; });
}

std::optional<int> TmuxPane::wait_for_exit(std::chrono::milliseconds timeout) {
    std::optional<int> code;
    until(timeout, [&] {
        std::ifstream in(status_);
        std::string line;
        if (!std::getline(in, line) || in.eof()) return false;  // not written to its end yet
        code = std::atoi(line.c_str());
        return true;
    });
    return code;
}

int TmuxPane::pid() {
    // The pane runs the wrapper shell; the program is its child.
    const int wrapper = std::atoi(tmux({"display-message", "-p", "-t", "e2e", "#{pane_pid}"}).output.c_str());
    int child = 0;
    for (int i = 0; i < 100 && child == 0; ++i) {
        std::ifstream in("/proc/" + std::to_string(wrapper) + "/task/" + std::to_string(wrapper) + "/children");
        in >> child;
        if (child == 0) std::this_thread::sleep_for(10ms);
    }
    return child;
}

}  // namespace e2e
