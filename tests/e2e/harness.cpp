// The tmux harness: one server per pane on a socket of its own, so tests
// never meet each other's panes or the user's sessions.
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A process id as /proc and tmux print it; nothing for anything else
// (empty, not a number, 0 or below).
std::optional<int> parse_pid(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    int pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
    return pid;
}

// The parent of `pid` from /proc/<pid>/stat ("pid (name) state ppid ..."),
// 0 when it cannot be read. The name may hold blanks and parentheses, so
// the fields are read after the last ')'.
int parent_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    fields >> state >> ppid;
    return ppid;
}

bool until(std::chrono::milliseconds timeout, const auto& done) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
}
// True while `pid` is a process that can still run: neither gone nor a zombie.
bool running(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}
}  // namespace

std::string binary_directory() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

TmuxPane::TmuxPane(const std::vector<std::string>& command, const PaneOptions& options) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kav-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for a tmux pane");
    directory_ = pattern;
    socket_ = directory_ + "/tmux";
    // The pane stays after its program ends, so its last screen and exit
    // code can be read.
    config_ = directory_ + "/tmux.conf";
    std::ofstream(config_)
        << "set -g remain-on-exit on\nset -g status off\nset -g history-limit 1000\n";
    std::vector<std::string> args = {"new-session", "-d",
                                     "-s",          "e2e",
                                     "-x",          std::to_string(options.columns),
                                     "-y",          std::to_string(options.rows),
                                     "-c",          options.directory};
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
    // it alive through the signals the tests send the program. It then
    // holds the terminal a second longer: tmux stops reading a pane whose
    // process has ended, and on a busy machine the program's last bytes may
    // not have reached it yet.
    status_ = directory_ + "/status";
    args.insert(
        args.end(),
        {"sh", "-c",
         "trap : INT QUIT TSTP TERM HUP; \"$@\"; echo $? > '" + status_ + "'; exec sleep 1", "sh"});
    args.insert(args.end(), command.begin(), command.end());
    const RunResult r = tmux(args);
    if (r.status != 0) {
        std::error_code ec;
        std::filesystem::remove_all(directory_, ec);
        throw std::runtime_error("tmux new-session failed: " + r.output);
    }
}

// The wrapper shell ignores the hang-up that ending the server sends, and
// would write its exit code into the directory after it was removed; it
// ends first, and the directory goes once it can no longer write.
TmuxPane::~TmuxPane() {
    const std::optional<int> wrapper = wrapper_pid();
    if (wrapper) ::kill(*wrapper, SIGKILL);
    tmux({"kill-server"});
    if (wrapper) until(2000ms, [&] { return !running(*wrapper); });
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
}

RunResult TmuxPane::tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"tmux", "-S", socket_, "-f", config_});
    return run(arguments);
}

void TmuxPane::send_keys(const std::vector<std::string>& names) {
    std::vector<std::string> args = {"send-keys", "-t", "e2e"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
}

void TmuxPane::send_text(std::string_view text) {
    tmux({"send-keys", "-t", "e2e", "-l", std::string(text)});
}

std::string TmuxPane::screen() {
    return tmux({"capture-pane", "-p", "-t", "e2e"}).output;
}

std::string TmuxPane::history() {
    return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "e2e"}).output;
}

std::string TmuxPane::screen_with_colours() {
    return tmux({"capture-pane", "-p", "-e", "-t", "e2e"}).output;
}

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

// The pane runs the wrapper shell; the program is its child.
std::optional<int> TmuxPane::wrapper_pid() {
    return parse_pid(tmux({"display-message", "-p", "-t", "e2e", "#{pane_pid}"}).output);
}

std::optional<int> TmuxPane::pid() {
    const std::optional<int> wrapper = wrapper_pid();
    if (!wrapper) return std::nullopt;
    return child_of(*wrapper);
}

bool TmuxPane::signal(int sig) {
    const std::optional<int> wrapper = wrapper_pid();
    return wrapper && signal_first_child(*wrapper, sig);
}

std::optional<int> child_of(int parent, std::chrono::milliseconds timeout) {
    if (parent <= 0) return std::nullopt;
    const std::string children =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    std::optional<int> child;
    until(timeout, [&] {
        std::ifstream in(children);
        std::string first;
        if (in) in >> first;
        child = parse_pid(first);
        // A parent that is gone will have no children to wait for.
        return child.has_value() || !in.is_open();
    });
    return child;
}

bool signal_child(int parent, int pid, int sig) {
    if (parent <= 0 || pid <= 0 || parent_of(pid) != parent) return false;
    return ::kill(pid, sig) == 0;
}

bool signal_first_child(int parent, int sig) {
    const std::optional<int> child = child_of(parent);
    return child && signal_child(parent, *child, sig);
}

}  // namespace e2e
