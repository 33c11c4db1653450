// kav2csv: the export run from a command line, without screens.
#include "export/batch.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "datafile/datafile.h"
#include "platform/host_files.h"
#include "platform/standard_streams.h"
#include "platform/terminal/keyboard.h"

namespace exportrun {

namespace {

namespace fs = std::filesystem;

void say(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Codes that say little by themselves: the host's own words go with them.
bool general_code(std::uint16_t code) {
    return code == platform::dos_error::access_denied ||
           code == platform::dos_error::general_failure ||
           code == platform::dos_error::fail_on_critical || code == runtime::error::disk_full;
}

// "FILE: error N TEXT", with the host's reason where the code is a general one.
std::string failure_text(std::string_view file, std::uint16_t code, int host_error = 0) {
    std::string text = std::string(file) + ": error " + std::to_string(code) + " " +
                       std::string(runtime::error_text_of(code));
    if (host_error != 0 && general_code(code))
        text += " (" + platform::host_error_text(host_error) + ")";
    return text;
}

std::string failure(std::string_view file, std::uint16_t code, int host_error = 0) {
    return "kav2csv: " + failure_text(file, code, host_error) + "\n";
}

std::string host_failure(std::string_view file, std::string_view what, int host_error) {
    return "kav2csv: " + std::string(file) + ": " + std::string(what) +
           platform::host_error_text(host_error) + "\n";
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
    return failure(shown, code, rt.dos().host_error());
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

// The run's host without screens. A failure before the scan (the list
// cannot be opened, the output cannot be made) ends the run with its one
// line and nothing else. Once the scan runs, a failed output or a request
// to end stops it at the next record, and the run ends as usual, saying
// how far it got.
class BatchHost : public RunHost {
  public:
    BatchHost(runtime::Runtime& rt, std::string output_name, bool to_stdout, ProgressLine& progress)
        : rt_(rt), output_(std::move(output_name)), to_stdout_(to_stdout), progress_(progress) {}

    void stop(std::string_view reason) override {
        refuse("kav2csv: " + std::string(reason) + "\n");
    }
    void list_open_failed(std::uint16_t code, std::string_view file) override {
        if (code == runtime::error::opened_read_only) return;  // read as usual
        const std::string host = rt_.dos().host_path(file);
        refuse(list_failure(rt_, host.empty() ? file : host, code));
    }
    void output_failed(std::uint16_t code, std::string_view reason) override {
        if (reason == refused_output_reason) {
            refuse("kav2csv: " + output_ +
                   ": refused: the output would overwrite a file of the list\n");
            return;
        }
        const int host = rt_.dos().host_error();
        // Whoever read standard output has gone: nobody is left to tell.
        if (to_stdout_ && platform::is_broken_pipe(host)) {
            progress_.clear();
            platform::end_by_broken_pipe();
        }
        if (!scanning_) {
            refuse(failure(output_, code, host));
        } else if (output_error_.empty()) {
            output_error_ = failure_text(output_, code, host);
        }
    }
    void scanning() override { scanning_ = true; }
    void progress(std::uint64_t examined, std::uint64_t slots) override {
        progress_.update(examined, slots, false);
    }
    bool end_requested() override {
        return !refusal_.empty() || !output_error_.empty() || platform::termination_signal() != 0;
    }

    bool scan_started() const { return scanning_; }
    // The one line of a failure before the scan; empty when there was none.
    const std::string& refusal() const { return refusal_; }
    // What failed the output during the scan; empty when nothing did.
    const std::string& output_error() const { return output_error_; }

  private:
    void refuse(std::string message) {
        if (refusal_.empty()) refusal_ = std::move(message);
    }

    runtime::Runtime& rt_;
    std::string output_;
    bool to_stdout_;
    ProgressLine& progress_;
    bool scanning_ = false;
    std::string refusal_, output_error_;
};

// Where the run writes, and what becomes of it.
struct OutputPlan {
    std::string shown;    // the name in messages
    std::string written;  // the host path the run writes
    // When set, `written` is a temporary file renamed over this once complete.
    std::string replaces;
    bool to_stdout = false;
};

// Standard output and anything that is not a regular file (a device, a
// pipe, a descriptor the shell handed over, a link to one of them) are
// written into as they are. A regular file, or a name not yet there, is
// written whole under a temporary name beside it (beside a link's target:
// the link stays) and renamed over it only once complete. Gives the one
// line of a failure, or nothing.
std::string plan_output(runtime::Runtime& rt, const platform::HostFiles& files,
                        const std::string& output, OutputPlan& plan) {
    if (output == "-") {
        plan = {"standard output", "/dev/stdout", "", true};
        return {};
    }
    std::error_code ec;
    plan.shown = output;
    plan.written = fs::absolute(output, ec).string();
    if (ec) return "kav2csv: " + output + ": " + ec.message() + "\n";
    platform::LinkTarget target;
    if (const int e = files.follow_links(plan.written, target)) return host_failure(output, "", e);
    if (target.descriptor) return {};
    platform::HostFileInfo info;
    if (const int e = files.inspect(target.path, info)) return host_failure(output, "", e);
    if (info.kind != platform::HostFileKind::regular &&
        info.kind != platform::HostFileKind::missing)
        return {};
    // A file without write permission is read-only: the run could only
    // have opened it for reading, and it stays as it is.
    if (info.kind == platform::HostFileKind::regular && (info.mode & 0222) == 0)
        return failure(output, runtime::error::opened_read_only);
    if (const auto dos = rt.dos().dos_path_of_host(plan.written); dos && names_list_file(rt, *dos))
        return "kav2csv: " + output + ": refused: the output would overwrite a file of the list\n";
    const fs::path final_path(target.path);
    const unsigned mode =
        info.kind == platform::HostFileKind::regular ? info.mode & 0777u : files.new_file_mode();
    const std::string directory = final_path.parent_path().string();
    if (const int e = files.make_temporary(directory, "." + final_path.filename().string() + ".",
                                           mode, plan.written))
        return host_failure(output, "cannot make a temporary file in " + directory + ": ", e);
    plan.replaces = target.path;
    return {};
}

// A JSON string of the text: quotes, backslashes and control bytes escaped.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", b);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string summary_line(const ScanSummary& s, bool json, const OutputOutcome& outcome) {
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    if (json) {
        std::string line = "{\"examined\":" + n(s.examined) + ",\"deleted\":" + n(s.deleted) +
                           ",\"rejected\":" + n(s.rejected) + ",\"written\":" + n(s.written) +
                           ",\"replaced\":" + n(s.replaced) +
                           ",\"complete\":" + (outcome.complete ? "true" : "false");
        if (!outcome.complete) line += ",\"error\":" + json_string(outcome.error);
        return line + "}\n";
    }
    return "kav2csv: " + n(s.examined) + " examined, " + n(s.deleted) + " deleted, " +
           n(s.rejected) + " rejected, " + n(s.written) + " written, " + n(s.replaced) +
           " replaced" + (outcome.complete ? "" : ", output incomplete") + "\n";
}

int run_batch(const BatchOptions& o, std::shared_ptr<const platform::SysCalls> calls) {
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
    runtime::Runtime rt(std::move(settings), calls);
    rt.load_options();

    const std::unique_ptr<LineEncoder> encoder = LineEncoder::make(o.encoding);
    if (!encoder) {
        say("kav2csv: --encoding: the host cannot convert to " + o.encoding + "\n");
        return exit_failed;
    }

    RunVariables vars;
    std::string error;
    if (!set_selections(rt, vars, o.selections, error)) {
        say("kav2csv: --date-sent: " + error + "\n");
        return exit_usage;
    }

    const platform::HostFiles files(calls);
    OutputPlan plan;
    if (const std::string problem = plan_output(rt, files, o.output, plan); !problem.empty()) {
        say(problem);
        return exit_failed;
    }
    // The temporary file goes on every way out but the one that renames it.
    bool temporary = !plan.replaces.empty();
    const auto discard = [&] {
        if (temporary) files.remove(plan.written);
        temporary = false;
    };
    const auto refuse = [&](const std::string& message) {
        rt.close_all_files();
        discard();
        say(message);
        return exit_failed;
    };
    const std::optional<std::string> dos_output = rt.dos().dos_path_of_host(plan.written);
    if (!dos_output) return refuse("kav2csv: " + o.output + ": no drive reaches this path\n");
    // A file name travels as a STRING temporary, which holds 255 bytes.
    if (dos_output->size() > 255)
        return refuse("kav2csv: " + o.output + ": the path is longer than 255 characters\n");

    // A halt ends the program the default way (report on stderr and in
    // RUNTIME.DMP, exit 255), leaving no temporary file behind.
    rt.set_halt_handler([&](runtime::Runtime& r, const runtime::Halt& h) {
        discard();
        r.default_halt(h);
    });

    ProgressLine progress(!o.quiet && platform::is_terminal(platform::StandardStream::error));
    BatchHost host(rt, plan.shown, plan.to_stdout, progress);
    const auto interrupted = [&](int sig) {
        return "interrupted by " + platform::signal_name(sig) + "; " +
               (plan.replaces.empty() ? "the output is incomplete"
                                      : plan.shown + " left as it was");
    };
    // A signal to end is taken at the run's next decision. Once the scan
    // runs, the scan ends there and the run closes as usual; before it
    // (waiting for the list, say) nothing has been written and the run
    // ends at once.
    rt.set_break_poll([&] {
        const int sig = platform::termination_signal();
        if (sig == 0 || host.scan_started()) return;
        progress.clear();
        refuse("kav2csv: " + interrupted(sig) + "\n");
        std::exit(128 + sig);
    });

    // Step 1 of the run: record 1 of SYSTEM; a list that is not there is
    // told as such, not as a halt. SYSTEM is locked only by a program at
    // work on it, so its lock is waited for, never cleared.
    const datafile::OpenPolicy policy = reading_policy(o.wait_seconds);
    datafile::OpenPolicy system_policy = policy;
    system_policy.wait_for_lock = true;
    datafile::DataFile system(datafile::system_declaration());
    system.set_policy(system_policy);
    if (const std::uint16_t e = datafile::OPEN(rt, system); e != 0)
        return refuse(list_failure(rt, (dir / "SYSTEM.DAT").string(), e));
    datafile::GET(rt, system, 1);

    ScanOptions options;
    options.output_path = *dos_output;
    options.list_policy = policy;
    options.fresh_output = true;
    options.commit_output = temporary;
    options.line_transform = encoder->transform();
    options.header = o.header;
    ScanSummary summary = scan_and_write(
        rt, o.mail ? mail_list_configuration() : fax_list_configuration(), vars, host, options);
    summary.replaced = encoder->replaced();
    progress.update(summary.examined + summary.deleted, summary.examined + summary.deleted, true);
    progress.clear();
    if (!host.refusal().empty()) return refuse(host.refusal());
    rt.close_all_files();

    OutputOutcome outcome;
    int code = exit_ok;
    if (const int sig = platform::termination_signal(); sig != 0) {
        outcome = {false, interrupted(sig)};
        code = 128 + sig;
    } else if (!host.output_error().empty() || !summary.output_ok) {
        outcome = {false, !host.output_error().empty()
                              ? host.output_error()
                              : failure_text(plan.shown, summary.output_error)};
        code = exit_failed;
    } else if (temporary) {
        if (const int e = files.replace(plan.written, plan.replaces)) {
            outcome = {false, plan.shown + ": cannot replace it: " + platform::host_error_text(e)};
            code = exit_failed;
        } else {
            temporary = false;
        }
    }
    if (temporary) {
        discard();
        summary.written = 0;  // none of them reached the file that was named
    }
    if (!outcome.complete) say("kav2csv: " + outcome.error + "\n");
    if (o.json || !o.quiet) say(summary_line(summary, o.json, outcome));
    return code;
}

}  // namespace exportrun
