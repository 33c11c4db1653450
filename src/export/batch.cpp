// kav2csv: the export run from a command line, without screens.
#include "export/batch.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "datafile/datafile.h"
#include "platform/standard_streams.h"
#include "platform/terminal/cp437.h"

namespace exportrun {

namespace {

namespace fs = std::filesystem;

void say(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string failure(std::string_view file, std::uint16_t code) {
    return "kav2csv: " + std::string(file) + ": error " + std::to_string(code) + " " +
           std::string(runtime::error_text_of(code)) + "\n";
}

// The file name at the end of a host or DOS path.
std::string base_name(std::string_view path) {
    return std::string(path.substr(path.find_last_of("/\\") + 1));
}

// Why an opening of one of the list's files (shown as `shown`) failed.
// Another program's hold or lock is told as such, and a lock call that
// failed says why.
std::string list_failure(const runtime::Runtime& rt, std::string_view shown, std::uint16_t code) {
    if (code == runtime::error::sharing_violation_text)
        return "kav2csv: the list is in use by another program\n";
    if (code == runtime::error::file_already_locked)
        return "kav2csv: " + base_name(shown) + " is locked by another program\n";
    if (code == platform::dos_error::general_failure && !rt.dos().lock_problem().empty())
        return "kav2csv: " + std::string(shown) + ": " + rt.dos().lock_problem() + "\n";
    return failure(shown, code);
}

// kav2csv reads the list as any number of its runs may at once, waits for
// another program's hold or lock until the --wait time is up, and tells
// when it clears a lock that a stopped program left.
datafile::OpenPolicy reading_policy(double wait_seconds) {
    using clock = std::chrono::steady_clock;
    // Longer than any run lasts, and within the clock's range.
    constexpr double longest = 1e9;
    const auto until =
        clock::now() + std::chrono::duration_cast<clock::duration>(
                           std::chrono::duration<double>(std::min(wait_seconds, longest)));
    datafile::OpenPolicy p;
    p.read_only = true;
    p.keep_waiting = [until] { return clock::now() < until; };
    p.lock_cleared = [](const std::string& path) {
        say("kav2csv: " + base_name(path) + ": cleared a lock left by a program that stopped\n");
    };
    return p;
}

struct ValueOption {
    std::string_view name;
    std::string SelectionTexts::*field;
};
constexpr ValueOption selection_options[] = {
    {"--begin-zip", &SelectionTexts::begin_zip},       {"--end-zip", &SelectionTexts::end_zip},
    {"--date-sent", &SelectionTexts::date_sent},       {"--media-code", &SelectionTexts::media_code},
    {"--circulation", &SelectionTexts::circulation},   {"--freq-code", &SelectionTexts::freq_code},
    {"--user4-code", &SelectionTexts::user4_code},     {"--follow-up-code", &SelectionTexts::follow_up_code},
};

// The progress line on a terminal: records examined of the record count
// (deleted slots count as examined), percent, rate and time left, redrawn
// at most ten times a second and never wider than the terminal, so it
// never wraps.
class ProgressLine {
public:
    explicit ProgressLine(bool on) : on_(on), start_(clock::now()), last_(start_) {}

    void update(std::uint64_t examined, std::uint64_t slots, bool final) {
        if (!on_) return;
        const auto now = clock::now();
        if (!final && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double rate = seconds > 0 ? static_cast<double>(examined) / seconds : 0;
        const std::uint64_t done = std::min(examined, slots);
        const int percent = slots ? static_cast<int>(done * 100 / slots) : 100;
        const int cells = 30, filled = percent * cells / 100;
        const double left = rate > 0 && slots > done ? static_cast<double>(slots - done) / rate : 0;
        char line[160];
        std::snprintf(line, sizeof line, "[%s%s] %3d%% %llu/%llu records %.0f rec/s %.0fs left",
                      std::string(static_cast<std::size_t>(filled), '#').c_str(),
                      std::string(static_cast<std::size_t>(cells - filled), ' ').c_str(), percent,
                      static_cast<unsigned long long>(examined), static_cast<unsigned long long>(slots), rate, left);
        std::string text(line);
        text.resize(std::min(text.size(), static_cast<std::size_t>(std::max(columns() - 1, 1))), ' ');
        say("\r" + text + "\x1b[K");  // the rest of a longer earlier line goes too
        drawn_ = true;
    }
    // Takes the line away again before anything else is written.
    void clear() {
        if (drawn_) say("\r\x1b[K");
        drawn_ = false;
    }

private:
    using clock = std::chrono::steady_clock;
    static int columns() { return platform::terminal_columns(platform::StandardStream::error); }
    bool on_;
    bool drawn_ = false;
    clock::time_point start_, last_;
};

// The run's host without screens: failures become one line on stderr and
// the end of the program.
class BatchHost : public RunHost {
public:
    BatchHost(runtime::Runtime& rt, std::string list_file, std::string output_file, ProgressLine& progress,
              std::function<void()> cleanup)
        : rt_(rt),
          list_(std::move(list_file)),
          output_(std::move(output_file)),
          progress_(progress),
          cleanup_(std::move(cleanup)) {}

    void stop(std::string_view reason) override { fail(std::string(reason)); }
    void list_open_failed(std::uint16_t code) override {
        if (code == runtime::error::opened_read_only) return;  // read as usual
        fail(list_failure(rt_, list_, code));
    }
    void output_failed(std::uint16_t code, std::string_view reason) override {
        if (reason == refused_output_reason) {
            fail("kav2csv: " + output_ + ": refused: the output would overwrite a file of the list\n");
        }
        fail(failure(output_, code));
    }
    void progress(std::uint64_t examined, std::uint64_t slots) override {
        progress_.update(examined, slots, false);
    }

private:
    [[noreturn]] void fail(const std::string& message) {
        progress_.clear();
        say(message);
        rt_.close_all_files();
        cleanup_();
        std::exit(exit_failed);
    }

    runtime::Runtime& rt_;
    std::string list_, output_;
    ProgressLine& progress_;
    std::function<void()> cleanup_;
};

std::string temporary_output() {
    std::random_device seed;
    const auto n = std::uniform_int_distribution<unsigned long long>()(seed);
    return (fs::temp_directory_path() / ("kav2csv-" + std::to_string(n) + ".csv")).string();
}

bool copy_to_stdout(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char block[1 << 16];
    while (in) {
        in.read(block, sizeof block);
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n && std::fwrite(block, 1, n, stdout) != n) return false;
    }
    return std::fflush(stdout) == 0 && in.eof();
}

}  // namespace

std::string batch_usage() {
    return "usage: kav2csv fax|mail [options] -o FILE [-C DIR]\n"
           "Exports the list in DIR (default: the working directory) to FILE as\n"
           "comma-delimited lines, as kav2fx (fax) and kav2ml (mail) do.\n"
           "\n"
           "  -o FILE                  the output file; - for standard output\n"
           "  -C DIR                   the list's directory (DBASE.DAT, SYSTEM.DAT, OPTIONS.CTL)\n"
           "  --begin-zip TEXT         selections, as typed into the fields:\n"
           "  --end-zip TEXT\n"
           "  --date-sent M/D/Y        the date as month/day/year\n"
           "  --media-code TEXT\n"
           "  --circulation TEXT\n"
           "  --freq-code TEXT\n"
           "  --user4-code TEXT\n"
           "  --follow-up-code TEXT\n"
           "  --encoding utf-8|cp437   the output's text (default cp437: the bytes as stored)\n"
           "  --quiet                  no progress line and no summary\n"
           "  --json                   the summary as one JSON object on stderr\n"
           "  --wait SECONDS           wait this long for a list that another program\n"
           "                           holds or has locked (default 0)\n"
           "  --help, --version\n"
           "\n"
           "Exit codes: 0 done, 1 usage error, 2 the list could not be opened or the\n"
           "output not written in full, 255 a halt (report on stderr and in RUNTIME.DMP).\n";
}

std::string parse_batch_arguments(const std::vector<std::string>& args, BatchOptions& o) {
    bool have_variant = false, have_output = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> value;
        if (arg.rfind("--", 0) == 0) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
            }
        }
        const auto take = [&](std::string& into) -> std::string {
            if (value) {
                into = *value;
                return {};
            }
            if (i + 1 >= args.size()) return arg + " needs a value";
            into = args[++i];
            return {};
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            return {};
        }
        if (arg == "--version") {
            o.version = true;
            return {};
        }
        if (arg == "--quiet" || arg == "-q") {
            o.quiet = true;
            continue;
        }
        if (arg == "--json") {
            o.json = true;
            continue;
        }
        if (arg == "-o") {
            if (auto e = take(o.output); !e.empty()) return e;
            have_output = true;
            continue;
        }
        if (arg == "-C") {
            if (auto e = take(o.directory); !e.empty()) return e;
            continue;
        }
        if (arg == "--wait") {
            std::string text;
            if (auto e = take(text); !e.empty()) return e;
            char* end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
                !std::isdigit(static_cast<unsigned char>(text[0])))
                return "--wait takes a number of seconds, not " + text;
            o.wait_seconds = seconds;
            continue;
        }
        if (arg == "--encoding") {
            std::string enc;
            if (auto e = take(enc); !e.empty()) return e;
            if (enc == "utf-8" || enc == "utf8" || enc == "UTF-8") {
                o.utf8 = true;
            } else if (enc == "cp437" || enc == "CP437") {
                o.utf8 = false;
            } else {
                return "unknown encoding: " + enc;
            }
            continue;
        }
        bool matched = false;
        for (const ValueOption& v : selection_options) {
            if (arg == v.name) {
                if (auto e = take(o.selections.*v.field); !e.empty()) return e;
                matched = true;
            }
        }
        if (matched) continue;
        if (!arg.empty() && arg[0] == '-' && arg != "-") return "unknown option: " + arg;
        if (have_variant) return "unexpected argument: " + arg;
        if (arg != "fax" && arg != "mail") return "the first argument is fax or mail, not " + arg;
        o.mail = arg == "mail";
        have_variant = true;
    }
    if (!have_variant) return "fax or mail is missing";
    if (!have_output || o.output.empty()) return "-o FILE is missing";
    return {};
}

std::string cp437_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b < 128) {
            out += ch;
        } else {
            out += platform::cp437_glyph(b);
        }
    }
    return out;
}

std::string summary_line(const ScanSummary& s, bool json) {
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    if (json) {
        return "{\"examined\":" + n(s.examined) + ",\"deleted\":" + n(s.deleted) + ",\"rejected\":" + n(s.rejected) +
               ",\"written\":" + n(s.written) + "}\n";
    }
    return "kav2csv: " + n(s.examined) + " examined, " + n(s.deleted) + " deleted, " + n(s.rejected) +
           " rejected, " + n(s.written) + " written\n";
}

int run_batch(const BatchOptions& o) {
    std::error_code ec;
    const fs::path dir = fs::absolute(o.directory, ec);
    if (ec || !fs::is_directory(dir)) {
        say("kav2csv: " + o.directory + ": not a directory\n");
        return exit_failed;
    }
    platform::Settings settings = platform::Settings::from_process_environment();
    settings.working_directory = dir.string();
    if (const std::string problem = settings.problem(); !problem.empty()) {
        say("kav2csv: " + problem + "\n");
        return exit_failed;
    }
    runtime::Runtime rt(std::move(settings));
    rt.load_options();

    RunVariables vars;
    std::string error;
    if (!set_selections(rt, vars, o.selections, error)) {
        say("kav2csv: --date-sent: " + error + "\n");
        return exit_usage;
    }

    const bool to_stdout = o.output == "-";
    const std::string host_output = to_stdout ? temporary_output() : fs::absolute(o.output, ec).string();
    const std::optional<std::string> dos_output = rt.dos().dos_path_of_host(host_output);
    const std::string shown_output = to_stdout ? "standard output" : o.output;
    if (!dos_output) {
        say("kav2csv: " + o.output + ": no drive reaches this path\n");
        return exit_failed;
    }
    // A file name travels as a STRING temporary, which holds 255 bytes.
    if (dos_output->size() > 255) {
        say("kav2csv: " + o.output + ": the path is longer than 255 characters\n");
        return exit_failed;
    }
    const auto cleanup = [&] {
        if (to_stdout) fs::remove(host_output, ec);
    };
    // A halt ends the program the default way (report on stderr and in
    // RUNTIME.DMP, exit 255), leaving no temporary file behind.
    rt.set_halt_handler([&](runtime::Runtime& r, const runtime::Halt& h) {
        cleanup();
        r.default_halt(h);
    });

    // Step 1 of the run: record 1 of SYSTEM; a list that is not there is
    // told as such, not as a halt. SYSTEM is locked only by a program at
    // work on it, so its lock is waited for, never cleared.
    const datafile::OpenPolicy policy = reading_policy(o.wait_seconds);
    datafile::OpenPolicy system_policy = policy;
    system_policy.wait_for_lock = true;
    datafile::DataFile system(datafile::system_declaration());
    system.set_policy(system_policy);
    if (const std::uint16_t e = datafile::OPEN(rt, system); e != 0) {
        say(list_failure(rt, (dir / "SYSTEM.DAT").string(), e));
        rt.close_all_files();
        return exit_failed;
    }
    datafile::GET(rt, system, 1);

    ProgressLine progress(!o.quiet && platform::is_terminal(platform::StandardStream::error));
    BatchHost host(rt, (dir / "DBASE.DAT").string(), shown_output, progress, cleanup);
    ScanOptions options;
    options.output_path = *dos_output;
    options.list_policy = policy;
    if (o.utf8) options.line_transform = cp437_to_utf8;
    const ScanSummary summary =
        scan_and_write(rt, o.mail ? mail_list_configuration() : fax_list_configuration(), vars, host, options);
    progress.update(summary.examined + summary.deleted, summary.examined + summary.deleted, true);
    progress.clear();
    rt.close_all_files();

    int code = exit_ok;
    if (to_stdout) {
        if (!copy_to_stdout(host_output)) {
            say("kav2csv: standard output: write failed\n");
            code = exit_failed;
        }
        cleanup();
    }
    if (o.json || !o.quiet) say(summary_line(summary, o.json));
    return code;
}

}  // namespace exportrun
