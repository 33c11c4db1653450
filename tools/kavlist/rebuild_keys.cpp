// kavlist rebuild-keys: reads the data files of a list, held with nobody
// else let in, and writes their key files anew through the list writer's
// key code, replacing the old ones only once every new one is complete.
#include "kavlist/rebuild_keys.h"

#include <cstdio>
#include <string>

#include "datafile/declaration.h"
#include "kavlist/check.h"
#include "kavlist/check_internal.h"
#include "kavlist/list_reader.h"
#include "mklist/mklist.h"
#include "platform/break_flag.h"
#include "platform/command_line.h"
#include "platform/host_files.h"

namespace kavlist {

namespace {

using datafile::DataFileDeclaration;

// The range 1 to 8 is spelled out here, while parse takes the count from DBASE's declaration, so a
// change in the declared keys has to be carried into this text by hand.
const char* usage_text =
    "usage: kavlist [-C DIR] rebuild-keys [--key N]\n"
    "Writes the list's key files anew from its data files: DBASE.K01-K08 and\n"
    "SYSTEM.K01, or with --key N only DBASE's key N. The old key files may be\n"
    "missing or damaged; the data and memo files must be sound.\n"
    "\n"
    "  --key N         only key N of DBASE (1 to 8)\n"
    "  -h, --help      this text\n"
    "\n"
    "No other program may use the list meanwhile. The old key files are replaced\n"
    "only once every new one is complete; a failure or a signal leaves them as\n"
    "they were.\n"
    "Exit codes: 0 done, 1 usage error, 2 the keys could not be rebuilt.\n";

enum Option { key_option, help_option };
constexpr platform::OptionSpec specs[] = {
    {key_option, "key", 0, true},
    {help_option, "help", 'h', false},
};

struct Request {
    int key = 0;  // 0: every key of DBASE and SYSTEM
    bool help = false;
};

// The request, or the one-line usage error.
std::string parse(const std::vector<std::string>& args, Request& r) {
    const platform::CommandLine line =
        platform::parse_command_line("kavlist rebuild-keys", args, specs);
    if (!line.error.empty()) return line.error;
    const std::size_t keys = datafile::dbase_declaration().keys.size();
    for (const auto& o : line.options) {
        if (o.id == help_option) {
            r.help = true;
            continue;
        }
        const std::string& v = o.value;
        // The value must be a single digit from 1 up to the declared number of keys, compared as a
        // character, which holds while there are at most nine keys. With 8 keys, "8" passes while
        // "0", "9" and "08" are refused. A repeated --key is checked each time and the last one
        // counts.
        if (v.size() != 1 || v[0] < '1' || v[0] > static_cast<char>('0' + keys))
            return o.name + ": '" + v + "' is not a key of DBASE (1 to " + std::to_string(keys) +
                   ")";
        r.key = v[0] - '0';
    }
    if (!line.operands.empty()) return "unexpected argument '" + line.operands.front() + "'";
    return {};
}

// Hands `code` back so that a caller can report and return in one statement; messages that do not
// end the run pass 0 and drop the result.
int say(const Context& ctx, const std::string& message, int code) {
    std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), message.c_str());
    return code;
}

bool stopped() {
    return platform::termination_signal() != 0;
}

// One rebuild from start to end: the chosen data files are opened and checked, their live records
// go to a single KeyFilesWriter, and its commit comes last. files_ points at the members dbase_
// and system_, so an object of this class must not be copied or moved once made.
class Rebuild {
  public:
    // Members are initialised in the order they are declared, so dir_ has to stay ahead of dbase_
    // and system_, which are built from it, and ahead of calls_, whose initialiser moves `calls`
    // away after dir_ has been given it.
    Rebuild(const Context& ctx, const Request& r, std::shared_ptr<const platform::SysCalls> calls)
        : ctx_(ctx),
          dir_(ctx.dir, calls),
          dbase_(dir_, datafile::dbase_declaration()),
          system_(dir_, datafile::system_declaration()),
          calls_(std::move(calls)) {
        // The request counts keys from 1 and the selection from 0, so --key 3 becomes index 2.
        // With a key chosen, SYSTEM is not put in files_ and is neither opened nor rebuilt.
        files_.push_back({&dbase_, r.key ? std::vector<std::size_t>{std::size_t(r.key - 1)}
                                         : mklist::all_keys(dbase_.declaration())});
        if (r.key == 0) files_.push_back({&system_, mklist::all_keys(system_.declaration())});
    }

    int run() {
        std::string error;
        // Every data file held before any is read, so that no other
        // program changes the list between them.
        for (const Target& t : files_) {
            const OpenStatus status = t.file->open(Sharing::read_write_deny_all, error);
            if (status == OpenStatus::in_use)
                return say(ctx_, dir_.host_name(t.file->data_name()) + ": " + error, exit_failed);
            if (status != OpenStatus::opened) return say(ctx_, error, exit_failed);
            if (const int code = refuse_damage(*t.file); code != exit_ok) return code;
        }
        std::vector<mklist::KeySelection> selections;
        for (const Target& t : files_) {
            // The selections keep the order of files_, because writer.add below names a file by
            // its index f. Each path stands at the same place as its key, and key_name counts from
            // 1, so index 0 asks for key 1.
            mklist::KeySelection s{&t.file->declaration(), t.keys, {}};
            for (const std::size_t k : t.keys)
                s.paths.push_back(dir_.host_name(t.file->key_name(static_cast<int>(k) + 1)));
            selections.push_back(std::move(s));
        }
        mklist::WriteOptions options;
        options.calls = calls_;
        options.sync = true;
        mklist::KeyFilesWriter writer(ctx_.dir, std::move(selections), options, dir_.options());
        if (!writer.open(error)) return say(ctx_, error, exit_failed);

        for (std::size_t f = 0; f < files_.size(); ++f) {
            std::uint32_t seen = 0;
            // The callback returns false both for a signal and for a failed add, but a signal puts
            // no text in `error`. That is why stopped() is asked before `read` is looked at.
            const bool read = files_[f].file->scan(
                [&](const Slot& s) {
                    // A signal is looked for every few thousand records.
                    if ((++seen & 0xFFF) == 0 && stopped()) return false;
                    // A deleted record answers true without reaching the writer: it gets no key
                    // entry and the scan goes on.
                    return s.header.deleted() || writer.add(f, s.number, s.data, error);
                },
                error);
            if (stopped()) return interrupted();
            if (!read) return say(ctx_, error, exit_failed);
        }
        // The callback lets a signal still stop the commit, so a false result has two causes and
        // stopped() tells which one to report.
        if (!writer.commit(error, [] { return !stopped(); }))
            return stopped() ? interrupted() : say(ctx_, error, exit_failed);
        for (const auto& w : writer.files())
            std::printf("%s: %llu %s\n", w.path.c_str(), static_cast<unsigned long long>(w.entries),
                        w.entries == 1 ? "entry" : "entries");
        // The commit has succeeded by now, so a late signal changes only the exit code.
        // interrupted() must not be used here, since its message says that no key file was
        // changed.
        return stopped() ? 128 + platform::termination_signal() : exit_ok;
    }

  private:
    struct Target {
        ListFile* file;
        std::vector<std::size_t> keys;
    };

    // The checks of `check` on the data file and its memo file: the keys
    // are built only from files they find sound. exit_ok, or the exit code
    // once what they found is told.
    int refuse_damage(ListFile& file) {
        CheckReport report;
        checking::Findings out(report);
        checking::DataScan scan;
        std::string failure;
        // A signal that arrives during the check counts even if the check itself succeeded, so the
        // run ends here rather than going on to the next file.
        if (!checking::check_data_file(file, out, nullptr, scan, failure) || stopped())
            return stopped() ? interrupted() : say(ctx_, failure, exit_failed);
        out.finish();
        if (report.finding_count == 0) return exit_ok;
        for (const Finding& f : report.findings)
            say(ctx_, dir_.host_name(f.file) + ": " + f.where + ": " + f.what, 0);
        // The report may count more findings than it keeps. With 130 counted and 100 kept, the 100
        // are printed and then "and 30 more".
        if (const auto more = report.finding_count - report.findings.size(); more > 0)
            say(ctx_, "and " + std::to_string(more) + " more", 0);
        return say(ctx_,
                   dir_.host_name(file.data_name()) +
                       ": the list is damaged; its key files are left as they are (kavlist "
                       "check tells what is wrong)",
                   exit_failed);
    }
    // Only for use before a successful commit, as the message promises unchanged key files. The
    // exit code is 128 plus the signal number, so SIGINT, number 2, gives 130.
    int interrupted() {
        const int sig = platform::termination_signal();
        say(ctx_, "interrupted by " + platform::signal_name(sig) + "; no key file was changed", 0);
        return 128 + sig;
    }

    const Context& ctx_;
    ListDirectory dir_;
    ListFile dbase_, system_;
    std::shared_ptr<const platform::SysCalls> calls_;
    std::vector<Target> files_;
};

}  // namespace

int rebuild_keys(const Context& ctx, const std::vector<std::string>& args,
                 std::shared_ptr<const platform::SysCalls> calls) {
    Request r;
    if (const std::string error = parse(args, r); !error.empty()) {
        std::fprintf(stderr, "%s: %s\nTry '%s rebuild-keys --help'.\n", ctx.program.c_str(),
                     error.c_str(), ctx.program.c_str());
        return exit_usage;
    }
    if (r.help) {
        std::fputs(usage_text, stdout);
        return exit_ok;
    }
    // SIGINT, SIGTERM and SIGHUP end the rebuild at its next block of
    // records, with the old key files as they were.
    platform::install_termination_handler(platform::note_termination_signal);
    return Rebuild(ctx, r, std::move(calls)).run();
}

int rebuild_keys_command(const Context& ctx, const std::vector<std::string>& args) {
    return rebuild_keys(ctx, args, nullptr);
}

}  // namespace kavlist
