// kavlist check: every file of a list read through and held against its
// declaration, the findings told one a line ("FILE: where: what") or as
// one JSON object.
//
//   kavlist::ListDirectory dir("/srv/list");
//   const kavlist::CheckReport r = kavlist::check_list(dir);
//   std::fputs(kavlist::text_report(r).c_str(), stdout);
//   return r.exit_code();  // 0 sound, 3 damage, 2 unreadable
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kavlist/list_reader.h"

namespace kavlist {

// Every kind of finding; check.cpp's table gives each its message and the
// words that count it where too many of one kind are left out.
enum class FindingId : std::uint8_t {
    file_missing,
    file_unreadable,
    header_fault,
    extra_bytes,
    missing_bytes,
    data_offset_inside,
    deleted_count,
    free_past_end,
    free_live,
    free_cycle,
    free_unchained,
    record_held,
    memo_signature,
    memo_partial,
    memo_outside,
    memo_cycle,
    memo_too_long,
    memo_shared,
    key_header_short,
    key_entry_size,
    key_flags,
    key_node_count,
    key_extra_bytes,
    key_root,
    key_levels,
    key_entry_count,
    key_last_leaf,
    node_cut,
    node_entry_count,
    node_child,
    node_twice,
    node_next,
    node_previous,
    node_order,
    node_upper,
    node_unreached,
    entry_record,
    entry_deleted,
    entry_twice,
    entry_missing,
    entry_value,
};

// Findings of one kind in one file beyond this many are counted, not told.
constexpr std::size_t finding_cap = 100;

struct Finding {
    FindingId id;
    std::string file;   // "DBASE.K01"
    std::string where;  // "key count", "record 12", "memo block 7", "key node 3"
    std::string what;
};

struct Omitted {
    FindingId id;
    std::string file;
    std::uint64_t count = 0;
};

struct CheckReport {
    // Empty when the list could be read; else why not ("HOST PATH: why").
    std::string failure;
    std::vector<Finding> findings;    // in the order found, at most finding_cap a kind and file
    std::vector<Omitted> omitted;     // what the cap left out
    std::uint64_t finding_count = 0;  // told and left out
    std::uint64_t records = 0, deleted = 0;  // DBASE's slots and deleted ones
    std::uint64_t memo_blocks = 0, unused_memo_blocks = 0;

    bool sound() const { return failure.empty() && finding_count == 0; }
    int exit_code() const;
};

CheckReport check_list(ListDirectory& dir);
// check's findings for one data file, opened by the caller, and its memo
// file, leaving its key files alone: what a command that builds from the
// records (rebuild-keys) must find none of before it trusts them.
CheckReport check_data_and_memo(ListFile& file);

// The findings one a line, a line for each kind left out, then the summary.
std::string text_report(const CheckReport& r);
// One JSON object: "sound", "findings" [{file, where, what}], "omitted"
// [{file, kind, count}], "counts".
std::string json_report(const CheckReport& r);

}  // namespace kavlist
