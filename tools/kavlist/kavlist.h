// kavlist: checks a list, rebuilds its key files, dumps it whole and
// creates new lists. One program with a command per job:
//
//   kavlist [-C DIR] create ...        a new list (also run as `mklist`)
//   kavlist [-C DIR] check [--json]
//   kavlist [-C DIR] rebuild-keys [--key N]
//   kavlist [-C DIR] dump --format F [-o FILE]
//
// Each command reads its own options (the arguments after its name) and
// returns the program's exit code.
#pragma once

#include <string>
#include <vector>

namespace kavlist {

constexpr int exit_ok = 0, exit_usage = 1, exit_failed = 2, exit_damaged = 3;

struct Context {
    std::string program = "kavlist";  // how messages begin: "kavlist: ..."
    std::string dir = ".";            // the list's directory (-C DIR)
};

int create_command(const Context& ctx, const std::vector<std::string>& args);
int check_command(const Context& ctx, const std::vector<std::string>& args);
int rebuild_keys_command(const Context& ctx, const std::vector<std::string>& args);
int dump_command(const Context& ctx, const std::vector<std::string>& args);

}  // namespace kavlist
