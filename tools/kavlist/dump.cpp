// kavlist dump: the whole list, table by table, into one output format.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "kavlist/dump_command.h"
#include "kavlist/dump_csv.h"
#include "kavlist/dump_jsonl.h"
#include "kavlist/dump_output.h"
#include "kavlist/dump_postgres.h"
#include "kavlist/dump_sqlite.h"
#include "kavlist/dump_tables.h"
#include "kavlist/list_reader.h"
#include "mklist/mklist.h"
#include "platform/break_flag.h"
#include "platform/command_line.h"
#include "platform/host_files.h"

namespace kavlist {

namespace {

// run_dump prints this for --help. The defaults it names are set elsewhere, in Request and
// chosen_tables, so a change there has to be made here too.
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

// The ids that parse_command_line hands back in ParsedOption::id; the switch in read_request needs
// a case for each of them.
enum Option { format_option, output_option, deleted_option, encoding_option, table_option, help };
constexpr platform::OptionSpec specs[] = {
    {format_option, "format", 0, true},    {output_option, "output", 'o', true},
    {deleted_option, "deleted", 0, false}, {encoding_option, "encoding", 0, true},
    {table_option, "table", 0, true},      {help, "help", 'h', false},
};

enum class Format { sqlite, postgres, csv, jsonl };
// The names are in lower case because read_request lowers the value before it compares: "SQLite"
// finds sqlite.
constexpr std::pair<std::string_view, Format> formats[] = {
    {"sqlite", Format::sqlite},
    {"postgres", Format::postgres},
    {"csv", Format::csv},
    {"jsonl", Format::jsonl},
};

struct Request {
    // This default is no choice for the user: read_request demands --format unless help was asked
    // for.
    Format format = Format::csv;
    // Stands both for no -o and for "-o -"; the two cannot be told apart later.
    std::string output = "-";
    bool deleted = false;
    TextEncoding encoding = TextEncoding::utf8;
    std::string table;  // empty: the format's default
    bool help = false;
};

// Changes the ASCII letters only, whatever the locale; bytes from 0x80 up pass through as they
// are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The request, or the one line that says what is wrong with it.
std::string read_request(const std::vector<std::string>& args, Request& r) {
    // Each option's value is checked inside the loop, while rules that join two options wait until
    // after it, so the order of options on the command line does not matter. On an error r may be
    // half filled, and the caller must not use it.
    const platform::CommandLine line = platform::parse_command_line("dump", args, specs);
    if (!line.error.empty()) return line.error;
    if (!line.operands.empty()) return "unexpected argument '" + line.operands.front() + "'";
    bool have_format = false;
    for (const platform::ParsedOption& o : line.options) {
        switch (o.id) {
            case format_option: {
                const std::string name = lower(o.value);
                const auto known = std::find_if(std::begin(formats), std::end(formats),
                                                [&](const auto& f) { return f.first == name; });
                // Set anew by each --format, so the last one given wins.
                have_format = known != std::end(formats);
                if (have_format) r.format = known->second;
                if (!have_format)
                    return "--format: '" + o.value + "' is not sqlite, postgres, csv or jsonl";
                break;
            }
            case output_option:
                if (o.value.empty()) return o.name + ": the file name is empty";
                r.output = o.value;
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
                // The message quotes the value as typed, not the lowered copy that is kept.
                if (r.table != "dbase" && r.table != "system")
                    return "--table: '" + o.value + "' is not dbase or system";
                break;
            case help:
                r.help = true;
                break;
        }
    }
    // Help comes before the checks below, so --help alone needs no format. A bad value met in the
    // loop is still an error, even with --help beside it.
    if (r.help) return {};
    if (!have_format) return "--format is missing (sqlite, postgres, csv or jsonl)";
    const bool whole = r.format == Format::sqlite || r.format == Format::postgres;
    // A table is set only when --table was given, so "--table dbase" is refused here too, although
    // dbase is among the tables written.
    if (whole && !r.table.empty())
        return "--table: the " + std::string(r.format == Format::sqlite ? "sqlite" : "postgres") +
               " format writes both tables";
    if (r.format == Format::sqlite && r.output == "-")
        return "--format sqlite writes a database file: name it with -o FILE";
    if (r.format == Format::postgres && r.encoding == TextEncoding::cp437)
        return "--encoding cp437: the postgres format takes UTF-8 text only";
    return {};
}

// Gives back the exit code, so that a caller can report and return in one statement.
int usage_error(const Context& ctx, const std::string& message) {
    std::fprintf(stderr, "%s: dump: %s\nTry '%s dump --help'.\n", ctx.program.c_str(),
                 message.c_str(), ctx.program.c_str());
    return exit_usage;
}

// "kavlist: FILE: what" on standard error.
int say(const Context& ctx, const std::string& file_and_what) {
    std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), file_and_what.c_str());
    return exit_failed;
}
int failed(const Context& ctx, const std::string& file, const std::string& what) {
    return say(ctx, file + ": " + what);
}

// The declarations the format writes: both, or the one --table names.
std::vector<const datafile::DataFileDeclaration*> chosen_tables(const Request& r) {
    // The order given here is the order in which run_dump opens the files and writes the tables.
    if (r.format == Format::sqlite || r.format == Format::postgres)
        return {&datafile::dbase_declaration(), &datafile::system_declaration()};
    // An empty name, meaning no --table, falls to dbase.
    return {r.table == "system" ? &datafile::system_declaration() : &datafile::dbase_declaration()};
}

// Opens a data file with its memo file for reading, others kept from
// writing it meanwhile, and holds it to what the exports would accept.
// Gives the message ("FILE: what") when it cannot be dumped.
std::string open_for_dump(ListFile& f) {
    ListDirectory& dir = f.directory();
    const std::string data = dir.host_name(f.data_name());
    std::string error;
    const OpenStatus s = f.open(Sharing::read_deny_write, error);
    if (s == OpenStatus::in_use) return data + ": " + std::string(in_use_text);
    if (s != OpenStatus::opened) return error;
    // Only faults marked as refusing stop the dump, and the first of them is the one reported; the
    // others are passed over.
    for (const Fault& fault : f.header_faults())
        if (fault.refuses) return data + ": " + fault.where + ": " + fault.what;
    // With 100 records in the header and 40 whole slots the message says the file ends inside
    // record 41 of 100. More slots than records is no error here.
    if (f.whole_slots() < f.header().record_count)
        return data + ": the file ends inside record " + std::to_string(f.whole_slots() + 1) +
               " of " + std::to_string(f.header().record_count);
    // The memo file has a status of its own, so open() giving `opened` does not settle it. The
    // signature is looked at only once the memo file is known to be open.
    if (f.declaration().has_memo() && f.memo_status() != OpenStatus::opened) return f.memo_error();
    if (f.declaration().has_memo() &&
        f.memo_signature() != datafile::MemoFileHeader::signature_value)
        return dir.host_name(f.memo_name()) + ": not a memo file";
    return {};
}

// A memo chain the exports would halt on cannot be dumped either.
std::string memo_failure(ListFile& f, std::uint32_t record, const MemoChain& chain) {
    using Problem = MemoChain::Problem;
    if (chain.problem == Problem::unreadable) return chain.error;
    // Other problems in a chain count as no failure: the record is written with the text that
    // read_memo left in the chain.
    if (chain.problem != Problem::outside) return {};
    return f.directory().host_name(f.memo_name()) + ": record " + std::to_string(record) +
           ": its memo goes on at block " + std::to_string(chain.bad_block) + ", outside the file";
}

// The SQLite sink gets the temporary file's path because it writes the file itself; the others
// write through `out` and keep a reference to it, so `out` must outlive the sink.
std::unique_ptr<DumpSink> make_sink(Format format, DumpOutput& out, TextEncoding encoding,
                                    std::string& error) {
    switch (format) {
        case Format::sqlite:
            return make_sqlite_sink(out.temporary(), error);
        case Format::postgres:
            return make_postgres_sink(out);
        case Format::csv:
            return make_csv_sink(out);
        case Format::jsonl:
            return make_jsonl_sink(out, encoding == TextEncoding::cp437);
    }
    // Reached only by a value outside the enumerators; run_dump takes a null sink as a failure.
    return nullptr;
}

// Whether the output names one of the list's own files: the dump would
// put itself in the place of what it reads.
bool names_list_file(const platform::SysCalls& sys, ListDirectory& dir,
                     const std::vector<const datafile::DataFileDeclaration*>& decls,
                     const std::string& output) {
    // Files are compared by device and inode, not by name, so another spelling of the path or a
    // link to the file is recognised too. An output that does not exist yet fails stat and cannot
    // be one of them.
    struct stat target {};
    if (output == "-" || sys.stat(output.c_str(), &target) != 0) return false;
    for (const datafile::DataFileDeclaration* d : decls) {
        for (const std::string& name : mklist::file_names(*d)) {
            struct stat own {};
            // A name with no file behind it is passed over. Both numbers must match, since an
            // inode number is unique only within its device.
            if (sys.stat(dir.host_name(name).c_str(), &own) == 0 && own.st_dev == target.st_dev &&
                own.st_ino == target.st_ino)
                return true;
        }
    }
    return false;
}

// Why the dump stopped early, when a signal asked it to end.
int interrupted(const Context& ctx, const DumpOutput& out) {
    // Must run before commit(): with a temporary file the target is then still untouched, while
    // standard output, a pipe or a device may already hold part of the dump.
    const int sig = platform::termination_signal();
    std::fprintf(stderr, "%s: interrupted by %s; %s\n", ctx.program.c_str(),
                 platform::signal_name(sig).c_str(),
                 out.temporary().empty() ? "the output is incomplete"
                                         : (out.shown() + " left as it was").c_str());
    // SIGINT, number 2, gives 130; SIGTERM, number 15, gives 143.
    return 128 + sig;
}

}  // namespace

// Each return ahead of commit() leaves the temporary file to the destructor of `out`, which
// removes it, so no error path here has to clean up.
int run_dump(const Context& ctx, const std::vector<std::string>& args,
             std::shared_ptr<const platform::SysCalls> calls) {
    Request r;
    if (const std::string problem = read_request(args, r); !problem.empty())
        return usage_error(ctx, problem);
    if (r.help) {
        std::fputs(usage_text, stdout);
        return exit_ok;
    }
    // The reader and the output share the same calls; null stands for the real ones.
    if (!calls) calls = platform::real_syscalls();
    TextCoding coding;
    std::string error;
    if (!coding.open(r.encoding, error)) return failed(ctx, "--encoding", error);

    // The whole list is opened before the output is made: a list that
    // cannot be read leaves no file behind.
    ListDirectory dir(ctx.dir, calls);
    const auto decls = chosen_tables(r);
    std::vector<std::unique_ptr<ListFile>> files;
    for (const datafile::DataFileDeclaration* d : decls) {
        files.push_back(std::make_unique<ListFile>(dir, *d));
        if (const std::string problem = open_for_dump(*files.back()); !problem.empty())
            return say(ctx, problem);
    }
    // Has to come before the output is planned, because commit() later renames the temporary file
    // over the target.
    if (names_list_file(*calls, dir, decls, r.output))
        return failed(ctx, r.output, "refused: the dump would replace a file of the list");

    DumpOutput out(calls);
    // plan_file turns down pipes, devices and descriptors, which a sink that writes by file name
    // could not use.
    const bool planned =
        r.format == Format::sqlite ? out.plan_file(r.output, error) : out.plan(r.output, error);
    if (!planned) return failed(ctx, r.output, error);
    const std::unique_ptr<DumpSink> sink = make_sink(r.format, out, r.encoding, error);
    if (!sink) return failed(ctx, out.shown(), error);
    // Once the output is there, a failure may be a signal's doing: an
    // interrupted index build, say.
    const auto stop = [&](const std::string& message) {
        return platform::termination_signal() != 0 ? interrupted(ctx, out) : say(ctx, message);
    };

    const RowChoices choices{r.deleted};
    // One chain serves all records. The text handed to a row points into it and holds only until
    // the next read_memo, so a sink must take what it needs before row() returns.
    MemoChain memo;
    for (const auto& f : files) {
        // A width of 0 in the header means none is recorded there, and the declaration's is used.
        const std::uint16_t width = f->header().memo_width;
        RowMaker rows(f->declaration(), choices, coding,
                      width > 0 ? width : f->declaration().memo_width);
        // A sink may keep a pointer to this table until end_table, as the PostgreSQL one does, so
        // `rows` has to live through the whole turn of the loop.
        if (!sink->begin_table(rows.table(), error)) return stop(out.shown() + ": " + error);
        std::string failure;  // "FILE: what" of what stopped the scan
        // The callback returns true to go on to the next record and false to stop the scan.
        const bool scanned = f->scan(
            [&](const Slot& s) {
                if (platform::termination_signal() != 0) return false;
                const bool deleted = s.header.deleted();
                // Skipping is not stopping: the scan goes on, and later records keep their own
                // numbers.
                if (deleted && !r.deleted) return true;
                std::span<const std::uint8_t> text;
                // The link of a deleted record is not followed, so with --deleted such a record
                // comes with an empty memo text.
                if (!deleted && s.header.link != 0 && f->declaration().has_memo()) {
                    f->read_memo(s.header.link, memo);
                    failure = memo_failure(*f, s.number, memo);
                    if (!failure.empty()) return false;
                    text = memo.text;
                }
                if (sink->row(rows.make(s.number, deleted, s.data, text), error)) return true;
                failure = out.shown() + ": " + error;
                return false;
            },
            error);
        // An empty `failure` means that the scan itself failed and left its message in `error`, or
        // that a signal came, in which case stop() ignores the message.
        if (!scanned) return stop(failure.empty() ? error : failure);
        if (!sink->end_table(error)) return stop(out.shown() + ": " + error);
    }
    if (!sink->finish(error)) return stop(out.shown() + ": " + error);
    // The callback sees no signal that comes after the last record, so it is asked for once more
    // before the target is replaced.
    if (platform::termination_signal() != 0) return interrupted(ctx, out);
    if (!out.commit(error)) return failed(ctx, out.shown(), error);
    return exit_ok;
}

int dump_command(const Context& ctx, const std::vector<std::string>& args) {
    // A signal to end stops the dump at the next record; the output it
    // was making goes.
    platform::install_termination_handler(platform::note_termination_signal);
    return run_dump(ctx, args, platform::real_syscalls());
}

}  // namespace kavlist
