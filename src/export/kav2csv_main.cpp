// kav2csv: the export without screens, for scripts and scheduled jobs.
#include <cstdio>
#include <string>
#include <vector>

#include "export/batch.h"
#include "platform/host_files.h"
#include "platform/terminal/keyboard.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    exportrun::BatchOptions options;
    if (const std::string error = exportrun::parse_batch_arguments(args, options); !error.empty()) {
        std::fprintf(stderr, "kav2csv: %s\n%s\n", error.c_str(),
                     std::string(exportrun::batch_usage_hint).c_str());
        return exportrun::exit_usage;
    }
    if (options.help) {
        std::fputs(exportrun::batch_usage().c_str(), stdout);
        return exportrun::exit_ok;
    }
    if (options.version) {
        std::printf("%s\n", std::string(exportrun::batch_version).c_str());
        return exportrun::exit_ok;
    }
    // SIGINT, SIGTERM and SIGHUP end the run at its next decision, through
    // its normal end.
    platform::install_termination_handler(platform::note_termination_signal);
    // A reader of the output that goes away is seen as a failed write,
    // which ends the run the way SIGPIPE would.
    platform::ignore_broken_pipe();
    return exportrun::run_batch(options);
}
