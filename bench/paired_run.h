// What the benchmarks share: a child process timed whole with its own peak
// resident set, a run and its reference taken in turn in the same run, and
// the line of the table that shows the two side by side.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Run {
    bool ok = false;
    double wall = 0;    // around the whole process
    long peak_kib = 0;  // ru_maxrss of the child, as GNU time's %M
    std::string out;    // its standard output, when kept
};

// Where a child's standard output goes: a file opened for it (truncated),
// or a pipe that the benchmark reads, keeping what comes or dropping it.
struct Output {
    std::string path;  // empty: a pipe
    bool keep = true;
};

inline Output to_file(std::string path) {
    return {std::move(path), false};
}
inline Output to_pipe(bool keep) {
    return {std::string(), keep};
}

// Runs argv, waits for it and takes its own resource usage.
inline Run spawn(const std::vector<std::string>& args, const Output& output = to_pipe(true)) {
    Run run;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.path.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
        if (pipe(fds) != 0) return run;
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
    }
    const auto t = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0) close(fds[1]);
    if (spawned != 0) {
        if (fds[0] >= 0) close(fds[0]);
        std::fprintf(stderr, "bench: cannot start %s: %s\n", argv[0], std::strerror(spawned));
        return run;
    }
    if (fds[0] >= 0) {
        std::vector<char> block(1 << 16);
        ssize_t n;
        while ((n = read(fds[0], block.data(), block.size())) > 0) {
            if (output.keep) run.out.append(block.data(), static_cast<std::size_t>(n));
        }
        close(fds[0]);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.wall = seconds_since(t);
    run.peak_kib = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok) std::fprintf(stderr, "bench: %s failed (status %d)\n", argv[0], status);
    return run;
}

struct Figure {
    double seconds = 1e30;  // best of the rounds
    long peak_kib = 0;      // highest of the rounds
};

inline void take(Figure& f, double seconds, long peak_kib) {
    f.seconds = std::min(f.seconds, seconds);
    f.peak_kib = std::max(f.peak_kib, peak_kib);
}

// The reference (A) and the run (B) in turn, `rounds` times each; each side
// gives its seconds and peak, or nothing when it failed.
struct Pair {
    Figure a, b;
};
using Side = std::function<bool(double& seconds, long& peak_kib)>;

inline bool paired(int rounds, const Side& a, const Side& b, Pair& p) {
    for (int i = 0; i < rounds; ++i) {
        for (const auto& [side, fig] : {std::pair{&a, &p.a}, std::pair{&b, &p.b}}) {
            double s = 0;
            long k = 0;
            if (!(*side)(s, k)) return false;
            take(*fig, s, k);
        }
    }
    return true;
}

// A whole process as one side of a pair.
inline Side process(std::vector<std::string> args, Output output) {
    return [args = std::move(args), output](double& seconds, long& peak_kib) {
        const Run r = spawn(args, output);
        seconds = r.wall;
        peak_kib = r.peak_kib;
        return r.ok;
    };
}

constexpr double no_goal = 0;
constexpr long peak_goal_kib = 16 * 1024;

inline void print_header() {
    std::printf("%-40s %-36s %8s %8s %7s %9s  %s\n", "run (B)", "against (A)", "A s", "B s", "B/A",
                "B peak", "goal");
}

// One line: the ratio is the claim; the seconds only show the scale. The
// goal is a ratio (none when no_goal), and with `peak_goal` a peak below
// 16 MiB as well.
inline void print_row(const std::string& what, const std::string& against, const Pair& p,
                      double goal, bool peak_goal = false) {
    const double ratio = p.b.seconds / p.a.seconds;
    std::string verdict = "-";
    if (goal != no_goal) {
        char g[96];
        std::snprintf(g, sizeof g, "<= %.1fx %s", goal, ratio <= goal ? "met" : "MISSED");
        verdict = g;
    }
    if (peak_goal) verdict += p.b.peak_kib < peak_goal_kib ? ", < 16 MiB met" : ", < 16 MiB MISSED";
    std::printf("%-40s %-36s %8.3f %8.3f %6.2fx %5.1f MiB  %s\n", what.c_str(), against.c_str(),
                p.a.seconds, p.b.seconds, ratio, static_cast<double>(p.b.peak_kib) / 1024.0,
                verdict.c_str());
    std::fflush(stdout);
}

}  // namespace bench
