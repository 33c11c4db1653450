// kavlist check: each finding made by damaging a small list on purpose, the
// cap on repeated findings, the report as text and JSON, the exit codes,
// and that check changes nothing and keeps to the sharing rules.
#include "kavlist/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "datafile/fixture.h"
#include "support/run_command.h"

namespace {

using datafile::DataFileHeader;
using dftest::patch;
using dftest::patch_u16;
using dftest::patch_u32;
using testing_support::TempDir;

// The fixture list: 20 records NAME01..NAME20, 5, 9 and 14 deleted (the
// free chain 5 -> 9 -> 14); memos on record 1 (3 blocks: 1-3), record 2
// (block 4) and record 3 (blocks 5-6). DBASE.K01 (NAME, 39-byte entries,
// 12 a node) holds its 17 entries in leaves 1 and 2 under root 3.
void write_fixture(const TempDir& dir) {
    const auto& d = datafile::dbase_declaration();
    mklist::RecordSet set(d.data_length);
    // Over 256-byte blocks, 600 characters need 3, 100 need 1 and 300 need 2: six blocks in all.
    // The damages below address blocks by number, so a changed length can move the later ones.
    const std::map<int, std::string> memos = {
        {1, std::string(600, 'a')}, {2, std::string(100, 'b')}, {3, std::string(300, 'c')}};
    for (int i = 1; i <= 20; ++i) {
        const auto memo = memos.find(i);
        auto rec = set.add(i == 5 || i == 9 || i == 14, memo == memos.end() ? "" : memo->second);
        char name[8];
        // Two digits make the order by name the same as the order by record (NAME02 before
        // NAME10), so entry 1 of the first leaf belongs to record 1. Six characters and the
        // closing zero fit the 8 bytes.
        std::snprintf(name, sizeof name, "NAME%02d", i);
        mklist::set_field(d, rec, "NAME", name);
        mklist::set_field(d, rec, "ZIP", std::to_string(10000 + i));
        mklist::set_field(d, rec, "U2", std::to_string(i));
    }
    dftest::write_list(dir, set);
}

// Reads the offset from the file as it stands, so a caller that has damaged that part of the
// header gets the damaged value.
std::uint32_t data_offset(const TempDir& dir) {
    const std::string s = dir.read("DBASE.DAT");
    return platform::decode_u32le_at(
        std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()),
        DataFileHeader::data_offset_offset);
}
// Position of record n, counted from 1, each 195 bytes long. In a slot the first byte holds the
// status bits, the next four a number (the next free record if deleted, the first memo block if
// not), and the fields begin at byte 5.
std::size_t slot(const TempDir& dir, int n) {
    return data_offset(dir) + static_cast<std::size_t>(n - 1) * 195;
}
// A 6-byte header comes first, then blocks of 256 bytes counted from 1: block 3 starts at 6 + 2 *
// 256 = 518. A block's first four bytes name the next block of its chain.
constexpr std::size_t memo_block(int b) {
    return 6 + static_cast<std::size_t>(b - 1) * 256;
}
// Node n starts at n * 512, which leaves the first 512 bytes to the header. A node has 13 bytes
// before its entries: the entry count in byte 0, the next link from byte 1 and the previous link
// from byte 5. Entry 2 of node 1 is at 512 + 13 + 39 = 564; it holds a 4-byte number, then the
// 35-byte key.
constexpr std::size_t k01_entry(int node, int i) {  // entry i from 1
    return static_cast<std::size_t>(node) * 512 + 13 + static_cast<std::size_t>(i - 1) * 39;
}
// by may be negative, so the sum is made in signed numbers and only the result is turned unsigned.
// Bytes added at the end read as zero.
void resize(const TempDir& dir, const std::string& name, std::ptrdiff_t by) {
    const auto p = dir.file(name);
    std::filesystem::resize_file(
        p, static_cast<std::uintmax_t>(static_cast<std::ptrdiff_t>(std::filesystem::file_size(p)) +
                                       by));
}
void truncate_to(const TempDir& dir, const std::string& name, std::uintmax_t size) {
    std::filesystem::resize_file(dir.file(name), size);
}
void swap_bytes(const TempDir& dir, const std::string& name, std::size_t a, std::size_t b,
                std::size_t n) {
    std::string s = dir.read(name);
    for (std::size_t i = 0; i < n; ++i) std::swap(s[a + i], s[b + i]);
    dir.write(name, s);
}

kavlist::CheckReport check(const TempDir& dir) {
    kavlist::ListDirectory list(dir.path());
    return kavlist::check_list(list);
}

struct Damage {
    const char* name;
    std::function<void(const TempDir&)> damage;
    std::string line;  // a line the report must hold
};

// Must stay above damages: objects of one source file are initialised in the order of their
// definitions, and the table uses this string while it is being built.
const std::string area_end =
    std::to_string(DataFileHeader::size + datafile::dbase_declaration().descriptor_area_length());

// Field descriptions of 27 bytes follow the 85-byte header, and the key descriptions come after 16
// of them, at 85 + 16 * 27 = 517. So 85 + 27 + 7 is byte 7 of the second field's description, the
// last letter of DBA:ADD. The attribute cases start from 168 and set or clear one bit. One damage
// can cause several findings: record 999 in a key entry is told both as an unknown record and as
// record 1 without an entry, and two rows look for one line each.
const Damage damages[] = {
    // The data file's header and descriptions.
    {"signature", [](auto& d) { patch_u16(d, "DBASE.DAT", 0, 1234); },
     "DBASE.DAT: signature: 1234, not a data file's (13123)"},
    {"owner bit", [](auto& d) { patch_u16(d, "DBASE.DAT", 2, 168 | 2); },
     "DBASE.DAT: attributes: owner-protected bit set, declared clear"},
    {"memo bit", [](auto& d) { patch_u16(d, "DBASE.DAT", 2, 168 & ~8); },
     "DBASE.DAT: attributes: memo file bit clear, declared set"},
    {"refused bit", [](auto& d) { patch_u16(d, "DBASE.DAT", 2, 168 | 16); },
     "DBASE.DAT: attributes: refused bit set"},
    {"lock bit", [](auto& d) { patch_u16(d, "DBASE.DAT", 2, 168 | 1); },
     "DBASE.DAT: attributes: lock bit left set by a program that stopped"},
    {"busy mark", [](auto& d) { patch_u32(d, "DBASE.DAT", 71, 5); },
     "DBASE.DAT: busy mark: 5, not 0"},
    {"record length", [](auto& d) { patch_u16(d, "DBASE.DAT", 19, 200); },
     "DBASE.DAT: record length: 200, declared 195"},
    {"key count", [](auto& d) { patch(d, "DBASE.DAT", 4, {7}); },
     "DBASE.DAT: key count: 7, declared 8"},
    {"memo length", [](auto& d) { patch_u16(d, "DBASE.DAT", 67, 1000); },
     "DBASE.DAT: memo length: 1000, declared 1125"},
    {"header cut", [](auto& d) { truncate_to(d, "DBASE.DAT", 50); },
     "DBASE.DAT: header: cut short: 50 of 85 bytes"},
    // A name from the file is shown with its unprintable bytes escaped.
    {"field", [](auto& d) { patch(d, "DBASE.DAT", 85 + 27 + 7, {0x8E}); },
     "DBASE.DAT: field 2: 'DBA:AD\\x8E' type 3 at 35 length 35, declared 'DBA:ADD' type 3 at 35 "
     "length 35"},
    {"key length", [](auto& d) { patch(d, "DBASE.DAT", 85 + 16 * 27 + 18, {30}); },
     "DBASE.DAT: key description 1: key length 30, declared 35"},
    {"key description flags", [](auto& d) { patch(d, "DBASE.DAT", 85 + 16 * 27 + 17, {0}); },
     "DBASE.DAT: key description 1: key flags 0, declared 48"},
    // Its size, records and free chain.
    {"extra bytes", [](auto& d) { resize(d, "DBASE.DAT", 10); },
     "DBASE.DAT: file size: 10 bytes after the last record"},
    {"missing bytes", [](auto& d) { resize(d, "DBASE.DAT", -100); },
     "DBASE.DAT: file size: 100 bytes short of the last record: records 20 to 20 are not whole"},
    {"data offset", [](auto& d) { patch_u32(d, "DBASE.DAT", 21, 100); },
     "DBASE.DAT: data offset: 100, inside the descriptor area, which ends at " + area_end},
    {"deleted count", [](auto& d) { patch_u32(d, "DBASE.DAT", 9, 2); },
     "DBASE.DAT: deleted count: 2, but 3 records are deleted"},
    {"free chain unchained", [](auto& d) { patch_u32(d, "DBASE.DAT", 33, 9); },
     "DBASE.DAT: free chain: misses 1 of the 3 deleted records"},
    {"free chain to a live record", [](auto& d) { patch_u32(d, "DBASE.DAT", 33, 2); },
     "DBASE.DAT: first free record: the free chain goes on to record 2, which is not deleted"},
    {"free chain past the end", [](auto& d) { patch_u32(d, "DBASE.DAT", slot(d, 14) + 1, 99); },
     "DBASE.DAT: record 14: the free chain goes on to record 99, past the last record"},
    {"free chain cycle", [](auto& d) { patch_u32(d, "DBASE.DAT", slot(d, 14) + 1, 5); },
     "DBASE.DAT: record 14: the free chain comes back to record 5"},
    {"held bit", [](auto& d) { patch(d, "DBASE.DAT", slot(d, 4), {1 | 64}); },
     "DBASE.DAT: record 4: held bit left set by a program that stopped"},
    // The memo file.
    {"memo missing", [](auto& d) { std::filesystem::remove(d.file("DBASE.MEM")); },
     "DBASE.MEM: file: not found"},
    {"memo signature", [](auto& d) { patch_u16(d, "DBASE.MEM", 0, 1); },
     "DBASE.MEM: signature: 1, not a memo file's (13133)"},
    {"memo partial block", [](auto& d) { resize(d, "DBASE.MEM", 10); },
     "DBASE.MEM: file size: 10 bytes after the last whole block"},
    {"memo outside", [](auto& d) { patch_u32(d, "DBASE.DAT", slot(d, 2) + 1, 99); },
     "DBASE.MEM: record 2: the memo chain reaches block 99, which is not in the file (6 "
     "blocks)"},
    {"memo cycle", [](auto& d) { patch_u32(d, "DBASE.MEM", memo_block(2), 1); },
     "DBASE.MEM: record 1: the memo chain comes back to block 1"},
    {"memo too long",
     [](auto& d) {
         // Leads record 1 on from block 3 to 4 and 5, and block 5 already links to 6. The declared
         // memo length of 1125 fits in five blocks, so the finding falls on block 5, the fifth,
         // where the chain still goes on.
         patch_u32(d, "DBASE.MEM", memo_block(3), 4);
         patch_u32(d, "DBASE.MEM", memo_block(4), 5);
     },
     "DBASE.MEM: record 1: the memo chain goes on past the memo length at block 5"},
    {"memo block in two chains", [](auto& d) { patch_u32(d, "DBASE.DAT", slot(d, 3) + 1, 4); },
     "DBASE.MEM: memo block 4: in the chains of record 2 and record 3"},
    // A key file's header.
    {"key file missing", [](auto& d) { std::filesystem::remove(d.file("DBASE.K03")); },
     "DBASE.K03: file: not found"},
    {"key file a directory",
     [](auto& d) {
         std::filesystem::remove(d.file("DBASE.K06"));
         std::filesystem::create_directory(d.file("DBASE.K06"));
     },
     "DBASE.K06: file: a directory, not a file"},
    {"key header cut", [](auto& d) { truncate_to(d, "DBASE.K01", 20); },
     "DBASE.K01: header: cut short: 20 of 35 bytes"},
    {"entry size", [](auto& d) { patch_u16(d, "DBASE.K01", 31, 40); },
     "DBASE.K01: entry size: 40, declared key length 35 + 4"},
    {"key file flags", [](auto& d) { patch(d, "DBASE.K01", 28, {0}); },
     "DBASE.K01: key flags: 0, declared 48"},
    {"node count", [](auto& d) { patch_u32(d, "DBASE.K01", 8, 9); },
     "DBASE.K01: node count: 9, the file holds 3 nodes"},
    {"key file extra bytes", [](auto& d) { resize(d, "DBASE.K01", 512); },
     "DBASE.K01: file size: 512 bytes after node 3"},
    {"root", [](auto& d) { patch_u32(d, "DBASE.K01", 0, 0); },
     "DBASE.K01: root: 0, not a node of the file (1 to 3)"},
    {"level count", [](auto& d) { patch_u16(d, "DBASE.K01", 33, 0); },
     "DBASE.K01: level count: 0, a tree has 1 to 64"},
    {"entry count", [](auto& d) { patch_u32(d, "DBASE.K01", 4, 99); },
     "DBASE.K01: entry count: 99, the leaves hold 17 entries"},
    {"last leaf", [](auto& d) { patch_u32(d, "DBASE.K01", 12, 1); },
     "DBASE.K01: last leaf: 1, the rightmost leaf is key node 2"},
    // Its tree.
    {"node cut short",
     [](auto& d) {
         // Node 3 starts at byte 3 * 512, so the file ends exactly where that node would begin,
         // while the root still names it.
         truncate_to(d, "DBASE.K01", 3 * 512);
         patch_u32(d, "DBASE.K01", 8, 3);
     },
     "DBASE.K01: key node 3: cut short by the end of the file"},
    {"node entry count", [](auto& d) { patch(d, "DBASE.K01", 512, {0}); },
     "DBASE.K01: key node 1: holds 0 entries, a node holds 1 to 12"},
    {"child outside", [](auto& d) { patch_u32(d, "DBASE.K01", k01_entry(3, 1), 7); },
     "DBASE.K01: key node 3: entry 1 names node 7, not a node of the file"},
    {"node reached twice", [](auto& d) { patch_u32(d, "DBASE.K01", k01_entry(3, 2), 1); },
     "DBASE.K01: key node 1: reached a second time, from node 3"},
    {"next link", [](auto& d) { patch_u32(d, "DBASE.K01", 512 + 1, 0); },
     "DBASE.K01: key node 1: next link none, the node to its right is 2"},
    {"previous link", [](auto& d) { patch_u32(d, "DBASE.K01", 2 * 512 + 5, 0); },
     "DBASE.K01: key node 2: previous link none, the node to its left is 1"},
    {"rightmost next link", [](auto& d) { patch_u32(d, "DBASE.K01", 2 * 512 + 1, 1); },
     "DBASE.K01: key node 2: next link 1, the node to its right is none"},
    {"order", [](auto& d) { swap_bytes(d, "DBASE.K01", k01_entry(1, 1), k01_entry(1, 2), 39); },
     "DBASE.K01: key node 1: entry 2 is out of order"},
    {"value above the leaves", [](auto& d) { patch(d, "DBASE.K01", k01_entry(3, 1) + 4, {'A'}); },
     "DBASE.K01: key node 3: entry 1 holds a value other than the greatest under node 1"},
    {"node not reached",
     [](auto& d) {
         // The file grows by one node of zeros, and the raised count makes it a node instead of
         // extra bytes. No entry names it, so a walk from the root cannot get there.
         resize(d, "DBASE.K01", 512);
         patch_u32(d, "DBASE.K01", 8, 4);
     },
     "DBASE.K01: key node 4: not reached from the root"},
    // Its contents against the records.
    {"entry names no record", [](auto& d) { patch_u32(d, "DBASE.K01", k01_entry(1, 1), 999); },
     "DBASE.K01: key node 1: entry 1 names record 999, not a record of the data file"},
    {"no entry", [](auto& d) { patch_u32(d, "DBASE.K01", k01_entry(1, 1), 999); },
     "DBASE.K01: record 1: has no key entry"},
    {"entry for a deleted record", [](auto& d) { patch_u32(d, "DBASE.K01", k01_entry(1, 1), 5); },
     "DBASE.K01: record 5: has a key entry but is deleted"},
    {"two entries", [](auto& d) { patch_u32(d, "DBASE.K01", k01_entry(1, 1), 2); },
     "DBASE.K01: record 2: has more than one key entry"},
    {"entry value", [](auto& d) { patch(d, "DBASE.DAT", slot(d, 4) + 5 + 6, {'X'}); },
     "DBASE.K01: record 4: the key entry holds a value other than the record's"},
    // SYSTEM the same way.
    {"system missing", [](auto& d) { std::filesystem::remove(d.file("SYSTEM.DAT")); },
     "SYSTEM.DAT: file: not found"},
    {"system key missing", [](auto& d) { std::filesystem::remove(d.file("SYSTEM.K01")); },
     "SYSTEM.K01: file: not found"},
    {"system key count", [](auto& d) { patch(d, "SYSTEM.DAT", 4, {2}); },
     "SYSTEM.DAT: key count: 2, declared 1"},
};

TEST(KavlistCheck, TellsEachDamage) {
    const TempDir clean;
    write_fixture(clean);
    {
        // The untouched fixture has to be sound first; otherwise a line found later could come
        // from the fixture and not from the damage.
        const auto r = check(clean);
        ASSERT_TRUE(r.sound()) << kavlist::text_report(r);
        EXPECT_EQ(r.exit_code(), 0);
    }
    for (const Damage& c : damages) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        // A copy for each case keeps the damages from adding up, and the fixture is built just
        // once.
        for (const auto& e : std::filesystem::directory_iterator(clean.path()))
            std::filesystem::copy(e.path(), dir.path());
        c.damage(dir);
        const auto r = check(dir);
        const std::string text = kavlist::text_report(r);
        // Even a header cut short counts as a finding with exit code 3; failure is for a list that
        // could not be read.
        EXPECT_TRUE(r.failure.empty()) << r.failure;
        EXPECT_EQ(r.exit_code(), 3);
        // The newline put before the text and those around the line make the match cover a whole
        // line, the report's first included, so a longer line that merely contains the expected
        // words does not pass.
        EXPECT_NE(("\n" + text).find("\n" + c.line + "\n"), std::string::npos) << text;
    }
}

// Sound lists report nothing: the synthetic kind (every field, memos of
// several blocks, deleted records), an empty one, and one whose records
// are all deleted (key files of one empty leaf).
TEST(KavlistCheck, FindsNothingInASoundList) {
    const auto& d = datafile::dbase_declaration();
    mklist::RecordSet empty(d.data_length), gone(d.data_length);
    // These records are deleted yet are given memo text: the check must report neither a memo
    // problem nor a lacking key entry for them.
    for (int i = 0; i < 5; ++i) gone.add(true, "memo of a deleted record");
    struct Case {
        const char* name;
        const mklist::RecordSet& set;
    };
    const mklist::RecordSet synthetic = mklist::synthetic_list(1000, 5);
    const Case cases[] = {{"synthetic", synthetic}, {"empty", empty}, {"all deleted", gone}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        dftest::write_list(dir, c.set);
        const auto r = check(dir);
        EXPECT_TRUE(r.sound()) << kavlist::text_report(r);
        EXPECT_EQ(r.records, c.set.size());
        // Counted from the set itself, so the report is held against what was asked for, not
        // against a count stored in the file.
        std::uint64_t deleted = 0;
        for (std::size_t i = 0; i < c.set.size(); ++i) deleted += c.set.deleted(i);
        EXPECT_EQ(r.deleted, deleted);
    }
}

// Findings of one kind in one file stop at the cap, and the rest are counted.
TEST(KavlistCheck, CapsRepeatedFindings) {
    const TempDir dir;
    std::string error;
    const auto& d = datafile::dbase_declaration();
    mklist::RecordSet set(d.data_length);
    for (int i = 1; i <= 250; ++i) mklist::set_field(d, set.add(), "NAME", "N" + std::to_string(i));
    dftest::write_list(dir, set);
    std::filesystem::remove(dir.file("DBASE.K02"));
    // Each of the 250 records gets the held bit, 64, and so gives one finding of the same kind.
    // The removed DBASE.K02 adds one of another kind in another file.
    for (int i = 1; i <= 250; ++i) patch(dir, "DBASE.DAT", slot(dir, i), {1 | 64});
    const auto r = check(dir);
    // 250 held records and one key file not found make 251. Of the first kind 100 are kept, so 101
    // are listed and the other 150 are left as a count.
    EXPECT_EQ(r.finding_count, 251u);
    EXPECT_EQ(r.findings.size(), 101u);
    const std::string text = kavlist::text_report(r);
    EXPECT_NE(text.find("DBASE.DAT: record 100: held bit"), std::string::npos);
    EXPECT_EQ(text.find("DBASE.DAT: record 101: held bit"), std::string::npos);
    EXPECT_NE(text.find("DBASE.DAT: more: 150 more records held not shown\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\n251 findings: 250 records (0 deleted)"), std::string::npos) << text;
    const TempDir json;
    json.write("r.json", kavlist::json_report(r));
    const auto py = testing_support::run_command(
        "python3 -c \"import json; o=json.load(open('" + json.file("r.json") +
        "')); assert o['omitted'] == [{'file': 'DBASE.DAT', 'kind': 'records held', 'count': "
        "150}], o; assert len(o['findings']) == 101; assert o['counts']['findings'] == 251; "
        "print('ok')\"");
    EXPECT_EQ(py.out, "ok\n") << py.err;
}

// What rebuild-keys asks before it trusts the records: the data and memo
// files' findings, whatever the key files hold.
TEST(KavlistCheck, ChecksTheDataAndMemoFilesAlone) {
    const TempDir dir;
    write_fixture(dir);
    std::filesystem::remove(dir.file("DBASE.K01"));
    // Opens the list again at each call, so the second one sees the damage made in between.
    // DBASE.K01 is already gone at the first call, and the result must still be sound.
    const auto data_and_memo = [&dir] {
        kavlist::ListDirectory list(dir.path());
        kavlist::ListFile dbase(list, datafile::dbase_declaration());
        std::string error;
        EXPECT_EQ(dbase.open(kavlist::Sharing::read_write_deny_all, error),
                  kavlist::OpenStatus::opened);
        return kavlist::check_data_and_memo(dbase);
    };
    EXPECT_TRUE(data_and_memo().sound());
    // Record 3 had blocks 5 and 6. Pointing it at block 4, which record 2 uses, gives one finding
    // and leaves 5 and 6 in no chain: the "2 in no record's memo" below.
    patch_u32(dir, "DBASE.DAT", slot(dir, 3) + 1, 4);
    const auto r = data_and_memo();
    EXPECT_EQ(kavlist::text_report(r),
              "DBASE.MEM: memo block 4: in the chains of record 2 and record 3\n"
              "1 finding: 20 records (3 deleted), 6 memo blocks (2 in no record's memo)\n");
}

// -C comes before the word check and args after it, as the command line is read in that order; the
// quotes keep a path with spaces in one piece.
std::string command(const TempDir& dir, const std::string& args) {
    return std::string(KAVLIST_COMMAND) + " -C '" + dir.path() + "' check " + args;
}

TEST(KavlistCheck, ExitCodesAndReportForms) {
    const TempDir dir;
    write_fixture(dir);
    // The codes are met in turn: 0 for a sound list, 3 for findings, 2 when the list cannot be
    // read, 1 for an unknown option; asking for help gives 0.
    auto r = testing_support::run_command(command(dir, ""));
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out,
              "the list is sound: 20 records (3 deleted), 6 memo blocks (0 in no record's memo)\n");

    // With another record length in the header no records or memo blocks are counted, and no
    // findings about single records follow: just the length and the removed key file are told.
    patch_u16(dir, "DBASE.DAT", 19, 200);
    std::filesystem::remove(dir.file("DBASE.K02"));
    r = testing_support::run_command(command(dir, ""));
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(r.out,
              "DBASE.DAT: record length: 200, declared 195\n"
              "DBASE.K02: file: not found\n"
              "2 findings: 0 records (0 deleted), 0 memo blocks (0 in no record's memo)\n");

    // The JSON form, read by a parser nobody here wrote.
    const std::string py =
        "import json,sys; o=json.load(sys.stdin); "
        "assert o['sound'] is False; assert o['counts']['findings'] == 2; "
        "f=o['findings'][1]; assert (f['file'], f['where'], f['what']) == "
        "('DBASE.K02', 'file', 'not found'), f; assert o['omitted'] == []; print('ok')";
    r = testing_support::run_command(command(dir, "--json") + " | python3 -c \"" + py + "\"");
    EXPECT_EQ(r.out, "ok\n") << r.err;
    // A shell pipeline returns the status of its last command, python3 above, so the command runs
    // once more on its own to show its code.
    r = testing_support::run_command(command(dir, "--json"));
    EXPECT_EQ(r.exit, 3);

    // A key file not found was a finding, but without DBASE.DAT there is nothing to check: the
    // report stays empty and the reason goes to the error output.
    std::filesystem::remove(dir.file("DBASE.DAT"));
    r = testing_support::run_command(command(dir, ""));
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kavlist: " + dir.path() + "/DBASE.DAT: not found\n");

    r = testing_support::run_command(std::string(KAVLIST_COMMAND) + " -C '" + dir.path() +
                                     "/none' check");
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("none/DBASE.DAT: the directory is not there"), std::string::npos) << r.err;

    r = testing_support::run_command(command(dir, "--frob"));
    EXPECT_EQ(r.exit, 1);
    r = testing_support::run_command(command(dir, "--help"));
    EXPECT_EQ(r.exit, 0);
    EXPECT_NE(r.out.find("usage: kavlist [-C DIR] check [--json]"), std::string::npos);
}

// Damaged or sound, check leaves every file as it was, mtime included.
TEST(KavlistCheck, WritesNothing) {
    const TempDir dir;
    write_fixture(dir);
    patch_u16(dir, "DBASE.DAT", 2, 168 | 1);  // a left-over lock the exports would clear
    // With the busy mark set as well as the lock bit, a check that tidied either one would change
    // the file.
    patch_u32(dir, "DBASE.DAT", 71, 7);
    const auto before = dftest::snapshot(dir);
    std::map<std::string, std::int64_t> mtimes;
    for (const auto& [name, bytes] : before) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.file(name).c_str(), &st), 0);
        mtimes[name] = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    }
    const auto r = testing_support::run_command(command(dir, ""));
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(dftest::snapshot(dir), before);
    // Equal bytes alone would miss a file rewritten with its own contents; the modification time,
    // compared to the nanosecond, tells.
    for (const auto& [name, t] : mtimes) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.file(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, t) << name;
    }
}

// An export that reads (kav2csv) lets check in beside it; one that opens
// the list for writing (kav2fx) keeps it out, and check says so.
TEST(KavlistCheck, KeepsToTheSharingRules) {
    const TempDir dir;
    write_fixture(dir);
    struct Case {
        std::uint8_t mode;
        const char* file;
        int exit;
    };
    // A writer on one key file or on SYSTEM.DAT is enough to keep check out, not just one on
    // DBASE.DAT. A reader that denies writing does not disturb it.
    const Case cases[] = {
        {platform::access_read | platform::share_deny_write, "DBASE.DAT", 0},
        {platform::access_read_write | platform::share_deny_write, "DBASE.DAT", 2},
        {platform::access_read_write | platform::share_deny_write, "DBASE.K05", 2},
        {platform::access_read_write | platform::share_deny_write, "SYSTEM.DAT", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.mode));
        // This process plays the other program while check runs as a child process, so the handle
        // must stay open until the command is done.
        platform::DosFiles other(platform::Settings::defaults(dir.path()));
        platform::Handle h = 0;
        ASSERT_EQ(other.open(c.file, c.mode, h), 0);
        const auto r = testing_support::run_command(command(dir, ""));
        EXPECT_EQ(r.exit, c.exit) << r.err;
        if (c.exit == 2) {
            EXPECT_EQ(r.err, "kavlist: the list is in use by another program\n");
        }
        other.close(h);
    }
}

}  // namespace

namespace {

// The length test must come first: with a shorter s the subtraction would wrap round and substr()
// would throw.
bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// A key file the system will not open is a finding; a data file whose
// records cannot be read leaves the list unread, and check says why.
TEST(KavlistCheck, TellsWhatTheSystemRefuses) {
    const TempDir dir;
    write_fixture(dir);
    const std::uint32_t records_at = data_offset(dir);
    auto calls = std::make_shared<platform::SysCalls>(*platform::real_syscalls());
    // Shared by both hooks: open stores the descriptor of DBASE.DAT here and read compares with
    // it. The starting -1 matches no open file.
    auto data_fd = std::make_shared<int>(-1);
    // The capture takes the real function before the assignment replaces it; calling through
    // calls->open inside would call the hook itself without end.
    calls->open = [open = calls->open, data_fd](const char* path, int flags, mode_t mode) {
        if (ends_with(path, "DBASE.K04")) {
            errno = EACCES;
            return -1;
        }
        const int fd = open(path, flags, mode);
        if (ends_with(path, "DBASE.DAT")) *data_fd = fd;
        return fd;
    };
    // Held by pointer so that the test can turn the fault on later, after the hooks have been made
    // and the calls handed over.
    auto fail_records = std::make_shared<bool>(false);
    calls->read = [read = calls->read, data_fd, fail_records, records_at](int fd, void* b,
                                                                          size_t n) -> ssize_t {
        // lseek() by 0 from the current place tells the position and moves nothing. Reads that
        // start below records_at, such as those of the header and descriptions, still work, so the
        // fault comes with the records.
        if (*fail_records && fd == *data_fd && ::lseek(fd, 0, SEEK_CUR) >= records_at) {
            errno = EIO;
            return -1;
        }
        return read(fd, b, n);
    };
    {
        kavlist::ListDirectory list(dir.path(), calls);
        const auto r = kavlist::check_list(list);
        EXPECT_EQ(r.exit_code(), 3);
        // Position 0 makes this the report's first line: nothing about the data file may come
        // before it.
        EXPECT_EQ(kavlist::text_report(r).find("DBASE.K04: file: Permission denied\n"), 0u)
            << kavlist::text_report(r);
    }
    *fail_records = true;
    kavlist::ListDirectory list(dir.path(), calls);
    const auto r = kavlist::check_list(list);
    // DBASE.K04 is still refused, but the unreadable records decide the outcome: code 2 and a
    // failure text in place of code 3.
    EXPECT_EQ(r.exit_code(), 2);
    EXPECT_EQ(r.failure, dir.path() + "/DBASE.DAT: Input/output error");
}

}  // namespace
