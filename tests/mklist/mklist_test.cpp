// The list builder: key files as ordered trees with chained leaves, the
// free chain, CSV input with its checks, determinism, the same bytes
// whether keys are sorted in memory or in runs, replacing a list only
// whole, and the command's conventions.
#include "mklist/mklist.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "datafile/bytes.h"
#include "datafile/formats.h"
#include "platform/little_endian.h"
#include "platform/syscalls.h"
#include "support/test_support.h"

namespace {

using namespace datafile;
using testing_support::TempDir;

// Points into the string's own buffer, so the result holds only while that string lives unchanged.
// A temporary will do as long as the decoding ends within the same full expression. The start is
// not checked against the string's size.
const std::uint8_t* bytes(const std::string& s, std::size_t at = 0) {
    return reinterpret_cast<const std::uint8_t*>(s.data()) + at;
}

// N cannot be deduced from the arguments, so a call without angle brackets takes the pointer
// overload above, as the body here does. With N given, the result has the fixed extent that the
// header decoders take. The caller must see to it that at + N lies within the string.
template <std::size_t N>
std::span<const std::uint8_t, N> bytes(const std::string& s, std::size_t at = 0) {
    return std::span<const std::uint8_t, N>(bytes(s, at), N);
}

// A node's number is also its slot in the file: slot 0 holds the header, so node 1 begins
// KeyNode::size bytes in, and 0 is free to mean "no node" in the links. len is the length of a key
// value without its record number, which the decoder needs to split the entries.
KeyNode node_at(const std::string& file, std::uint32_t n, std::size_t len) {
    std::array<std::uint8_t, KeyNode::size> b{};
    std::memcpy(b.data(), bytes(file, n * KeyNode::size), b.size());
    return decode_key_node(b, len);
}

// Checks one key file against the entries it must hold; returns the leaf entries in chain order.
void check_tree(const std::string& file, const KeyDescription& key,
                const std::vector<mklist::Entry>& expect) {
    const std::size_t len = key.length;
    // Even a key without entries has a header block and one node, 2 x 512 = 1024 bytes. This is
    // fatal because the decoding below reads from both.
    ASSERT_GE(file.size(), 1024u);
    ASSERT_EQ(file.size() % 512, 0u);
    const auto h = decode_key_file_header(bytes<KeyFileHeader::size>(file));
    EXPECT_EQ(h.entry_count, expect.size());
    EXPECT_EQ(h.entry_size, len + 4);
    EXPECT_EQ(h.flags, key.flags);
    // The header block is not counted as a node: a file of 1024 bytes has 1024 / 512 - 1 = 1 node.
    EXPECT_EQ(h.node_count, file.size() / 512 - 1);

    // Descend: every upper entry holds the greatest value under its child.
    std::function<std::vector<std::uint8_t>(std::uint32_t, int, std::uint32_t&)> walk =
        [&](std::uint32_t n, int level, std::uint32_t& leftmost) -> std::vector<std::uint8_t> {
        // walk returns the greatest value found under node n, so that the caller can compare it
        // with the entry that led there. Levels count from 1 at the root, and a node is taken for
        // a leaf when its level equals level_count, which holds the leaves to one common depth.
        EXPECT_GE(n, 1u);
        EXPECT_LE(n, h.node_count);
        const auto node = node_at(file, n, len);
        if (level == h.level_count) {
            // Children are visited in entry order, so the first leaf reached is the leftmost one.
            // Later leaves find the number already set and leave it; 0 can stand for "not yet
            // found" because node numbers begin at 1.
            if (!leftmost) leftmost = n;
            // An empty leaf is allowed here, for it is the root of a key without entries. An empty
            // upper node is not, as the next check says.
            return node.entries.empty() ? std::vector<std::uint8_t>{} : node.entries.back().value;
        }
        EXPECT_FALSE(node.entries.empty());
        std::vector<std::uint8_t> last;
        for (const auto& e : node.entries) {
            last = walk(e.number, level + 1, leftmost);
            // The entry must equal the child's greatest value exactly. A merely larger one would
            // still lead a search to the right leaf, but it would not be the tree this test asks
            // for.
            EXPECT_EQ(e.value, last);
        }
        // The last child's greatest value is handed up as that of the whole node, so one walk from
        // the root checks the upper entries of each level against the leaves.
        return last;
    };
    std::uint32_t leftmost = 0;
    walk(h.root, 1, leftmost);

    // The leaves, chained from the leftmost to the last leaf, hold every entry in order.
    std::vector<mklist::Entry> got;
    // Starting from 0 demands that the leftmost leaf has no previous one. From then on each leaf
    // must name the leaf just left, so the chain is checked in both directions in one pass.
    std::uint32_t prev = 0;
    for (std::uint32_t n = leftmost; n != 0;) {
        const auto node = node_at(file, n, len);
        EXPECT_EQ(node.previous, prev);
        for (const auto& e : node.entries) got.push_back({e.value, e.number});
        prev = n;
        n = node.next;
    }
    // The chain ended at the leaf whose next is 0, and prev still holds its number; the header
    // must name that same leaf.
    EXPECT_EQ(prev, h.last_leaf);
    // Fatal, because the loop below indexes both lists with one counter.
    ASSERT_EQ(got.size(), expect.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Record numbers are compared as well as values, since entries with equal values could
        // otherwise change places unnoticed.
        EXPECT_EQ(got[i].record, expect[i].record) << i;
        EXPECT_EQ(got[i].value, expect[i].value) << i;
    }
}

// The small sizes lie around the edges: no record at all, one, and 12 and 13 about the point where
// a leaf of 12 entries is full. They count records, not entries, as deleted records have none. The
// large size needs several levels.
TEST(Mklist, KeyFilesAreOrderedTreesWithChainedLeaves) {
    TempDir dir;
    const runtime::OptionsTable options;
    const auto& d = dbase_declaration();
    for (std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{12}, std::size_t{13}, std::size_t{3000}}) {
        const auto list = mklist::synthetic_list(n, 11);
        std::string error;
        // The same directory serves for each size, so from the second round on a list is already
        // there and the write has to be forced.
        ASSERT_TRUE(mklist::write_list(dir.path(), list, mklist::system_records(), {true}, error))
            << error;
        for (std::size_t k = 0; k < d.keys.size(); ++k) {
            SCOPED_TRACE("records " + std::to_string(n) + " key " + d.keys[k].name);
            // The expected entries come from the library too, so their order is checked on its own
            // first: bytewise over the key's length, with equal neighbours allowed. Only then are
            // they used to judge the file.
            const auto expect = mklist::key_entries(d, k, list, options);
            for (std::size_t i = 1; i < expect.size(); ++i)
                ASSERT_LE(std::memcmp(expect[i - 1].value.data(), expect[i].value.data(),
                                      d.keys[k].length),
                          0);
            // Keys are indexed from 0 but their files are numbered from 1, so k = 0 gives
            // DBASE.K01.
            char name[32];
            std::snprintf(name, sizeof name, "DBASE.K%02zu", k + 1);
            check_tree(dir.read(name), d.keys[k], expect);
        }
        if (n == 3000) {
            // About 2900 live entries, 12 a node: 244 leaves, then 21, 2 and the root.
            EXPECT_EQ(decode_key_file_header(bytes<KeyFileHeader::size>(dir.read("DBASE.K01")))
                          .level_count,
                      4);
        }
    }
}

TEST(Mklist, SyntheticListIsDeterministicAndVaried) {
    // a and b share a seed and must agree record by record, memos included; c has another seed and
    // serves to show that the seed matters.
    const auto a = mklist::synthetic_list(2000, 3), b = mklist::synthetic_list(2000, 3),
               c = mklist::synthetic_list(2000, 4);
    std::size_t deleted = 0, long_memos = 0, faxes = 0, differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_TRUE(std::equal(a.data(i).begin(), a.data(i).end(), b.data(i).begin()));
        ASSERT_EQ(a.memo(i), b.memo(i));
        differ += !std::equal(a.data(i).begin(), a.data(i).end(), c.data(i).begin());
        deleted += a.deleted(i);
        long_memos += a.memo(i).size() > 252;
        // The fax field is the 12 bytes from 111 on, all blanks when there is no number. A number
        // has the shape "555 123-4567", which puts the blank at index 3 and the hyphen at index 7.
        const std::string fax(a.data(i).begin() + 111, a.data(i).begin() + 123);
        if (fax != std::string(12, ' ')) {
            ++faxes;
            ASSERT_EQ(fax[3], ' ') << fax;
            ASSERT_EQ(fax[7], '-') << fax;
        }
    }
    // These are loose lower bounds, not exact counts. They make sure the made-up list holds enough
    // of each kind for other tests to lean on, such as deleted records for the free chain.
    EXPECT_GT(deleted, 10u);
    EXPECT_GT(long_memos, 10u);
    EXPECT_GT(faxes, 1000u);
    EXPECT_GT(differ, 1900u);
}

TEST(Mklist, DeletedRecordsFormTheFreeChain) {
    TempDir dir;
    auto list = mklist::synthetic_list(500, 9);
    std::string error;
    ASSERT_TRUE(mklist::write_list(dir.path(), list, mklist::system_records(), {}, error)) << error;
    const std::string dat = dir.read("DBASE.DAT");
    const auto h = decode_data_file_header(std::span<const std::uint8_t, 85>(bytes(dat), 85));
    EXPECT_EQ(h.record_count, 500u);
    std::uint32_t count = 0;
    std::uint32_t expected_next = 0;
    // Running downwards leaves the lowest deleted record in expected_next, as the last assignment
    // wins: with 300, 40 and 7 deleted it takes those values in turn and ends at 7. It stays 0
    // when nothing is deleted.
    for (std::uint32_t n = 500; n >= 1; --n)
        if (list.deleted(n - 1)) expected_next = n;
    EXPECT_EQ(h.first_free, expected_next);
    for (std::uint32_t n = h.first_free; n != 0; ++count) {
        // Record numbers begin at 1 and the records stand 195 bytes apart, so record 1 lies at
        // data_offset itself and record 3 lies 390 bytes after it.
        const auto rh =
            decode_record_header(bytes<RecordHeader::size>(dat, h.data_offset + (n - 1) * 195u));
        ASSERT_TRUE(rh.deleted());
        // Links must rise or be 0. Besides fixing the order of the chain, this makes the loop end:
        // a link back to an earlier record fails the assertion and leaves the test instead of
        // going round for ever.
        ASSERT_TRUE(rh.link == 0 || rh.link > n);
        n = rh.link;
    }
    EXPECT_EQ(count, h.deleted_count);
    // Without a deleted record the checks above would pass on an empty chain and prove nothing.
    EXPECT_GT(count, 0u);
}

TEST(Mklist, CsvNamesItsColumns) {
    const auto& d = dbase_declaration();
    // One text covers several rules: column names in either letter case and in an order of their
    // own, both kinds of line end, a comma and doubled quotes within quotes, empty values, and a
    // blank line. The blank line makes no record, so the three rows with values give three
    // records.
    const std::string csv =
        "name,ZIP,fax,U2,DELETED,MEMO\r\n"
        "\"SMITH, JOHN\",10001,5551234567,250,,\"first \"\"memo\"\"\"\n"
        "GONE,2,,0,Y,\n"
        "\n"
        "LAST,,555 987-6543,-7,no,\n";
    mklist::RecordSet set(d.data_length);
    std::string error;
    ASSERT_TRUE(mklist::read_csv(csv, d, set, error)) << error;
    ASSERT_EQ(set.size(), 3u);
    EXPECT_EQ(std::string(set.data(0).begin(), set.data(0).begin() + 11), "SMITH, JOHN");
    // ZIP takes the 7 bytes from 92 on, so the five digits are followed by two blanks.
    EXPECT_EQ(std::string(set.data(0).begin() + 92, set.data(0).begin() + 99), "10001  ");
    // Ten bare digits are brought into the stored fax shape. The third row's number already has
    // that shape and comes through unchanged.
    EXPECT_EQ(std::string(set.data(0).begin() + 111, set.data(0).begin() + 123), "555 123-4567");
    EXPECT_EQ(platform::decode_u32le_at(set.data(0), 127), 250u);
    EXPECT_EQ(set.memo(0), "first \"memo\"");
    EXPECT_TRUE(set.deleted(1));
    EXPECT_FALSE(set.deleted(2));
    EXPECT_EQ(std::string(set.data(2).begin() + 111, set.data(2).begin() + 123), "555 987-6543");
    // A negative number is stored in four bytes as two's complement, so -7 reads back unsigned as
    // 4294967289.
    EXPECT_EQ(platform::decode_u32le_at(set.data(2), 127), static_cast<std::uint32_t>(-7));
}

// The text of one record's field, as stored.
std::string field_text(const mklist::RecordSet& set, std::size_t record, const char* name) {
    // The result covers the field's full width, padding blanks included, so callers cut it to the
    // part they compare. The name must be that of a DBASE field, since the pointer is used without
    // a test.
    const auto* f = mklist::field_named(dbase_declaration(), name);
    return std::string(set.data(record).begin() + f->offset,
                       set.data(record).begin() + f->offset + f->length);
}

TEST(Mklist, CsvTextBecomesCodePage437) {
    const auto& d = dbase_declaration();
    struct Case {
        const char* what;
        std::string csv;
        mklist::CsvOptions options;
        std::string name;  // NAME as stored, cut to 8
    };
    // The first name's accented letters take two bytes each in UTF-8 but one as stored. In the
    // second case the byte-order mark has to be dropped, or the first column would not be called
    // NAME. In the third, 0x82 alone would be malformed UTF-8, and it is kept as it is because
    // utf8 is off.
    const Case cases[] = {
        {"UTF-8", "NAME\nJos\xC3\xA9 M\xC3\xBCller\n", {}, "Jos\x82 M\x81l"},
        {"UTF-8 after a byte-order mark",
         "\xEF\xBB\xBFNAME\n\xC3\xB1\xCE\xA9\xE2\x94\x80\n",
         {},
         "\xA4\xEA\xC4     "},
        {"code page 437 as stored", "NAME\nJos\x82\n", {.utf8 = false}, "Jos\x82    "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mklist::RecordSet set(d.data_length);
        std::string error;
        ASSERT_TRUE(mklist::read_csv(c.csv, d, set, error, c.options)) << error;
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(field_text(set, 0, "NAME").substr(0, 8), c.name);
    }
}

TEST(Mklist, DateSentTakesADayNumberMdyOrIso) {
    const auto& d = dbase_declaration();
    // Taken from the library's own function, so this test covers how the texts are read and not
    // how days are numbered.
    const std::int32_t serial = mklist::date_serial(1994, 3, 7);
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // An empty value gives 0 and a whole number, signed or not, is stored as given. The three
    // written dates must come to the same day, with the year 94 read as 1994 and the blanks around
    // the ISO form ignored.
    const Case cases[] = {{"", 0},
                          {"12345", 12345},
                          {"3/7/1994", serial},
                          {"03/07/94", serial},
                          {" 1994-03-07 ", serial},
                          {"-4", -4}};
    for (const Case& c : cases) {
        mklist::RecordSet set(d.data_length);
        std::string error;
        ASSERT_TRUE(mklist::read_csv(std::string("NAME,DATSNT\nX,") + c.text + "\n", d, set, error))
            << c.text << error;
        EXPECT_EQ(static_cast<std::int32_t>(platform::decode_u32le_at(set.data(0), 138)), c.value)
            << c.text;
    }
}

// Every refusal names the row (the header is row 1) and the column; the
// CSV comes in pieces of three bytes, so rows and quotes cross them.
TEST(Mklist, CsvErrorsNameRowAndColumn) {
    const auto& d = dbase_declaration();
    struct Case {
        std::string csv;
        mklist::CsvOptions options;
        std::string says;  // "" : accepted
    };
    const std::string long_memo(1126, 'm');
    // Several cases come in pairs, a refusal and the option or spelling that lifts it. Blanks at
    // the end do not count towards a field's length, so "1234567   " fits ZIP's 7. "(555)
    // 123-4567" has 14 characters but is accepted for the 12 of FAX, as it can be brought into the
    // stored shape. An unclosed quote is reported at the row where it opens, not at the end of the
    // text where it is noticed.
    const Case cases[] = {
        {"NAME,COLOR\nX,RED\n", {}, "row 1, column 2: no field is named 'COLOR'"},
        {"NAME,COLOR\nX,RED\n", {.ignore_extra = true}, ""},
        {"NAME,U2\nX,1\nY,12abc\n", {}, "row 3, column 2 (U2): '12abc' is not a whole number"},
        {"NAME,U2\nX,99999999999\n",
         {},
         "row 2, column 2 (U2): '99999999999' is not a whole number"},
        {"NAME\nX,Y\n", {}, "row 2, column 2: more columns than the first row names"},
        {"NAME\nX,Y\n", {.ignore_extra = true}, "row 2, column 2: more columns"},
        {"NAME,ZIP\nA,1\n\"B,2\nC,3\n",
         {},
         "row 3, column 1: the quote that opens this value is never closed"},
        {"NAME,ZIP\nA,\"1\n", {}, "row 2, column 2: the quote"},
        {"NAME,ZIP\nA,12345678\n",
         {},
         "row 2, column 2 (ZIP): '12345678' is longer than the field's 7 characters"},
        {"NAME,ZIP\nA,12345678\n", {.truncate = true}, ""},
        {"NAME,ZIP\nA,1234567   \n", {}, ""},
        {"NAME,FAX\nA,555 123-45678\n", {}, "row 2, column 2 (FAX): '555 123-45678' is longer"},
        {"NAME,FAX\nA,(555) 123-4567\n", {}, ""},
        {"NAME,FAX\nA,555 123-4567\n", {}, ""},
        {"NAME,MEMO\nA," + long_memo + "\n",
         {},
         "row 2, column 2 (MEMO): the memo is 1126 characters"},
        {"NAME,MEMO\nA," + long_memo + "\n", {.truncate = true}, ""},
        {"NAME,DATSNT\nA,2/30/1994\n", {}, "row 2, column 2 (DATSNT): '2/30/1994' is not a date"},
        {"NAME,DATSNT\nA,94-03-07\n", {}, "row 2, column 2 (DATSNT): '94-03-07' is not a date"},
        {"ADD,NAME\nA,Z\xE2\x82\xAC\n",
         {},
         "row 2, column 2 (NAME): the value holds '\xE2\x82\xAC' (U+20AC), which code page 437 has "
         "not"},
        {"NAME\nA\xFF\n", {}, "row 2, column 1 (NAME): the value holds a byte that is not UTF-8"},
        {"", {}, "the file is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csv.substr(0, 40));
        std::string error;
        // The reader keeps its own view of the text and shortens it with each call, which is why
        // the lambda is mutable. A text of 8 bytes comes as 3, 3, 2 and then 0, and 0 tells
        // read_csv that the input has ended.
        const bool ok = mklist::read_csv(
            [text = std::string_view(c.csv)](char* buf, std::size_t n) mutable {
                n = std::min<std::size_t>(n, 3);  // in small pieces, as a pipe may give them
                std::memcpy(buf, text.data(), std::min(n, text.size()));
                n = std::min(n, text.size());
                text.remove_prefix(n);
                return static_cast<std::ptrdiff_t>(n);
            },
            d, c.options,
            [](std::span<const std::uint8_t>, bool, std::string_view, std::string&) {
                // Takes each record and drops it; only the result and the error text matter here.
                return true;
            },
            error);
        if (c.says.empty()) {
            EXPECT_TRUE(ok) << error;
        } else {
            EXPECT_FALSE(ok);
            // Searching backwards from position 0 can match only at the start, so this asks
            // whether the error begins with the expected words. A case may therefore give just the
            // first part of a long message.
            EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
        }
    }
}

TEST(Mklist, RefusesToOverwriteWithoutForce) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(mklist::write_list(dir.path(), mklist::synthetic_list(5, 1),
                                   mklist::system_records(), {}, error));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"DBASE.DAT", "DBASE.K01", "DBASE.K02", "DBASE.K03",
                                        "DBASE.K04", "DBASE.K05", "DBASE.K06", "DBASE.K07",
                                        "DBASE.K08", "DBASE.MEM", "SYSTEM.DAT", "SYSTEM.K01"}));
    const std::string before = dir.read("DBASE.DAT");
    // SYSTEM.K01 alone is enough to refuse, before anything is written.
    for (const auto& n : names)
        if (n != "SYSTEM.K01") std::filesystem::remove(dir.file(n));
    EXPECT_FALSE(mklist::write_list(dir.path(), mklist::synthetic_list(9, 2),
                                    mklist::system_records(), {}, error));
    EXPECT_NE(error.find("SYSTEM"), std::string::npos) << error;
    // The refusal came before the first file was made: DBASE.DAT was removed above and is still
    // absent.
    EXPECT_FALSE(dir.exists("DBASE.DAT"));
    EXPECT_TRUE(mklist::write_list(dir.path(), mklist::synthetic_list(5, 1),
                                   mklist::system_records(), {true}, error));
    EXPECT_EQ(dir.read("DBASE.DAT"), before);
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Comparing two such maps compares names and contents together, so a temporary file left behind
// shows up just as a changed byte does.
std::map<std::string, std::string> files_of(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& n : names_in(dir.path())) files[n] = dir.read(n);
    return files;
}

// Keys sorted in memory and keys sorted in many small runs merged from
// disk give the same files, byte for byte.
TEST(Mklist, KeysSortedInRunsAreTheSameAsInMemory) {
    TempDir a, b;
    const auto list = mklist::synthetic_list(5000, 21);
    std::string error;
    mklist::WriteOptions in_memory, in_runs;
    // A gigabyte holds the 5000 records' keys at once, while the 4096 bytes below force some fifty
    // runs and a merge for a key of that many entries.
    in_memory.sort_memory = std::size_t{1} << 30;
    in_runs.sort_memory = 4096;  // about a hundred entries a run
    ASSERT_TRUE(mklist::write_list(a.path(), list, mklist::system_records(), in_memory, error))
        << error;
    ASSERT_TRUE(mklist::write_list(b.path(), list, mklist::system_records(), in_runs, error))
        << error;
    // The maps are compared inside EXPECT_TRUE so that a mismatch does not print whole files.
    EXPECT_TRUE(files_of(a) == files_of(b));
    EXPECT_EQ(names_in(b.path()).size(), 12u) << "no run file stays";
}

// A failure anywhere while a new list is written over an old one (a full
// disk on any write, a failed flush to disk or close) leaves the old list
// whole and no file of the new one behind.
TEST(Mklist, AFailedReplacementLeavesTheOldListWhole) {
    // The new list is ten times the size of the old one and has another seed, so a file replaced
    // by mistake could not pass for the old one.
    const auto old_records = mklist::synthetic_list(300, 1), next = mklist::synthetic_list(3000, 2);
    std::string error;
    mklist::WriteOptions options;
    options.force = true;
    options.sync = true;
    options.sort_memory = 8192;  // key runs spill, so their writes can fail too

    // How many calls of each kind a whole replacement makes.
    auto counts = std::make_shared<platform::SysCallCounts>();
    {
        // The counting run has a directory of its own but replaces the same old list with the same
        // new one under the same options. Its counts therefore hold for the failing runs below,
        // and the faults can be placed by them.
        TempDir probe;
        ASSERT_TRUE(
            mklist::write_list(probe.path(), old_records, mklist::system_records(), {}, error));
        options.calls = platform::with_faults(platform::real_syscalls(), {}, counts);
        ASSERT_TRUE(
            mklist::write_list(probe.path(), next, mklist::system_records(), options, error))
            << error;
    }
    const int writes = counts->count(platform::SysCallKind::write);
    ASSERT_GT(writes, 20);
    ASSERT_EQ(counts->count(platform::SysCallKind::fsync), 13)
        << "each replacing file, then the directory";
    struct Case {
        platform::Fault fault;
        const char* says;
    };
    // The write faults fall on the first, a middle and the very last write, where almost the whole
    // new list already exists. Flush 12 is that of the last file, the 13th being the directory's.
    const Case cases[] = {
        {{platform::SysCallKind::write, 1, ENOSPC}, "No space left on device"},
        {{platform::SysCallKind::write, writes / 2, ENOSPC}, "No space left on device"},
        {{platform::SysCallKind::write, writes, ENOSPC}, "No space left on device"},
        {{platform::SysCallKind::write, writes / 3, EIO, 0}, "Input/output error"},
        {{platform::SysCallKind::fsync, 12, EIO}, "Input/output error"},
        {{platform::SysCallKind::close, 3, EIO}, "Input/output error"},
        {{platform::SysCallKind::open, 5, EMFILE}, "Too many open files"},
        {{platform::SysCallKind::pread, 1, EIO}, "Input/output error"},
    };
    TempDir dir;
    ASSERT_TRUE(mklist::write_list(dir.path(), old_records, mklist::system_records(), {}, error));
    // One copy of the old list serves for all the cases, since each failed run must leave the
    // directory just as it found it.
    const auto old_list = files_of(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.fault.call)) + " #" +
                     std::to_string(c.fault.nth));
        // A new set of faulty calls for each case makes nth count from the start of that run.
        options.calls = platform::with_faults(platform::real_syscalls(), {c.fault});
        EXPECT_FALSE(
            mklist::write_list(dir.path(), next, mklist::system_records(), options, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_TRUE(files_of(dir) == old_list)
            << "the old list changed or a file was left: " << names_in(dir.path()).size();
    }
    // With no calls given the real ones are used. The same replacement now succeeds, which shows
    // that the failures above came from the faults and left nothing that stands in a later run's
    // way.
    options.calls = nullptr;
    ASSERT_TRUE(mklist::write_list(dir.path(), next, mklist::system_records(), options, error))
        << error;
    EXPECT_FALSE(files_of(dir) == old_list);
    EXPECT_EQ(names_in(dir.path()).size(), 12u);
}

// A symbolic link among the list's names is followed: the file it names
// gets the new bytes and the link stays.
TEST(Mklist, ALinkAmongTheNamesIsFollowed) {
    TempDir dir, elsewhere;
    std::string error;
    ASSERT_TRUE(mklist::write_list(dir.path(), mklist::synthetic_list(10, 1),
                                   mklist::system_records(), {}, error));
    // The memo file moves to another directory and a link takes its place, so replacing the name
    // itself would turn the link into a plain file and leave notes.mem with the old bytes.
    std::filesystem::rename(dir.file("DBASE.MEM"), elsewhere.file("notes.mem"));
    std::filesystem::create_symlink(elsewhere.file("notes.mem"), dir.file("DBASE.MEM"));
    ASSERT_TRUE(mklist::write_list(dir.path(), mklist::synthetic_list(200, 3),
                                   mklist::system_records(), {true}, error));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("DBASE.MEM")));
    // The same records written without any link give the bytes that the linked file must have.
    TempDir plain;
    ASSERT_TRUE(mklist::write_list(plain.path(), mklist::synthetic_list(200, 3),
                                   mklist::system_records(), {}, error));
    EXPECT_EQ(elsewhere.read("notes.mem"), plain.read("DBASE.MEM"));
    // Nothing else may stay beside the link's target either, such as a temporary file made there
    // for the replacement.
    EXPECT_EQ(names_in(elsewhere.path()), std::vector<std::string>{"notes.mem"});
}

struct Outcome {
    int status;
    std::string out, err;
};

Outcome mklist_command(const TempDir& work, const std::string& args) {
    // The arguments go to the shell as they are, so a caller can add a redirection such as
    // "<in.csv", but a path with blanks would fall apart. Each call overwrites the out and err
    // files of the one before.
    const std::string command = std::string(MKLIST_COMMAND) + " " + args + " >" + work.file("out") +
                                " 2>" + work.file("err");
    const int status = std::system(command.c_str());
    // A status of -1 means that the shell did not end by itself, which no expected exit code can
    // match.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, work.read("out"), work.read("err")};
}

// The files mklist writes stay those it has always written for the same
// input (a fingerprint of each file of 10,000 records of seed 7).
TEST(Mklist, SyntheticFilesKeepTheirBytes) {
    TempDir work;
    ASSERT_EQ(mklist_command(work, work.file("list") + " --synthetic 10000 --seed 7").status, 0);
    // A difference here means that the bytes of a file have changed for the same seed and count.
    // Since the maps are compared whole, a missing or an additional file fails too.
    const std::map<std::string, std::uint64_t> expected = {
        {"DBASE.DAT", 0x57c9bd3939a93fdfull},  {"DBASE.K01", 0x3a9adbc16844562cull},
        {"DBASE.K02", 0x652e9ae804d9d248ull},  {"DBASE.K03", 0xccfcae06b1823ee9ull},
        {"DBASE.K04", 0xf266e2cf89d6c08full},  {"DBASE.K05", 0x916c21e51daf2e01ull},
        {"DBASE.K06", 0x2aa82be01fa57d08ull},  {"DBASE.K07", 0xff628a35fafd7d1bull},
        {"DBASE.K08", 0x51a47cd29f54fecfull},  {"DBASE.MEM", 0x27bee6567de567e6ull},
        {"SYSTEM.DAT", 0x4a9dd096699198d6ull}, {"SYSTEM.K01", 0x3703277743c3b329ull},
    };
    std::map<std::string, std::uint64_t> got;
    for (const auto& n : names_in(work.file("list"))) {
        std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
        // The cast matters where char is signed: a byte such as 0x82 would otherwise widen to a
        // number with its upper bits set and give another fingerprint. The product wraps at 64
        // bits, as this hash expects.
        for (const char c : work.read("list/" + n))
            h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
        got[n] = h;
    }
    EXPECT_EQ(got, expected);
}

TEST(Mklist, CommandFollowsTheHostsConventions) {
    TempDir work;
    const std::string list = work.file("list");
    struct Case {
        std::string args;
        int status;
        std::string err;  // standard error's first line
    };
    // Taken from the declaration, so the expected message follows the limit if the record layout
    // changes.
    const std::string most = std::to_string(mklist::max_records(dbase_declaration()));
    // Exit code 1 stands for a wrong command line and 2 for work that failed, such as a file that
    // cannot be read. "-5" as a word of its own looks like an option, so the value counts as
    // missing; after "=" it reaches the check of the number.
    const Case cases[] = {
        {"--synthetic -5 " + list, 1, "mklist: option '--synthetic' needs a value"},
        {"--synthetic=-5 " + list, 1, "mklist: --synthetic: '-5' is not a count of records"},
        {"--synthetic 99999999999 " + list, 1,
         "mklist: --synthetic: 99999999999 is more records than a list holds (" + most + ")"},
        {"--synthetic 5 --csv x.csv " + list, 1, "mklist: give either --synthetic N or --csv FILE"},
        {"--synthetic 5", 1, "mklist: the directory of the list is missing"},
        {"--bogus " + list, 1, "mklist: unknown option '--bogus'"},
        {"--csv x.csv --encoding latin1 " + list, 1,
         "mklist: --encoding: unknown encoding 'latin1' (utf-8 or cp437)"},
        {"--csv " + work.file("missing.csv") + " " + list, 2,
         "mklist: " + work.file("missing.csv") + ": cannot read: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = mklist_command(work, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
        if (c.status == 1) {
            // After a wrong command line the hint is the whole rest of standard error, so a second
            // message would fail here.
            EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "Try 'mklist --help'.\n");
        }
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(work.exists("list"));
    }

    const Outcome help = mklist_command(work, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* option : {"--synthetic N", "--seed S", "--csv FILE", "--encoding",
                               "--truncate", "--ignore-extra", "--force", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const Outcome version = mklist_command(work, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("mklist ", 0), 0u);
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);

    // The directory may stand before the options as well as after them, and mklist makes it when
    // it is not there.
    EXPECT_EQ(mklist_command(work, list + " --synthetic=40 --seed 5").status, 0);
    EXPECT_TRUE(work.exists("list/DBASE.K08"));
    const Outcome again = mklist_command(work, list + " --synthetic 40");
    EXPECT_EQ(again.status, 2) << "refuses the second time";
    EXPECT_EQ(again.err, "mklist: " + list +
                             "/DBASE.DAT: a list is already there (use --force to replace it)\n");
    EXPECT_EQ(mklist_command(work, "-f " + list + " --synthetic 40").status, 0);

    // A CSV with one bad row writes nothing, over a list already there or not.
    work.write("in.csv", "NAME,ZIP\nALPHA,1\nBETA,2\n");
    work.write("bad.csv", "NAME,ZIP\nALPHA,1\nBETA,2,3\n");
    const std::string old_dat = work.read("list/DBASE.DAT");
    const Outcome bad = mklist_command(work, "--force --csv " + work.file("bad.csv") + " " + list);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "mklist: " + work.file("bad.csv") +
                           ": row 3, column 3: more columns than the first row names\n");
    EXPECT_EQ(work.read("list/DBASE.DAT"), old_dat);
    EXPECT_EQ(names_in(list).size(), 12u);
    EXPECT_EQ(
        mklist_command(work, "--csv " + work.file("bad.csv") + " " + work.file("fresh")).status, 2);
    // A new directory must not stay behind either when its list could not be made.
    EXPECT_FALSE(work.exists("fresh"));

    const Outcome csv =
        mklist_command(work, "--csv - " + work.file("csv") + " <" + work.file("in.csv"));
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, "mklist: 2 records written to " + work.file("csv") + "\n");
    // The decoding and the reading of record_count belong to one expression, which keeps the
    // temporary string alive under the span.
    EXPECT_EQ(decode_data_file_header(
                  std::span<const std::uint8_t, 85>(bytes(work.read("csv/DBASE.DAT")), 85))
                  .record_count,
              2u);
}

// A real full disk: a list on a 1 MiB file system of its own (in a mount
// namespace of the test's own), replaced by one that does not fit.
TEST(Mklist, AFullDiskLeavesTheOldListWhole) {
    TempDir work;
    std::filesystem::create_directories(work.file("disk"));
    // The codes 99, 98 and 97 tell which step of the preparation failed. mklist's own failure is
    // expected, so its code goes to a file instead of ending the script. Both copies are made
    // inside the script because the mounted disk is gone once the namespace ends.
    const std::string script =
        "mount -t tmpfs -o size=1m tmpfs " + work.file("disk") + " || exit 99; " + MKLIST_COMMAND +
        " " + work.file("disk/list") + " --synthetic 300 >/dev/null || exit 98; " + "cp -a " +
        work.file("disk/list") + " " + work.file("before") + " || exit 97; " + MKLIST_COMMAND +
        " " + work.file("disk/list") + " --synthetic 20000 --force 2>" + work.file("err") +
        "; echo $? >" + work.file("status") + "; cp -a " + work.file("disk/list") + " " +
        work.file("after") + " || exit 97";
    const int status =
        std::system(("unshare -m sh -c '" + script + "' 2>" + work.file("why")).c_str());
    // Only the mount may be out of reach here; mklist or the copies failing is a failure.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ASSERT_NE(code, 98) << "mklist did not make the small list: " << work.read("why");
    ASSERT_NE(code, 97) << "the list could not be copied: " << work.read("why");
    // Reached with 99, or with whatever code unshare gives when it may not make a namespace; the
    // two codes that count as failures were dealt with above.
    if (code != 0)
        GTEST_SKIP() << "no file system of our own can be mounted here: " << work.read("why");
    EXPECT_EQ(work.read("status"), "2\n");
    EXPECT_EQ(work.read("err"), "mklist: " + work.file("disk/list/DBASE.DAT") +
                                    ": cannot write: No space left on device\n");
    // Takes a plain path, which files_of above does not, as the copied lists are directories below
    // the TempDir.
    const auto listing = [](const std::string& dir) {
        std::map<std::string, std::string> files;
        for (const auto& n : names_in(dir)) {
            std::ifstream in(dir + "/" + n, std::ios::binary);
            files[n] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        }
        return files;
    };
    EXPECT_TRUE(listing(work.file("after")) == listing(work.file("before")));
    EXPECT_EQ(names_in(work.file("after")).size(), 12u);
}

// A signal ends the run at the next record; what it had written goes.
// (Twenty million records take far longer than the wait.)
TEST(Mklist, ASignalLeavesNothingBehind) {
    TempDir work;
    const std::string list = work.file("list");
    std::vector<std::string> args = {MKLIST_COMMAND, list, "--synthetic", "20000000"};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change from here until the
    // program is started. posix_spawn needs the null pointer as the end of the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so 0 is success. It searches no PATH, so
    // argv[0] has to be a path to the program.
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_GT(pid, 0);
    // Once it has begun writing.
    for (int i = 0; i < 500 && !std::filesystem::exists(list); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The directory appears before much is written, so a little more time lets the run get into
    // the records. The loop above gives up after 500 x 10 ms, five seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The program must end by its own exit after cleaning up. Had the signal simply killed it,
    // WIFEXITED would be false; with its own exit the code is 128 + 15 = 143.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_FALSE(std::filesystem::exists(list)) << "the directory it made goes too";
}

}  // namespace
