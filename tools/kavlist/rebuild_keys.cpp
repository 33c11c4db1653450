// kavlist rebuild-keys: reads the data files of a list, held with nobody
// else let in, and writes their key files anew through the list writer's
// key code, replacing the old ones only once every new one is complete.
#include "kavlist/rebuild_keys.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "datafile/declaration.h"
#include "kavlist/list_reader.h"
#include "mklist/mklist.h"
#include "platform/break_flag.h"
#include "platform/command_line.h"
#include "platform/host_files.h"

namespace kavlist {

namespace {

using datafile::DataFileDeclaration;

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
        if (v.size() != 1 || v[0] < '1' || v[0] > static_cast<char>('0' + keys))
            return o.name + ": '" + v + "' is not a key of DBASE (1 to " + std::to_string(keys) +
                   ")";
        r.key = v[0] - '0';
    }
    if (!line.operands.empty()) return "unexpected argument '" + line.operands.front() + "'";
    return {};
}

int say(const Context& ctx, const std::string& message, int code) {
    std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), message.c_str());
    return code;
}

// What makes the records of an opened data file unfit to build keys from,
// or of its memo file unsound; empty when there is nothing.
std::string damage(ListFile& file) {
    ListDirectory& dir = file.directory();
    const std::string data = dir.host_name(file.data_name());
    for (const Fault& f : file.header_faults())
        if (f.refuses) return data + ": " + f.where + ": " + f.what;
    if (file.whole_slots() < file.header().record_count)
        return data + ": " + std::to_string(file.header().record_count - file.whole_slots()) +
               " of its records are cut off at the end of the file";
    if (!file.declaration().has_memo()) return {};
    if (file.memo_status() != OpenStatus::opened) return file.memo_error();
    if (file.memo_signature() != datafile::MemoFileHeader::signature_value)
        return dir.host_name(file.memo_name()) + ": not a memo file (signature " +
               std::to_string(file.memo_signature()) + ")";
    return {};
}

// The memo chain of a live record, when something is wrong with it.
std::string memo_damage(ListFile& file, const Slot& s, MemoChain& memo) {
    if (!file.declaration().has_memo() || s.header.link == 0) return {};
    file.read_memo(s.header.link, memo);
    if (memo.problem == MemoChain::Problem::none) return {};
    const std::string where =
        file.directory().host_name(file.memo_name()) + ": record " + std::to_string(s.number);
    switch (memo.problem) {
        case MemoChain::Problem::none:
            return {};
        case MemoChain::Problem::outside:
            return where + ": block " + std::to_string(memo.bad_block) + " lies outside the file";
        case MemoChain::Problem::cycle:
            return where + ": the chain comes back to block " + std::to_string(memo.bad_block);
        case MemoChain::Problem::too_long:
            return where + ": the chain goes on past the memo length";
        case MemoChain::Problem::no_memo:
            return file.memo_error();
        case MemoChain::Problem::unreadable:
            return memo.error;
    }
    return {};
}

bool stopped() {
    return platform::termination_signal() != 0;
}

class Rebuild {
  public:
    Rebuild(const Context& ctx, const Request& r, std::shared_ptr<const platform::SysCalls> calls)
        : ctx_(ctx),
          dir_(ctx.dir, calls),
          dbase_(dir_, datafile::dbase_declaration()),
          system_(dir_, datafile::system_declaration()),
          calls_(std::move(calls)) {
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
            if (const std::string d = damage(*t.file); !d.empty()) return refuse(d);
        }
        std::vector<mklist::KeySelection> selections;
        for (const Target& t : files_) {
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

        MemoChain memo;
        for (std::size_t f = 0; f < files_.size(); ++f) {
            ListFile& file = *files_[f].file;
            std::string finding;
            std::uint32_t seen = 0;
            const bool read = file.scan(
                [&](const Slot& s) {
                    // A signal is taken between blocks of records, not in each one.
                    if ((++seen & 0xFFF) == 0 && stopped()) return false;
                    if (s.header.deleted()) return true;
                    finding = memo_damage(file, s, memo);
                    return finding.empty() && writer.add(f, s.number, s.data, error);
                },
                error);
            if (stopped()) return interrupted();
            if (!finding.empty()) return refuse(finding);
            if (!read) return say(ctx_, error, exit_failed);
        }
        if (!writer.commit(error, [] { return !stopped(); }))
            return stopped() ? interrupted() : say(ctx_, error, exit_failed);
        for (const auto& w : writer.files())
            std::printf("%s: %llu entries\n", w.path.c_str(),
                        static_cast<unsigned long long>(w.entries));
        return stopped() ? 128 + platform::termination_signal() : exit_ok;
    }

  private:
    struct Target {
        ListFile* file;
        std::vector<std::size_t> keys;
    };

    int refuse(const std::string& finding) {
        return say(
            ctx_,
            finding +
                "\n(the key files are left as they are; 'kavlist check' tells what is damaged)",
            exit_failed);
    }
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
