// kav2csv: the export run without screens, for scripts. Its command line,
// its progress line and summary, and the run itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_run.h"

namespace exportrun {

constexpr std::string_view batch_version = "kav2csv 4.2 (release 4217)";

struct BatchOptions {
    bool mail = false;           // mail: the mailing-list configuration; fax otherwise
    SelectionTexts selections;
    std::string output;          // host path, or "-" for standard output
    std::string directory = ".";  // the list's directory; the run's current directory
    bool quiet = false;
    bool json = false;
    bool utf8 = false;
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name. Empty on success, else the
// usage error to report.
std::string parse_batch_arguments(const std::vector<std::string>& args, BatchOptions& options);
std::string batch_usage();

// The list's code page 437 text as UTF-8.
std::string cp437_to_utf8(std::string_view text);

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
