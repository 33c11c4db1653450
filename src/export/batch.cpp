// kav2csv's run: the list read as scripts read it, the scan over it, and
// the output's end, complete or visibly not.
#include "export/batch.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "datafile/datafile.h"
#include "export/batch_output.h"
#include "export/batch_progress.h"
#include "export/batch_report.h"
#include "platform/break_flag.h"
#include "platform/host_files.h"
#include "platform/standard_streams.h"

namespace exportrun {

namespace {

using batch::base_name;
using batch::BatchOutput;
using batch::failure;
using batch::failure_text;
using batch::list_failure;
using batch::ProgressLine;
using batch::say;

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
    // The failures come in calls into the host; a termination signal stays
    // in the pending signals, which are the runtime's poll word (run_batch
    // installs its poll over them).
    bool end_changes_only_when_told() const override { return true; }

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

// What the run says when a signal asked it to end.
std::string interrupted(int sig, const BatchOutput& output) {
    return "interrupted by " + platform::signal_name(sig) + "; " +
           (output.replaces() ? output.shown() + " left as it was" : "the output is incomplete");
}

// The list's directory as a host path from the root, in `dir`. Gives the
// one line of a failure, or nothing.
std::string list_directory(const platform::HostFiles& files, const std::string& given,
                           std::string& dir) {
    const std::string not_one = "kav2csv: " + given + ": not a directory\n";
    if (files.absolute(given, dir) != 0) return not_one;
    platform::HostFileInfo info;
    if (const int e = files.inspect(dir, info)) return batch::host_failure(given, "", e);
    return info.kind == platform::HostFileKind::directory ? "" : not_one;
}

// How a scan that ran to its end leaves the output, and the exit code
// that says so: a request to end or a failed output leaves the named file
// as it was; otherwise the complete file takes its place.
OutputOutcome end_output(const BatchHost& host, const ScanSummary& summary, BatchOutput& output,
                         int& code) {
    if (const int sig = platform::termination_signal(); sig != 0) {
        code = 128 + sig;
        return {false, interrupted(sig, output)};
    }
    if (!host.output_error().empty() || !summary.output_ok) {
        code = exit_failed;
        return {false, !host.output_error().empty()
                           ? host.output_error()
                           : failure_text(output.shown(), summary.output_error)};
    }
    if (const int e = output.commit()) {
        code = exit_failed;
        return {false, output.shown() + ": cannot replace it: " + platform::host_error_text(e)};
    }
    return {};
}

}  // namespace

int run_batch(const BatchOptions& o, std::shared_ptr<const platform::SysCalls> calls) {
    std::string dir;
    if (const std::string problem = list_directory(platform::HostFiles(calls), o.directory, dir);
        !problem.empty()) {
        say(problem);
        return exit_failed;
    }
    platform::Settings settings = platform::Settings::from_process_environment();
    settings.working_directory = dir;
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

    BatchOutput output(rt, calls);
    if (const std::string problem = output.plan(o.output); !problem.empty()) {
        say(problem);
        return exit_failed;
    }
    const auto refuse = [&](const std::string& message) {
        rt.close_all_files();
        output.discard();
        say(message);
        return exit_failed;
    };
    const std::optional<std::string> dos_output = rt.dos().dos_path_of_host(output.written());
    if (!dos_output) return refuse("kav2csv: " + o.output + ": no drive reaches this path\n");
    // A file name travels as a STRING temporary, which holds 255 bytes.
    if (dos_output->size() > 255)
        return refuse("kav2csv: " + o.output + ": the path is longer than 255 characters\n");

    // A halt ends the program the default way (report on stderr and in
    // RUNTIME.DMP, exit 255), leaving no temporary file behind.
    rt.set_halt_handler([&](runtime::Runtime& r, const runtime::Halt& h) {
        output.discard();
        r.default_halt(h);
    });

    ProgressLine progress(!o.quiet && platform::is_terminal(platform::StandardStream::error));
    BatchHost host(rt, output.shown(), output.to_stdout(), progress);
    // A signal to end is taken at the run's next decision. Once the scan
    // runs, the scan ends there and the run closes as usual; before it
    // (waiting for the list, say) nothing has been written and the run
    // ends at once.
    rt.set_break_poll(
        [&] {
            const int sig = platform::termination_signal();
            if (sig == 0 || host.scan_started()) return;
            progress.clear();
            refuse("kav2csv: " + interrupted(sig, output) + "\n");
            std::exit(128 + sig);
        },
        &platform::pending_signals());

    // Record 1 of SYSTEM comes first; a list that is not there is told as
    // such, not as a halt. SYSTEM is locked only by a program at work on
    // it, so its lock is waited for, never cleared.
    const datafile::OpenPolicy policy = reading_policy(o.wait_seconds);
    datafile::OpenPolicy system_policy = policy;
    system_policy.wait_for_lock = true;
    datafile::DataFile system(datafile::system_declaration());
    system.set_policy(system_policy);
    if (const std::uint16_t e = datafile::OPEN(rt, system); e != 0)
        return refuse(list_failure(rt, platform::join_path(dir, "SYSTEM.DAT"), e));
    datafile::GET(rt, system, 1);

    ScanOptions options;
    options.output_path = *dos_output;
    options.list_policy = policy;
    options.fresh_output = true;
    options.commit_output = output.temporary();
    options.line_transform = encoder->transform();
    options.header = o.header;
    ScanSummary summary = scan_and_write(
        rt, o.mail ? mail_list_configuration() : fax_list_configuration(), vars, host, options);
    summary.replaced = encoder->replaced();
    progress.update(summary.examined + summary.deleted, summary.examined + summary.deleted, true);
    progress.clear();
    if (!host.refusal().empty()) return refuse(host.refusal());
    rt.close_all_files();

    int code = exit_ok;
    const OutputOutcome outcome = end_output(host, summary, output, code);
    if (output.temporary()) {
        output.discard();
        summary.written = 0;  // none of them reached the file that was named
    }
    if (!outcome.complete) say("kav2csv: " + outcome.error + "\n");
    if (o.json || !o.quiet) say(summary_line(summary, o.json, outcome));
    return code;
}

}  // namespace exportrun
