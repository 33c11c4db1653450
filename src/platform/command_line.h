// The command line of the host's own tools (kav2csv, mklist), read the way
// Unix tools read theirs: --name=value and --name value, short options
// bundled (-qv) and with their value attached (-oFILE), -- ends the options,
// operands anywhere among the options.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct OptionSpec {
    int id;                      // what the option is reported as
    std::string_view long_name;  // without the dashes; empty: none
    char short_name = 0;         // 0: none
    bool takes_value = false;
};

struct ParsedOption {
    int id;
    std::string name;   // as given: "--begin-zip" or "-o"
    std::string value;  // empty for an option without value
};

struct CommandLine {
    std::vector<ParsedOption> options;  // in the order given
    std::vector<std::string> operands;
    std::string error;  // empty on success, else one line naming the problem
};

// Reads `args` (the arguments after the program's name). A value taken
// from the next argument may not look like an option ("--begin-zip -o" is
// a missing value, not a zip of "-o"); "-" alone is a value. Attached
// values (--name=-5, -o-x) are taken as they stand.
CommandLine parse_command_line(std::string_view program, const std::vector<std::string>& args,
                               std::span<const OptionSpec> specs);

}  // namespace platform
