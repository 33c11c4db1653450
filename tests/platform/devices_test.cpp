// Devices never hang: a printer pipe without a reader, or one that stays
// full, is a device that is not ready once the device wait is over,
// reported through the critical-error call or, when asked, as a plain
// failed write; Ctrl-Break and a termination request end the wait. A
// device may also be a shell command that is fed the bytes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/break_flag.h"
#include "platform_fixture.h"

namespace {

using namespace platform;
using platform_testing::bytes;
using platform_testing::DosFilesTest;

class DevicesTest : public DosFilesTest {
  protected:
    std::string fifo;
    std::vector<CriticalError> asked;

    void SetUp() override {
        fifo = dir.file("lpt1.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    std::unique_ptr<DosFiles> printer_dos(int wait_ms = 100) {
        auto s = settings();
        s.devices["LPT1"] = fifo;
        s.devices["PRN"] = fifo;
        s.device_wait_ms = wait_ms;
        return std::make_unique<DosFiles>(s);
    }
    void answer(DosFiles& dos, CriticalAnswer a) {
        dos.set_critical_error_handler([this, a](const CriticalError& e) {
            asked.push_back(e);
            return a;
        });
    }
    int open_reader() const { return ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); }
    // Fills the FIFO through a writer of the test's own, so that the next
    // write of the device has to wait.
    void fill() const {
        int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(w, 0);
        std::vector<char> block(1 << 16, 'f');
        while (::write(w, block.data(), block.size()) > 0) {
        }
        ::close(w);
    }
    static std::size_t drain(int reader) {
        std::vector<char> sink(1 << 16);
        std::size_t total = 0;
        for (ssize_t n; (n = ::read(reader, sink.data(), sink.size())) > 0;)
            total += static_cast<std::size_t>(n);
        return total;
    }
};

TEST_F(DevicesTest, PrinterWithoutReaderIsNotReady) {
    auto dos = printer_dos();
    answer(*dos, CriticalAnswer::fail);
    Handle h = 0;
    ASSERT_EQ(dos->open("prn", access_write, h), 0);  // does not wait for a reader
    EXPECT_TRUE(dos->is_device(h));
    std::size_t n = 9;
    EXPECT_EQ(dos->write(h, bytes("A"), n), dos_error::fail_on_critical);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].is_device);
    EXPECT_EQ(asked[0].device_name, "PRN     ");
    EXPECT_TRUE(asked[0].writing);
    EXPECT_EQ(asked[0].kind, 2);
    EXPECT_EQ(dos->close(h), 0);
}

TEST_F(DevicesTest, RetryReachesAReaderThatCameMeanwhile) {
    auto dos = printer_dos();
    int reader = -1;
    dos->set_critical_error_handler([&](const CriticalError& e) {
        asked.push_back(e);
        reader = open_reader();  // the operator switched the printer on
        return CriticalAnswer::retry;
    });
    Handle h = 0;
    ASSERT_EQ(dos->open("LPT1:", access_read_write, h), 0);
    std::size_t n = 0;
    ASSERT_EQ(dos->write(h, bytes("AB"), n), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(asked.size(), 1u);
    char buf[4] = {};
    ASSERT_GE(reader, 0);
    EXPECT_EQ(::read(reader, buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "AB");
    ::close(reader);
}

TEST_F(DevicesTest, PlainFailedWriteWhenTheHandleAsksForIt) {
    auto dos = printer_dos();
    answer(*dos, CriticalAnswer::retry);
    Handle h = 0;
    ASSERT_EQ(dos->open("lpt1", access_read_write | open_fail_on_critical, h), 0);
    std::size_t n = 0;
    EXPECT_EQ(dos->write(h, bytes("A"), n), dos_error::not_ready);
    EXPECT_EQ(asked.size(), 0u);
    // A full pipe: the part that fitted is counted, the rest is not ready.
    int reader = open_reader();
    ASSERT_GE(reader, 0);
    std::vector<std::uint8_t> block(1 << 20, 'x');
    EXPECT_EQ(dos->write(h, block, n), dos_error::not_ready);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, block.size());
    // Once read, the device takes data again.
    std::vector<char> sink(1 << 20);
    while (::read(reader, sink.data(), sink.size()) > 0) {
    }
    EXPECT_EQ(dos->write(h, bytes("Z"), n), 0);
    EXPECT_EQ(n, 1u);
    // The reader goes away: not ready, and the program lives on (no SIGPIPE).
    ::close(reader);
    EXPECT_EQ(dos->write(h, bytes("Q"), n), dos_error::not_ready);
}

TEST_F(DevicesTest, IgnorePretendsTheDataWent) {
    auto dos = printer_dos();
    answer(*dos, CriticalAnswer::ignore);
    Handle h = 0;
    ASSERT_EQ(dos->open("LPT1", access_write, h), 0);
    std::size_t n = 0;
    EXPECT_EQ(dos->write(h, bytes("ABC"), n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(DevicesTest, HostPipeUnderAnOrdinaryNameBehavesAsADevice) {
    auto dos = make();
    answer(*dos, CriticalAnswer::fail);
    Handle h = 0;
    ASSERT_EQ(dos->open("LPT1.FIFO", access_read_write, h), 0);
    EXPECT_TRUE(dos->is_device(h));
    std::size_t n = 0;
    EXPECT_EQ(dos->write(h, bytes("A"), n), dos_error::fail_on_critical);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].device_name, "LPT1    ");
}

// A pipe written into, by its name or as a descriptor the process was
// handed, is widened so that a block of lines goes in with one write; a
// pipe only read from, or behind a port, keeps its size.
TEST_F(DevicesTest, PipesWrittenIntoAreWidened) {
    const auto capacity = [](int fd) { return ::fcntl(fd, F_GETPIPE_SZ); };
    int wanted = 1 << 20;
    if (::geteuid() != 0) {
        // An unprivileged process gets at most the host's limit.
        std::FILE* f = std::fopen("/proc/sys/fs/pipe-max-size", "r");
        int limit = 0;
        if (f && std::fscanf(f, "%d", &limit) == 1) wanted = std::min(wanted, limit);
        if (f) std::fclose(f);
    }
    auto dos = make();
    ASSERT_EQ(::mkfifo(dir.file("out.fifo").c_str(), 0600), 0);
    const int reader = ::open(dir.file("out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int before = capacity(reader);
    Handle h = 0;
    ASSERT_EQ(dos->open("OUT.FIFO", access_read, h), 0);
    EXPECT_EQ(capacity(reader), before);
    EXPECT_EQ(dos->close(h), 0);
    // A printer port on the same pipe keeps its size: how soon a stopped
    // printer is found not ready depends on it.
    auto s = settings();
    s.devices["LPT2"] = dir.file("out.fifo");
    DosFiles printer(s);
    ASSERT_EQ(printer.open("LPT2", access_write, h), 0);
    EXPECT_EQ(capacity(reader), before);
    EXPECT_EQ(printer.close(h), 0);
    ASSERT_EQ(dos->open("OUT.FIFO", access_write, h), 0);
    EXPECT_EQ(capacity(reader), wanted);
    EXPECT_EQ(dos->close(h), 0);
    ::close(reader);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const auto name = dos->dos_path_of_host("/dev/fd/" + std::to_string(ends[1]));
    ASSERT_TRUE(name);
    ASSERT_EQ(dos->open(*name, access_write, h), 0);
    EXPECT_EQ(capacity(ends[0]), wanted);
    EXPECT_EQ(dos->close(h), 0);
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST_F(DevicesTest, PipesAndDeviceNodesAreNotDeleted) {
    auto dos = make();
    ASSERT_EQ(::mkfifo(dir.file("OUT.FIFO").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(dir.file("OUT.FIFO").c_str(), dir.file("LINK.TXT").c_str()), 0);
    EXPECT_EQ(dos->remove("OUT.FIFO"), dos_error::access_denied);
    EXPECT_EQ(dos->remove("LINK.TXT"), dos_error::access_denied);
    EXPECT_EQ(dos->remove("NUL"), dos_error::access_denied);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("OUT.FIFO").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(dir.exists("LINK.TXT"));
}

TEST_F(DevicesTest, PortFailuresByErrno) {
    // count 0: the port keeps failing, and the second question is answered Fail.
    struct Case {
        int error;
        int count;
        std::size_t questions;
        std::uint8_t kind;
    };
    for (const Case& c : {Case{ENOSPC, 1, 1, 9}, Case{EIO, 1, 1, 12}, Case{ENODEV, 1, 1, 2},
                          Case{EAGAIN, 1, 0, 0}, Case{EAGAIN, 0, 2, 2}}) {
        SCOPED_TRACE(c.error);
        asked.clear();
        auto s = settings();
        s.device_wait_ms = 50;
        auto dos = std::make_unique<DosFiles>(
            s, with_faults(real_syscalls(), {{SysCallKind::write_nosignal, 1, c.error, c.count}}));
        dos->set_critical_error_handler([this](const CriticalError& e) {
            asked.push_back(e);
            return asked.size() < 2 ? CriticalAnswer::retry : CriticalAnswer::fail;
        });
        Handle h = 0;
        ASSERT_EQ(dos->open("NUL", access_write, h), 0);
        std::size_t n = 0;
        // A port that says "try again" once is waited for, not reported.
        EXPECT_EQ(dos->write(h, bytes("x"), n), c.count ? 0 : dos_error::fail_on_critical);
        EXPECT_EQ(n, c.count ? 1u : 0u);
        ASSERT_EQ(asked.size(), c.questions);
        for (const CriticalError& e : asked) {
            EXPECT_EQ(e.kind, c.kind);
            EXPECT_EQ(e.device_name, "NUL     ");
        }
    }
}

// A printer that is slow to take the data is waited for: the device wait
// runs while nothing moves, so the write completes without a question.
TEST_F(DevicesTest, FullPipeIsWaitedForWhileTheReaderCatchesUp) {
    auto dos = printer_dos(5000);
    answer(*dos, CriticalAnswer::fail);
    int reader = open_reader();
    ASSERT_GE(reader, 0);
    Handle h = 0;
    ASSERT_EQ(dos->open("LPT1", access_write, h), 0);
    std::vector<std::uint8_t> job(1 << 20, 'p');
    std::thread printer([&] {
        // Take the data in bursts with pauses, as a printer does.
        std::size_t total = 0;
        for (int i = 0; i < 2000 && total < job.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            total += drain(reader);
        }
    });
    std::size_t n = 0;
    EXPECT_EQ(dos->write(h, job, n), 0);
    EXPECT_EQ(n, job.size());
    printer.join();
    EXPECT_TRUE(asked.empty());
    ::close(reader);
}

// A device that gives nothing and one that takes nothing: not ready once
// the device wait is over, never a hang.
TEST_F(DevicesTest, StalledReadAndWriteEndAsNotReady) {
    for (const bool writing : {false, true}) {
        SCOPED_TRACE(writing ? "write" : "read");
        asked.clear();
        auto dos = printer_dos(100);
        answer(*dos, CriticalAnswer::fail);
        int reader = open_reader();
        ASSERT_GE(reader, 0);
        // For the read, a writer that holds the pipe open and sends nothing.
        int idle_writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(idle_writer, 0);
        Handle h = 0;
        ASSERT_EQ(dos->open("LPT1", writing ? access_write : access_read, h), 0);
        std::uint8_t buf[16];
        std::size_t n = 0;
        if (writing) {
            fill();
            EXPECT_EQ(dos->write(h, bytes("late"), n), dos_error::fail_on_critical);
        } else {
            EXPECT_EQ(dos->read(h, buf, n), dos_error::fail_on_critical);
        }
        EXPECT_EQ(n, 0u);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].writing, writing);
        EXPECT_EQ(asked[0].kind, 2);
        dos->close(h);
        ::close(idle_writer);
        ::close(reader);
    }
}

// Ctrl-Break ends a long device wait at once and brings the question; a
// Retry then waits again instead of ending on the flag that is still set
// for the run to see.
TEST_F(DevicesTest, CtrlBreakEndsTheWaitOnce) {
    auto dos = printer_dos(60000);
    int reader = open_reader();
    ASSERT_GE(reader, 0);
    Handle h = 0;
    ASSERT_EQ(dos->open("LPT1", access_write, h), 0);
    fill();
    std::thread printer;
    dos->set_critical_error_handler([&](const CriticalError& e) {
        asked.push_back(e);
        if (asked.size() > 1) return CriticalAnswer::fail;
        printer = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            drain(reader);
        });
        return CriticalAnswer::retry;
    });
    raise_break_flag();
    std::size_t n = 0;
    EXPECT_EQ(dos->write(h, bytes("after the break"), n), 0);
    EXPECT_EQ(n, 15u);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(take_break_flag()) << "the run must still see the break";
    if (printer.joinable()) printer.join();
    ::close(reader);
}

// A termination request ends the wait without a question (its prompt would
// wait for a key) and fails the call. Checked in a child process, since the
// request cannot be taken back.
TEST_F(DevicesTest, TerminationRequestEndsTheWaitWithoutAQuestion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto dos = printer_dos(60000);
            const int reader = open_reader();  // held so that the device has one
            Handle h = 0;
            if (reader < 0 || dos->open("LPT1", access_write, h) != 0) std::_Exit(2);
            fill();
            bool questioned = false;
            dos->set_critical_error_handler([&](const CriticalError&) {
                questioned = true;
                return CriticalAnswer::retry;
            });
            note_termination_signal(SIGTERM);
            std::size_t n = 0;
            const std::uint16_t code = dos->write(h, bytes("x"), n);
            std::_Exit(code == dos_error::fail_on_critical && !questioned ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DevicesTest, NulTakesEverythingAndGivesNothing) {
    auto dos = make();
    Handle h = 0;
    ASSERT_EQ(dos->open("nul", access_read_write, h), 0);
    std::size_t n = 0;
    EXPECT_EQ(dos->write(h, bytes("discarded"), n), 0);
    EXPECT_EQ(n, 9u);
    std::uint8_t buf[4];
    EXPECT_EQ(dos->read(h, buf, n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(dos->commit(h), 0);
}

// A device mapped to "|command": each open for writing runs the command
// through the shell, the bytes are its standard input, and the close waits
// for it. Every test ends with no child left uncollected.
class CommandDeviceTest : public DosFilesTest {
  protected:
    std::vector<CriticalError> asked;

    void TearDown() override {
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a command was left uncollected";
        EXPECT_EQ(errno, ECHILD);
    }
    std::unique_ptr<DosFiles> printer(const std::string& command, int command_wait_ms = 10000) {
        auto s = settings();
        s.devices["LPT1"] = "|" + command;
        s.device_wait_ms = 100;
        s.command_wait_ms = command_wait_ms;
        auto dos = std::make_unique<DosFiles>(s);
        dos->set_critical_error_handler([this](const CriticalError& e) {
            asked.push_back(e);
            return CriticalAnswer::fail;
        });
        return dos;
    }
    std::string in_dir(const std::string& name) const { return "'" + dir.file(name) + "'"; }
};

TEST_F(CommandDeviceTest, EachOpenRunsTheCommandOnceWithTheBytes) {
    auto dos = printer("cat >>" + in_dir("JOBS") + " && echo run >>" + in_dir("RUNS"));
    const std::string job("\033E\0\377\r\nline 2\r\n\f", 15);
    for (int i = 0; i < 2; ++i) {
        Handle h = 0;
        ASSERT_EQ(dos->open("LPT1:", access_read_write, h), 0);
        EXPECT_TRUE(dos->is_device(h));
        std::size_t n = 0;
        // In two writes: one command takes both.
        ASSERT_EQ(dos->write(h, bytes(std::string_view(job).substr(0, 4)), n), 0);
        ASSERT_EQ(dos->write(h, bytes(std::string_view(job).substr(4)), n), 0);
        EXPECT_EQ(dos->close(h), 0);
    }
    EXPECT_EQ(dir.read("JOBS"), job + job);
    EXPECT_EQ(dir.read("RUNS"), "run\nrun\n");
    EXPECT_TRUE(asked.empty());
    // Opened for reading only, nothing is run, and the device gives nothing.
    Handle h = 0;
    ASSERT_EQ(dos->open("LPT1", access_read, h), 0);
    std::uint8_t buf[4];
    std::size_t got = 9;
    EXPECT_EQ(dos->read(h, buf, got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(dos->close(h), 0);
    EXPECT_EQ(dir.read("RUNS"), "run\nrun\n");
}

// A command that fails, one that cannot be found, one that stops reading
// early: a device that refuses, through the critical-error call or, for a
// handle that asks for it, as a plain error; the program is not ended by
// the broken pipe.
TEST_F(CommandDeviceTest, FailingCommandsAreADeviceThatRefuses) {
    struct Case {
        const char* name;
        std::string command;
        std::size_t bytes;
        bool write_refused;
    };
    const std::vector<Case> cases = {
        {"exit status", "cat >/dev/null; exit 3", 100, false},
        {"not found", "/nonexistent/printer-client", 1 << 20, true},
        {"stops reading", "head -c 10 >" + in_dir("HEAD"), 1 << 20, true},
    };
    for (const Case& c : cases) {
        for (const bool plain : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (plain ? ", plain error" : ", critical-error call"));
            asked.clear();
            auto dos = printer(c.command);
            Handle h = 0;
            ASSERT_EQ(dos->open("LPT1", access_write | (plain ? open_fail_on_critical : 0), h), 0);
            const std::uint16_t refused =
                plain ? dos_error::not_ready : dos_error::fail_on_critical;
            std::vector<std::uint8_t> job(c.bytes, 'j');
            std::size_t n = 0;
            const std::uint16_t wrote = dos->write(h, job, n);
            const std::uint16_t closed = dos->close(h);
            if (c.write_refused) {
                EXPECT_EQ(wrote, refused);
                EXPECT_LT(n, job.size());
            } else {
                EXPECT_EQ(wrote, 0);
                EXPECT_EQ(closed, refused);
            }
            ASSERT_EQ(asked.size(), plain ? 0u : 1u);
            if (!plain) {
                EXPECT_TRUE(asked[0].is_device);
                EXPECT_EQ(asked[0].device_name, "LPT1    ");
                EXPECT_TRUE(asked[0].writing);
                EXPECT_EQ(asked[0].kind, 2);
            }
        }
    }
    EXPECT_EQ(dir.read("HEAD"), std::string(10, 'j'));
}

// Once the command has ended early, what it took is lost: a Retry does not
// run it again for the rest, the device refuses until the close, and the
// close reports the lost job without asking twice.
TEST_F(CommandDeviceTest, ACommandThatEndedEarlyIsNotRunAgain) {
    auto dos = printer("echo run >>" + in_dir("RUNS") + "; exit 1");
    dos->set_critical_error_handler([this](const CriticalError& e) {
        asked.push_back(e);
        return asked.size() < 3 ? CriticalAnswer::retry : CriticalAnswer::fail;
    });
    Handle h = 0;
    ASSERT_EQ(dos->open("LPT1", access_write, h), 0);
    std::vector<std::uint8_t> job(1 << 20, 'j');
    std::size_t n = 0;
    EXPECT_EQ(dos->write(h, job, n), dos_error::fail_on_critical);
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(dos->close(h), dos_error::fail_on_critical);
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(dir.read("RUNS"), "run\n");
}

// The command sees only its three standard descriptors, runs in a process
// group of its own (a Ctrl-C at the terminal is the program's Ctrl-Break,
// not the command's end) and with default signal actions.
TEST_F(CommandDeviceTest, TheCommandInheritsNothingOfTheProgram) {
    const std::string secret = dir.file("SECRET.DAT");
    dir.write("SECRET.DAT", "names and addresses");
    const int held = ::open(secret.c_str(), O_RDONLY);  // no close-on-exec
    ASSERT_GE(held, 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old {};
    ::sigaction(SIGPIPE, &ignore, &old);
    auto dos = printer("cat >/dev/null; ls -l /proc/$$/fd >" + in_dir("FDS") +
                       "; cut -d' ' -f5 /proc/$$/stat >" + in_dir("GROUP") +
                       "; grep SigIgn /proc/$$/status >" + in_dir("IGNORED"));
    Handle h = 0;
    ASSERT_EQ(dos->open("LPT1", access_write, h), 0);
    std::size_t n = 0;
    ASSERT_EQ(dos->write(h, bytes("x"), n), 0);
    EXPECT_EQ(dos->close(h), 0);
    ::sigaction(SIGPIPE, &old, nullptr);
    ::close(held);
    const std::string fds = dir.read("FDS");
    EXPECT_EQ(fds.find("SECRET"), std::string::npos) << fds;
    EXPECT_NE(std::stol(dir.read("GROUP")), static_cast<long>(::getpgrp()));
    const std::string ignored = dir.read("IGNORED");
    ASSERT_EQ(ignored.rfind("SigIgn:\t", 0), 0u) << ignored;
    EXPECT_EQ((std::stoull(ignored.substr(8), nullptr, 16) >> (SIGPIPE - 1)) & 1, 0u)
        << "SIGPIPE is ignored in the command: " << ignored;
}

// Closing waits for the command a bounded time; Ctrl-Break ends the wait at
// once. Either way the command is asked about, ended and collected.
TEST_F(CommandDeviceTest, ACommandThatDoesNotFinishIsEndedAtClose) {
    for (const bool by_break : {false, true}) {
        SCOPED_TRACE(by_break ? "Ctrl-Break" : "command wait");
        asked.clear();
        auto dos = printer("exec sleep 60", by_break ? 60000 : 100);
        Handle h = 0;
        ASSERT_EQ(dos->open("LPT1", access_write, h), 0);
        if (by_break) raise_break_flag();
        EXPECT_EQ(dos->close(h), dos_error::fail_on_critical);
        EXPECT_EQ(asked.size(), 1u);
        EXPECT_EQ(take_break_flag(), by_break);
    }
}

// Only the environment's device mapping runs a command: a name that
// merely looks like one is a file name.
TEST_F(CommandDeviceTest, ANameIsNeverRunAsACommand) {
    auto dos = printer("cat >/dev/null");
    Handle h = 0;
    const std::string name = "|touch " + dir.file("RAN");
    if (dos->create(name, 0, h) == 0) dos->close(h);
    if (dos->open(name, access_write, h) == 0) dos->close(h);
    EXPECT_FALSE(dir.exists("RAN"));
    EXPECT_EQ(dos->host_path("LPT1"), "");
    EXPECT_FALSE(dos->identity("LPT1"));
}

}  // namespace
