// The export run on the screen: the two entry screens, the opening and
// working screens around the scan, and the completion screen.
#pragma once

#include "console/stop_screen.h"
#include "export/export_run.h"

namespace exportrun {

// Texts and positions the operator sees, in the order the run shows them.
namespace screen {
constexpr std::string_view title = "Export to DOS, comma delimited mail merge file";
constexpr std::string_view name_prompt = "Enter name of output file: ";
constexpr std::string_view path_hint = "Full DOS path supported";
constexpr std::string_view selections_title = "Enter in selections for export";
constexpr std::string_view opening = "Opening Files.....Please Wait";
constexpr std::string_view converting = "Converting to a comma delimited ascii file ...";
constexpr std::string_view patience = "this may take some time...";
constexpr std::string_view created = "mail merge file created:";
constexpr std::string_view not_created = "mail merge file NOT created:";
constexpr std::string_view any_key = "press any key ...";
constexpr int created_name_column = 30;
constexpr int not_created_name_column = 34;
}  // namespace screen

// The program's name as it is started ("kav2fx"), and what --help prints.
std::string program_name(const Configuration& config);
std::string usage(const Configuration& config);

// The whole run on the screen, once, top to bottom. The program's start and
// end (options, handlers, the exit) are the caller's.
ScanSummary run_interactive(console::Traps& traps, const Configuration& config, RunVariables& vars);

}  // namespace exportrun
