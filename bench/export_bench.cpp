// A whole export over a synthetic list, against reading the same DBASE.DAT
// with `cat` into /dev/null:
//   - the run's own scan-and-write (blank selections, no screens) in a
//     process of its own, timed around the scan;
//   - kav2csv as a whole process over the same list.
// Every measurement runs in a fresh child so that its peak resident set
// (getrusage through wait4) is the export's own and not the builder's.
//
//   bench_export --data DIR [--measure scan|kav2csv|both] [--kav2csv PATH]
//                [--rounds N] RECORDS...
// Lists are built with mklist into DIR/<records> once and reused. Every
// figure is the best wall time of the rounds and the highest peak; the cat
// figure is taken in the same run, after one cat to warm the cache.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_run.h"
#include "mklist/mklist.h"
#include "runtime/runtime.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// ---------------------------------------------------------------------------
// The child side: one scan_and_write, its figures on standard output.

// Any stop screen the run would show means the benchmark measured nothing.
class AbortingHost : public exportrun::RunHost {
  public:
    void stop(std::string_view reason) override {
        std::fprintf(stderr, "bench_export: the run stopped: %.*s\n",
                     static_cast<int>(reason.size()), reason.data());
        std::exit(3);
    }
};

int child_scan(std::string_view variant, const std::string& dir, const std::string& output) {
    runtime::Runtime rt(platform::Settings::defaults(dir));
    rt.load_options();
    const exportrun::Configuration& config = variant == "mail"
                                                 ? exportrun::mail_list_configuration()
                                                 : exportrun::fax_list_configuration();
    exportrun::RunVariables vars;
    std::string error;
    if (!exportrun::set_selections(rt, vars, {}, error)) {
        std::fprintf(stderr, "bench_export: %s\n", error.c_str());
        return 3;
    }
    const std::optional<std::string> dos_output = rt.dos().dos_path_of_host(output);
    if (!dos_output) {
        std::fprintf(stderr, "bench_export: no drive reaches %s\n", output.c_str());
        return 3;
    }
    exportrun::ScanOptions options;
    options.output_path = *dos_output;
    AbortingHost host;

    const auto t = Clock::now();
    const exportrun::ScanSummary s = exportrun::scan_and_write(rt, config, vars, host, options);
    const double seconds = seconds_since(t);
    if (!s.output_ok || s.scan_error != runtime::error::record_not_available) {
        std::fprintf(stderr, "bench_export: scan ended with %u, output error %u\n", s.scan_error,
                     s.output_error);
        return 3;
    }
    std::printf("%.6f %llu %llu %llu\n", seconds, static_cast<unsigned long long>(s.examined),
                static_cast<unsigned long long>(s.deleted),
                static_cast<unsigned long long>(s.written));
    return 0;
}

int child_build(const std::string& dir, std::size_t records) {
    std::string error;
    if (!mklist::write_list(dir, mklist::synthetic_list(records, 1), mklist::system_records(), {},
                            error)) {
        std::fprintf(stderr, "bench_export: %s\n", error.c_str());
        return 3;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The parent side.

struct Run {
    bool ok = false;
    double wall = 0;    // around the whole process
    long peak_kib = 0;  // ru_maxrss of the child
    std::string out;    // what it wrote on standard output
};

// Runs argv with standard output to a pipe (or to `stdout_path`), waits for
// it and takes its own resource usage.
Run spawn(const std::vector<std::string>& args, const char* stdout_path = nullptr) {
    Run run;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_path) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path, O_WRONLY, 0);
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
        std::fprintf(stderr, "bench_export: cannot start %s: %s\n", argv[0],
                     std::strerror(spawned));
        return run;
    }
    if (fds[0] >= 0) {
        char block[4096];
        ssize_t n;
        while ((n = read(fds[0], block, sizeof block)) > 0)
            run.out.append(block, static_cast<std::size_t>(n));
        close(fds[0]);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.wall = seconds_since(t);
    run.peak_kib = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok) std::fprintf(stderr, "bench_export: %s failed (status %d)\n", argv[0], status);
    return run;
}

struct Figure {
    double seconds = 1e30;  // best of the rounds
    long peak_kib = 0;      // highest of the rounds
    unsigned long long examined = 0, deleted = 0, written = 0;
};

bool files_equal(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    return fa && fb &&
           std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

const char* const variants[2] = {"fax", "mail"};

struct ListResult {
    std::size_t records = 0;
    Figure cat, scan[2], batch[2];
};

class Bench {
  public:
    std::string self, kav2csv;
    fs::path data, scratch;
    int rounds = 3;
    bool scan = true, batch = true;

    std::optional<ListResult> measure(std::size_t records) {
        ListResult r;
        r.records = records;
        const fs::path dir = data / std::to_string(records);
        if (!build_once(dir, records)) return std::nullopt;
        const std::string dat = (dir / "DBASE.DAT").string();
        std::printf("list of %zu records, DBASE.DAT %.1f MiB, in %s:\n", records,
                    static_cast<double>(fs::file_size(dat)) / (1024.0 * 1024.0),
                    dir.string().c_str());

        const std::vector<std::string> cat = {"/bin/cat", dat};
        if (!spawn(cat, "/dev/null").ok) return std::nullopt;  // warm the cache
        for (int i = 0; i < rounds; ++i) {
            if (!take(r.cat, spawn(cat, "/dev/null"))) return std::nullopt;
        }
        show("cat DBASE.DAT > /dev/null", r.cat, r.cat.seconds, false);

        for (int v = 0; v < 2; ++v) {
            const fs::path scan_out = scratch / (std::string(variants[v]) + "-scan.txt");
            const fs::path batch_out = scratch / (std::string(variants[v]) + "-kav2csv.txt");
            // Without the scan's own figures one scan still runs: its output
            // is what kav2csv's must equal.
            for (int i = 0; i < (scan ? rounds : 1); ++i) {
                if (!take_scan(r.scan[v], dir, variants[v], scan_out)) {
                    // Lists are reused across runs; one written by an older
                    // list builder may no longer be what the reader accepts.
                    std::fprintf(
                        stderr,
                        "bench_export: the scan over %s failed; remove it to have it built again\n",
                        dir.string().c_str());
                    return std::nullopt;
                }
            }
            if (scan)
                show((std::string("scan_and_write ") + variants[v] + " (in-process)").c_str(),
                     r.scan[v], r.cat.seconds, true);
            if (batch) {
                r.batch[v].examined = r.scan[v].examined;
                const std::vector<std::string> run = {
                    kav2csv, variants[v], "--quiet", "-C", dir.string(), "-o", batch_out.string()};
                for (int i = 0; i < rounds; ++i) {
                    if (!take(r.batch[v], spawn(run))) return std::nullopt;
                }
                show((std::string("kav2csv ") + variants[v] + " (whole process)").c_str(),
                     r.batch[v], r.cat.seconds, true);
                // Both ways of running the export did the same work.
                if (!files_equal(scan_out, batch_out)) {
                    std::fprintf(stderr,
                                 "bench_export: kav2csv %s wrote other bytes than the scan\n",
                                 variants[v]);
                    return std::nullopt;
                }
            }
            std::printf("  %-34s %llu examined, %llu deleted, %llu written, %.1f MiB out\n", "",
                        r.scan[v].examined, r.scan[v].deleted, r.scan[v].written,
                        static_cast<double>(fs::file_size(scan_out)) / (1024.0 * 1024.0));
            fs::remove(scan_out);
            fs::remove(batch_out);
        }
        return r;
    }

    // The goal: at most twice the time of reading the file, and a peak under
    // 16 MiB at the largest list that does not grow with the list.
    void verdict(const std::vector<ListResult>& results) const {
        const ListResult& big = results.back();
        const ListResult& small = results.front();
        std::printf(
            "goal at %zu records: time <= 2.0 x cat, peak < 16 MiB, not growing with the list:\n",
            big.records);
        for (int v = 0; v < 2; ++v) {
            if (scan)
                verdict_line(variants[v], "scan_and_write", big.cat, big.scan[v], small,
                             small.scan[v]);
            if (batch)
                verdict_line(variants[v], "kav2csv", big.cat, big.batch[v], small, small.batch[v]);
        }
    }

  private:
    bool build_once(const fs::path& dir, std::size_t records) {
        if (fs::exists(dir / "SYSTEM.K01")) return true;
        // Built beside its place and moved in whole, so a list cut short by
        // an interrupted run is never taken for a finished one.
        const fs::path building = data / (std::to_string(records) + ".building");
        fs::remove_all(building);
        fs::create_directories(building);
        const auto t = Clock::now();
        if (!spawn({self, "--child-build", building.string(), std::to_string(records)}).ok)
            return false;
        fs::remove_all(dir);
        fs::rename(building, dir);
        std::printf("mklist %zu records: %.2f s\n", records, seconds_since(t));
        return true;
    }

    static bool take(Figure& f, const Run& run) {
        if (!run.ok) return false;
        f.seconds = std::min(f.seconds, run.wall);
        f.peak_kib = std::max(f.peak_kib, run.peak_kib);
        return true;
    }

    bool take_scan(Figure& f, const fs::path& dir, const char* variant, const fs::path& out) {
        const Run run = spawn({self, "--child-scan", variant, dir.string(), out.string()});
        double seconds = 0;
        if (!run.ok || std::sscanf(run.out.c_str(), "%lf %llu %llu %llu", &seconds, &f.examined,
                                   &f.deleted, &f.written) != 4)
            return false;
        f.seconds = std::min(f.seconds, seconds);
        f.peak_kib = std::max(f.peak_kib, run.peak_kib);
        return true;
    }

    static void show(const char* what, const Figure& f, double cat_seconds, bool rate) {
        std::printf("  %-34s %8.3f s", what, f.seconds);
        if (rate) {
            std::printf("  %9.0f rec/s  %6.1f x cat", static_cast<double>(f.examined) / f.seconds,
                        f.seconds / cat_seconds);
        } else {
            std::printf("  %30s", "");
        }
        std::printf("  peak %6.1f MiB\n", mib(f.peak_kib));
    }

    static void verdict_line(const char* variant, const char* what, const Figure& cat,
                             const Figure& f, const ListResult& small, const Figure& g) {
        const double ratio = f.seconds / cat.seconds;
        std::printf("  %-4s %-14s time %6.1f x cat %-6s  peak %5.1f MiB %-6s", variant, what, ratio,
                    ratio <= 2.0 ? "met" : "MISSED", mib(f.peak_kib),
                    f.peak_kib < 16 * 1024 ? "met" : "MISSED");
        if (&f != &g)
            std::printf("  (%+.1f MiB from %zu records)", mib(f.peak_kib - g.peak_kib),
                        small.records);
        std::printf("\n");
    }
};

int usage() {
    std::fprintf(stderr,
                 "usage: bench_export --data DIR [--measure scan|kav2csv|both] [--kav2csv PATH] "
                 "[--rounds N] "
                 "RECORDS...\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "--child-scan") return child_scan(args[1], args[2], args[3]);
    if (args.size() == 3 && args[0] == "--child-build")
        return child_build(args[1], std::stoull(args[2]));

    Bench bench;
    std::string data;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--data" && has_value) {
            data = args[++i];
        } else if (args[i] == "--kav2csv" && has_value) {
            bench.kav2csv = args[++i];
        } else if (args[i] == "--rounds" && has_value) {
            bench.rounds = std::max(1, std::atoi(args[++i].c_str()));
        } else if (args[i] == "--measure" && has_value) {
            const std::string what = args[++i];
            if (what != "scan" && what != "kav2csv" && what != "both") return usage();
            bench.scan = what != "kav2csv";
            bench.batch = what != "scan";
        } else if (!args[i].empty() &&
                   args[i].find_first_not_of("0123456789") == std::string::npos) {
            sizes.push_back(std::stoull(args[i]));
        } else {
            return usage();
        }
    }
    if (data.empty() || sizes.empty()) return usage();
    bench.self = fs::read_symlink("/proc/self/exe").string();
    if (bench.kav2csv.empty())
        bench.kav2csv = (fs::path(bench.self).parent_path() / "kav2csv").string();
    fs::create_directories(data);
    bench.data = fs::weakly_canonical(data);

    std::string pattern = (fs::temp_directory_path() / "kavbench-export-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    bench.scratch = pattern;

    std::vector<ListResult> results;
    for (const std::size_t n : sizes) {
        std::optional<ListResult> r = bench.measure(n);
        if (!r) break;
        results.push_back(*r);
    }
    fs::remove_all(bench.scratch);
    if (results.size() != sizes.size()) return 1;
    bench.verdict(results);
    return 0;
}
