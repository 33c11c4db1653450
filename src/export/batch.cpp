// kav2csv: the export run from a command line, without screens.
#include "export/batch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "datafile/datafile.h"
#include "platform/standard_streams.h"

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
        fail(failure(list_, code));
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

std::string summary_line(const ScanSummary& s, bool json) {
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    if (json) {
        return "{\"examined\":" + n(s.examined) + ",\"deleted\":" + n(s.deleted) +
               ",\"rejected\":" + n(s.rejected) + ",\"written\":" + n(s.written) +
               ",\"replaced\":" + n(s.replaced) + "}\n";
    }
    return "kav2csv: " + n(s.examined) + " examined, " + n(s.deleted) + " deleted, " +
           n(s.rejected) + " rejected, " + n(s.written) + " written, " + n(s.replaced) +
           " replaced\n";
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
    // told as such, not as a halt.
    datafile::DataFile system(datafile::system_declaration());
    if (const std::uint16_t e = datafile::OPEN(rt, system); e != 0 && e != runtime::error::opened_read_only) {
        say(failure((dir / "SYSTEM.DAT").string(), e));
        rt.close_all_files();
        return exit_failed;
    }
    datafile::GET(rt, system, 1);

    ProgressLine progress(!o.quiet && platform::is_terminal(platform::StandardStream::error));
    BatchHost host(rt, (dir / "DBASE.DAT").string(), shown_output, progress, cleanup);
    ScanOptions options;
    options.output_path = *dos_output;
    options.line_transform = encoder->transform();
    options.header = o.header;
    ScanSummary summary = scan_and_write(
        rt, o.mail ? mail_list_configuration() : fax_list_configuration(), vars, host, options);
    summary.replaced = encoder->replaced();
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
