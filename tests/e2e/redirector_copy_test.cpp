// qdr_out in a real terminal, started the way its launcher starts it: file
// copies of many sizes, a missing source, a refused launch, a FIFO as print
// file, and a printer that is a FIFO whose reader stops, resumes, or never
// comes back; and without a terminal, where only the exit code and the
// standard error speak to the launcher.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

std::string qdr_out() {
    return e2e::binary_directory() + "/qdr_out";
}

using testing_support::TempDir;

// A launcher: starts qdr_out with the source and destination joined by
// the byte 255 into one argument, then shows its exit code and stays, so
// the screen and the cursor can be read after the run.
constexpr const char* launcher_script =
    R"sh(trap : INT TERM HUP; "$0" "$(printf '%s\377%s' "$1" "$2")"; echo "EXIT=$?"; exec sleep 600)sh";

std::vector<std::string> launch(const std::string& source, const std::string& destination) {
    return {"/bin/sh", "-c", launcher_script, qdr_out(), source, destination};
}

// A launcher that hands over one argument without a separator.
std::vector<std::string> launch_without_separator(const std::string& tail) {
    return {"/bin/sh", "-c",
            R"sh(trap : INT TERM HUP; "$0" "$1"; echo "EXIT=$?"; exec sleep 600)sh", qdr_out(),
            tail};
}

// The exit code the launcher showed; nothing when the run did not end in time.
std::optional<int> exit_code(e2e::TmuxPane& pane, std::chrono::milliseconds timeout) {
    if (!pane.wait_for_text("EXIT=", timeout)) return std::nullopt;
    const std::string s = pane.screen();
    return std::atoi(s.c_str() + s.find("EXIT=") + 5);
}

// Signals the qdr_out process under the launcher's shell; false when it is not there.
bool signal_redirector(e2e::TmuxPane& pane, int sig) {
    const std::optional<int> shell = pane.pid();
    return shell && e2e::signal_first_child(*shell, sig);
}

std::string pattern_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// Letters only: a form feed in what the printer got can only come from the run.
std::string letters(std::size_t n) {
    std::string s(n, 'A');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7 + i / 26) % 26);
    return s;
}

// The cells of a screen row from `column` (counted from 1), as UTF-8.
std::string cells(const std::string& line, int column, int n) {
    std::size_t i = 0;
    int col = 1;
    auto advance = [&] {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    };
    while (i < line.size() && col < column) {
        advance();
        ++col;
    }
    const std::size_t start = i;
    for (int k = 0; k < n && i < line.size(); ++k) advance();
    return line.substr(start, std::min(i, line.size()) - start);
}

std::string row(e2e::TmuxPane& pane, int r) {
    const auto lines = pane.lines();
    return r <= static_cast<int>(lines.size()) ? lines[r - 1] : std::string();
}

bool cursor_visible(e2e::TmuxPane& pane) {
    return pane.tmux({"display-message", "-p", "-t", "e2e", "#{cursor_flag}"})
               .output.rfind("1", 0) == 0;
}

e2e::PaneOptions in(const TempDir& dir) {
    e2e::PaneOptions o;
    o.directory = dir.path();
    return o;
}

// A file of the directory by its DOS name: C: is the host's root, so the
// name reaches it from anywhere.
std::string dos_name(const TempDir& dir, const std::string& name) {
    std::string s = "C:" + dir.path() + "/" + name;
    for (char& c : s) {
        if (c == '/') c = '\\';
    }
    return s;
}

// qdr_out without a terminal (standard input, output and error are pipes),
// under a bound of its own so that a run that never ends fails the test.
e2e::RunResult run_unattended(std::vector<std::string> arguments,
                              const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = {"env"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    for (const char* a : {"timeout", "-s", "KILL", "120"}) argv.emplace_back(a);
    argv.push_back(qdr_out());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return e2e::run(argv);
}

class RedirectorFileCopy : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RedirectorFileCopy, DestinationGetsExactlyTheSourceBytes) {
    TempDir dir;
    const std::string data = pattern_bytes(GetParam());
    dir.write("PRINT.TMP", data);
    dir.write("OUT.PRN", "stale");
    e2e::TmuxPane pane(launch("PRINT.TMP", "OUT.PRN"), in(dir));
    ASSERT_EQ(exit_code(pane, 30s), 0) << pane.screen();
    EXPECT_EQ(dir.read("OUT.PRN"), data);
    const std::string bar_row = row(pane, 18);
    if (data.empty()) {
        EXPECT_EQ(cells(bar_row, 11, 24), "  Attempting to print..▄");
    } else {
        EXPECT_EQ(cells(bar_row, 12, 50), [] {
            std::string s;
            for (int i = 0; i < 50; ++i) s += "█";
            return s;
        }());
        EXPECT_EQ(cells(bar_row, 64, 4), "100%");
    }
    EXPECT_EQ(cells(row(pane, 17), 10, 3), "┌──");
    EXPECT_EQ(cells(row(pane, 19), 68, 3), "══╝");
}

INSTANTIATE_TEST_SUITE_P(Sizes, RedirectorFileCopy,
                         ::testing::Values(0u, 1u, 100u, 4097u, 100000u, 3'500'000u));

TEST(Redirector, MissingSourceIsNamedAndEndsWithOne) {
    TempDir dir;
    e2e::TmuxPane pane(launch("NOPE.PRN", "OUT.PRN"), in(dir));
    ASSERT_TRUE(pane.wait_for_text("file not found:")) << pane.screen();
    const std::string line = row(pane, 18);
    EXPECT_EQ(cells(line, 12, 16), "file not found: ");
    EXPECT_EQ(cells(line, 28, 9), "NOPE.PRN ");
    EXPECT_EQ(exit_code(pane, 10s), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("OUT.PRN")));
    EXPECT_TRUE(cursor_visible(pane));
}

TEST(Redirector, RefusedLaunchShowsTheNoticeAndEndsWithZero) {
    TempDir dir;
    e2e::TmuxPane pane(launch_without_separator("PRINT.TMP LPT1"), in(dir));
    ASSERT_TRUE(pane.wait_for_text("must be run from")) << pane.screen();
    EXPECT_EQ(row(pane, 1), " Vemax QDR_Out Printer Redirector  v2.06");
    EXPECT_EQ(row(pane, 2), "   must be run from an QDR-created EXE");
    EXPECT_EQ(exit_code(pane, 10s), 0);
    // Below the notice, where its cursor was left.
    EXPECT_EQ(row(pane, 3),
              "qdr_out: launch refused: no byte 255 between the print file and the destination");
}

// Exactly --help or --version as the whole command line answers on standard
// output and takes no screen; anything more is a command tail as always.
TEST(Redirector, HelpAndVersionAnswerOnlyAsTheWholeCommandLine) {
    struct Case {
        std::vector<std::string> arguments;
        std::string output_start;
        bool whole;
    };
    const Case cases[] = {
        {{"--help"}, "Usage: qdr_out SOURCE<byte 255>DESTINATION\n", false},
        {{"--version"}, "qdr_out 2.06\n", true},
        {{"--version", "extra"},
         "qdr_out: launch refused: no byte 255 between the print file and the destination\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.size() == 1 ? c.arguments[0] : "two arguments");
        const e2e::RunResult r = run_unattended(c.arguments);
        EXPECT_EQ(r.status, 0);
        if (c.whole) {
            EXPECT_EQ(r.output, c.output_start);
        } else {
            EXPECT_EQ(r.output.substr(0, c.output_start.size()), c.output_start);
            EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << "nothing drawn";
        }
    }
}

// A FIFO has no length to size the copy by: it is refused, and the
// destination that would have been emptied keeps what it held.
TEST(Redirector, FifoAsPrintFileIsRefusedAndTheDestinationKept) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("PRINT.TMP").c_str(), 0600), 0);
    dir.write("OUT.PRN", "stale");
    {
        e2e::TmuxPane pane(launch("PRINT.TMP", "OUT.PRN"), in(dir));
        ASSERT_TRUE(pane.wait_for_text("Print file could not be read . . .")) << pane.screen();
        EXPECT_EQ(exit_code(pane, 10s), 1);
        EXPECT_TRUE(cursor_visible(pane));
    }
    EXPECT_EQ(dir.read("OUT.PRN"), "stale");

    // With a writer at the other end, and no terminal: the launcher is told why.
    const int writer_side = ::open(dir.file("PRINT.TMP").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer_side, 0);
    const std::string source = dos_name(dir, "PRINT.TMP");
    const e2e::RunResult r = run_unattended({source + "\xff" + dos_name(dir, "OUT.PRN")});
    ::close(writer_side);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "qdr_out: " + source +
                            ": a pipe or a device has no length to print; nothing was printed\n");
    EXPECT_EQ(dir.read("OUT.PRN"), "stale");
}

// The launcher reads the key that cut the pause short: the run leaves it unread.
TEST(Redirector, KeyThatEndsThePauseStaysForTheLauncher) {
    TempDir dir;
    e2e::TmuxPane pane(
        {"/bin/sh", "-c",
         R"sh(trap : INT TERM HUP; "$0" "$1"; echo "EXIT=$?"; stty raw -echo;)sh"
         R"sh( k=$(dd bs=1 count=1 2>/dev/null); stty sane; echo "LAUNCHER GOT [$k]"; exec sleep 600)sh",
         qdr_out(), "PRINT.TMP LPT1"},
        in(dir));
    ASSERT_TRUE(pane.wait_for_text("must be run from")) << pane.screen();
    pane.send_text("q");
    ASSERT_EQ(exit_code(pane, 3s), 0) << pane.screen();  // well before the 5 seconds
    EXPECT_TRUE(pane.wait_for_text("LAUNCHER GOT [q]", 3s)) << pane.screen();
}

TEST(Redirector, WithoutATerminalTheCopyStillRunsAndDrawsNothing) {
    TempDir dir;
    const std::string data = pattern_bytes(50000);
    dir.write("PRINT.TMP", data);
    const e2e::RunResult r =
        e2e::run({qdr_out(), dos_name(dir, "PRINT.TMP") + "\xff" + dos_name(dir, "OUT.PRN")});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(dir.read("OUT.PRN"), data);
}

// LPT1 is a FIFO in the test's directory; the test is the printer.
class RedirectorFifoPrinter : public ::testing::Test {
  protected:
    void SetUp() override {
        fifo = dir.file("lp0");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
    }
    void TearDown() override {
        if (reader >= 0) ::close(reader);
    }
    e2e::PaneOptions options() const {
        e2e::PaneOptions o = in(dir);
        o.environment["KAV_DEVICE_LPT1"] = fifo;
        return o;
    }
    // Takes what the FIFO holds now.
    void drain() {
        char buf[65536];
        ssize_t n;
        while ((n = ::read(reader, buf, sizeof buf)) > 0)
            received.append(buf, static_cast<std::size_t>(n));
    }
    bool prompt_shown(e2e::TmuxPane& pane) {
        return cells(row(pane, 18), 12, 50) == " Printer is not accepting characters . . . . Quit?";
    }

    TempDir dir;
    std::string fifo;
    int reader = -1;
    std::string received;
};

TEST_F(RedirectorFifoPrinter, StoppedReaderGetsThePromptAndNKeepsRetryingUntilItResumes) {
    ::fcntl(reader, F_SETPIPE_SZ, 4096);
    const std::string data = letters(20000);
    dir.write("PRINT.TMP", data);
    e2e::TmuxPane pane(launch("PRINT.TMP", "LPT1"), options());
    ASSERT_TRUE(pane.wait_for_text("Printer is not accepting characters . . . . Quit?"))
        << pane.screen();
    const std::string percent = cells(row(pane, 18), 64, 3);
    EXPECT_NE(percent.find('%'), std::string::npos) << "the last percentage stays in view";
    pane.send_keys({"n"});
    std::this_thread::sleep_for(300ms);
    pane.send_keys({"N"});
    EXPECT_FALSE(exit_code(pane, 500ms)) << "N must not end the run";
    EXPECT_TRUE(prompt_shown(pane));

    // The printer takes bytes again.
    std::optional<int> code;
    for (int i = 0; i < 600 && !code; ++i) {
        drain();
        code = exit_code(pane, 20ms);
    }
    drain();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(received, data);
    EXPECT_EQ(cells(row(pane, 18), 64, 4), "100%");
}

TEST_F(RedirectorFifoPrinter, YesAtThePromptCancelsWithoutFormFeed) {
    const std::string data = letters(300000);
    dir.write("PRINT.TMP", data);
    e2e::TmuxPane pane(launch("PRINT.TMP", "LPT1"), options());
    ASSERT_TRUE(pane.wait_for_text("Printer is not accepting characters", 30s)) << pane.screen();
    pane.send_keys({"Y"});
    ASSERT_TRUE(pane.wait_for_text("Output has been cancelled . . .")) << pane.screen();
    EXPECT_EQ(exit_code(pane, 10s), 1);
    drain();
    ASSERT_FALSE(received.empty());
    EXPECT_LT(received.size(), data.size());
    EXPECT_EQ(received, data.substr(0, received.size()));
}

TEST_F(RedirectorFifoPrinter, EscapeDuringTheCopySendsOneFormFeed) {
    // A printer that never refuses but takes its time: about 4 MB a second,
    // so the copy is still going when the key comes. The test holds a write
    // end of its own, so the reader sees the end of the data only once the
    // run is over and that end is closed.
    const int keep_open = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(keep_open, 0);
    ::fcntl(reader, F_SETFL, 0);
    std::thread printer([this] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(reader, buf, sizeof buf)) > 0) {
            received.append(buf, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(1ms);
        }
    });
    const std::string data = letters(20'000'000);
    dir.write("PRINT.TMP", data);
    e2e::TmuxPane pane(launch("PRINT.TMP", "LPT1"), options());
    const bool drawn = pane.wait_for_text("0%", 15s);
    std::this_thread::sleep_for(300ms);
    pane.send_keys({"Escape"});
    const bool interrupted = pane.wait_for_text("Interrupted", 15s);
    const std::optional<int> code = exit_code(pane, 10s);
    if (!code) signal_redirector(pane, SIGKILL);
    ::close(keep_open);
    printer.join();
    ASSERT_TRUE(drawn);
    ASSERT_TRUE(interrupted) << pane.screen();
    EXPECT_EQ(code, 1);
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received.back(), '\x0c');
    EXPECT_EQ(received.substr(0, received.size() - 1), data.substr(0, received.size() - 1));
    EXPECT_EQ(cells(row(pane, 18), 12, 50),
              std::string(19, ' ') + "Interrupted" + std::string(20, ' '));
}

// Without a terminal nobody can answer the not-ready prompt: a printer that
// takes nothing more for 30 seconds ends the run with 1 and a line that
// says why, instead of holding its launcher for ever.
TEST_F(RedirectorFifoPrinter, WithoutATerminalAStoppedPrinterEndsTheRunAfterThirtySeconds) {
    ::fcntl(reader, F_SETPIPE_SZ, 4096);
    const std::string data = letters(20000);
    dir.write("PRINT.TMP", data);
    const auto start = std::chrono::steady_clock::now();
    const e2e::RunResult r =
        run_unattended({dos_name(dir, "PRINT.TMP") + "\xffLPT1"}, {"KAV_DEVICE_LPT1=" + fifo});
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output,
              "qdr_out: LPT1 refused the print for 30 seconds and there is no terminal to ask "
              "whether to go on; the print is incomplete\n");
    EXPECT_GE(waited, 29s) << "given up before its bound";
    drain();
    EXPECT_FALSE(received.empty());
    EXPECT_LT(received.size(), data.size());
    EXPECT_EQ(received, data.substr(0, received.size()));
}

// Ctrl-C, SIGTERM and SIGHUP end the run at once, even while it waits for a
// printer that never takes another byte.
class RedirectorBreak : public RedirectorFifoPrinter, public ::testing::WithParamInterface<int> {};

TEST_P(RedirectorBreak, BreakEndsTheRunWithOne) {
    ::fcntl(reader, F_SETPIPE_SZ, 4096);
    dir.write("PRINT.TMP", letters(20000));
    e2e::TmuxPane pane(launch("PRINT.TMP", "LPT1"), options());
    ASSERT_TRUE(pane.wait_for_text("Printer is not accepting characters")) << pane.screen();
    if (GetParam() == 0) {
        pane.send_keys({"C-c"});
    } else {
        ASSERT_TRUE(signal_redirector(pane, GetParam()));
    }
    EXPECT_EQ(exit_code(pane, 10s), 1);
    EXPECT_TRUE(cursor_visible(pane));
}

INSTANTIATE_TEST_SUITE_P(Signals, RedirectorBreak, ::testing::Values(0, SIGTERM, SIGHUP));

}  // namespace
