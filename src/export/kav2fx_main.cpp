// kav2fx: the export run in its fax-list configuration.
#include "console/program.h"
#include "export/interactive.h"

int main(int argc, char** argv) {
    return console::run_program(argc, argv, [](console::Program& program) {
        exportrun::RunVariables vars;
        exportrun::run_interactive(program.traps(), exportrun::fax_list_configuration(), vars);
    });
}
