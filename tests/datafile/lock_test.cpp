// Left-over locks: cleared by the OPEN statement after rolling back a
// transaction log, waited out by the on-demand openings.
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using namespace datafile;
using dftest::ListTest;

// The header takes 85 bytes and the descriptions after it 648, so record 1 starts at byte 733.
// Record n starts at 733 + (n - 1) * 195, which puts record 2 at 928.
constexpr std::size_t data_offset = 85 + 648;
// The stored length of one record of DBASE.DAT, its header included. The text of the first field
// starts 5 bytes into the slot, which is where the tests below write their names.
constexpr std::size_t slot = 195;

// Runs the openings against a fresh three-record list whose header is altered on disk, behind the
// back of the DataFile objects. Counting hooks stand in for the pause and the break poll, so a
// test can tell an opening that waited from one that went straight on, and can end the cause of
// the wait from inside the hook.
class LockTest : public ListTest {
  protected:
    // The files have to exist before a test calls lock, which patches bytes in place and builds no
    // header of its own.
    void SetUp() override { dftest::write_list(dir, dftest::small_list(3)); }
    DataFile dbase{dbase_declaration()};
    int pauses = 0;
    int polls = 0;

    // Sets both signs of a lock: the bit in the attribute word at offset 2 and a nonzero busy mark
    // at offset 71. The attribute word is replaced as a whole, so the caller passes the file's
    // normal value, 168 for DBASE.DAT and 160 for SYSTEM.DAT.
    void lock(const std::string& file, std::uint16_t attributes) {
        dftest::patch_u16(dir, file, 2, attributes | attr::locked);
        dftest::patch_u32(dir, file, 71, 0x1234);
    }
    std::uint16_t attributes_on_disk(const std::string& file) {
        const std::string b = dir.read(file);
        // The casts to an unsigned byte come before the shift and the OR. Where char is signed,
        // the low byte 168 would otherwise extend to 0xFFA8 and swamp the high byte.
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[2]) |
                                          static_cast<std::uint8_t>(b[3]) << 8);
    }
    std::uint32_t busy_on_disk(const std::string& file) {
        const std::string b = dir.read(file);
        return platform::decode_u32le_at(
            {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()}, 71);
    }
};

TEST_F(LockTest, OpenClearsALeftOverLockAndBusyMark) {
    // Taken before the lock is set, so the comparison after OPEN proves that the lock bit and the
    // busy mark both went back to their old values.
    std::string before = dir.read("DBASE.DAT");
    lock("DBASE.DAT", 168);
    dbase.set_pause([&] { ++pauses; });
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(dir.read("DBASE.DAT"), before);  // lock bit and busy mark gone, nothing else changed
    CLOSE(*rt, dbase);
    EXPECT_EQ(OPEN(*rt, dbase), 0);  // and the next opening finds it unlocked

    // A busy mark alone counts as a lock too.
    CLOSE(*rt, dbase);
    // The attribute word stays unlocked here, so the mark by itself has to trigger the clearing.
    dftest::patch_u32(dir, "DBASE.DAT", 71, 1);
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    EXPECT_EQ(busy_on_disk("DBASE.DAT"), 0u);
}

TEST_F(LockTest, OnDemandOpeningWaitsASecondAtATimePollingBreak) {
    // GET opens the file itself, and for that kind of opening a lock is a reason to wait, not
    // something to clear.
    lock("SYSTEM.DAT", 160);
    DataFile system(system_declaration());
    rt->set_break_poll([&] { ++polls; });
    system.set_pause([&] {
        // The lock is released inside the third pause. The two rounds before it find the header
        // still locked and the look after it succeeds, which gives exactly three pauses and three
        // polls. Bit and mark are both reset, because one left behind could still count as a lock.
        if (++pauses == 3) {
            dftest::patch_u16(dir, "SYSTEM.DAT", 2, 160);
            dftest::patch_u32(dir, "SYSTEM.DAT", 71, 0);
        }
    });
    EXPECT_EQ(GET(*rt, system, 1), 0);
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(polls, 3);
}

TEST_F(LockTest, LogIsRolledBackAndRemoved) {
    const std::string before = dir.read("DBASE.DAT");
    // A transaction that changed record 2 and added record 4, then stopped.
    std::string after = before;
    // Bytes 933 to 939 are the start of the text of record 2. Seven bytes replace seven, so the
    // following records keep their places.
    after.replace(data_offset + slot + 5, 7, "CHANGED");
    std::string added(slot, ' ');
    added[0] = 1;
    added.replace(5, 5, "ADDED");
    after += added;
    // The count starts at offset 5, low byte first, so one byte is enough to turn 3 into 4.
    after[5] = 4;  // record count
    dir.write("DBASE.DAT", after);
    lock("DBASE.DAT", 168);

    // The log begins with header bytes 4 to 84 as they were before the transaction. Signature and
    // attribute word are not part of the copy, so the lock bit cannot be undone by copying it
    // back.
    std::string log = before.substr(4, 81);
    // Appends one log entry: the record number in four bytes, low byte first, then the old slot.
    // With a slot of 195 bytes an entry takes 199.
    auto image = [&](std::uint32_t n, const std::string& bytes) {
        std::string e(4, '\0');
        platform::encode_u32le(
            std::span<std::uint8_t, 4>(reinterpret_cast<std::uint8_t*>(e.data()), 4), n);
        log += e + bytes;
    };
    image(2, before.substr(data_offset + slot, slot));
    // Record 4 did not exist before the transaction, so its old image is an empty slot marked
    // deleted.
    std::string fresh(slot, '\0');
    fresh[0] = RecordHeader::status_deleted;
    image(4, fresh);
    // Seven bytes are enough for a record number but not for an image. Read as a number the first
    // four would give 0x78787878, far outside the file, and still the opening succeeds: an
    // incomplete entry at the end is dropped before its number can count as damage.
    log += std::string(7, 'x');  // an image cut short: never applied
    dir.write("DBASE.LOG", log);

    ASSERT_EQ(OPEN(*rt, dbase), 0);
    EXPECT_FALSE(dir.exists("DBASE.LOG"));
    // The count comes back from the header copy, which still says 3, although the file on disk
    // said 4.
    EXPECT_EQ(dbase.header().record_count, 3u);
    EXPECT_EQ(attributes_on_disk("DBASE.DAT"), 168);
    EXPECT_EQ(busy_on_disk("DBASE.DAT"), 0u);
    // The comparison stops at the old length. It says nothing about the bytes behind it, where the
    // transaction had appended the slot of record 4.
    EXPECT_EQ(dir.read("DBASE.DAT").substr(0, before.size()), before);
    SET(*rt, dbase);
    std::vector<std::string> names;
    while (NEXT(*rt, dbase) == 0) names.push_back(dftest::name_of(dbase));
    // Record 2 has its old name again and the added record is not met, so both the images and the
    // restored count took effect.
    EXPECT_EQ(names, (std::vector<std::string>{"NAME1", "NAME2", "NAME3"}));
}

// A log that fails a check is damage: the open ends with 65, the log stays
// and nothing of the list is written, however the log is wrong.
TEST_F(LockTest, DamagedLogIsLeftAloneAndTheOpenFails) {
    // Kept so that each case can start from an unlocked, undamaged file; the case before it leaves
    // its lock and perhaps a changed record length behind.
    const std::string clean = dir.read("DBASE.DAT");
    const std::string copy = clean.substr(4, 81);
    // Filled with x so that an image applied by mistake would show up in the byte comparison.
    const std::string image(slot, 'x');
    auto numbered = [](std::uint32_t n) {
        std::string e(4, '\0');
        platform::encode_u32le(
            std::span<std::uint8_t, 4>(reinterpret_cast<std::uint8_t*>(e.data()), 4), n);
        return e;
    };
    // Takes the string by value, so the shared header copy stays intact for the other cases.
    auto with_u16 = [](std::string s, std::size_t at, std::uint16_t v) {
        platform::encode_u16le_at({reinterpret_cast<std::uint8_t*>(s.data()), s.size()}, at, v);
        return s;
    };
    // The last member defaults to the true length of 195. A case that gives another value has the
    // header of the data file patched to match its log.
    struct Case {
        const char* what;
        std::string log;
        std::uint16_t file_record_length = slot;
    };
    // The copy starts at byte 4 of the file, so a header offset is lowered by 4 to find the same
    // field in the log.
    const std::size_t length_in_copy = DataFileHeader::record_length_offset - 4;
    // In the third case a valid entry for record 2 comes first, so all entries must be checked
    // before one is applied. Its number 4 exceeds the count of 3 in both file and copy; the
    // rollback test above may use 4 because its file counts 4. In the last case file and copy
    // agree on 196 and the image has 196 bytes, so the clash is with the declared record of 195.
    const Case cases[] = {
        {"record number 0", copy + numbered(0) + image},
        {"record number far beyond the file", copy + numbered(0xFFFFFFFF) + image},
        {"record number one past both counts", copy + numbered(2) + image + numbered(4) + image},
        {"header copy of another layout",
         with_u16(copy, length_in_copy, 196) + numbered(1) + image},
        {"images longer than the declared record",
         with_u16(copy, length_in_copy, 196) + numbered(1) + image + "x", 196},
    };
    for (const Case& c : cases) {
        dir.write("DBASE.DAT", clean);
        if (c.file_record_length != slot)
            dftest::patch_u16(dir, "DBASE.DAT", 19, c.file_record_length);
        lock("DBASE.DAT", 168);
        // Read after the lock is set, so the comparison below also shows that a failed rollback
        // leaves the lock standing.
        const std::string before = dir.read("DBASE.DAT");
        dir.write("DBASE.LOG", c.log);
        EXPECT_EQ(OPEN(*rt, dbase), runtime::error::unable_to_rollback) << c.what;
        EXPECT_FALSE(dbase.is_open()) << c.what;
        EXPECT_EQ(registered(), 0u) << c.what;
        EXPECT_EQ(dir.read("DBASE.DAT"), before) << c.what;
        EXPECT_EQ(dir.read("DBASE.LOG"), c.log) << c.what;
    }
}

TEST_F(LockTest, ShortLogOrADirectoryIsNoTransaction) {
    lock("DBASE.DAT", 168);
    // One byte short of the 81 that the header copy needs, so there is nothing to roll back and
    // just the lock is cleared.
    dir.write("DBASE.LOG", std::string(80, 'x'));
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    EXPECT_EQ(dir.read("DBASE.LOG"), std::string(80, 'x'));  // closed and left alone
    EXPECT_EQ(attributes_on_disk("DBASE.DAT"), 168);
    CLOSE(*rt, dbase);

    std::filesystem::remove(dir.file("DBASE.LOG"));
    // A directory of that name cannot be opened as a log either, but unlike a log held by another
    // program it must not make OPEN wait, hence the pause count of 0.
    std::filesystem::create_directory(dir.file("DBASE.LOG"));
    lock("DBASE.DAT", 168);
    dbase.set_pause([&] { ++pauses; });
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(attributes_on_disk("DBASE.DAT"), 168);
}

TEST_F(LockTest, LogThatCannotBeOpenedMakesOpenWait) {
    const std::string before = dir.read("DBASE.DAT");
    lock("DBASE.DAT", 168);
    // A header copy without a single image is a complete log: the header is put back and the log
    // is removed.
    dir.write("DBASE.LOG", before.substr(4, 81));
    // Another program holds the log.
    auto other = testing_support::make_runtime(dir.path());
    platform::Handle held = 0;
    ASSERT_EQ(other->dos().open("DBASE.LOG", platform::access_read_write | platform::share_deny_all,
                                held),
              0);
    // The hook releases the log during the first pause, so the second try gets it and the count
    // stays at 1.
    dbase.set_pause([&] {
        ++pauses;
        other->dos().close(held);
    });
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    EXPECT_EQ(pauses, 1);
    EXPECT_FALSE(dir.exists("DBASE.LOG"));
    EXPECT_EQ(dir.read("DBASE.DAT"), before);
}

TEST_F(LockTest, OwnerProtectedHeaderIsWrittenBackWithItsChecksum) {
    DataFileDeclaration d = dbase_declaration();
    d.file_name = "OWNED.DAT";
    d.attributes |= attr::owner_protected;
    d.owner = "LIST OWNER";
    std::string error;
    mklist::WriteOptions o;
    o.force = true;
    ASSERT_TRUE(mklist::write_files(dir.path(), d, dftest::small_list(2), o, error)) << error;
    // The stored header is enciphered and carries a checksum. This copy is what the file has to
    // return to, byte for byte, once the lock is gone.
    const std::string sealed = dir.read("OWNED.DAT");
    // Lock it the way a writer would: on the plain header, checksum redone.
    auto plain_bytes = std::array<std::uint8_t, 85>{};
    std::copy_n(sealed.begin(), 85, plain_bytes.begin());
    const std::uint16_t key = owner_key(d.owner);
    // Turns the 85 stored bytes into the plain header, so that fields can be changed by name;
    // sealing them again below redoes checksum and cipher. The bytes from 85 on are carried over
    // untouched.
    cipher_header(plain_bytes, key);
    auto h = decode_data_file_header(plain_bytes);
    h.attributes |= attr::locked;
    h.busy_mark = 9;
    const auto locked = seal_data_file_header(h, true, key);
    dir.write("OWNED.DAT", std::string(locked.begin(), locked.end()) + sealed.substr(85));

    const std::string locked_file = dir.read("OWNED.DAT");

    // A log whose header copy fails the checksum is not rolled back.
    std::string damaged = locked_file.substr(4, 81);
    // One flipped bit in the copy is enough to break the checksum.
    damaged[DataFileHeader::change_date_offset - 4] ^= 1;
    dir.write("OWNED.LOG", damaged);
    DataFile f(d);
    EXPECT_EQ(OPEN(*rt, f), runtime::error::unable_to_rollback);
    EXPECT_EQ(dir.read("OWNED.DAT"), locked_file);
    EXPECT_EQ(dir.read("OWNED.LOG"), damaged);
    std::filesystem::remove(dir.file("OWNED.LOG"));

    ASSERT_EQ(OPEN(*rt, f), 0);
    // Equality with the first image means that the checksum was recomputed for the unlocked header
    // and the cipher applied again with the same key.
    EXPECT_EQ(dir.read("OWNED.DAT"), sealed);
    CLOSE(*rt, f);
    EXPECT_EQ(OPEN(*rt, f), 0);
}

// The reading policy of a program without an operator: any number of
// readers share the list, a writer keeps them out (64), a lock another
// program holds is waited for as long as the policy says (32), a left-over
// lock is cleared through write access taken for the moment and told.
class ReadingPolicyTest : public LockTest {
  protected:
    // Builds a read-only policy that agrees to wait a given number of times. The answer is asked++
    // < waits, so with 3 and a fresh counter the first three questions get yes and the fourth no.
    // The counter belongs to the fixture and is not reset, so a second policy in the same test
    // starts from what the first has used up.
    OpenPolicy reading(int waits = 0) {
        OpenPolicy p;
        p.read_only = true;
        p.keep_waiting = [this, waits] { return asked++ < waits; };
        p.lock_cleared = [this](const std::string& path) { cleared.push_back(path); };
        return p;
    }
    int asked = 0;
    std::vector<std::string> cleared;
};

TEST_F(ReadingPolicyTest, ReadersShareTheListAndAWriterKeepsThemOut) {
    auto other = testing_support::make_runtime(dir.path());
    DataFile first(dbase_declaration()), second(dbase_declaration());
    first.set_policy(reading());
    second.set_policy(reading());
    ASSERT_EQ(OPEN(*rt, first), 0);
    ASSERT_EQ(OPEN(*other, second), 0);
    // 129 is 1 for open plus 128 for read-only.
    EXPECT_EQ(second.open_state(), 129);
    SET(*other, second);
    EXPECT_EQ(NEXT(*other, second), 0);
    CLOSE(*rt, first);
    CLOSE(*other, second);

    // A program that holds the list for writing, as the interactive exports do.
    DataFile writer(dbase_declaration());
    ASSERT_EQ(OPEN(*other, writer), 0);
    dbase.set_policy(reading());
    dbase.set_pause([&] { ++pauses; });
    EXPECT_EQ(OPEN(*rt, dbase), runtime::error::sharing_violation_text);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(registered(), 0u);

    // Tried again a second at a time while the policy waits.
    dbase.set_policy(reading(3));
    dbase.set_pause([&] {
        // The writer leaves during the second pause and the next try succeeds. The earlier refusal
        // may already have used up part of the allowance of 3, which still has to cover two waits.
        if (++pauses == 2) CLOSE(*other, writer);
    });
    EXPECT_EQ(OPEN(*rt, dbase), 0);
    EXPECT_EQ(pauses, 2);
}

TEST_F(ReadingPolicyTest, ALockedHeaderIsWaitedForAsLongAsThePolicySays) {
    lock("SYSTEM.DAT", 160);
    const std::string locked = dir.read("SYSTEM.DAT");
    DataFile system(system_declaration());
    OpenPolicy p = reading();
    // Has the reader take a lock for that of a running program, so it waits or gives up and does
    // not clear it.
    p.wait_for_lock = true;
    system.set_policy(p);
    system.set_pause([&] { ++pauses; });
    EXPECT_EQ(OPEN(*rt, system), runtime::error::file_already_locked);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(registered(), 0u);
    EXPECT_EQ(dir.read("SYSTEM.DAT"), locked);

    p = reading(5);
    p.wait_for_lock = true;
    system.set_policy(p);
    system.set_pause([&] {
        // Just the lock bit is left to reset here, since the busy mark is zeroed below, before
        // OPEN runs the hook.
        if (++pauses == 2) dftest::patch_u16(dir, "SYSTEM.DAT", 2, 160);
    });
    dftest::patch_u32(dir, "SYSTEM.DAT", 71, 0);
    EXPECT_EQ(OPEN(*rt, system), 0);
    EXPECT_EQ(pauses, 2);
    // The lock went away by itself, so there is nothing to report as cleared.
    EXPECT_TRUE(cleared.empty());
}

TEST_F(ReadingPolicyTest, ALeftOverLockIsClearedAndTold) {
    const std::string clean = dir.read("DBASE.DAT");
    lock("DBASE.DAT", 168);
    dbase.set_policy(reading());
    ASSERT_EQ(OPEN(*rt, dbase), 0);
    EXPECT_EQ(cleared, std::vector<std::string>{dbase.path()});
    EXPECT_EQ(dir.read("DBASE.DAT"), clean);
    // Write access was needed for a moment to clear the lock, yet the list ends up open read-only.
    EXPECT_EQ(dbase.open_state(), 129);
    EXPECT_EQ(registered(), 10u);  // DAT, MEM and eight key files
    CLOSE(*rt, dbase);

    // Clearing needs write access, which another reader keeps out.
    auto other = testing_support::make_runtime(dir.path());
    DataFile reader(dbase_declaration());
    reader.set_policy(reading());
    ASSERT_EQ(OPEN(*other, reader), 0);
    // Patched straight into the file while the other reader has it open, so the next opening meets
    // a lock that it has no means of clearing.
    lock("DBASE.DAT", 168);
    const std::string locked = dir.read("DBASE.DAT");
    cleared.clear();
    EXPECT_EQ(OPEN(*rt, dbase), runtime::error::sharing_violation_text);
    EXPECT_EQ(registered(), 0u);
    EXPECT_TRUE(cleared.empty());
    EXPECT_EQ(dir.read("DBASE.DAT"), locked);
    CLOSE(*other, reader);

    // A damaged log stops it as it stops the OPEN statement.
    dir.write("DBASE.LOG", locked.substr(4, 81) + std::string(4, '\0') + std::string(slot, 'x'));
    EXPECT_EQ(OPEN(*rt, dbase), runtime::error::unable_to_rollback);
    EXPECT_EQ(dir.read("DBASE.DAT"), locked);
    EXPECT_TRUE(dir.exists("DBASE.LOG"));
}

}  // namespace

namespace {

// Clearing the lock means writing the header. When that write fails, even the OPEN statement halts
// instead of returning a code, and the halt line starts with the path of the file.
TEST(LockFaults, AFailedHeaderWriteHalts) {
    dftest::TempDir dir;
    dftest::write_list(dir, dftest::small_list(3));
    dftest::patch_u16(dir, "DBASE.DAT", 2, 168 | datafile::attr::locked);
    dftest::FailingCalls faults;
    faults.fail_write = true;
    auto rt = faults.runtime(dir.path());
    datafile::DataFile f(datafile::dbase_declaration());
    try {
        datafile::OPEN(*rt, f);
        ADD_FAILURE() << "no halt";
    } catch (const dftest::HaltCaught& h) {
        EXPECT_EQ(h.halt.code, platform::dos_error::invalid_handle);
        EXPECT_EQ(h.halt.name_line.substr(0, f.path().size() + 2), f.path() + " :");
    }
}

// A lock call of the sharing that fails refuses the opening: returned by
// the OPEN statement with nothing left open, a halt for an on-demand one.
TEST(LockFaults, AFailedLockCallRefusesTheOpening) {
    dftest::TempDir dir;
    dftest::write_list(dir, dftest::small_list(3));
    // Makes the system call for file locks fail with EIO, which reaches the caller as
    // general_failure. The system's own error text is still to be had from lock_problem.
    auto calls = platform::with_faults(platform::real_syscalls(),
                                       {{platform::SysCallKind::fcntl_lock, 1, EIO, 0}});
    auto rt = std::make_unique<runtime::Runtime>(platform::Settings::defaults(dir.path()), calls);
    testing_support::install_throwing_halt(*rt);
    datafile::DataFile dbase(datafile::dbase_declaration());
    EXPECT_EQ(datafile::OPEN(*rt, dbase), platform::dos_error::general_failure);
    EXPECT_FALSE(dbase.is_open());
    EXPECT_EQ(rt->registry().entries().size(), 0u);
    EXPECT_EQ(rt->dos().open_count(), 0u);
    EXPECT_NE(rt->dos().lock_problem().find("Input/output error"), std::string::npos);

    datafile::DataFile system(datafile::system_declaration());
    try {
        // The same fault that OPEN returned as a code has to stop the program here, because GET
        // opened the file on its own.
        datafile::GET(*rt, system, 1);
        ADD_FAILURE() << "no halt";
    } catch (const dftest::HaltCaught& h) {
        EXPECT_EQ(h.halt.code, platform::dos_error::general_failure);
    }
}

}  // namespace
