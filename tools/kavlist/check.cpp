// kavlist check: the command, the table of findings, and the two ways of
// telling them.
#include "kavlist/check.h"

#include <cstdio>
#include <string_view>

#include "kavlist/check_internal.h"
#include "kavlist/kavlist.h"
#include "platform/command_line.h"
#include "platform/text_encoding.h"

namespace kavlist {

namespace {

struct FindingText {
    FindingId id;
    const char* what;  // {} for each argument in turn
    const char* kind;  // how the left-out ones are counted: "N more <kind>"
};

// clang-format off
constexpr FindingText finding_texts[] = {
    {FindingId::file_missing, "not found", "missing files"},
    {FindingId::file_unreadable, "{}", "unreadable files"},
    {FindingId::header_fault, "{}", "header faults"},
    {FindingId::extra_bytes, "{} bytes after the last record", "extra bytes"},
    {FindingId::missing_bytes, "{} bytes short of the last record: records {} to {} are not whole", "missing bytes"},
    {FindingId::data_offset_inside, "{}, inside the descriptor area, which ends at {}", "data offsets"},
    {FindingId::deleted_count, "{}, but {} records are deleted", "deleted counts"},
    {FindingId::free_past_end, "the free chain goes on to record {}, past the last record", "free chain links past the end"},
    {FindingId::free_live, "the free chain goes on to record {}, which is not deleted", "free chain links to live records"},
    {FindingId::free_cycle, "the free chain comes back to record {}", "free chain cycles"},
    {FindingId::free_unchained, "misses {} of the {} deleted records", "deleted records off the free chain"},
    {FindingId::record_held, "held bit left set by a program that stopped", "records held"},
    {FindingId::memo_signature, "{}", "memo file headers"},
    {FindingId::memo_partial, "{} bytes after the last whole block", "memo file sizes"},
    {FindingId::memo_outside, "the memo chain reaches block {}, which is not in the file ({} blocks)", "memo chains outside the file"},
    {FindingId::memo_cycle, "the memo chain comes back to block {}", "memo chains with a cycle"},
    {FindingId::memo_too_long, "the memo chain goes on past the memo length at block {}", "memo chains too long"},
    {FindingId::memo_shared, "in the chains of record {} and record {}", "memo blocks in two chains"},
    {FindingId::key_header_short, "cut short: {} of 35 bytes", "key file headers"},
    {FindingId::key_entry_size, "{}, declared key length {} + 4", "entry sizes"},
    {FindingId::key_flags, "{}, declared {}", "key flags"},
    {FindingId::key_node_count, "{}, the file holds {} nodes", "node counts"},
    {FindingId::key_extra_bytes, "{} bytes after node {}", "key file sizes"},
    {FindingId::key_root, "{}, not a node of the file (1 to {})", "roots"},
    {FindingId::key_levels, "{}, {}", "level counts"},
    {FindingId::key_entry_count, "{}, the leaves hold {} entries", "entry counts"},
    {FindingId::key_last_leaf, "{}, the rightmost leaf is {}", "last leaves"},
    {FindingId::node_cut, "cut short by the end of the file", "nodes cut short"},
    {FindingId::node_entry_count, "holds {} entries, a node holds 1 to {}", "nodes with a bad entry count"},
    {FindingId::node_child, "entry {} names node {}, not a node of the file", "entries naming no node"},
    {FindingId::node_twice, "reached a second time, from node {}", "nodes reached twice"},
    {FindingId::node_next, "next link {}, the node to its right is {}", "bad next links"},
    {FindingId::node_previous, "previous link {}, the node to its left is {}", "bad previous links"},
    {FindingId::node_order, "entry {} is out of order", "entries out of order"},
    {FindingId::node_upper, "entry {} holds a value other than the greatest under node {}", "entries above the leaves with a wrong value"},
    {FindingId::node_unreached, "not reached from the root", "nodes not reached"},
    {FindingId::entry_record, "entry {} names record {}, not a record of the data file", "entries naming no record"},
    {FindingId::entry_deleted, "has a key entry but is deleted", "deleted records with a key entry"},
    {FindingId::entry_twice, "has more than one key entry", "records with more than one key entry"},
    {FindingId::entry_missing, "has no key entry", "records without a key entry"},
    {FindingId::entry_value, "the key entry holds a value other than the record's", "key entries with a wrong value"},
};
// clang-format on

const FindingText& text_of(FindingId id) {
    for (const FindingText& t : finding_texts)
        if (t.id == id) return t;
    return finding_texts[0];
}

std::string fill(std::string_view pattern, std::initializer_list<std::string> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' &&
            arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

using platform::json_string;

std::string summary(const CheckReport& r) {
    std::string s =
        r.sound() ? "the list is sound"
                  : checking::num(r.finding_count) + " finding" + (r.finding_count == 1 ? "" : "s");
    s += ": " + checking::num(r.records) + " records (" + checking::num(r.deleted) + " deleted), " +
         checking::num(r.memo_blocks) + " memo blocks (" + checking::num(r.unused_memo_blocks) +
         " in no record's memo)";
    return s;
}

const char* check_usage =
    "usage: kavlist [-C DIR] check [--json]\n"
    "Reads every file of the list and reports what is damaged, one line a finding\n"
    "(FILE: where: what), then a summary. It writes nothing and keeps others from\n"
    "writing to the list while it reads.\n"
    "\n"
    "  --json          the report as one JSON object\n"
    "  -h, --help      this text\n"
    "\n"
    "Exit codes: 0 the list is sound, 1 usage error, 2 the list cannot be read,\n"
    "3 damage found.\n";

}  // namespace

namespace checking {

std::string reason(ListDirectory& dir, const std::string& name, const std::string& error) {
    const std::string prefix = dir.host_name(name) + ": ";
    return error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
}

std::string num(std::uint64_t n) {
    return std::to_string(n);
}
std::string num_or_none(std::uint64_t n) {
    return n == 0 ? "none" : std::to_string(n);
}
std::string record_at(std::uint64_t n) {
    return "record " + std::to_string(n);
}
std::string node_at(std::uint64_t n) {
    return "key node " + std::to_string(n);
}

bool Findings::take(FindingId id, const std::string& file) {
    ++report_.finding_count;
    return ++counts_[{file, id}].seen <= finding_cap;
}

void Findings::count_more(FindingId id, const std::string& file) {
    ++report_.finding_count;
    ++counts_[{file, id}].extra;
}

void Findings::add(FindingId id, const std::string& file, std::string where,
                   std::initializer_list<std::string> args) {
    if (take(id, file))
        report_.findings.push_back({id, file, std::move(where), fill(text_of(id).what, args)});
}

void Findings::add_text(FindingId id, const std::string& file, std::string where,
                        std::string what) {
    if (take(id, file)) report_.findings.push_back({id, file, std::move(where), std::move(what)});
}

void Findings::finish() {
    for (const auto& [at, tally] : counts_) {
        const std::uint64_t left =
            tally.extra + (tally.seen > finding_cap ? tally.seen - finding_cap : 0);
        if (left) report_.omitted.push_back({at.second, at.first, left});
    }
}

}  // namespace checking

int CheckReport::exit_code() const {
    if (!failure.empty()) return exit_failed;
    return finding_count == 0 ? exit_ok : exit_damaged;
}

std::string text_report(const CheckReport& r) {
    std::string out;
    for (const Finding& f : r.findings) out += f.file + ": " + f.where + ": " + f.what + "\n";
    for (const Omitted& o : r.omitted)
        out += o.file + ": more: " + checking::num(o.count) + " more " + text_of(o.id).kind +
               " not shown\n";
    return out + summary(r) + "\n";
}

std::string json_report(const CheckReport& r) {
    std::string out = "{\"sound\":" + std::string(r.sound() ? "true" : "false");
    out += ",\"findings\":[";
    for (std::size_t i = 0; i < r.findings.size(); ++i) {
        const Finding& f = r.findings[i];
        out += (i ? "," : "") + std::string("{\"file\":") + json_string(f.file) +
               ",\"where\":" + json_string(f.where) + ",\"what\":" + json_string(f.what) + "}";
    }
    out += "],\"omitted\":[";
    for (std::size_t i = 0; i < r.omitted.size(); ++i) {
        const Omitted& o = r.omitted[i];
        out += (i ? "," : "") + std::string("{\"file\":") + json_string(o.file) +
               ",\"kind\":" + json_string(text_of(o.id).kind) +
               ",\"count\":" + checking::num(o.count) + "}";
    }
    out += "],\"counts\":{\"findings\":" + checking::num(r.finding_count) +
           ",\"records\":" + checking::num(r.records) + ",\"deleted\":" + checking::num(r.deleted) +
           ",\"memo_blocks\":" + checking::num(r.memo_blocks) +
           ",\"unused_memo_blocks\":" + checking::num(r.unused_memo_blocks) + "}}\n";
    return out;
}

CheckReport check_list(ListDirectory& dir) {
    CheckReport report;
    checking::Findings out(report);
    const datafile::DataFileDeclaration* decls[] = {&datafile::dbase_declaration(),
                                                    &datafile::system_declaration()};
    for (const auto* decl : decls) {
        const bool dbase = decl == decls[0];
        ListFile file(dir, *decl);
        std::string error;
        const OpenStatus status = file.open(Sharing::read_deny_write, error);
        if (status == OpenStatus::in_use || (dbase && status != OpenStatus::opened)) {
            report.failure = error;
            return report;
        }
        if (status == OpenStatus::missing) {
            out.add(FindingId::file_missing, file.data_name(), "file", {});
            continue;
        }
        if (status != OpenStatus::opened) {
            out.add(FindingId::file_unreadable, file.data_name(), "file",
                    {checking::reason(dir, file.data_name(), error)});
            continue;
        }
        checking::DataScan scan;
        if (!checking::check_data_file(file, out, dbase ? &report : nullptr, scan, report.failure))
            return report;
        for (int k = 1; k <= static_cast<int>(decl->keys.size()); ++k)
            if (!checking::check_key_file(file, k, scan, out, report.failure)) return report;
    }
    out.finish();
    return report;
}

CheckReport check_data_and_memo(ListFile& file) {
    CheckReport report;
    checking::Findings out(report);
    checking::DataScan scan;
    if (checking::check_data_file(file, out, &report, scan, report.failure)) out.finish();
    return report;
}

int check_command(const Context& ctx, const std::vector<std::string>& args) {
    enum { json_option, help_option };
    static constexpr platform::OptionSpec specs[] = {{json_option, "json", 0, false},
                                                     {help_option, "help", 'h', false}};
    const platform::CommandLine line = platform::parse_command_line(ctx.program, args, specs);
    const auto usage_error = [&](const std::string& message) {
        std::fprintf(stderr, "%s: %s\nTry '%s check --help'.\n", ctx.program.c_str(),
                     message.c_str(), ctx.program.c_str());
        return exit_usage;
    };
    if (!line.error.empty()) return usage_error(line.error);
    bool json = false;
    for (const auto& o : line.options) {
        if (o.id == help_option) {
            std::fputs(check_usage, stdout);
            return exit_ok;
        }
        json = true;
    }
    if (!line.operands.empty()) return usage_error("unexpected operand '" + line.operands[0] + "'");

    ListDirectory dir(ctx.dir);
    const CheckReport report = check_list(dir);
    if (!report.failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), report.failure.c_str());
        return report.exit_code();
    }
    const std::string text = json ? json_report(report) : text_report(report);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "%s: standard output: the report could not be written\n",
                     ctx.program.c_str());
        return exit_failed;
    }
    return report.exit_code();
}

}  // namespace kavlist
