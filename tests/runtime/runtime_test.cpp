// The halt path: the report handed to the handler, the dump file with the
// system lines and open files, and the default end in a child process; the
// Ctrl-Break poll and the word it watches.
#include "runtime/runtime.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/break_flag.h"
#include "platform/syscalls.h"
#include "support/test_support.h"

namespace {

using runtime::FileKind;
using runtime::Halt;
using testing_support::HaltCaught;
using testing_support::TempDir;

// A registered file that leaves a mark on disk when program end closes it.
class MarkingFile : public runtime::RegisteredFile {
  public:
    // `mark` is the full host path of the file to leave behind; `flags` is handed out unchanged
    // for the dump's flag column.
    MarkingFile(std::string mark, std::string flags)
        : mark_(std::move(mark)), flags_(std::move(flags)) {}
    // The temporary stream is destroyed at the end of the statement, which flushes and closes it.
    // The mark is therefore on disk even if the process ends straight afterwards.
    void close_at_exit() override { std::ofstream(mark_) << "closed"; }
    std::string dump_flags() const override { return flags_; }

  private:
    std::string mark_;
    std::string flags_;
};

// Needs a runtime with the throwing handler installed: halt() then leaves by HaltCaught, and the
// halt it carries is returned. With any handler that returns, halt() would take the default end
// and finish the whole test process.
Halt catch_halt(runtime::Runtime& rt, std::uint16_t code, std::string_view name_line) {
    try {
        rt.halt(code, name_line);
    } catch (const HaltCaught& caught) {
        return caught.halt;
    }
}

// OPTIONS.CTL in `dir` whose letter lists hold two more pairs: 0x84/0x8E and 0x94/0x99.
void OptionsTable_with_umlauts(const TempDir& dir) {
    runtime::OptionsTable t;
    std::string table(t.bytes().begin(), t.bytes().end());
    // The two lists are paired by position. Entry 26 is 0x8E here and 0x84 in the lower list,
    // entry 27 is 0x99 and 0x94, so both replacements must keep the same order and offset.
    table.replace(runtime::OptionsTable::upper_offset + 26, 2, "\x8e\x99");
    table.replace(runtime::OptionsTable::lower_offset + 26, 2, "\x84\x94");
    // The length 4 is given because the prefix contains zero bytes; built from the bare literal,
    // the string would stop at the first zero and the table would start two bytes too early.
    dir.write("OPTIONS.CTL", std::string("\x86\xa7\0\0", 4) + table);
}

// Skips the first line, whose tail the tests do not fix, and its two-byte line end: in "AB\r\nCD"
// the break is found at 2 and the result starts at 4, "CD". The report must contain a line break.
std::string after_first_line(const std::string& report) {
    return report.substr(report.find("\r\n") + 2);
}

TEST(Halt, HandlerGetsTheReportAndTheCodeBecomes72) {
    TempDir dir;
    auto rt = testing_support::make_runtime(dir.path());
    platform::Handle h = 0;
    // The directory is empty, so the open fails with 2. The report below still expects 0 on the
    // DOS line: a file that is merely missing does not show there.
    ASSERT_EQ(rt->dos().open("SYSTEM.DAT", platform::access_read, h), 2);
    // A value other than the halt's own, so that the check of rt->error() after the halt proves
    // that halting replaced it.
    rt->set_error(2);

    Halt halt = catch_halt(*rt, 2, "C:\\LIST\\SYSTEM.DAT");
    EXPECT_EQ(halt.code, 2);
    EXPECT_EQ(halt.name_line, "C:\\LIST\\SYSTEM.DAT");
    // rfind with position 0 can only match at the very start, so this is a "starts with" test; the
    // remainder of the first line is left open.
    EXPECT_EQ(halt.report.rfind("RUNTIME Version 4.2 Release 4217 ", 0), 0u) << halt.report;
    EXPECT_EQ(after_first_line(halt.report),
              "C:\\LIST\\SYSTEM.DAT\r\nERROR CODE:2 FILE NOT FOUND\r\nDOS ERROR :0 \r\n");
    EXPECT_EQ(rt->error(), runtime::error::run_time_halt);
    EXPECT_FALSE(dir.exists("RUNTIME.DMP")) << "the handler decides about the dump file";
}

TEST(Halt, SharingConflictOfTheLastCallShowsOnTheDosLine) {
    TempDir dir;
    dir.write("DBASE.DAT", "data");
    // A second runtime over the same directory plays the other program. It must stay alive with
    // its handle open until the other open has been tried, or there would be no conflict.
    auto holder = testing_support::make_runtime(dir.path());
    auto rt = testing_support::make_runtime(dir.path());
    platform::Handle held = 0, h = 0;
    ASSERT_EQ(holder->dos().open("DBASE.DAT",
                                 platform::access_read_write | platform::share_deny_all, held),
              0);
    // The open itself returns 5, while the report below shows 32. The DOS line thus carries the
    // more detailed error and not the value the call returned.
    ASSERT_EQ(rt->dos().open("DBASE.DAT", platform::access_read | platform::share_deny_none, h), 5);

    Halt halt = catch_halt(*rt, 36, "C:\\DBASE.DAT");
    EXPECT_EQ(
        after_first_line(halt.report),
        "C:\\DBASE.DAT\r\nERROR CODE:36 INVALID DATA FILE\r\nDOS ERROR :32 SHARING VIOLATION\r\n");
}

TEST(Halt, OptionsSearchIsNotTheLastDosError) {
    TempDir dir;
    auto settings = platform::Settings::defaults(dir.path());
    // Neither place holds an OPTIONS.CTL: the first directory does not exist and the second is
    // empty. The search therefore fails everywhere, and the DOS line must still read 0 afterwards.
    settings.search_path = "/no/such/dir:" + dir.path();
    auto rt = testing_support::make_runtime(std::move(settings));
    rt->load_options();
    EXPECT_EQ(after_first_line(catch_halt(*rt, 47, "ERROR IN NEXT").report),
              "ERROR IN NEXT\r\nERROR CODE:47 INVALID RECORD DECLARATION\r\nDOS ERROR :0 \r\n");
}

TEST(Runtime, PathsAreQualifiedWithTheLoadedCaseMapping) {
    TempDir dir;
    // The file has to be in place before load_options() reads it.
    OptionsTable_with_umlauts(dir);
    auto rt = testing_support::make_runtime(dir.path());
    rt->load_options();
    std::string q;
    // Plain letters are raised along with 0x84, which becomes 0x8E only through the pair added to
    // the table. The drive letter is raised too.
    ASSERT_EQ(rt->qualify("c:\\list\\m\x84ller.dat", q), 0);
    EXPECT_EQ(q, "C:\\LIST\\M\x8eLLER.DAT");
    EXPECT_EQ(rt->qualify("q:x.dat", q), platform::dos_error::invalid_drive);
}

TEST(Dump, SystemLinesAndOpenFilesAsRegisteredAtTheHalt) {
    TempDir dir;
    auto rt = testing_support::make_runtime(dir.path());
    // Fixed figures make the memory lines predictable. Each number is right-aligned in seven
    // columns, so 655360 gets one leading blank, and the eight-digit 99999999 widens its column
    // instead of being cut.
    rt->set_memory_figures([] {
        runtime::MemoryFigures m;
        m.conventional = {655360, 412000};
        m.ram_vm = {0, 0};
        m.disk_vm = {1234567, 7654321};
        m.all = {99999999, 1};
        return m;
    });
    // One object serves two registry entries, so both lines show "OLR". The throwing handler
    // leaves the halt before any file is closed, so no mark is expected here.
    MarkingFile data(dir.file("mark"), "OLR");
    MarkingFile odd_flags(dir.file("mark2"), "C");
    // 3 + 90 + 6 = 99 characters, longer than the 78 the dump line keeps.
    std::string long_path = "C:\\" + std::string(90, 'D') + "\\X.DAT";
    // The entries vary one column each. Handles are upper-case hex with at least two digits (5
    // gives 05, 0x123 gives 123), kinds are right-aligned in four columns, and short flags such as
    // "C" are padded to three.
    rt->registry().add({"C:\\LIST\\DBASE.DAT", FileKind::FILE, 5, &data});
    rt->registry().add({"C:\\LIST\\DBASE.K01", FileKind::KEY, 0x1A, &data});
    // Without a file object there are no flags to ask for, and the column stays blank.
    rt->registry().add({"C:\\OUT.TXT", FileKind::DOS, 7, nullptr});
    rt->registry().add({long_path, FileKind::MEMO, 0x123, &odd_flags});
    // With neither flags nor a name, the line ends right after the kind, with no trailing blanks.
    rt->registry().add({"", FileKind::OTHR, 9, nullptr});

    Halt halt = catch_halt(*rt, 47, "ERROR IN NEXT");
    // The version is asked of the runtime and not written into the expected text, so the test does
    // not depend on the host it runs on.
    auto version = rt->dos().version();
    std::string os = "OPER. SYS.:" + std::to_string(version.major) + "." +
                     std::to_string(version.minor) + "\r\n";
    // The dump text is the halt's report, unchanged, followed by the system lines, the open files
    // in order of registration and a closing rule.
    EXPECT_EQ(rt->dump_text(halt), halt.report + "COMPUTER  :PC-AT 80386 8087\r\n" + os +
                                       "CONV MEM  : 655360  412000\r\n"
                                       "RAM VM    :      0       0\r\n"
                                       "DISK VM   :1234567 7654321\r\n"
                                       "ALL       :99999999       1\r\n"
                                       "OPEN FILES:\r\n"
                                       "  1| 05 FILE OLR C:\\LIST\\DBASE.DAT\r\n"
                                       "  2| 1A  KEY OLR C:\\LIST\\DBASE.K01\r\n"
                                       "  3| 07  DOS     C:\\OUT.TXT\r\n"
                                       "  4| 123 MEMO C   " +
                                       long_path.substr(0, 78) +
                                       "\r\n"
                                       "  5| 09 OTHR\r\n"
                                       "-------------------\r\n");
}

TEST(Dump, NoOpenFilesNoHeading) {
    TempDir dir;
    auto rt = testing_support::make_runtime(dir.path());
    Halt halt = catch_halt(*rt, 8, "ERROR IN READ I/O");
    std::string dump = rt->dump_text(halt);
    EXPECT_EQ(dump.find("OPEN FILES"), std::string::npos);
    // The host's own figures fill the memory lines.
    std::size_t all = dump.find("\r\nALL       :");
    // Stops the test here, because the position is used in the arithmetic below.
    ASSERT_NE(all, std::string::npos) << dump;
    // `all` points at the line break before "ALL", so the search starts two bytes later to find
    // the end of that line itself. What follows it must be exactly the closing rule, which leaves
    // no room for a file list.
    EXPECT_EQ(dump.find("\r\n", all + 2) + 2,
              dump.size() - std::string_view("-------------------\r\n").size());
    // Two zeros would mean that the default source of the figures had delivered nothing.
    EXPECT_EQ(dump.find("ALL       :      0       0"), std::string::npos)
        << "no figures from the host";
}

TEST(Dump, AppendKeepsWhatIsThereAndFailsQuietly) {
    TempDir dir;
    auto rt = testing_support::make_runtime(dir.path());
    // The first call finds no dump file and creates it; the second must add at the end and not
    // start over.
    rt->append_dump("first\r\n");
    rt->append_dump("second\r\n");
    EXPECT_EQ(dir.read("RUNTIME.DMP"), "first\r\nsecond\r\n");

    // A read-only dump file cannot take the report; nothing is said and nothing changes.
    ASSERT_EQ(chmod(dir.file("RUNTIME.DMP").c_str(), 0444), 0);
    rt->append_dump("third\r\n");
    EXPECT_EQ(dir.read("RUNTIME.DMP"), "first\r\nsecond\r\n");
}

TEST(Dump, FailingDiskGivesNoPromptAndNoReport) {
    TempDir dir;
    using platform::Fault;
    using platform::SysCallKind;
    // The system calls are the real ones except for a write that is made to fail with EIO, so
    // opening the dump file still works and only the writing goes wrong.
    auto calls =
        platform::with_faults(platform::real_syscalls(), {Fault{SysCallKind::write, 1, EIO, 0}});
    runtime::Runtime rt(platform::Settings::defaults(dir.path()), calls);
    int prompts = 0;
    // Counts the times the runtime asks what to do about a disk error. It answers `fail` so that
    // the call would still come to an end if it did ask.
    rt.set_critical_error_handler([&](const platform::CriticalError&) {
        ++prompts;
        return platform::CriticalAnswer::fail;
    });
    rt.append_dump("report\r\n");
    EXPECT_EQ(prompts, 0);
    // TempDir::read gives an empty string for a missing file as well as for an empty one, so this
    // holds whether or not the file was created before the write failed.
    EXPECT_EQ(dir.read("RUNTIME.DMP"), "");
}

TEST(Halt, InjectedOpenFailureShowsOnTheDosLine) {
    TempDir dir;
    // The file exists, so the injected fault alone can make the open fail.
    dir.write("DBASE.DAT", "x");
    using platform::Fault;
    using platform::SysCallKind;
    auto calls =
        platform::with_faults(platform::real_syscalls(), {Fault{SysCallKind::open, 1, EMFILE, 1}});
    runtime::Runtime rt(platform::Settings::defaults(dir.path()), calls);
    // This runtime is built directly to pass in the faulty calls, so it lacks the handler that
    // make_runtime installs and catch_halt relies on.
    testing_support::install_throwing_halt(rt);
    platform::Handle h = 0;
    // EMFILE from the host comes back as 4. Unlike in the sharing conflict, the returned value and
    // the DOS line show the same number.
    ASSERT_EQ(rt.dos().open("DBASE.DAT", platform::access_read, h), 4);
    EXPECT_EQ(
        after_first_line(catch_halt(rt, 36, "C:\\DBASE.DAT").report),
        "C:\\DBASE.DAT\r\nERROR CODE:36 INVALID DATA FILE\r\nDOS ERROR :4 TOO MANY OPEN FILES\r\n");
}

// --- the Ctrl-Break poll ---

// The hook runs at a poll exactly when its watch is non-zero or it has
// asked to be called; without a watch, at every poll.
TEST(BreakPoll, TheHookRunsOnlyWhileItsWatchOrItsOwnRequestSaysSo) {
    runtime::Runtime rt(platform::Settings::defaults("/"));
    int calls = 0;
    // Performs one poll and returns how many times the hook ran during it, whatever the total was
    // before.
    const auto polled = [&] {
        const int before = calls;
        rt.poll_break();
        return calls - before;
    };
    // Polling without a hook must simply return.
    rt.poll_break();  // nothing installed
    rt.set_break_poll([&] { ++calls; });
    EXPECT_EQ(polled(), 1);

    std::atomic<unsigned> watch{0};
    // The runtime is given the word's address, so the values the loop stores later are seen at the
    // next poll without installing the hook again.
    rt.set_break_poll([&] { ++calls; }, &watch);
    // Each row is the watched word, the pending request and the expected runs. 0x0F00 has a zero
    // low byte and shows that the whole word counts; the last row shows that neither earlier cause
    // lingers once both are cleared.
    struct Step {
        unsigned word;
        bool pending;
        int calls;
    } steps[] = {{0, false, 0}, {1, false, 1}, {0x0F00, false, 1},
                 {0, true, 1},  {1, true, 1},  {0, false, 0}};
    for (const auto& s : steps) {
        watch = s.word;
        rt.set_poll_pending(s.pending);
        EXPECT_EQ(polled(), s.calls) << s.word << " " << s.pending;
    }
    // A new hook without a watch is called again at every poll.
    rt.set_break_poll([&] { ++calls; });
    EXPECT_EQ(polled(), 1);
}

// The platform's word: a Ctrl-Break shows in it until it is taken, and a
// termination request stays (so it is tried in a child of its own).
TEST(BreakPoll, ThePlatformWordShowsABreakUntilTakenAndATerminationForGood) {
    runtime::Runtime rt(platform::Settings::defaults("/"));
    int calls = 0;
    // A run that takes a break adds 10, any other run adds 1. A final total of 10 therefore means
    // exactly one run, and that it found the flag; a needless second run would give 11.
    rt.set_break_poll([&] { calls += platform::take_break_flag() ? 10 : 1; },
                      &platform::pending_signals());
    rt.poll_break();
    EXPECT_EQ(calls, 0);
    platform::raise_break_flag();
    rt.poll_break();
    rt.poll_break();  // taken by the first
    EXPECT_EQ(calls, 10);
    // The hook turns the recorded signal number into the exit code, so SIGTERM here means a normal
    // exit with that number and not death by the signal. The trailing exit(0) is reached only if
    // the poll did not run the hook, and then fails the expectation.
    EXPECT_EXIT(
        {
            platform::note_termination_signal(SIGTERM);
            platform::note_termination_signal(SIGHUP);  // the first one is kept
            rt.set_break_poll([] { std::exit(platform::termination_signal()); },
                              &platform::pending_signals());
            rt.poll_break();
            std::exit(0);
        },
        ::testing::ExitedWithCode(SIGTERM), "");
}

// --- the default end, in a child process ---

class DefaultHalt : public ::testing::Test {
  protected:
    // Shared between the test and its child processes: the child writes the dump and the marks,
    // the test reads them afterwards. A child that ends through exit() does not destroy the
    // fixture, so the directory survives it.
    TempDir dir;
    // The registry is given only a bare pointer, so the object is kept in the fixture, where it
    // outlives the setup function that creates it.
    std::unique_ptr<runtime::RegisteredFile> extra_file;  // registered by a test's setup

    // Halts a fresh runtime over `dir` that holds one registered data file.
    void halt_in_child(std::function<void(runtime::Runtime&)> setup = {}) {
        // Built directly and not with make_runtime, because the throwing handler would prevent the
        // default end that these tests are about.
        runtime::Runtime rt(platform::Settings::defaults(dir.path()));
        MarkingFile data(dir.file("closed.mark"), "OL ");
        rt.registry().add({"C:\\LIST\\DBASE.DAT", FileKind::FILE, 5, &data});
        // Runs after the data file is registered, so a file added by `setup` becomes number 2 in
        // the list. An empty function is skipped.
        if (setup) setup(rt);
        rt.halt(47, "ERROR IN NEXT");
    }
};

// Starts at the second line of the report, because the first is not fixed to its end, and runs on
// into the COMPUTER line. A match in the dump thus shows that the system lines follow the report
// directly.
constexpr std::string_view report_tail =
    "ERROR IN NEXT\r\nERROR CODE:47 INVALID RECORD DECLARATION\r\nDOS ERROR :0 \r\nCOMPUTER  "
    ":PC-AT 80386 8087\r\n";

TEST_F(DefaultHalt, ReportsDumpsClosesAndEndsWith255) {
    // Content from before the halt, to show that the dump is appended to.
    dir.write("RUNTIME.DMP", "EARLIER RUN\r\n");
    // The last argument is a regular expression matched against what the child wrote to standard
    // error; ".*" covers the open end of the first line.
    EXPECT_EXIT(halt_in_child(), ::testing::ExitedWithCode(255),
                "RUNTIME Version 4.2 Release 4217 .*\r\nERROR IN NEXT\r\nERROR CODE:47 INVALID "
                "RECORD DECLARATION");
    // The file was closed in the child, and the mark on disk is how the test learns of it.
    EXPECT_EQ(dir.read("closed.mark"), "closed");
    EXPECT_EXIT(halt_in_child(), ::testing::ExitedWithCode(255), "ERROR CODE:47");

    std::string dump = dir.read("RUNTIME.DMP");
    EXPECT_EQ(dump.rfind("EARLIER RUN\r\nRUNTIME Version 4.2 Release 4217 ", 0), 0u) << dump;
    std::size_t first = dump.find(report_tail);
    ASSERT_NE(first, std::string::npos) << dump;
    // Starting one past the first match keeps the search from finding the same report again.
    std::size_t second = dump.find(report_tail, first + 1);
    ASSERT_NE(second, std::string::npos) << "the second halt appends its own report";
    const std::string files =
        "OPEN FILES:\r\n  1| 05 FILE OL  C:\\LIST\\DBASE.DAT\r\n-------------------\r\n";
    EXPECT_NE(dump.find(files, first), std::string::npos);
    // The last place where `files` occurs must lie exactly its own length before the end, which
    // makes this an "ends with" test.
    EXPECT_EQ(dump.size() - files.size(), dump.rfind(files))
        << "the dump ends with the second report's files";
}

TEST_F(DefaultHalt, HandlerThatReturnsEndsTheDefaultWay) {
    // The installed handler does nothing and returns, so the report on standard error, the dump
    // and exit code 255 must all come from the default end.
    EXPECT_EXIT(halt_in_child([](runtime::Runtime& rt) {
                    rt.set_halt_handler([](runtime::Runtime&, const Halt&) {});
                }),
                ::testing::ExitedWithCode(255), "ERROR CODE:47");
    EXPECT_NE(dir.read("RUNTIME.DMP").find(report_tail), std::string::npos);
}

// A file whose close at program end halts the program again.
class HaltingFile : public runtime::RegisteredFile {
  public:
    // Keeps a reference, so the runtime must live as long as this object may be closed.
    explicit HaltingFile(runtime::Runtime& rt) : rt_(rt) {}
    // Called from within a halt that is already closing files, so this enters halt() a second time
    // before the first has finished.
    void close_at_exit() override { rt_.halt(6, "ERROR IN CLOSE"); }

  private:
    runtime::Runtime& rt_;
};

TEST_F(DefaultHalt, HaltWhileClosingRecordsBothAndStillEnds) {
    auto setup = [this](runtime::Runtime& rt) {
        extra_file = std::make_unique<HaltingFile>(rt);
        rt.registry().add({"C:\\OUT.TXT", FileKind::DOS, 6, extra_file.get()});
    };
    // The pattern looks for the second halt's message; the first halt's report is checked in the
    // dump.
    EXPECT_EXIT(halt_in_child(setup), ::testing::ExitedWithCode(255),
                "ERROR CODE:6 INVALID HANDLE");
    std::string dump = dir.read("RUNTIME.DMP");
    std::size_t first = dump.find(report_tail), second = dump.find("ERROR IN CLOSE\r\n");
    ASSERT_NE(first, std::string::npos) << dump;
    ASSERT_NE(second, std::string::npos) << dump;
    // The first report is written before closing begins, so it precedes the one that arises from
    // the closing.
    EXPECT_LT(first, second);
    // Searching from the second report on proves that this list belongs to it: the entry is still
    // registered while its own close is running.
    EXPECT_NE(dump.find("  2| 06  DOS     C:\\OUT.TXT\r\n", second), std::string::npos)
        << "the second report still lists what was open";
    // The data file was registered first and is still unclosed, so closing began with the later
    // entry. The second halt ends the program without going on to the remaining files.
    EXPECT_FALSE(dir.exists("closed.mark"))
        << "the data file was not reached after the second halt";
}

TEST_F(DefaultHalt, HaltInsideTheHandlerEndsWithTheSecondReport) {
    // The inner halt is raised while the first is still in its handler. It must lead to the end of
    // the program and not call the handler over and over.
    auto halting_handler = [](runtime::Runtime& rt) {
        rt.set_halt_handler(
            [](runtime::Runtime& inner, const Halt&) { inner.halt(8, "ERROR IN HALT SCREEN"); });
    };
    EXPECT_EXIT(halt_in_child(halting_handler), ::testing::ExitedWithCode(255),
                "ERROR CODE:8 INSUFFICIENT MEMORY");
    std::string dump = dir.read("RUNTIME.DMP");
    EXPECT_NE(dump.find("ERROR IN HALT SCREEN\r\n"), std::string::npos);
    // The handler runs before anything is written to the dump, so a halt that never gets past its
    // handler leaves no report there.
    EXPECT_EQ(dump.find("ERROR IN NEXT"), std::string::npos);
}

}  // namespace
