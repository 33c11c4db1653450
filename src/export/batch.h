// kav2csv: the export run without screens, for scripts. Its command line,
// its progress line and summary, and the run itself.
#pragma once

#include <cstdint>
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
    // How long a list that another program holds or has locked is waited
    // for before the run gives up (0: not at all).
    double wait_seconds = 0;
};

// Parses the arguments after the program name. Empty on success, else the
// usage error to report.
std::string parse_batch_arguments(const std::vector<std::string>& args, BatchOptions& options);
std::string batch_usage();

// The list's code page 437 text as UTF-8.
std::string cp437_to_utf8(std::string_view text);

// The one-line summary, as text or as a JSON object.
std::string summary_line(const ScanSummary& summary, bool json);

// Exit codes.
constexpr int exit_ok = 0;
constexpr int exit_usage = 1;
constexpr int exit_failed = 2;
constexpr int exit_halted = 255;

// The whole run; returns the exit code (a halt exits with 255 itself).
int run_batch(const BatchOptions& options);

}  // namespace exportrun
