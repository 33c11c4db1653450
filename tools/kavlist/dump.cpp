// kavlist dump: the whole list, table by table, into one output format.
#include <cstdio>

#include "kavlist/dump_command.h"
#include "kavlist/dump_csv.h"
#include "kavlist/dump_jsonl.h"
#include "kavlist/dump_output.h"
#include "kavlist/dump_sqlite.h"
#include "kavlist/dump_tables.h"
#include "platform/break_flag.h"
#include "platform/command_line.h"
#include "platform/host_files.h"

namespace kavlist {

namespace {

const char* usage_text =
    "usage: kavlist [-C DIR] dump --format FORMAT [-o FILE|-] [--deleted]\n"
    "                         [--encoding utf-8|cp437] [--table dbase|system]\n"
    "Writes the whole list: every field of DBASE and SYSTEM under its name, the\n"
    "record number and the memo text (NOTES).\n"
    "\n"
    "  --format FORMAT   sqlite (needs -o FILE), postgres, csv or jsonl\n"
    "  -o, --output FILE where to write; - or none: standard output. A file is\n"
    "                    replaced only once the dump is complete\n"
    "  --deleted         the deleted records too, with a deleted column\n"
    "  --encoding NAME   utf-8 (default: code page 437 text converted) or cp437\n"
    "                    (the bytes as stored; not for postgres)\n"
    "  --table NAME      csv and jsonl: the table to write, dbase (default) or\n"
    "                    system; sqlite and postgres write both\n"
    "  -h, --help        this text\n"
    "\n"
    "Texts lose their trailing blanks. DATSNT comes as its day number and as an\n"
    "ISO date in DATSNT_DATE (empty or null for no date). NOTES holds the memo's\n"
    "lines without their trailing blanks, a line feed between them. In jsonl with\n"
    "--encoding cp437 each byte from 0x80 up is written as \\u0080 to \\u00ff.\n"
    "Exit codes: 0 done, 1 usage error, 2 failure, 128+N ended by signal N.\n";

enum Option { format_option, output_option, deleted_option, encoding_option, table_option, help };
constexpr platform::OptionSpec specs[] = {
    {format_option, "format", 0, true},    {output_option, "output", 'o', true},
    {deleted_option, "deleted", 0, false}, {encoding_option, "encoding", 0, true},
    {table_option, "table", 0, true},      {help, "help", 'h', false},
};

enum class Format { sqlite, postgres, csv, jsonl };
constexpr std::pair<std::string_view, Format> formats[] = {
    {"sqlite", Format::sqlite},
    {"postgres", Format::postgres},
    {"csv", Format::csv},
    {"jsonl", Format::jsonl},
};

struct Request {
    Format format = Format::csv;
    std::string output = "-";
    bool output_given = false;
    bool deleted = false;
    TextEncoding encoding = TextEncoding::utf8;
    std::string table;  // empty: the format's default
    bool help = false;
};

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The request, or the one line that says what is wrong with it.
std::string read_request(const std::vector<std::string>& args, Request& r) {
    const platform::CommandLine line = platform::parse_command_line("dump", args, specs);
    if (!line.error.empty()) return line.error;
    if (!line.operands.empty()) return "unexpected argument '" + line.operands.front() + "'";
    bool have_format = false;
    for (const platform::ParsedOption& o : line.options) {
        switch (o.id) {
            case format_option: {
                const std::string name = lower(o.value);
                have_format = false;
                for (const auto& [known, f] : formats)
                    if (name == known) r.format = f, have_format = true;
                if (!have_format)
                    return "--format: '" + o.value + "' is not sqlite, postgres, csv or jsonl";
                break;
            }
            case output_option:
                if (o.value.empty()) return o.name + ": the file name is empty";
                r.output = o.value;
                r.output_given = true;
                break;
            case deleted_option:
                r.deleted = true;
                break;
            case encoding_option: {
                const std::string name = lower(o.value);
                if (name == "utf-8" || name == "utf8") {
                    r.encoding = TextEncoding::utf8;
                } else if (name == "cp437") {
                    r.encoding = TextEncoding::cp437;
                } else {
                    return "--encoding: '" + o.value + "' is not utf-8 or cp437";
                }
                break;
            }
            case table_option:
                r.table = lower(o.value);
                if (r.table != "dbase" && r.table != "system")
                    return "--table: '" + o.value + "' is not dbase or system";
                break;
            case help:
                r.help = true;
                break;
        }
    }
    if (r.help) return {};
    if (!have_format) return "--format is missing (sqlite, postgres, csv or jsonl)";
    const bool whole = r.format == Format::sqlite || r.format == Format::postgres;
    if (whole && !r.table.empty())
        return "--table: the " + std::string(r.format == Format::sqlite ? "sqlite" : "postgres") +
               " format writes both tables";
    if (r.format == Format::sqlite && (!r.output_given || r.output == "-"))
        return "--format sqlite writes a database file: name it with -o FILE";
    if (r.format == Format::postgres && r.encoding == TextEncoding::cp437)
        return "--encoding cp437: the postgres format takes UTF-8 text only";
    return {};
}

int usage_error(const Context& ctx, const std::string& message) {
    std::fprintf(stderr, "%s: dump: %s\nTry '%s dump --help'.\n", ctx.program.c_str(),
                 message.c_str(), ctx.program.c_str());
    return exit_usage;
}

int failed(const Context& ctx, const std::string& file, const std::string& what) {
    std::fprintf(stderr, "%s: %s: %s\n", ctx.program.c_str(), file.c_str(), what.c_str());
    return exit_failed;
}

}  // namespace

int run_dump(const Context& ctx, const std::vector<std::string>& args,
             std::shared_ptr<const platform::SysCalls> calls) {
    Request r;
    if (const std::string problem = read_request(args, r); !problem.empty())
        return usage_error(ctx, problem);
    if (r.help) {
        std::fputs(usage_text, stdout);
        return exit_ok;
    }
    (void)calls;
    return failed(ctx, ctx.dir, "not yet");
}

int dump_command(const Context& ctx, const std::vector<std::string>& args) {
    // A signal to end stops the dump at the next record; the output it
    // was making goes.
    platform::install_termination_handler(platform::note_termination_signal);
    return run_dump(ctx, args, platform::real_syscalls());
}

}  // namespace kavlist
