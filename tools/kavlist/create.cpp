// kavlist create, also run under its older name mklist: writes a new list
// (DBASE and SYSTEM files) from a CSV file or from made-up data.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "kavlist/kavlist.h"
#include "mklist/mklist.h"
#include "platform/command_line.h"

namespace kavlist {
namespace {

// Turns a command line into a new list on disk, either from made-up records or from CSV rows, and
// reports the outcome as an exit code. Control runs from create_command through parse, which fills
// a Request or returns an error text, to make_list, which feeds records to a ListWriter and
// commits at the end. Errors travel as strings, with an empty one meaning that all is well. The
// only state shared outside the call chain is stop_signal, set by the signal handler and polled
// between records and before the commit.
constexpr const char* mklist_version = "mklist 4.2 (release 4217)";

// The signal that asked the run to end; the run stops at the next record
// and leaves nothing behind.
std::atomic<int> stop_signal{0};

// A handler may interrupt the program anywhere, so it does nothing but store the number in an
// atomic. If several signals arrive, the last one stored decides the exit code.
void note_signal(int sig) {
    stop_signal.store(sig);
}

void on_signals() {
    struct sigaction sa {};
    // The flags stay zero from the initialization above, so SA_RESTART is off: a blocking read,
    // such as one waiting on standard input, can end with EINTR instead of resuming and ignoring
    // the request to stop.
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// The command runs under two names. As `mklist` it is a program of its own
// without -C: its context names no directory, DIR must be given and
// --version is its own. As `kavlist create` DIR defaults to the list's
// directory, and a relative DIR is taken from there, as -C does for every
// other path of the command line.
bool standalone(const Context& ctx) {
    return ctx.dir.empty();
}

std::string usage_line(const Context& ctx) {
    return standalone(ctx) ? "usage: " + ctx.program + " DIR"
                           : "usage: " + ctx.program + " [-C DIR] create [DIR]";
}

// Continues the line begun by usage_line, hence the leading space.
const char* options_text =
    " (--synthetic N [--seed S] | --csv FILE [options]) [--force]\n"
    "Writes DBASE.DAT, DBASE.MEM, DBASE.K01-K08, SYSTEM.DAT and SYSTEM.K01 into DIR.\n"
    "\n"
    "  --synthetic N            N records of made-up data, the same for the same seed\n"
    "  --seed S                 the seed of the made-up data (default 1)\n"
    "  --csv FILE               records from a CSV file (- for standard input) whose\n"
    "                           first row names the fields: NAME, ADD, CITY, ST, ZIP,\n"
    "                           PHN, FAX, U1, U2, U3, U4, DATSNT, FC, GEN, FST, LST,\n"
    "                           and DELETED (1, Y, YES, TRUE) and MEMO\n"
    "  --encoding NAME          the CSV's text: utf-8 (default) or cp437 (the bytes as\n"
    "                           the list stores them)\n"
    "  --truncate               cut a value longer than its field instead of refusing it\n"
    "  --ignore-extra           skip columns that name no field instead of refusing them\n"
    "  -f, --force              replace the files of a list already in DIR\n"
    "  -h, --help               this text\n";

const char* closing_text =
    "\n"
    "DATSNT takes a day number, M/D/Y or YYYY-MM-DD. Nothing is written unless\n"
    "every row is good; an old list is replaced only once the new one is complete.\n"
    "Exit codes: 0 done, 1 usage error, 2 the list could not be written.\n";

std::string usage_text(const Context& ctx) {
    std::string text = usage_line(ctx) + options_text;
    if (standalone(ctx)) {
        text += "  --version                the program's version\n";
    } else {
        text +=
            "\n"
            "DIR defaults to the list's directory (-C DIR, else the working directory);\n"
            "a relative DIR is taken from -C's directory.\n";
    }
    return text + closing_text;
}

enum Option { synthetic, seed, csv, encoding, truncate, ignore_extra, force, help, show_version };
// parse drops the final element by count for kavlist create, so a new option must go before the
// version entry.
constexpr platform::OptionSpec specs[] = {
    {synthetic, "synthetic", 0, true},
    {seed, "seed", 0, true},
    {csv, "csv", 0, true},
    {encoding, "encoding", 0, true},
    {truncate, "truncate", 0, false},
    {ignore_extra, "ignore-extra", 0, false},
    {force, "force", 'f', false},
    {help, "help", 'h', false},
    {show_version, "version", 0, false},  // the last: mklist's alone
};

// What parse hands to make_list. dir is filled only when parse gets past the help and version
// exit, and count has a meaning only when synthetic is true.
struct Request {
    std::string dir, csv;
    bool synthetic = false;
    unsigned long long count = 0, seed = 1;
    mklist::CsvOptions csv_options;
    mklist::WriteOptions write;
    bool help = false, version = false;
};

// Changes ASCII letters only and does not depend on the locale; it lets "UTF-8" match "utf-8".
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool whole_number(const std::string& text, unsigned long long& out) {
    // strtoull by itself would take leading blanks and a sign, turning "-1" into the largest
    // value, so anything but digits is refused first.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull reports overflow only through errno and never clears it, so an old error would
    // otherwise look like a number out of range.
    errno = 0;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

// With ctx.dir "/srv/lists" the operand "new" gives "/srv/lists/new"; with "/" it gives "/new",
// without a doubled slash. An operand must not be the empty string, because front() is called on
// it; parse refuses that case beforehand.
std::string list_directory(const Context& ctx, const std::vector<std::string>& operands) {
    if (operands.empty()) return ctx.dir;
    const std::string& dir = operands.front();
    if (standalone(ctx) || ctx.dir == "." || dir.front() == '/') return dir;
    return ctx.dir + (ctx.dir.back() == '/' ? "" : "/") + dir;
}

// The request, or the one-line usage error.
std::string parse(const Context& ctx, const std::vector<std::string>& args, Request& r) {
    const std::span<const platform::OptionSpec> allowed(
        specs, std::size(specs) - (standalone(ctx) ? 0 : 1));
    const platform::CommandLine line = platform::parse_command_line(ctx.program, args, allowed);
    if (!line.error.empty()) return line.error;
    bool have_csv = false;
    // Options are applied in order, so a repeated one overrides the earlier value. A bad value
    // returns at once, even if --help follows it.
    for (const auto& o : line.options) {
        switch (o.id) {
            case synthetic:
                if (!whole_number(o.value, r.count))
                    return "--synthetic: '" + o.value + "' is not a count of records";
                r.synthetic = true;
                break;
            case seed:
                if (!whole_number(o.value, r.seed))
                    return "--seed: '" + o.value + "' is not a whole number";
                break;
            case csv:
                r.csv = o.value;
                // Kept apart from the name so that --csv with an empty name gets its own message
                // below instead of counting as not given.
                have_csv = true;
                break;
            case encoding:
                if (const std::string e = lower(o.value); e == "utf-8" || e == "utf8") {
                    r.csv_options.utf8 = true;
                } else if (e == "cp437") {
                    r.csv_options.utf8 = false;
                } else {
                    return "--encoding: unknown encoding '" + o.value + "' (utf-8 or cp437)";
                }
                break;
            case truncate:
                r.csv_options.truncate = true;
                break;
            case ignore_extra:
                r.csv_options.ignore_extra = true;
                break;
            case force:
                r.write.force = true;
                break;
            case help:
                r.help = true;
                break;
            case show_version:
                r.version = true;
                break;
        }
    }
    // Help and version need no directory or source, so they leave before those checks.
    if (r.help || r.version) return {};
    if (line.operands.empty() && standalone(ctx)) return "the directory of the list is missing";
    if (line.operands.size() > 1) return "unexpected argument '" + line.operands[1] + "'";
    if (!line.operands.empty() && line.operands.front().empty())
        return "the directory of the list is empty";
    r.dir = list_directory(ctx, line.operands);
    // Equal means both or neither were given; exactly one source is accepted.
    if (r.synthetic == have_csv) return "give either --synthetic N or --csv FILE";
    if (have_csv && r.csv.empty()) return "--csv: the file name is empty";
    // The limit is checked before any file is opened. A count of 0 passes and yields no made-up
    // records.
    const std::uint32_t most = mklist::max_records(datafile::dbase_declaration());
    if (r.synthetic && r.count > most)
        return "--synthetic: " + std::to_string(r.count) + " is more records than a list holds (" +
               std::to_string(most) + ")";
    return {};
}

bool stopped(std::string& error) {
    if (stop_signal.load() == 0) return false;
    error = "interrupted; nothing was written";
    return true;
}

// The run; the exit code.
int make_list(const Context& ctx, const Request& r) {
    const auto fail = [&ctx](const std::string& message) {
        std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), message.c_str());
        return exit_failed;
    };
    const auto& dbase = datafile::dbase_declaration();
    // The order of the declarations gives the index passed to writer.add: 0 for DBASE, 1 for
    // SYSTEM.
    mklist::ListWriter writer(r.dir, {&dbase, &datafile::system_declaration()}, r.write);
    std::string error;
    if (!writer.open(error)) return fail(error);
    std::uint64_t written = 0;
    bool writing_failed = false;  // the list's files, not the CSV, are to blame
    // Both sources deliver through this sink. The signal is tested first, so once one is seen no
    // further record reaches the writer; returning false tells the caller to stop, with the reason
    // in e.
    const mklist::RecordSink add = [&](std::span<const std::uint8_t> data, bool deleted,
                                       std::string_view memo, std::string& e) {
        ++written;
        writing_failed = stopped(e) || !writer.add(0, data, deleted, memo, e);
        return !writing_failed;
    };
    if (r.synthetic) {
        mklist::SyntheticRecords source(r.seed);
        std::vector<std::uint8_t> record(dbase.data_length);
        bool deleted = false;
        std::string memo;
        for (unsigned long long i = 0; i < r.count; ++i) {
            source.next(record, deleted, memo);
            if (!add(record, deleted, memo, error)) return fail(error);
        }
    } else {
        std::FILE* in = r.csv == "-" ? stdin : std::fopen(r.csv.c_str(), "rb");
        if (!in) return fail(r.csv + ": cannot read: " + std::strerror(errno));
        const mklist::CsvSource source = [in](char* buf, std::size_t n) -> std::ptrdiff_t {
            const std::size_t got = std::fread(buf, 1, n, in);
            // The source's contract is a byte count, 0 at the end, or -1 on error. Bytes that
            // arrived before an error are still handed on.
            return got == 0 && std::ferror(in) ? -1 : static_cast<std::ptrdiff_t>(got);
        };
        const bool read = mklist::read_csv(source, dbase, r.csv_options, add, error);
        if (in != stdin) std::fclose(in);
        // A failure from the sink already carries its full message; one from the CSV itself gets
        // the input's name in front.
        if (!read && writing_failed) return fail(error);
        if (!read)
            return fail((r.csv == "-" ? std::string("standard input") : r.csv) + ": " + error);
    }
    const mklist::RecordSet system = mklist::system_records();
    // These go straight to the writer, not through the sink, so the total printed below counts
    // DBASE records only, deleted ones included.
    for (std::size_t i = 0; i < system.size(); ++i)
        if (!writer.add(1, system.data(i), system.deleted(i), system.memo(i), error))
            return fail(error);
    // Catches a signal that came after the last record's test, before the commit starts.
    if (stopped(error) || !writer.commit(error)) return fail(error);
    std::printf("%s: %llu records written to %s\n", ctx.program.c_str(),
                static_cast<unsigned long long>(written), r.dir.c_str());
    return exit_ok;
}

}  // namespace

int create_command(const Context& ctx, const std::vector<std::string>& args) {
    Request request;
    if (const std::string error = parse(ctx, args, request); !error.empty()) {
        const std::string command = standalone(ctx) ? ctx.program : ctx.program + " create";
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", ctx.program.c_str(), error.c_str(),
                     command.c_str());
        return exit_usage;
    }
    if (request.help) {
        std::fputs(usage_text(ctx).c_str(), stdout);
        return exit_ok;
    }
    if (request.version) {
        std::printf("%s\n", mklist_version);
        return exit_ok;
    }
    // Installed only after parsing, so help and usage errors keep the default signal behaviour,
    // but before make_list creates anything.
    on_signals();
    request.write.sync = true;
    // make_list returns normally even when interrupted, so its writer is destroyed before the
    // signal is turned into an exit code: SIGINT, which is 2, gives 130.
    const int code = make_list(ctx, request);
    // A signal ends the run as it would have ended the program, once the
    // temporary files are gone.
    if (const int sig = stop_signal.load(); sig != 0) return 128 + sig;
    return code;
}

}  // namespace kavlist
