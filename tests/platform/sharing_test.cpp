// Access and sharing codes between opens of our programs: within one
// process between handles, and between real processes.
#include <sys/file.h>
#include <sys/wait.h>

#include <vector>

#include "platform_fixture.h"

namespace {

using namespace platform;
using platform_testing::DosFilesTest;

class SharingTest : public DosFilesTest {};

constexpr std::uint16_t R = access_read, W = access_write, RW = access_read_write;

TEST_F(SharingTest, SharingMatrix) {
    dir.write("list.dat", "data");
    struct Case {
        std::uint16_t first;
        std::uint16_t second;
        bool allowed;
    };
    const Case cases[] = {
        {RW | share_deny_write, R | share_deny_none, true},
        {RW | share_deny_write, R | share_deny_write, false},  // the first already writes
        {RW | share_deny_write, RW | share_deny_none, false},
        {RW | share_deny_write, W | share_deny_none, false},
        {R | share_deny_write, R | share_deny_write, true},
        {R | share_deny_none, RW | share_deny_write, true},
        {RW | share_deny_none, RW | share_deny_none, true},
        {W | share_deny_read, W | share_deny_none, true},
        {W | share_deny_read, R | share_deny_none, false},
        {R | share_deny_none, R | share_deny_read, false},
        {RW | share_deny_all, R | share_deny_none, false},
        {R | share_deny_none, R | share_deny_all, false},
        {R | share_compatibility, R | share_deny_none, false},
        {R | share_deny_none, R | share_compatibility, false},
        {R | share_compatibility, R | share_compatibility, false},  // another program
    };
    for (const Case& c : cases) {
        auto one = make();
        auto two = make();
        Handle a = 0, b = 0;
        ASSERT_EQ(one->open("list.dat", c.first, a), 0);
        std::uint16_t err = two->open("list.dat", c.second, b);
        if (c.allowed) {
            EXPECT_EQ(err, 0) << c.first << " then " << c.second;
        } else {
            EXPECT_EQ(err, dos_error::access_denied) << c.first << " then " << c.second;
            EXPECT_EQ(two->extended_error(), dos_error::sharing_violation);
            // Once the first is closed the second gets in.
            EXPECT_EQ(one->close(a), 0);
            EXPECT_EQ(two->open("list.dat", c.second, b), 0) << c.first << " then " << c.second;
        }
    }
}

TEST_F(SharingTest, CompatibilityOpensOfOneProgramShareButDenyOthers) {
    dir.write("f", "x");
    auto dos = make();
    Handle a = 0, b = 0;
    ASSERT_EQ(dos->open("f", RW, a), 0);
    EXPECT_EQ(dos->open("f", R, b), 0);
    EXPECT_EQ(dos->open("f", R | share_deny_none, b), dos_error::access_denied);
    // Create over a file that another program holds is a sharing conflict too.
    auto other = make();
    EXPECT_EQ(other->create("f", 0, b), dos_error::access_denied);
    EXPECT_EQ(other->extended_error(), dos_error::sharing_violation);
    EXPECT_EQ(dir.read("f"), "x");
}

TEST_F(SharingTest, ReadOnlyFileReadInCompatibilityModeIsSharedForReading) {
    dir.write("ro", "x");
    chmod("ro", 0444);
    auto one = make();
    auto two = make();
    Handle a = 0, b = 0;
    ASSERT_EQ(one->open("ro", R, a), 0);
    EXPECT_EQ(two->open("ro", R, b), 0);
    EXPECT_EQ(two->open("ro", R | share_deny_none, b), 0);
    EXPECT_EQ(two->open("ro", R | share_deny_read, b), dos_error::access_denied);
}

TEST_F(SharingTest, OpenFileCannotBeDeleted) {
    dir.write("f", "x");
    auto holder = make();
    auto other = make();
    Handle h = 0;
    ASSERT_EQ(holder->open("f", R | share_deny_none, h), 0);
    EXPECT_EQ(other->remove("F"), dos_error::access_denied);
    EXPECT_EQ(other->extended_error(), dos_error::sharing_violation);
    EXPECT_EQ(holder->remove("f"), dos_error::access_denied);
    EXPECT_TRUE(dir.exists("f"));
    EXPECT_EQ(holder->close(h), 0);
    EXPECT_EQ(other->remove("f"), 0);
    EXPECT_FALSE(dir.exists("f"));
}

// One program holds the list open with deny-write; another program's open
// for writing and its delete fail as DOS's sharing makes them fail.
TEST_F(SharingTest, DenyWriteHoldsAgainstAnotherProcess) {
    dir.write("DBASE.DAT", "records");
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DosFiles dos(settings());
        Handle h = 0;
        char c = dos.open("dbase.dat", RW | share_deny_write, h) == 0 ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1) _exit(2);
        if (::read(done[0], &c, 1) != 1) _exit(3);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    auto dos = make();
    Handle h = 0;
    EXPECT_EQ(dos->open("DBASE.DAT", RW | share_deny_write, h), dos_error::access_denied);
    EXPECT_EQ(dos->extended_error(), dos_error::sharing_violation);
    EXPECT_EQ(dos->open("DBASE.DAT", W | share_deny_none, h), dos_error::access_denied);
    EXPECT_EQ(dos->remove("DBASE.DAT"), dos_error::access_denied);
    EXPECT_EQ(dos->extended_error(), dos_error::sharing_violation);
    ASSERT_EQ(dos->open("DBASE.DAT", R | share_deny_none, h), 0);
    EXPECT_EQ(dos->close(h), 0);

    ASSERT_EQ(::write(done[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);

    // The holder has ended: its sharing went with it.
    ASSERT_EQ(dos->open("DBASE.DAT", RW | share_deny_write, h), 0);
    EXPECT_EQ(dos->close(h), 0);
    EXPECT_EQ(dos->remove("DBASE.DAT"), 0);
}

// Another program's delete lands between our open and the sharing test.
TEST_F(SharingTest, DeleteThatCameFirstWins) {
    auto calls = std::make_shared<SysCalls>(*real_syscalls());
    auto deletes = std::make_shared<int>(0);
    std::string victim = dir.file("f");
    calls->flock = [deletes, victim](int fd, int op) {
        if ((op & LOCK_EX) && (*deletes)-- > 0) ::unlink(victim.c_str());
        return ::flock(fd, op);
    };
    auto dos = make(calls);
    Handle h = 0;
    dir.write("f", "old");
    *deletes = 1;
    EXPECT_EQ(dos->open("f", R | share_deny_none, h), dos_error::file_not_found);
    EXPECT_EQ(dos->open_count(), 0u);

    dir.write("f", "old");
    *deletes = 1;
    ASSERT_EQ(dos->create("f", 0, h), 0);  // made again
    std::size_t n = 0;
    EXPECT_EQ(dos->write(h, platform_testing::bytes("new"), n), 0);
    EXPECT_EQ(dos->close(h), 0);
    EXPECT_EQ(dir.read("f"), "new");
}

// Many programs open the same file deny-all at the same moment: the sharing
// test and the recording of the open must act as one step, so exactly one wins.
TEST_F(SharingTest, SimultaneousDenyAllOpensHaveOneWinner) {
    dir.write("log", "");
    constexpr int programs = 8;
    int go[2], results[2], end[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(end), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < programs; ++i) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(go[1]);
            ::close(end[1]);
            DosFiles dos(settings());
            char c = 0;
            if (::read(go[0], &c, 1) != 0) _exit(2);  // released when the parent closes it
            Handle h = 0;
            c = dos.open("log", RW | share_deny_all, h) == 0 ? 'y' : 'n';
            if (::write(results[1], &c, 1) != 1) _exit(3);
            if (::read(end[0], &c, 1) != 0) _exit(4);  // hold the file until all have tried
            _exit(0);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    int winners = 0;
    for (int i = 0; i < programs; ++i) {
        char c = 0;
        ASSERT_EQ(::read(results[0], &c, 1), 1);
        winners += c == 'y';
    }
    ::close(end[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int fd : {results[0], results[1], end[0]}) ::close(fd);
    EXPECT_EQ(winners, 1);
}

// Locks that another program holds in a way ours never do: a flock over the
// file holds our gate only for a bounded wait, then the open goes on; a lock
// over all its bytes keeps our opens out at once. Neither hangs them.
TEST_F(SharingTest, ForeignLocksNeverMakeAnOpenWaitWithoutBound) {
    dir.write("DBASE.DAT", "records");
    Settings quick = settings();
    quick.sharing_gate_ms = 50;
    DosFiles dos(quick);
    Handle h = 0;

    const int flocked = ::open(dir.file("DBASE.DAT").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(flocked, LOCK_EX), 0);
    ASSERT_EQ(dos.open("DBASE.DAT", RW | share_deny_write, h), 0);
    EXPECT_EQ(dos.close(h), 0);
    ::close(flocked);

    const int holder = ::open(dir.file("DBASE.DAT").c_str(), O_RDWR);
    struct flock all {};
    all.l_type = F_WRLCK;
    all.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &all), 0);
    EXPECT_EQ(dos.open("DBASE.DAT", R | share_deny_write, h), dos_error::access_denied);
    EXPECT_EQ(dos.extended_error(), dos_error::sharing_violation);
    EXPECT_EQ(dos.remove("DBASE.DAT"), dos_error::access_denied);
    EXPECT_EQ(dos.open_count(), 0u);
    ::close(holder);
    ASSERT_EQ(dos.open("DBASE.DAT", R | share_deny_write, h), 0);
}

// A lock call that fails for any other reason than another program's lock
// refuses the open (31, with the reason); only where the file system has no
// such locks may the settings let the file be used without sharing. Nothing
// of a refused open stays behind.
TEST_F(SharingTest, FailedLockCallsRefuseTheOpenUnlessTheSettingsSayOtherwise) {
    // An open for reading that denies nothing makes these lock calls: flock
    // 1 the gate, fcntl 1 and 2 the tests, fcntl 3 its mark, flock 2 the
    // gate's release.
    struct Case {
        SysCallKind call;
        int nth;
        int error;
        bool no_sharing;
        bool opens;
        const char* problem;  // a part of lock_problem()
    };
    constexpr auto gate = SysCallKind::flock, lock = SysCallKind::fcntl_lock;
    const Case cases[] = {
        {gate, 1, ENOLCK, false, false, "no file-description locks"},
        {gate, 1, ENOLCK, true, true, ""},
        {lock, 1, EINVAL, false, false, "KAV_NO_SHARING=1"},
        {lock, 1, EINVAL, true, true, ""},
        {lock, 2, EIO, false, false, "a lock call for sharing failed (Input/output error)"},
        {lock, 2, EIO, true, false, "Input/output error"},
        {lock, 3, EOPNOTSUPP, false, false, "no file-description locks"},
        {gate, 2, EBADF, true, false, "Bad file descriptor"},
    };
    dir.write("f", "x");
    for (const Case& c : cases) {
        const std::string what =
            "call " + std::to_string(c.nth) + " errno " + std::to_string(c.error);
        Settings s = settings();
        s.no_sharing = c.no_sharing;
        DosFiles dos(s, with_faults(real_syscalls(), {Fault{c.call, c.nth, c.error, 1}}));
        Handle h = 0;
        const std::uint16_t err = dos.open("f", R | share_deny_none, h);
        if (c.opens) {
            EXPECT_EQ(err, 0) << what;
            EXPECT_EQ(dos.lock_problem(), "") << what;
            dos.close(h);
        } else {
            EXPECT_EQ(err, dos_error::general_failure) << what;
            EXPECT_NE(dos.lock_problem().find(c.problem), std::string::npos)
                << what << ": " << dos.lock_problem();
            EXPECT_EQ(dos.open_count(), 0u) << what;
        }
        // Whatever happened, nothing holds the file now.
        auto other = make();
        EXPECT_EQ(other->open("f", RW | share_deny_all, h), 0) << what;
    }

    // A delete tests the sharing too, and a create places it.
    for (const bool no_sharing : {false, true}) {
        Settings s = settings();
        s.no_sharing = no_sharing;
        DosFiles dos(s,
                     with_faults(real_syscalls(), {Fault{SysCallKind::fcntl_lock, 1, EINVAL, 0}}));
        dir.write("f", "x");
        Handle h = 0;
        EXPECT_EQ(dos.create("made", 0, h), no_sharing ? 0 : dos_error::general_failure);
        if (no_sharing) dos.close(h);
        EXPECT_EQ(dos.remove("f"), no_sharing ? 0 : dos_error::general_failure);
        EXPECT_EQ(dir.exists("f"), !no_sharing);
    }
}

}  // namespace
