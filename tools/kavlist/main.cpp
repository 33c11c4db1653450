// kavlist: the command line's first word picks the command.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "kavlist/kavlist.h"

namespace {

constexpr const char* version = "kavlist 1.0.0";

// The command list here is written by hand, so a command added to the table below needs its line
// here too.
const char* usage_text =
    "usage: kavlist [-C DIR] COMMAND [OPTIONS]\n"
    "Checks, repairs, dumps and creates mailing lists (DBASE.DAT with its memo\n"
    "and key files, SYSTEM.DAT with its key file).\n"
    "\n"
    "Commands:\n"
    "  create          write a new list from CSV or made-up data\n"
    "  check           read every file of the list and report what is damaged\n"
    "  rebuild-keys    write the key files anew from the data file\n"
    "  dump            write the whole list as SQLite, PostgreSQL, CSV or JSON lines\n"
    "\n"
    "  -C DIR          the list's directory (default: the working directory)\n"
    "  -h, --help      this text ('kavlist COMMAND --help' for a command's own)\n"
    "  --version       the program's version\n"
    "\n"
    "Exit codes: 0 done, 1 usage error, 2 failure, 3 check found damage.\n";

// `run` gets the options read before the command and the arguments after its name; what it returns
// becomes the exit status.
struct Command {
    std::string_view name;
    int (*run)(const kavlist::Context&, const std::vector<std::string>&);
};
constexpr Command commands[] = {
    {"create", kavlist::create_command},
    {"check", kavlist::check_command},
    {"rebuild-keys", kavlist::rebuild_keys_command},
    {"dump", kavlist::dump_command},
};

// Returns the exit code as well as printing, so that main can report and leave in one return
// statement.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "kavlist: %s\nTry 'kavlist --help'.\n", message.c_str());
    return kavlist::exit_usage;
}

}  // namespace

int main(int argc, char** argv) {
    // With argc 0 there is no program name to skip, and both ends of the range are argv, which
    // gives an empty list.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    kavlist::Context ctx;
    // Options before the command are the program's own; the rest belong to
    // the command.
    std::size_t i = 0;
    // Stops at the first word that is not an option. An empty argument or a lone "-" also stops it
    // and is then refused as an unknown command.
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            std::fputs(usage_text, stdout);
            return kavlist::exit_ok;
        }
        if (a == "--version") {
            std::printf("%s\n", version);
            return kavlist::exit_ok;
        }
        if (a == "-C" || a == "--directory") {
            if (i + 1 >= args.size()) return usage_error(a + ": the directory is missing");
            // Takes the next word whatever it looks like, even one starting with "-". A repeated
            // option replaces the earlier directory.
            ctx.dir = args[++i];
        } else if (a.rfind("-C", 0) == 0) {
            ctx.dir = a.substr(2);
        } else if (a.rfind("--directory=", 0) == 0) {
            // 12 is the length of "--directory=".
            ctx.dir = a.substr(12);
        } else {
            return usage_error("unknown option '" + a + "'");
        }
        // Reached only after a directory option; it catches `-C ""` and a bare "--directory=".
        if (ctx.dir.empty()) return usage_error("-C: the directory is empty");
    }
    if (i >= args.size()) return usage_error("the command is missing");
    for (const Command& c : commands) {
        if (args[i] != c.name) continue;
        // For `-C d check --help`, i is 2 and rest holds just "--help".
        const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                            args.end());
        return c.run(ctx, rest);
    }
    return usage_error("unknown command '" + args[i] + "'");
}
