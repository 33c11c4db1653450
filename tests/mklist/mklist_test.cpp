// The list builder: key files as ordered trees with chained leaves, the
// free chain, CSV input, determinism, and refusing to overwrite.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "datafile/bytes.h"
#include "datafile/formats.h"
#include "mklist/mklist.h"
#include "support/test_support.h"

namespace {

using namespace datafile;
using testing_support::TempDir;

const std::uint8_t* bytes(const std::string& s, std::size_t at = 0) {
    return reinterpret_cast<const std::uint8_t*>(s.data()) + at;
}

KeyNode node_at(const std::string& file, std::uint32_t n, std::size_t len) {
    std::array<std::uint8_t, KeyNode::size> b{};
    std::memcpy(b.data(), bytes(file, n * KeyNode::size), b.size());
    return decode_key_node(b, len);
}

// Checks one key file against the entries it must hold; returns the leaf entries in chain order.
void check_tree(const std::string& file, const KeyDescription& key, const std::vector<mklist::Entry>& expect) {
    const std::size_t len = key.length;
    ASSERT_GE(file.size(), 1024u);
    ASSERT_EQ(file.size() % 512, 0u);
    const auto h = decode_key_file_header(bytes(file));
    EXPECT_EQ(h.entry_count, expect.size());
    EXPECT_EQ(h.entry_size, len + 4);
    EXPECT_EQ(h.flags, key.flags);
    EXPECT_EQ(h.node_count, file.size() / 512 - 1);

    // Descend: every upper entry holds the greatest value under its child.
    std::function<std::vector<std::uint8_t>(std::uint32_t, int, std::uint32_t&)> walk =
        [&](std::uint32_t n, int level, std::uint32_t& leftmost) -> std::vector<std::uint8_t> {
        EXPECT_GE(n, 1u);
        EXPECT_LE(n, h.node_count);
        const auto node = node_at(file, n, len);
        if (level == h.level_count) {
            if (!leftmost) leftmost = n;
            return node.entries.empty() ? std::vector<std::uint8_t>{} : node.entries.back().value;
        }
        EXPECT_FALSE(node.entries.empty());
        std::vector<std::uint8_t> last;
        for (const auto& e : node.entries) {
            last = walk(e.number, level + 1, leftmost);
            EXPECT_EQ(e.value, last);
        }
        return last;
    };
    std::uint32_t leftmost = 0;
    walk(h.root, 1, leftmost);

    // The leaves, chained from the leftmost to the last leaf, hold every entry in order.
    std::vector<mklist::Entry> got;
    std::uint32_t prev = 0;
    for (std::uint32_t n = leftmost; n != 0;) {
        const auto node = node_at(file, n, len);
        EXPECT_EQ(node.previous, prev);
        for (const auto& e : node.entries) got.push_back({e.value, e.number});
        prev = n;
        n = node.next;
    }
    EXPECT_EQ(prev, h.last_leaf);
    ASSERT_EQ(got.size(), expect.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].record, expect[i].record) << i;
        EXPECT_EQ(got[i].value, expect[i].value) << i;
    }
}

TEST(Mklist, KeyFilesAreOrderedTreesWithChainedLeaves) {
    TempDir dir;
    const runtime::OptionsTable options;
    const auto& d = dbase_declaration();
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{12}, std::size_t{13}, std::size_t{3000}}) {
        const auto list = mklist::synthetic_list(n, 11);
        std::string error;
        ASSERT_TRUE(mklist::write_list(dir.path(), list, mklist::system_records(), {true}, error)) << error;
        for (std::size_t k = 0; k < d.keys.size(); ++k) {
            SCOPED_TRACE("records " + std::to_string(n) + " key " + d.keys[k].name);
            const auto expect = mklist::key_entries(d, k, list, options);
            for (std::size_t i = 1; i < expect.size(); ++i)
                ASSERT_LE(std::memcmp(expect[i - 1].value.data(), expect[i].value.data(), d.keys[k].length), 0);
            char name[32];
            std::snprintf(name, sizeof name, "DBASE.K%02zu", k + 1);
            check_tree(dir.read(name), d.keys[k], expect);
        }
        if (n == 3000) {
            // About 2900 live entries, 12 a node: 244 leaves, then 21, 2 and the root.
            EXPECT_EQ(decode_key_file_header(bytes(dir.read("DBASE.K01"))).level_count, 4);
        }
    }
}

TEST(Mklist, SyntheticListIsDeterministicAndVaried) {
    const auto a = mklist::synthetic_list(2000, 3), b = mklist::synthetic_list(2000, 3),
               c = mklist::synthetic_list(2000, 4);
    std::size_t deleted = 0, long_memos = 0, faxes = 0, differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_TRUE(std::equal(a.data(i).begin(), a.data(i).end(), b.data(i).begin()));
        ASSERT_EQ(a.memo(i), b.memo(i));
        differ += !std::equal(a.data(i).begin(), a.data(i).end(), c.data(i).begin());
        deleted += a.deleted(i);
        long_memos += a.memo(i).size() > 252;
        const std::string fax(a.data(i).begin() + 111, a.data(i).begin() + 123);
        if (fax != std::string(12, ' ')) {
            ++faxes;
            ASSERT_EQ(fax[3], ' ') << fax;
            ASSERT_EQ(fax[7], '-') << fax;
        }
    }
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
    for (std::uint32_t n = 500; n >= 1; --n)
        if (list.deleted(n - 1)) expected_next = n;
    EXPECT_EQ(h.first_free, expected_next);
    for (std::uint32_t n = h.first_free; n != 0; ++count) {
        const auto rh = decode_record_header(bytes(dat, h.data_offset + (n - 1) * 195u));
        ASSERT_TRUE(rh.deleted());
        ASSERT_TRUE(rh.link == 0 || rh.link > n);
        n = rh.link;
    }
    EXPECT_EQ(count, h.deleted_count);
    EXPECT_GT(count, 0u);
}

TEST(Mklist, CsvNamesItsColumns) {
    const auto& d = dbase_declaration();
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
    EXPECT_EQ(std::string(set.data(0).begin() + 92, set.data(0).begin() + 99), "10001  ");
    EXPECT_EQ(std::string(set.data(0).begin() + 111, set.data(0).begin() + 123), "555 123-4567");
    EXPECT_EQ(load_u32le(set.data(0).data() + 127), 250u);
    EXPECT_EQ(set.memo(0), "first \"memo\"");
    EXPECT_TRUE(set.deleted(1));
    EXPECT_FALSE(set.deleted(2));
    EXPECT_EQ(std::string(set.data(2).begin() + 111, set.data(2).begin() + 123), "555 987-6543");
    EXPECT_EQ(load_u32le(set.data(2).data() + 127), static_cast<std::uint32_t>(-7));

    struct Bad {
        const char* csv;
        const char* says;
    } bad[] = {{"NAME,COLOR\nX,RED\n", "unknown column"},
               {"NAME,U2\nX,12abc\n", "bad value for U2"},
               {"NAME\nX,Y\n", "more fields"}};
    for (const auto& b : bad) {
        mklist::RecordSet out(d.data_length);
        std::string e;
        EXPECT_FALSE(mklist::read_csv(b.csv, d, out, e)) << b.csv;
        EXPECT_NE(e.find(b.says), std::string::npos) << e;
    }
}

TEST(Mklist, RefusesToOverwriteWithoutForce) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(mklist::write_list(dir.path(), mklist::synthetic_list(5, 1), mklist::system_records(), {}, error));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DBASE.DAT", "DBASE.K01", "DBASE.K02", "DBASE.K03", "DBASE.K04",
                                               "DBASE.K05", "DBASE.K06", "DBASE.K07", "DBASE.K08", "DBASE.MEM",
                                               "SYSTEM.DAT", "SYSTEM.K01"}));
    const std::string before = dir.read("DBASE.DAT");
    // SYSTEM.K01 alone is enough to refuse, before anything is written.
    for (const auto& n : names)
        if (n != "SYSTEM.K01") std::filesystem::remove(dir.file(n));
    EXPECT_FALSE(mklist::write_list(dir.path(), mklist::synthetic_list(9, 2), mklist::system_records(), {}, error));
    EXPECT_NE(error.find("SYSTEM"), std::string::npos) << error;
    EXPECT_FALSE(dir.exists("DBASE.DAT"));
    EXPECT_TRUE(mklist::write_list(dir.path(), mklist::synthetic_list(5, 1), mklist::system_records(), {true}, error));
    EXPECT_EQ(dir.read("DBASE.DAT"), before);
}

TEST(Mklist, Command) {
    TempDir dir;
    const std::string list = dir.file("list");
    const std::string cmd = std::string(MKLIST_COMMAND) + " " + list + " --synthetic 40 --seed 5 >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(dir.exists("list/DBASE.K08"));
    EXPECT_NE(std::system(cmd.c_str()), 0);  // refuses the second time
    EXPECT_EQ(std::system((std::string(MKLIST_COMMAND) + " " + list + " --synthetic 40 --seed 5 --force >/dev/null 2>&1").c_str()), 0);

    dir.write("in.csv", "NAME,ZIP\nALPHA,1\nBETA,2\n");
    const std::string csv = std::string(MKLIST_COMMAND) + " " + dir.file("csv") + " --csv " + dir.file("in.csv") +
                            " >/dev/null 2>&1";
    EXPECT_EQ(std::system(csv.c_str()), 0);
    EXPECT_EQ(decode_data_file_header(std::span<const std::uint8_t, 85>(bytes(dir.read("csv/DBASE.DAT")), 85)).record_count,
              2u);
    EXPECT_NE(std::system((std::string(MKLIST_COMMAND) + " --bogus >/dev/null 2>&1").c_str()), 0);
}

}  // namespace
