// Failures injected at the system-call table come back as DOS errors, and
// the critical-error call is asked where DOS would ask it.
#include <fcntl.h>

#include <algorithm>
#include <vector>

#include "platform_fixture.h"

namespace {

using namespace platform;
using platform_testing::bytes;
using platform_testing::DosFilesTest;

// Runs DosFiles over a system-call table in which chosen calls fail with a chosen errno, then
// checks the DOS error returned, the host errno kept, and what is left in the file and the handle
// table. A test gives its faults to `faulty`, which lays them over a base table together with the
// counter then held in `counts`, and afterwards reads the totals from that counter. A test that
// needs its counts to begin at zero again must therefore replace `counts` before it calls
// `faulty`, not after.
class FaultsTest : public DosFilesTest {
  protected:
    std::shared_ptr<SysCallCounts> counts = std::make_shared<SysCallCounts>();
    // With no base the faults lie over the real calls. A test passes its own base to change how
    // the calls that are let through behave, such as taking fewer bytes or noting a descriptor.
    std::unique_ptr<DosFiles> faulty(std::vector<Fault> faults,
                                     std::shared_ptr<const SysCalls> base = nullptr) {
        return make(with_faults(base ? base : real_syscalls(), std::move(faults), counts));
    }
};

// Several errnos share one DOS error, EMFILE and ENFILE both giving 4 for instance, so the host's
// own number is checked beside it.
TEST_F(FaultsTest, ErrnoOfAFailedOpenBecomesTheDosError) {
    dir.write("f", "x");
    struct Case {
        int error;
        std::uint16_t want;
    };
    const Case cases[] = {{EMFILE, 4}, {ENFILE, 4}, {ENOMEM, 8}, {EACCES, 5},       {EPERM, 5},
                          {EROFS, 5},  {EISDIR, 5}, {ENOENT, 2}, {ENAMETOOLONG, 3}, {ENOTDIR, 3}};
    for (const Case& c : cases) {
        counts = std::make_shared<SysCallCounts>();
        auto dos = faulty({{SysCallKind::open, 1, c.error}});
        Handle h = 0;
        EXPECT_EQ(dos->open("f", access_read, h), c.want) << c.error;
        EXPECT_EQ(dos->last_error(), c.want);
        EXPECT_EQ(dos->host_error(), c.error);
        EXPECT_EQ(dos->open_count(), 0u);
        EXPECT_EQ(dos->open("f", access_read, h), 0) << "only the first call fails";
        EXPECT_EQ(dos->host_error(), c.error) << "kept until the next failure";
    }
}

TEST_F(FaultsTest, NthCallOfAKindFails) {
    // The number counts calls of that kind over all files, failed ones included: "c" is the third
    // unlink and "d" the fourth, and "e" still goes through as the fifth.
    auto dos = faulty({{SysCallKind::unlink, 3, EBUSY}, {SysCallKind::unlink, 4, EXDEV}});
    for (const char* name : {"a", "b", "c", "d", "e"}) dir.write(name, "");
    EXPECT_EQ(dos->remove("a"), 0);
    EXPECT_EQ(dos->remove("b"), 0);
    EXPECT_EQ(dos->remove("c"), dos_error::access_denied);
    EXPECT_EQ(dos->remove("d"), dos_error::not_same_device);
    EXPECT_EQ(dos->remove("e"), 0);
    EXPECT_EQ(counts->count(SysCallKind::unlink), 5);
    // The failing call is answered without reaching the host, so the file is still there.
    EXPECT_TRUE(dir.exists("c"));
}

TEST_F(FaultsTest, FullDiskIsAShortCountNotAnError) {
    // A host that takes 4 bytes a call, then has no room.
    auto small = std::make_shared<SysCalls>(*real_syscalls());
    // Of the 10 bytes the first call takes 4; the call for the remaining 6 is the second, and
    // fails with ENOSPC. What was already written is then reported as success with a count of 4.
    small->write = [](int fd, const void* b, size_t n) {
        return ::write(fd, b, std::min<size_t>(n, 4));
    };
    auto dos = faulty({{SysCallKind::write, 2, ENOSPC, 0}}, small);
    Handle h = 0;
    ASSERT_EQ(dos->create("full.txt", 0, h), 0);
    // Starts at a value no outcome gives, so a write that left the count unset would show.
    std::size_t n = 99;
    EXPECT_EQ(dos->write(h, bytes("0123456789"), n), 0);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(dos->host_error(), ENOSPC) << "the host's reason stays for the report";
    EXPECT_EQ(dos->close(h), 0);
    EXPECT_EQ(dir.read("full.txt"), "0123");
}

// Only the first write call fails. Retry makes a second one, which writes all 6 bytes; ignore
// reports 6 bytes written though the file stays empty; fail, abort and having no handler all end
// in the same error with a count of 0.
TEST_F(FaultsTest, CriticalErrorAnswersDecideTheOutcomeOfADiskWrite) {
    struct Case {
        std::optional<CriticalAnswer> answer;  // none: no handler installed
        std::uint16_t want;
        std::size_t written;
        const char* file;
        int writes;  // write calls made
    };
    const Case cases[] = {
        {CriticalAnswer::retry, 0, 6, "abcdef", 2},
        {CriticalAnswer::ignore, 0, 6, "", 1},
        {CriticalAnswer::fail, dos_error::fail_on_critical, 0, "", 1},
        {CriticalAnswer::abort, dos_error::fail_on_critical, 0, "", 1},
        {std::nullopt, dos_error::fail_on_critical, 0, "", 1},
    };
    for (const Case& c : cases) {
        counts = std::make_shared<SysCallCounts>();
        auto dos = faulty({{SysCallKind::write, 1, EIO}});
        std::vector<CriticalError> asked;
        if (c.answer)
            dos->set_critical_error_handler([&](const CriticalError& e) {
                asked.push_back(e);
                return *c.answer;
            });
        Handle h = 0;
        ASSERT_EQ(dos->create("out.txt", 0, h), 0);
        std::size_t n = 99;
        EXPECT_EQ(dos->write(h, bytes("abcdef"), n), c.want);
        EXPECT_EQ(n, c.written);
        EXPECT_EQ(dos->last_error(), c.want ? dos_error::fail_on_critical : 0);
        EXPECT_EQ(counts->count(SysCallKind::write), c.writes);
        EXPECT_EQ(dos->close(h), 0);
        EXPECT_EQ(dir.read("out.txt"), c.file);
        if (c.answer) {
            // One question even for retry, since the repeated call succeeds.
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_FALSE(asked[0].is_device);
            EXPECT_EQ(asked[0].drive, 'C');
            EXPECT_TRUE(asked[0].writing);
            EXPECT_EQ(asked[0].kind, 12);
        }
    }
}

// The three blocks append to one list through the captured reference, so their order fixes the
// indexes checked at the end: the write is 0, the read 1, the commit 2.
TEST_F(FaultsTest, CriticalKindsByErrnoAndOperation) {
    dir.write("in.txt", "abc");
    std::vector<CriticalError> asked;
    auto handler = [&](const CriticalError& e) {
        asked.push_back(e);
        return CriticalAnswer::fail;
    };
    {
        // EROFS is a critical error when a write meets it; from an open it is plain access denied,
        // with nobody asked.
        auto dos = faulty({{SysCallKind::write, 1, EROFS}});
        dos->set_critical_error_handler(handler);
        Handle h = 0;
        ASSERT_EQ(dos->open("in.txt", access_read_write, h), 0);
        std::size_t n = 0;
        EXPECT_EQ(dos->write(h, bytes("x"), n), 83);
    }
    {
        auto dos = faulty({{SysCallKind::read, 1, EIO}});
        dos->set_critical_error_handler(handler);
        Handle h = 0;
        ASSERT_EQ(dos->open("in.txt", access_read, h), 0);
        std::uint8_t buf[8];
        std::size_t n = 0;
        EXPECT_EQ(dos->read(h, buf, n), 83);
    }
    {
        auto dos = faulty({{SysCallKind::fsync, 1, EIO}});
        dos->set_critical_error_handler(handler);
        Handle h = 0;
        ASSERT_EQ(dos->open("in.txt", access_read_write, h), 0);
        EXPECT_EQ(dos->commit(h), 83);
    }
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].kind, 0);  // write protected
    EXPECT_TRUE(asked[0].writing);
    EXPECT_EQ(asked[1].kind, 12);
    EXPECT_FALSE(asked[1].writing);
    EXPECT_EQ(asked[2].kind, 12);
    // A commit sends data to the disk, so it is reported as writing.
    EXPECT_TRUE(asked[2].writing);
}

TEST_F(FaultsTest, HandleOpenedToFailOnCriticalErrorsSkipsTheHandler) {
    dir.write("in.txt", "abc");
    auto dos = faulty({{SysCallKind::write, 1, EIO}, {SysCallKind::write, 2, EROFS}});
    bool asked = false;
    // Retry is the telling answer: were the handler asked, the first write would be repeated past
    // both faults and return 0 in place of its error.
    dos->set_critical_error_handler([&](const CriticalError&) {
        asked = true;
        return CriticalAnswer::retry;
    });
    Handle h = 0;
    ASSERT_EQ(dos->open("in.txt", access_read_write | open_fail_on_critical, h), 0);
    std::size_t n = 0;
    // With this open flag the caller gets the specific error for each errno, not the one code that
    // a failed critical error gives.
    EXPECT_EQ(dos->write(h, bytes("x"), n), dos_error::general_failure);
    EXPECT_EQ(dos->write(h, bytes("x"), n), dos_error::write_protected);
    EXPECT_EQ(dos->write(h, bytes("x"), n), 0);
    EXPECT_FALSE(asked);
}

TEST_F(FaultsTest, AFailedCloseStillReleasesTheDescriptor) {
    // The base table notes the descriptor the open got, to look at it afterwards.
    auto noting = std::make_shared<SysCalls>(*real_syscalls());
    int fd = -1;
    noting->open = [&fd](const char* p, int f, mode_t m) { return fd = ::open(p, f, m); };
    auto dos = faulty({{SysCallKind::close, 1, EIO}}, noting);
    Handle h = 0;
    ASSERT_EQ(dos->create("out.txt", 0, h), 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dos->close(h), dos_error::fail_on_critical);
    EXPECT_EQ(dos->open_count(), 0u);
    // Cleared so that the EBADF below can only come from `fcntl`, which gives it for a descriptor
    // that is not open.
    errno = 0;
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    // The handle was given up by the failed close, so there is nothing left to close again.
    EXPECT_EQ(dos->close(h), dos_error::invalid_handle);
}

TEST_F(FaultsTest, OtherFailedCalls) {
    dir.write("in.txt", "abc");
    Handle h = 0;
    // First learn how many status calls an open makes, to fail the one after.
    ASSERT_EQ(faulty({})->open("in.txt", access_read, h), 0);
    // If the open made 2 status calls, the fault below would be set on the third, the one
    // `file_size` makes.
    int fstats = counts->count(SysCallKind::fstat);
    // The trial open's calls must not count towards the second object's.
    counts = std::make_shared<SysCallCounts>();
    auto dos = faulty({{SysCallKind::lseek, 1, EBADF},
                       {SysCallKind::fstat, fstats + 1, ENOMEM},
                       {SysCallKind::dup, 1, EMFILE}});
    ASSERT_EQ(dos->open("in.txt", access_read, h), 0);
    std::uint64_t pos = 0;
    EXPECT_EQ(dos->seek(h, 0, SeekFrom::end, pos), dos_error::invalid_handle);
    std::uint64_t size = 0;
    EXPECT_EQ(dos->file_size(h, size), dos_error::insufficient_memory);
    EXPECT_EQ(dos->seek(h, 0, SeekFrom::end, pos), 0);
    EXPECT_EQ(pos, 3u);
    // The commit's spare handle cannot be had.
    EXPECT_EQ(dos->commit(h), dos_error::too_many_open_files);
    // Only the first `dup` is set to fail, and that failure leaves the handle usable.
    EXPECT_EQ(dos->commit(h), 0);
}

// A file that is committed at its end starts its disk writes every few MiB
// as it is written; a host that refuses that is not asked again, and the
// file comes out the same either way.
TEST_F(FaultsTest, EarlyWritebackIsAHintThatNeverChangesTheFile) {
    struct Case {
        const char* what;
        bool registered;
        bool by_create;  // else opened for writing
        bool refused;
        // Requests expected over the 20 MiB written; another block size or number of blocks may
        // need other figures here.
        int want_calls;
    };
    const Case cases[] = {
        {"made by create", true, true, false, 2},
        {"opened for writing", true, false, false, 2},
        {"refused by the host", true, true, true, 1},
        {"not asked for", false, true, false, 0},
    };
    const std::string block(1u << 20, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        counts = std::make_shared<SysCallCounts>();
        dir.write("out.csv", "old");
        std::vector<Fault> faults;
        // Only request 1 is refused. A second would succeed and be counted, so a total of 1 shows
        // that none was made.
        if (c.refused) faults.push_back({SysCallKind::start_writeback, 1, ENOSYS, 0});
        auto dos = faulty(faults);
        // Registered before the file is opened, and by its host path; the create below spells the
        // name in capitals and must still be matched to it.
        if (c.registered) dos->write_out_early(dir.file("out.csv"));
        Handle h = 0;
        ASSERT_EQ(
            c.by_create ? dos->create("OUT.CSV", 0, h) : dos->open("out.csv", access_write, h), 0);
        std::size_t n = 0;
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(dos->write(h, bytes(block), n), 0);
            ASSERT_EQ(n, block.size());
        }
        EXPECT_EQ(dos->commit(h), 0);
        EXPECT_EQ(dos->close(h), 0);
        EXPECT_EQ(dos->last_error(), 0);
        EXPECT_EQ(counts->count(SysCallKind::start_writeback), c.want_calls);
        // The size alone would not show a block written in the wrong place or a trace of "old", so
        // every byte is checked as well.
        const std::string got = dir.read("out.csv");
        EXPECT_EQ(got.size(), 20 * block.size());
        EXPECT_EQ(got.find_first_not_of('x'), std::string::npos);
    }
}

}  // namespace
