// kav2csv: the export run without screens, for scripts. Its command line,
// its progress line and summary, and the run itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_run.h"

namespace exportrun {

constexpr std::string_view batch_version = "kav2csv 4.2 (release 4217)";

struct BatchOptions {
    bool mail = false;  // mail: the mailing-list configuration; fax otherwise
    SelectionTexts selections;
    std::string output;           // host path, or "-" for standard output
    std::string directory = ".";  // the list's directory; the run's current directory
    bool quiet = false;
    bool json = false;
    bool header = false;             // a first line naming the columns
    std::string encoding = "cp437";  // one of output_encoding_names()
    bool help = false;
    bool version = false;
    // How long a list that another program holds or has locked is waited
    // for before the run gives up (0: not at all).
    double wait_seconds = 0;
};

// Parses the arguments after the program name. Empty on success, else the
// usage error to report (one line, without the program's name).
std::string parse_batch_arguments(const std::vector<std::string>& args, BatchOptions& options);
std::string batch_usage();
// The line after a usage error.
constexpr std::string_view batch_usage_hint = "Try 'kav2csv --help'.";

// The encodings the output can take, as --encoding names them.
const std::vector<std::string_view>& output_encoding_names();

// The list's code page 437 lines in the output's encoding. A character the
// encoding has no place for becomes '?', and is counted.
class LineEncoder {
  public:
    // Null for an encoding that is not one of output_encoding_names() or
    // that the host cannot convert to.
    static std::unique_ptr<LineEncoder> make(std::string_view encoding);

    // What the text file puts each line through; empty for the bytes as
    // stored. Copies share this encoder's count.
    std::function<std::string(std::string_view)> transform() const;
    std::uint64_t replaced() const;

    struct State;
    explicit LineEncoder(std::shared_ptr<State> state);

  private:
    std::shared_ptr<State> state_;
};

// How the output came out, for the summary.
struct OutputOutcome {
    bool complete = true;
    std::string error;  // why not, when not complete: "FAX.TXT: error 999 DISK FULL (...)"
};

// The one-line summary, as text or as a JSON object.
std::string summary_line(const ScanSummary& summary, bool json, const OutputOutcome& outcome = {});

// Exit codes.
constexpr int exit_ok = 0;
constexpr int exit_usage = 1;
constexpr int exit_failed = 2;
constexpr int exit_halted = 255;

// The whole run; returns the exit code. A halt exits with 255 itself, a
// closed pipe on standard output ends the process by SIGPIPE, and a
// signal to end that comes before the scan exits with 128 + its number.
// `calls` replaces the host's system calls (tests make them fail).
int run_batch(const BatchOptions& options,
              std::shared_ptr<const platform::SysCalls> calls = nullptr);

}  // namespace exportrun
