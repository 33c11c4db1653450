// SET, NEXT and GET: file order with the pending flags and start clamping,
// deleted records, memo and key values per read, damage found while
// reading, owner-protected files, and the read-ahead.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fixture.h"

namespace {

using namespace datafile;
using dftest::ListTest;

class ReadTest : public ListTest {
  protected:
    DataFile dbase{dbase_declaration()};
    DataFile system{system_declaration()};

    void list(std::size_t n, std::initializer_list<std::size_t> deleted = {}) {
        dftest::write_list(dir, dftest::small_list(n, deleted));
    }
    // A runtime over the list whose files may be mapped or, not `mapped`,
    // only read; its calls counted.
    std::unique_ptr<runtime::Runtime> runtime_over(
        bool mapped, const std::shared_ptr<platform::SysCallCounts>& counts) const {
        std::vector<platform::Fault> faults;
        if (!mapped) faults.push_back({platform::SysCallKind::map_file, 1, ENODEV, 0});
        auto run = std::make_unique<runtime::Runtime>(
            platform::Settings::defaults(dir.path()),
            platform::with_faults(platform::real_syscalls(), faults, counts));
        testing_support::install_throwing_halt(*run);
        return run;
    }
    // The records NEXT returns until it stops, by record number, and the code it stops with.
    std::vector<std::uint32_t> scan(std::uint16_t* end = nullptr) {
        std::vector<std::uint32_t> got;
        std::uint16_t e;
        while ((e = NEXT(*rt, dbase)) == 0) got.push_back(dbase.last_record_read());
        if (end) *end = e;
        return got;
    }
    using V = std::vector<std::uint32_t>;
};

TEST_F(ReadTest, SetThenNextReturnsEachLiveRecordThen33) {
    list(3);
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    EXPECT_EQ(SET(*rt, dbase), 0);
    std::uint16_t end = 0;
    EXPECT_EQ(scan(&end), (V{1, 2, 3}));
    EXPECT_EQ(end, 33);
    EXPECT_EQ(NEXT(*rt, dbase), 33);             // and again
    EXPECT_EQ(dftest::name_of(dbase), "NAME3");  // the buffer keeps the last record
    SET(*rt, dbase);
    EXPECT_EQ(scan(), (V{1, 2, 3}));
}

TEST_F(ReadTest, DeletedRecordsAreSkipped) {
    list(5, {1, 2, 5});
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    SET(*rt, dbase);
    EXPECT_EQ(scan(), (V{3, 4}));
    CLOSE(*rt, dbase);

    list(10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    DataFile all_deleted(dbase_declaration());
    ASSERT_EQ(OPEN(*rt, all_deleted), 0);
    SET(*rt, all_deleted);
    EXPECT_EQ(all_deleted.current_record(), 0u);
    EXPECT_EQ(NEXT(*rt, all_deleted), 33);
    EXPECT_EQ(all_deleted.record_header().status & RecordHeader::status_deleted,
              RecordHeader::status_deleted);
}

TEST_F(ReadTest, EmptyFileAndNoSet) {
    list(0);
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    EXPECT_EQ(NEXT(*rt, dbase), 33);
    SET(*rt, dbase);
    EXPECT_EQ(NEXT(*rt, dbase), 33);
    CLOSE(*rt, dbase);

    list(2);
    DataFile f(dbase_declaration());
    ASSERT_EQ(OPEN(*rt, f), 0);
    EXPECT_EQ(NEXT(*rt, f), 33);  // no SET since OPEN
    DataFile closed(system_declaration());
    EXPECT_EQ(NEXT(*rt, closed), 33);  // NEXT never opens
    EXPECT_FALSE(closed.is_open());
}

TEST_F(ReadTest, SetWithStart) {
    list(10, {6});
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    struct Case {
        std::uint32_t start;
        V expect;
    } cases[] = {
        {5, {5, 7, 8, 9, 10}}, {6, {7, 8, 9, 10}}, {25, {10}}, {0, {1, 2, 3, 4, 5, 7, 8, 9, 10}},
        {0xFFFFFFFFu, {10}},
    };
    for (const auto& c : cases) {
        SET(*rt, dbase, c.start);
        EXPECT_EQ(scan(), c.expect) << c.start;
    }
}

TEST_F(ReadTest, GetByNumber) {
    list(4, {4});
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    SET(*rt, dbase);
    ASSERT_EQ(NEXT(*rt, dbase), 0);
    EXPECT_EQ(GET(*rt, dbase, 3), 0);
    EXPECT_EQ(dftest::name_of(dbase), "NAME3");
    for (std::int32_t n : {0, -1, 4, 5, INT32_MIN}) {
        EXPECT_EQ(GET(*rt, dbase, n), 35) << n;
        EXPECT_EQ(dftest::name_of(dbase), "NAME3") << n;  // buffers unchanged
    }
    // GET leaves the position of SET and NEXT alone.
    EXPECT_EQ(NEXT(*rt, dbase), 0);
    EXPECT_EQ(dbase.last_record_read(), 2u);
}

TEST_F(ReadTest, GetOfAnEmptySystemGives35AndOpensOnDemand) {
    dftest::write_list(dir, dftest::small_list(1),
                       mklist::RecordSet(system_declaration().data_length));
    EXPECT_EQ(GET(*rt, system, 1), 35);
    EXPECT_TRUE(system.is_open());
    CLOSE(*rt, system);

    dftest::write_list(dir, dftest::small_list(1));
    DataFile sys(system_declaration());
    EXPECT_EQ(GET(*rt, sys, 1), 0);
    EXPECT_EQ(std::string(sys.record().begin() + 20, sys.record().begin() + 24), "1KML");
}

TEST_F(ReadTest, FieldsAsDescriptors) {
    const auto& d = dbase_declaration();
    mklist::RecordSet set(d.data_length);
    auto rec = set.add();
    mklist::set_field(d, rec, "NAME", "SMITH JOHN");
    mklist::set_field(d, rec, "FAX", "5551234567");
    mklist::set_field(d, rec, "U2", "-1");
    mklist::set_field(d, rec, "DATSNT", "1");
    dftest::write_list(dir, set);
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    SET(*rt, dbase);
    ASSERT_EQ(NEXT(*rt, dbase), 0);

    const auto name = dbase.field("DBA:NAME");
    EXPECT_EQ(name.kind(), values::DescriptorKind::string_var);
    EXPECT_EQ(name.length(), 35u);
    const auto fax = dbase.field("DBA:FAX");
    EXPECT_EQ(fax.kind(), values::DescriptorKind::picture_var);
    EXPECT_EQ(std::string(fax.bytes().begin(), fax.bytes().end()), "555 123-4567");
    EXPECT_EQ(dbase.field("DBA:U2").kind(), values::DescriptorKind::long_var);
    EXPECT_EQ(platform::decode_u32le_at(dbase.field("DBA:U2").bytes(), 0), 0xFFFFFFFFu);
    EXPECT_EQ(platform::decode_u32le_at(dbase.field("DBA:DATSNT").bytes(), 0), 1u);
    EXPECT_EQ(dbase.field("DBA:NOPE").kind(), values::DescriptorKind::not_a_value);
    EXPECT_EQ(dbase.record_group().kind(), values::DescriptorKind::group);
    EXPECT_EQ(dbase.record_group().length(), 190u);
    EXPECT_EQ(dbase.memo_group().length(), 1125u);
}

TEST_F(ReadTest, MemoRebuiltForEveryRecord) {
    const auto& d = dbase_declaration();
    mklist::RecordSet set(d.data_length);
    set.add(false, std::string(600, 'x'));  // three blocks, the last one partly used
    set.add();                              // no memo
    set.add(false, "short");
    dftest::write_list(dir, set);
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    SET(*rt, dbase);
    ASSERT_EQ(NEXT(*rt, dbase), 0);
    const std::string m1(dbase.memo().begin(), dbase.memo().end());
    EXPECT_EQ(
        m1, std::string(600, 'x') + std::string(525, ' '));  // zeros after the text read as blanks
    ASSERT_EQ(NEXT(*rt, dbase), 0);
    EXPECT_EQ(std::string(dbase.memo().begin(), dbase.memo().end()), std::string(1125, ' '));
    ASSERT_EQ(NEXT(*rt, dbase), 0);
    EXPECT_EQ(std::string(dbase.memo().begin(), dbase.memo().begin() + 6), "short ");
}

// A memo chain is checked when its record is read, whether or not the memo
// is looked at: the read of the record whose chain is broken halts with
// 60 naming the memo file, after every record before it was returned.
TEST_F(ReadTest, MemoChainDamage) {
    const auto& d = dbase_declaration();
    mklist::RecordSet set(d.data_length);
    set.add(false, std::string(600, 'x'));  // blocks 1 to 3
    set.add();
    set.add(false, std::string(300, 'y'));  // blocks 4 and 5
    set.add(false, "z");                    // block 6
    const std::size_t memo_size = 6 + 6 * 256;
    const std::size_t slot3 = 85 + 648 + 2 * 195;
    struct Case {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"record link past the end", [&] { dftest::patch_u32(dir, "DBASE.DAT", slot3 + 1, 50); }},
        {"block link past the end", [&] { dftest::patch_u32(dir, "DBASE.MEM", 6 + 3 * 256, 7); }},
        {"memo file cut inside a block of the chain",
         [&] { dir.write("DBASE.MEM", dir.read("DBASE.MEM").substr(0, memo_size - 256 - 10)); }},
    };
    for (const auto& c : cases) {
        dftest::write_list(dir, set);
        ASSERT_EQ(dir.read("DBASE.MEM").size(), memo_size);
        c.damage();
        DataFile f(dbase_declaration());
        ASSERT_EQ(OPEN(*rt, f), 0) << c.what;
        SET(*rt, f);
        EXPECT_EQ(NEXT(*rt, f), 0) << c.what;
        EXPECT_EQ(NEXT(*rt, f), 0) << c.what;
        const auto h = halt_of([&] { NEXT(*rt, f); });
        EXPECT_EQ(h.code, 60) << c.what;
        EXPECT_NE(h.name_line.find("DBASE.MEM"), std::string::npos) << c.what;
        EXPECT_EQ(f.current_record(), 3u) << c.what;
        EXPECT_EQ(halt_of([&] { GET(*rt, f, 3); }).code, 60) << c.what;
        rt->close_all_files();
    }
    // Block 2 names itself as its successor: the memo still ends at 1125 bytes.
    dftest::write_list(dir, set);
    dftest::patch_u32(dir, "DBASE.MEM", 6 + 256, 2);
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    SET(*rt, dbase);
    ASSERT_EQ(NEXT(*rt, dbase), 0);
    EXPECT_EQ(std::string(dbase.memo().begin(), dbase.memo().end()), std::string(1125, 'x'));
}

TEST_F(ReadTest, KeyValuesOfAllKeysAfterEachRead) {
    const auto& d = dbase_declaration();
    mklist::RecordSet set(d.data_length);
    auto r1 = set.add();
    mklist::set_field(d, r1, "NAME", "smith");
    mklist::set_field(d, r1, "U2", "1");
    mklist::set_field(d, r1, "FC", "call");
    auto r2 = set.add();
    mklist::set_field(d, r2, "NAME", "SMITH");
    mklist::set_field(d, r2, "U2", "-1");
    dftest::write_list(dir, set);
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    SET(*rt, dbase);
    ASSERT_EQ(NEXT(*rt, dbase), 0);
    const auto k1 = std::vector<std::uint8_t>(dbase.key_value(1).begin(), dbase.key_value(1).end());
    EXPECT_EQ(std::vector<std::uint8_t>(dbase.key_value(5).begin(), dbase.key_value(5).end()),
              (std::vector<std::uint8_t>{128, 0, 0, 1}));
    EXPECT_EQ(std::string(dbase.key_value(8).begin(), dbase.key_value(8).end()), "CALL      ");
    ASSERT_EQ(NEXT(*rt, dbase), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(dbase.key_value(1).begin(), dbase.key_value(1).end()), k1);
    EXPECT_EQ(std::vector<std::uint8_t>(dbase.key_value(5).begin(), dbase.key_value(5).end()),
              (std::vector<std::uint8_t>{127, 255, 255, 255}));
    EXPECT_EQ(std::string(dbase.key_value(8).begin(), dbase.key_value(8).end()),
              std::string(10, ' '));
    // The record buffer keeps the case.
    EXPECT_EQ(dftest::name_of(dbase), "SMITH");
}

TEST_F(ReadTest, DataOffsetWithAGapIsHonoured) {
    mklist::WriteOptions o;
    o.data_gap = 1000;
    dftest::write_list(dir, dftest::small_list(3), mklist::system_records(), o);
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    EXPECT_EQ(dbase.header().data_offset, 85u + 648u + 1000u);
    SET(*rt, dbase);
    ASSERT_EQ(NEXT(*rt, dbase), 0);
    EXPECT_EQ(dftest::name_of(dbase), "NAME1");
}

TEST_F(ReadTest, SlotsCutShortHaltWith36) {
    struct Case {
        const char* what;
        std::size_t keep;  // bytes of DBASE.DAT kept
        std::uint32_t record_count;
    } cases[] = {
        {"record data cut", 85 + 648 + 195 * 2 + 100, 3},
        {"record header cut", 85 + 648 + 195 * 2 + 3, 3},
        // A count far past the file: slots beyond its end are short reads,
        // never an earlier record reached by wrapping offsets.
        {"count past the end", 85 + 648 + 195 * 3, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        dftest::write_list(dir, dftest::small_list(3));
        dir.write("DBASE.DAT", dir.read("DBASE.DAT").substr(0, c.keep));
        dftest::patch_u32(dir, "DBASE.DAT", 5, c.record_count);
        DataFile f(dbase_declaration());
        ASSERT_EQ(OPEN(*rt, f), 0) << c.what;
        SET(*rt, f);
        EXPECT_EQ(NEXT(*rt, f), 0) << c.what;
        EXPECT_EQ(NEXT(*rt, f), 0) << c.what;
        if (c.record_count > 3) {
            EXPECT_EQ(NEXT(*rt, f), 0) << c.what;
        }
        const auto h = halt_of([&] { NEXT(*rt, f); });
        EXPECT_EQ(h.code, 36) << c.what;
        EXPECT_NE(h.name_line.find("DBASE.DAT"), std::string::npos) << c.what;
        rt->close_all_files();
    }
    // GET of the same slot halts too.
    DataFile g(dbase_declaration());
    ASSERT_EQ(OPEN(*rt, g), 0);
    EXPECT_EQ(halt_of([&] { GET(*rt, g, 4); }).code, 36);
    EXPECT_EQ(halt_of([&] { GET(*rt, g, 2000000000); }).code, 36);
}

// The record and memo buffers after every read, whatever the block size
// (blocks that end inside a record or a memo block, and the default of
// whole records over a list of several blocks), hold what was written:
// through windows mapped onto the files (with a small block, windows of a
// page or two, which records and memo blocks cross) and through reads
// where the files cannot be mapped.
TEST_F(ReadTest, ReadAheadOfAnyBlockSizeGivesTheRecordsAsWritten) {
    const auto set = mklist::synthetic_list(3000, 5);
    dftest::write_list(dir, set);
    // Both files span several default blocks.
    ASSERT_GT(dir.read("DBASE.MEM").size(), std::size_t{192} << 10);
    const auto memo_of = [&](std::size_t i) {
        std::string m = set.memo(i).substr(0, 1125);
        return m + std::string(1125 - m.size(), ' ');
    };
    const auto data_of = [&](std::size_t i) {
        return std::string(set.data(i).begin(), set.data(i).end());
    };
    for (const bool mapped : {true, false}) {
        auto counts = std::make_shared<platform::SysCallCounts>();
        const auto run_of = runtime_over(mapped, counts);
        runtime::Runtime& run = *run_of;
        for (std::size_t block :
             {std::size_t{0}, std::size_t{1}, std::size_t{195 * 3 + 7}, std::size_t{4096}}) {
            const std::string what =
                (mapped ? "mapped, block " : "read, block ") + std::to_string(block);
            DataFile f(dbase_declaration());
            if (block) f.set_read_ahead(block);
            ASSERT_EQ(OPEN(run, f), 0);
            SET(run, f);
            const int reads_before = counts->count(platform::SysCallKind::pread);
            std::size_t live = 0, after = 0;
            while (NEXT(run, f) == 0) {
                const std::size_t i = f.last_record_read() - 1;
                // Each NEXT takes the first live slot after the one before.
                while (set.deleted(after)) ++after;
                ASSERT_EQ(i, after) << what;
                ++after;
                ASSERT_FALSE(set.deleted(i)) << what;
                ASSERT_EQ(std::string(f.record().begin(), f.record().end()), data_of(i)) << what;
                // Some memos are never looked at; the next one must not suffer.
                if (i % 3 != 0) {
                    ASSERT_EQ(std::string(f.memo().begin(), f.memo().end()), memo_of(i))
                        << what << " " << i;
                }
                ++live;
                // A read by number in the middle of the scan takes the block
                // elsewhere; the scan goes on where it was.
                if (live == 1500) {
                    std::size_t early = 1;
                    while (set.deleted(early)) ++early;
                    ASSERT_EQ(GET(run, f, static_cast<std::int32_t>(early + 1)), 0);
                    ASSERT_EQ(std::string(f.record().begin(), f.record().end()), data_of(early));
                }
            }
            std::size_t expected = 0;
            for (std::size_t i = 0; i < set.size(); ++i) expected += set.deleted(i) ? 0 : 1;
            EXPECT_EQ(live, expected) << what;
            // Mapped, the default block reads nothing but the one record
            // and its memo blocks taken by number.
            const int scan_reads = counts->count(platform::SysCallKind::pread) - reads_before;
            if (mapped && block == 0) {
                EXPECT_LE(scan_reads, 6) << what;
            } else if (!mapped) {
                EXPECT_GT(scan_reads, 10) << what;
            }
            std::size_t with_memo = 7;
            while (set.deleted(with_memo) || set.memo(with_memo).empty()) ++with_memo;
            ASSERT_EQ(GET(run, f, static_cast<std::int32_t>(with_memo + 1)), 0);
            EXPECT_EQ(std::string(f.record().begin(), f.record().end()), data_of(with_memo))
                << what;
            EXPECT_EQ(std::string(f.memo().begin(), f.memo().end()), memo_of(with_memo)) << what;
            CLOSE(run, f);
        }
        if (mapped) {
            EXPECT_GT(counts->count(platform::SysCallKind::map_file), 0);
        }
    }
}

// A data file cut short under the scan, past the window being read, by a
// program that does not honour the sharing: the next window sees the file
// as it is now, and the slot cut short halts with 36 as a read would find.
// One that grows is read as far as the header counts, as before.
TEST_F(ReadTest, AFileCutShortOrGrownUnderTheWindowsIsSeenAtTheNextWindow) {
    const std::size_t records = 200;
    const std::string host = dir.path() + "/DBASE.DAT";
    const std::size_t data_at = 85 + 648;  // where record 1 starts
    struct Case {
        const char* what;
        std::ptrdiff_t change;  // bytes added (cut when negative)
        std::uint32_t last;     // the last record NEXT gives before it stops
        std::uint16_t halt;     // 0: the scan ends with 33
    } cases[] = {
        {"cut inside record 150", -static_cast<std::ptrdiff_t>(195 * 50 + 100), 149, 36},
        {"cut at the end of record 150", -static_cast<std::ptrdiff_t>(195 * 50), 150, 36},
        {"grown by a record", 195, records, 0},
    };
    for (const auto& c : cases) {
        dftest::write_list(dir, dftest::small_list(records));
        DataFile f(dbase_declaration());
        // Windows of a page or two: the first holds records 1 to 16, so the
        // change lies beyond the window being read.
        f.set_read_ahead(4096);
        ASSERT_EQ(OPEN(*rt, f), 0) << c.what;
        SET(*rt, f);
        for (int i = 0; i < 10; ++i) ASSERT_EQ(NEXT(*rt, f), 0) << c.what;
        const auto size = static_cast<std::ptrdiff_t>(data_at + 195 * records);
        std::filesystem::resize_file(host, static_cast<std::uintmax_t>(size + c.change));
        std::uint32_t last = 0;
        std::uint16_t end = 0;
        try {
            while ((end = NEXT(*rt, f)) == 0) last = f.last_record_read();
        } catch (const dftest::HaltCaught& h) {
            end = h.halt.code;
        }
        EXPECT_EQ(last, c.last) << c.what;
        EXPECT_EQ(end, c.halt ? c.halt : runtime::error::record_not_available) << c.what;
        CLOSE(*rt, f);
    }
}

// A file cut short by another program while a window lies over the cut
// ends the scan as reads of the file as it is now end it: the same records
// and memos before the cut, then the same halt. (The rest of the page that
// holds the new end reads as zeros with no fault; the pages past it fault.)
TEST_F(ReadTest, AFileCutShortUnderTheWindowBeingReadEndsTheScanAsReadsDo) {
    const std::size_t records = 300;
    const auto set = mklist::synthetic_list(records, 5);
    const std::size_t data_at = 85 + 648;  // where record 1 starts
    dftest::write_list(dir, set);
    const std::size_t memo_size = dir.read("DBASE.MEM").size();
    struct Case {
        const char* what;
        const char* file;
        std::size_t keep;  // bytes left
        std::uint16_t halt;
    } cases[] = {
        {"data cut inside record 150", "DBASE.DAT", data_at + 195 * 149 + 100, 36},
        {"data cut at the end of record 150", "DBASE.DAT", data_at + 195 * 150, 36},
        {"data cut at a page's end", "DBASE.DAT", 8192, 36},
        {"memo cut inside a block", "DBASE.MEM", memo_size / 2 + 7, 60},
        {"memo cut at a block's end", "DBASE.MEM", memo_size / 2 / 256 * 256 + 6, 60},
    };
    struct Scan {
        std::vector<std::string> seen;  // record and memo of each
        std::uint16_t end = 0;
        int maps = 0;
    };
    const auto scan = [&](const Case& c, bool mapped) {
        dftest::write_list(dir, set);
        auto counts = std::make_shared<platform::SysCallCounts>();
        const auto run_of = runtime_over(mapped, counts);
        runtime::Runtime& run = *run_of;
        DataFile f(dbase_declaration());
        // Mapped, one window holds each whole file; read, each record and
        // memo block is read from the file as it is at that moment.
        if (!mapped) f.set_read_ahead(1);
        Scan s;
        EXPECT_EQ(OPEN(run, f), 0);
        SET(run, f);
        try {
            for (int i = 0; (s.end = NEXT(run, f)) == 0; ++i) {
                const auto memo = f.memo();
                s.seen.push_back(std::string(f.record().begin(), f.record().end()) +
                                 std::string(memo.begin(), memo.end()));
                if (i == 2) std::filesystem::resize_file(dir.path() + "/" + c.file, c.keep);
            }
        } catch (const dftest::HaltCaught& h) {
            s.end = h.halt.code;
        }
        s.maps = counts->count(platform::SysCallKind::map_file);
        run.close_all_files();
        return s;
    };
    for (const auto& c : cases) {
        const Scan mapped = scan(c, true);
        const Scan read = scan(c, false);
        EXPECT_GT(mapped.maps, 0) << c.what;
        EXPECT_EQ(mapped.end, c.halt) << c.what;
        EXPECT_EQ(read.end, c.halt) << c.what;
        EXPECT_GT(mapped.seen.size(), 3u) << c.what;
        EXPECT_LT(mapped.seen.size(), records) << c.what;
        EXPECT_TRUE(mapped.seen == read.seen)
            << c.what << ": " << mapped.seen.size() << " vs " << read.seen.size();
    }
}

// The memo text is put together when it is read, from the record last
// read: not from slots examined after it, and still there after CLOSE.
TEST_F(ReadTest, TheMemoIsThatOfTheRecordLastRead) {
    const auto& d = dbase_declaration();
    mklist::RecordSet set(d.data_length);
    set.add(false, "first");
    set.add(false, "second");
    set.add(true, "");
    dftest::write_list(dir, set);
    // The deleted slot's link names a memo block, as if it still had one.
    dftest::patch_u32(dir, "DBASE.DAT", 85 + 648 + 2 * 195 + 1, 1);
    const auto memo_text = [&] {
        const auto m = dbase.memo();
        const std::string s(m.begin(), m.end());
        return s.substr(0, s.find_last_not_of(' ') + 1);
    };
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    SET(*rt, dbase);
    ASSERT_EQ(NEXT(*rt, dbase), 0);
    ASSERT_EQ(NEXT(*rt, dbase), 0);
    EXPECT_EQ(NEXT(*rt, dbase), 33);  // past the deleted slot
    EXPECT_EQ(dbase.record_header().link, 1u);
    EXPECT_EQ(memo_text(), "second");
    const auto& group = dbase.memo_group();
    EXPECT_EQ(std::string(group.bytes().begin(), group.bytes().begin() + 6), "second");

    ASSERT_EQ(GET(*rt, dbase, 2), 0);
    EXPECT_EQ(GET(*rt, dbase, 3), 35);  // deleted: the buffers stay
    EXPECT_EQ(memo_text(), "second");
    ASSERT_EQ(GET(*rt, dbase, 1), 0);
    EXPECT_EQ(memo_text(), "first");
    ASSERT_EQ(GET(*rt, dbase, 2), 0);
    CLOSE(*rt, dbase);  // never looked at while open
    EXPECT_EQ(memo_text(), "second");
}

// A small owner-protected declaration: header, key descriptions, records
// and memo text enciphered under the owner key.
DataFileDeclaration owned(const std::string& owner) {
    DataFileDeclaration d;
    d.file_name = "OWNED";
    d.attributes = attr::owner_protected | attr::enciphered | attr::memo | attr::reuse_deleted |
                   attr::declared;
    d.record_name = "RECORD";
    d.memo_name = "NOTES";
    d.prefix = "OWN";
    d.record_prefix = "   ";
    d.data_length = 14;
    d.record_length = 19;
    d.memo_length = 300;
    d.memo_width = 60;
    d.owner = owner;
    d.fields = {{field_type::STRING, "OWN:NAME", 0, 10, 0, 0},
                {field_type::LONG, "OWN:N", 10, 4, 0, 0}};
    KeyDescription k;
    k.name = "OWN:K_NAME";
    k.flags = 32;
    k.length = 10;
    k.components = {{field_type::STRING, 1, 0, 10}};
    d.keys = {k};
    return d;
}

TEST_F(ReadTest, OwnerProtectedFilesAreDecipheredAndChecked) {
    const auto decl = owned("OWNER NAME");
    mklist::RecordSet set(decl.data_length);
    auto r = set.add(false, "secret memo text");
    mklist::set_field(decl, r, "NAME", "ALPHA");
    mklist::set_field(decl, r, "N", "7");
    std::string error;
    mklist::WriteOptions o;
    o.force = true;
    ASSERT_TRUE(mklist::write_files(dir.path(), decl, set, o, error)) << error;
    const std::string bytes = dir.read("OWNED.DAT");
    EXPECT_EQ(bytes.find("ALPHA"), std::string::npos);
    EXPECT_EQ(bytes.find("OWN:K_NAME"), std::string::npos);
    EXPECT_NE(bytes.find("OWN:NAME"), std::string::npos);  // field descriptions stay plain
    EXPECT_EQ(dir.read("OWNED.MEM").find("secret"), std::string::npos);

    const auto before = dftest::snapshot(dir);
    DataFile f(decl);
    ASSERT_EQ(OPEN(*rt, f), 0);
    SET(*rt, f);
    ASSERT_EQ(NEXT(*rt, f), 0);
    EXPECT_EQ(std::string(f.record().begin(), f.record().begin() + 10), "ALPHA     ");
    EXPECT_EQ(platform::decode_u32le_at(f.record(), 10), 7u);
    EXPECT_EQ(std::string(f.memo().begin(), f.memo().begin() + 17), "secret memo text ");
    EXPECT_EQ(std::string(f.key_value(1).begin(), f.key_value(1).end()), "ALPHA     ");
    CLOSE(*rt, f);
    EXPECT_EQ(dftest::snapshot(dir), before);

    // Another owner name gives another key: the checksum no longer matches.
    const auto other = owned("SOMEONE ELSE");
    DataFile g(other);
    EXPECT_EQ(halt_of([&] { OPEN(*rt, g); }).code, 36);
    rt->close_all_files();

    // A changed header byte without a new checksum makes the file invalid.
    dftest::patch(dir, "OWNED.DAT", 40, {static_cast<std::uint8_t>(bytes[40] ^ 1)});
    DataFile h(decl);
    EXPECT_EQ(halt_of([&] { OPEN(*rt, h); }).code, 36);
    rt->close_all_files();

    // The built-in declarations carry neither cipher bit: such a file does not match them.
    dftest::write_list(dir, dftest::small_list(1));
    dftest::patch_u16(dir, "SYSTEM.DAT", 2, 160 | 2);
    DataFile s(system_declaration());
    EXPECT_EQ(halt_of([&] { GET(*rt, s, 1); }).code, 47);
}

TEST_F(ReadTest, ReadKeyNode) {
    dftest::write_list(dir, dftest::small_list(30));
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    const auto& k = dbase.keys()[0];
    ASSERT_EQ(k.header.level_count, 2);  // 30 entries of 39 bytes need three leaves
    const auto root = read_key_node(*rt, dbase, 1, k.header.root);
    EXPECT_EQ(root, k.root_node);
    const auto leaf = decode_key_node(read_key_node(*rt, dbase, 1, 1), 35);
    EXPECT_EQ(leaf.entries.size(), 12u);
    EXPECT_EQ(leaf.previous, 0u);
    EXPECT_EQ(leaf.next, 2u);
    auto h = halt_of([&] { read_key_node(*rt, dbase, 1, 0); });
    EXPECT_EQ(h.code, 38);
    EXPECT_NE(h.name_line.find("DBASE.K01"), std::string::npos);
    EXPECT_EQ(halt_of([&] { read_key_node(*rt, dbase, 1, k.header.node_count + 1); }).code, 38);
    CLOSE(*rt, dbase);
    EXPECT_EQ(halt_of([&] { read_key_node(*rt, dbase, 1, 1); }).name_line, "ERROR IN GETNODE");
}

}  // namespace

namespace {

// A read that fails halts with the system's error, whichever read it is:
// the scan's first block, a later one, or a memo block that the memo's
// block does not hold, the records before it all returned.
TEST(ReadFaults, AFailedReadHaltsWithTheSystemErrorAndTheExtendedErrorInTheName) {
    dftest::TempDir dir;
    auto set = dftest::small_list(6);
    set.set_memo(2, "one block");
    set.set_memo(3, std::string(1125, 'm'));  // five blocks, from the second
    dftest::write_list(dir, set);
    struct Case {
        const char* what;
        std::size_t read_ahead;  // 0: the default
        int live_before;
        std::uint32_t last_read;  // at the halt
        const char* file;
    };
    const Case cases[] = {
        {"the first block of records", 0, 0, 0, "DBASE.DAT"},
        {"a later block of records", 195 * 2, 2, 2, "DBASE.DAT"},
        // The record is read; its memo chain fails.
        {"a memo block past the memo's block", 195 * 6, 3, 4, "DBASE.MEM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dftest::FailingCalls faults;
        auto rt = faults.runtime(dir.path());
        datafile::DataFile f(datafile::dbase_declaration());
        if (c.read_ahead) f.set_read_ahead(c.read_ahead);
        ASSERT_EQ(datafile::OPEN(*rt, f), 0);
        datafile::SET(*rt, f);
        for (int i = 0; i < c.live_before; ++i) ASSERT_EQ(datafile::NEXT(*rt, f), 0);
        faults.fail_read = true;
        try {
            datafile::NEXT(*rt, f);
            ADD_FAILURE() << "no halt";
        } catch (const dftest::HaltCaught& h) {
            EXPECT_EQ(h.halt.code, platform::dos_error::invalid_handle);
            const std::string path = c.file == std::string("DBASE.DAT") ? f.path() : f.memo_path();
            EXPECT_EQ(h.halt.name_line, path + " :" + std::to_string(rt->dos().extended_error()));
        }
        EXPECT_EQ(f.last_record_read(), c.last_read);
    }
}

}  // namespace
