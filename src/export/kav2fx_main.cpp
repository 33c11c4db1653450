// kav2fx: the export run in its fax-list configuration.
#include "console/program.h"
#include "export/interactive.h"
#include "platform/host_files.h"

int main(int argc, char** argv) {
    const exportrun::Configuration& config = exportrun::fax_list_configuration();
    const std::string name = exportrun::program_name(config);
    const std::string usage = exportrun::usage(config);
    // A device or pipe whose reader went away is a device failure that
    // the device prompt answers, never the end of the program.
    platform::ignore_broken_pipe();
    return console::run_program(argc, argv, {name, usage}, [&config](console::Program& program) {
        exportrun::RunVariables vars;
        exportrun::run_interactive(program.traps(), config, vars);
    });
}
