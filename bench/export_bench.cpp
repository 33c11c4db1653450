// The export against reading the list's files, on a list of 1,000,000
// records made once with mklist and kept beside the binaries:
//   - kav2csv fax and mail as whole processes, to a file, to /dev/null and
//     through `-o -` into a pipe that the benchmark reads;
//   - the run's own scan-and-write (blank selections, no screens) in a
//     process of its own, timed around the scan;
// each in turn with `cat DBASE.DAT DBASE.MEM > /dev/null` in the same run,
// the ratio of the best of each being the figure. Then kav2csv's peak
// resident set over lists of 10,000, 100,000 and 1,000,000 records, which
// must not grow with the list.
//
//   bench_export --data DIR [--kav2csv PATH] [--rounds N] [--records N]
//                [--memory N,N,...] [--part rows|memory]
//   bench_export --header
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_run.h"
#include "mklist/mklist.h"
#include "paired_run.h"
#include "runtime/runtime.h"

namespace {

namespace fs = std::filesystem;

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

    const auto t = bench::Clock::now();
    const exportrun::ScanSummary s = exportrun::scan_and_write(rt, config, vars, host, options);
    const double seconds = bench::seconds_since(t);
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

bool files_equal(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    return fa && fb &&
           std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

const char* const variants[2] = {"fax", "mail"};

// The goals, as ratios to the cat of both files.
constexpr double file_goal = 2.5;
constexpr double device_goal = 2.0;

class Bench {
  public:
    std::string self, kav2csv;
    fs::path data, scratch;
    int rounds = 3;

    // Built beside its place and moved in whole, so a list cut short by an
    // interrupted run is never taken for a finished one.
    std::optional<fs::path> list(std::size_t records) {
        const fs::path dir = data / std::to_string(records);
        if (fs::exists(dir / "SYSTEM.K01")) return dir;
        const fs::path building = data / (std::to_string(records) + ".building");
        fs::remove_all(building);
        fs::create_directories(building);
        const auto t = bench::Clock::now();
        if (!bench::spawn({self, "--child-build", building.string(), std::to_string(records)}).ok)
            return std::nullopt;
        fs::remove_all(dir);
        fs::rename(building, dir);
        std::fprintf(stderr, "bench_export: made the list of %zu records in %.1f s\n", records,
                     bench::seconds_since(t));
        return dir;
    }

    bool rows(const fs::path& dir) {
        const std::vector<std::string> cat = {"/bin/cat", (dir / "DBASE.DAT").string(),
                                              (dir / "DBASE.MEM").string()};
        const bench::Side cat_side = bench::process(cat, bench::to_file("/dev/null"));
        double s = 0;
        long k = 0;
        if (!cat_side(s, k)) return false;  // warms the cache
        const std::string against = "cat DBASE.DAT DBASE.MEM >/dev/null";

        for (const char* v : variants) {
            const fs::path scan_out = scratch / (std::string(v) + "-scan.txt");
            const fs::path file_out = scratch / (std::string(v) + "-kav2csv.txt");
            const auto run = [&](const std::string& output) {
                return std::vector<std::string>{kav2csv,      v,    "--quiet", "-C",
                                                dir.string(), "-o", output};
            };
            struct Way {
                std::string what;
                std::vector<std::string> args;
                double goal;
            };
            // Standard output is a pipe the benchmark reads and drops.
            const Way ways[] = {
                {"kav2csv " + std::string(v) + " -> file", run(file_out.string()), file_goal},
                {"kav2csv " + std::string(v) + " -> /dev/null", run("/dev/null"), device_goal},
                {"kav2csv " + std::string(v) + " -o - | pipe", run("-"), device_goal},
            };
            for (const Way& w : ways) {
                bench::Pair p;
                if (!bench::paired(rounds, cat_side, bench::process(w.args, bench::to_pipe(false)),
                                   p))
                    return false;
                bench::print_row(w.what, against, p, w.goal, true);
            }
            bench::Pair p;
            const bench::Side scan = [&](double& seconds, long& peak) {
                return scan_once(dir, v, scan_out, seconds, peak);
            };
            if (!bench::paired(rounds, cat_side, scan, p)) {
                // Lists are reused across runs; one written by an older list
                // builder may no longer be what the reader accepts.
                std::fprintf(stderr,
                             "bench_export: the scan over %s failed; remove it to have it built "
                             "again\n",
                             dir.string().c_str());
                return false;
            }
            bench::print_row("scan_and_write " + std::string(v) + " (in-process)", against, p,
                             bench::no_goal);
            // Both ways of running the export did the same work.
            if (!files_equal(scan_out, file_out)) {
                std::fprintf(stderr, "bench_export: kav2csv %s wrote other bytes than the scan\n",
                             v);
                return false;
            }
            fs::remove(scan_out);
            fs::remove(file_out);
        }
        return true;
    }

    // kav2csv's peak over lists of growing size: it reads the list as a
    // stream, so the peak must stay where it is.
    bool memory(const std::vector<std::size_t>& sizes) {
        for (const char* v : variants) {
            std::string line = std::string("kav2csv ") + v + " -> file, peak MiB at";
            long least = 0, most = 0;
            for (std::size_t n : sizes) {
                const std::optional<fs::path> dir = list(n);
                if (!dir) return false;
                const fs::path out = scratch / "memory.txt";
                const bench::Run r =
                    bench::spawn({kav2csv, v, "--quiet", "-C", dir->string(), "-o", out.string()},
                                 bench::to_pipe(false));
                if (!r.ok) return false;
                fs::remove(out);
                least = least == 0 ? r.peak_kib : std::min(least, r.peak_kib);
                most = std::max(most, r.peak_kib);
                char part[64];
                std::snprintf(part, sizeof part, " %zu: %.1f", n,
                              static_cast<double>(r.peak_kib) / 1024.0);
                line += part;
            }
            char verdict[96];
            std::snprintf(verdict, sizeof verdict, "  (spread %.1f MiB; < 16 MiB %s)",
                          static_cast<double>(most - least) / 1024.0,
                          most < bench::peak_goal_kib ? "met" : "MISSED");
            std::printf("%s%s\n", line.c_str(), verdict);
        }
        return true;
    }

  private:
    bool scan_once(const fs::path& dir, const char* variant, const fs::path& out, double& seconds,
                   long& peak) {
        const bench::Run run =
            bench::spawn({self, "--child-scan", variant, dir.string(), out.string()});
        unsigned long long examined = 0, deleted = 0, written = 0;
        if (!run.ok || std::sscanf(run.out.c_str(), "%lf %llu %llu %llu", &seconds, &examined,
                                   &deleted, &written) != 4)
            return false;
        peak = run.peak_kib;
        return true;
    }
};

std::vector<std::size_t> numbers(const std::string& list) {
    std::vector<std::size_t> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos) return {};
        out.push_back(std::stoull(item));
    }
    return out;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_export --data DIR [--kav2csv PATH] [--rounds N] [--records N] "
                 "[--memory N,N,...] [--part rows|memory]\n"
                 "       bench_export --header\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "--child-scan") return child_scan(args[1], args[2], args[3]);
    if (args.size() == 3 && args[0] == "--child-build")
        return child_build(args[1], std::stoull(args[2]));
    if (args.size() == 1 && args[0] == "--header") {
        bench::print_header();
        return 0;
    }

    Bench bench;
    std::string data;
    std::size_t records = 1000000;
    std::vector<std::size_t> memory_sizes = {10000, 100000, 1000000};
    std::string part = "both";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--data" && has_value) {
            data = args[++i];
        } else if (args[i] == "--kav2csv" && has_value) {
            bench.kav2csv = args[++i];
        } else if (args[i] == "--rounds" && has_value) {
            bench.rounds = std::max(1, std::atoi(args[++i].c_str()));
        } else if (args[i] == "--records" && has_value) {
            const std::vector<std::size_t> n = numbers(args[++i]);
            if (n.size() != 1) return usage();
            records = n[0];
        } else if (args[i] == "--part" && has_value) {
            part = args[++i];
            if (part != "rows" && part != "memory") return usage();
        } else if (args[i] == "--memory" && has_value) {
            memory_sizes = numbers(args[++i]);
            if (memory_sizes.empty()) return usage();
        } else {
            return usage();
        }
    }
    if (data.empty()) return usage();
    bench.self = fs::read_symlink("/proc/self/exe").string();
    if (bench.kav2csv.empty())
        bench.kav2csv = (fs::path(bench.self).parent_path() / "kav2csv").string();
    fs::create_directories(data);
    bench.data = fs::weakly_canonical(data);

    std::string pattern = (fs::temp_directory_path() / "kavbench-export-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    bench.scratch = pattern;

    const std::optional<fs::path> dir = bench.list(records);
    const bool ok = dir && (part == "memory" || bench.rows(*dir)) &&
                    (part == "rows" || bench.memory(memory_sizes));
    fs::remove_all(bench.scratch);
    return ok ? 0 : 1;
}
