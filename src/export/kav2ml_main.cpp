// kav2ml: the export run in its mailing-list configuration.
#include "console/program.h"
#include "export/interactive.h"

int main(int argc, char** argv) {
    return console::run_program(argc, argv, [](console::Program& program) {
        exportrun::RunVariables vars;
        exportrun::run_interactive(program.traps(), exportrun::mail_list_configuration(), vars);
    });
}
