// The interactive export in a real terminal when it is told to end from
// outside: SIGTERM, SIGHUP, SIGQUIT and the terminal going away, at a
// screen and in the middle of a long scan. Also the terminal's
// conventions: box characters by locale, a terminal that cannot place the
// cursor, and --help and --version.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "exit_file.h"
#include "harness.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;

std::string bin(const std::string& name) {
    return e2e::binary_directory() + "/" + name;
}

// kav2fx under a shell that notes the terminal's modes before and after it
// and its exit code, then prints a prompt where the program left the cursor.
class ExportSignalsE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(bin("kav2fx"))) GTEST_FAIL() << "kav2fx is not built";
    }
    void make_list(int records) {
        const auto r = e2e::run(
            {bin("mklist"), dir.path(), "--synthetic", std::to_string(records), "--seed", "3"});
        ASSERT_EQ(r.status, 0) << r.output;
        const auto all = e2e::run(
            {bin("kav2csv"), "fax", "-C", dir.path(), "-o", dir.file("all.csv"), "--quiet"});
        ASSERT_EQ(all.status, 0) << all.output;
        everything = dir.read("all.csv");
        ASSERT_FALSE(everything.empty());
    }
    void start(const std::string& program = "kav2fx", std::map<std::string, std::string> env = {}) {
        const std::string script =
            "trap : INT HUP; stty -g > before; \"$0\"; echo $? > exit.code; stty -g > after; "
            "printf '<shell>'; "
            "exec sleep 60";
        pane = std::make_unique<e2e::TmuxPane>(
            std::vector<std::string>{"sh", "-c", script, bin(program)},
            e2e::PaneOptions{dir.path(), env});
    }
    // The pane's shell and the program under it (0 when not found); a
    // signal reaches the program only once it is known to be the shell's.
    int shell_pid() { return pane->pid().value_or(0); }
    int program_pid() { return e2e::child_of(shell_pid()).value_or(0); }
    void signal_process(int pid, int sig) { ASSERT_TRUE(e2e::signal_child(shell_pid(), pid, sig)); }
    std::optional<int> exit_code(std::chrono::milliseconds timeout = 10000ms) {
        return e2e::exit_code_in(dir, timeout);
    }
    // The shell's prompt at row 25 column 1, and the modes as they were.
    void expect_given_back() {
        ASSERT_TRUE(pane->wait_for_text("<shell>")) << pane->screen();
        const auto lines = pane->lines();
        ASSERT_GE(lines.size(), 25u) << pane->screen();
        EXPECT_EQ(lines[24].rfind("<shell>", 0), 0u) << pane->screen();
        EXPECT_EQ(dir.read("after"), dir.read("before"));
    }
    void enter_fields(const std::string& output) {
        ASSERT_TRUE(pane->wait_for_text("Enter name of output file:")) << pane->screen();
        pane->send_text(output);
        pane->send_keys({"Enter"});
        for (const char* prompt : {"Enter Beginning Zip Code:", "Enter Ending Zip Code:",
                                   "Enter Date Sent:", "Enter Media Code:", "Enter Circulation:",
                                   "Enter Freq Code:", "Enter User 4 Code:"}) {
            ASSERT_TRUE(pane->wait_for_text(prompt)) << pane->screen();
            pane->send_keys({"Enter"});
        }
        ASSERT_TRUE(pane->wait_for_text("Enter Follow Up Code:")) << pane->screen();
    }
    testing_support::TempDir dir;
    std::unique_ptr<e2e::TmuxPane> pane;
    std::string everything;  // the whole export of the list
};

struct ScreenCase {
    const char* name;
    int signal_number;
    enum Stage { first_screen, stop_screen, completion_screen } stage;
    int exit_code;
};

class SignalAtAScreen : public ExportSignalsE2E,
                        public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(SignalAtAScreen, EndsThroughTheNormalEnd) {
    const ScreenCase& c = GetParam();
    make_list(40);
    start();
    if (c.stage == ScreenCase::first_screen) {
        ASSERT_TRUE(pane->wait_for_text("Enter name of output file:"));
    } else if (c.stage == ScreenCase::stop_screen) {
        enter_fields("OUT.TXT");
        pane->send_keys({"C-c"});
        ASSERT_TRUE(pane->wait_for_text("Ctrl-Break")) << pane->screen();
    } else {
        enter_fields("OUT.TXT");
        pane->send_keys({"Enter"});
        ASSERT_TRUE(pane->wait_for_text("mail merge file created: OUT.TXT")) << pane->screen();
    }
    signal_process(program_pid(), c.signal_number);
    EXPECT_EQ(exit_code(), c.exit_code);
    expect_given_back();
    if (c.stage == ScreenCase::completion_screen) {
        EXPECT_EQ(dir.read("OUT.TXT"), everything);
    } else {
        EXPECT_FALSE(dir.exists("OUT.TXT"));
    }
    EXPECT_FALSE(dir.exists("RUNTIME.DMP"));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalAtAScreen,
    ::testing::Values(
        ScreenCase{"TermAtTheFirstScreen", SIGTERM, ScreenCase::first_screen, 143},
        ScreenCase{"HupAtTheFirstScreen", SIGHUP, ScreenCase::first_screen, 129},
        ScreenCase{"QuitAtTheFirstScreen", SIGQUIT, ScreenCase::first_screen, 255},
        ScreenCase{"TermOnTheStopScreen", SIGTERM, ScreenCase::stop_screen, 143},
        ScreenCase{"TermOnTheCompletionScreen", SIGTERM, ScreenCase::completion_screen, 143},
        ScreenCase{"HupOnTheCompletionScreen", SIGHUP, ScreenCase::completion_screen, 129}),
    [](const ::testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

// The run is frozen soon after its first block of lines reached the file,
// is sent the signal, and goes on: it ends at its next poll with what it
// had gathered written out, whole lines only. A freeze can find the run
// just done writing a block, with nothing gathered since; such an attempt
// must still leave whole lines, and another one is made for the gathered
// lines to show.
class SignalDuringALongScan : public ExportSignalsE2E, public ::testing::WithParamInterface<int> {
  protected:
    // One run, frozen and signalled: the output's size at the freeze and at
    // the end. A scan over before the freeze could come (a busy machine)
    // leaves `in_time` false and is ended without further checks.
    void signalled_run(int sig, std::size_t& at_stop, std::size_t& at_end, bool& in_time) {
        std::filesystem::remove(dir.file("exit.code"));
        std::filesystem::remove(dir.file("OUT.TXT"));
        start();
        enter_fields("OUT.TXT");
        const int pid = program_pid();
        ASSERT_GT(pid, 1);
        const std::string out = dir.file("OUT.TXT");
        pane->send_keys({"Enter"});
        bool frozen = false;
        for (int i = 0; i < 100000 && !frozen; ++i) {
            struct stat st {};
            if (stat(out.c_str(), &st) == 0 && st.st_size > 0) {
                // Into the next block, so that lines are gathered and not yet written.
                std::this_thread::sleep_for(500us);
                signal_process(pid, SIGSTOP);
                frozen = true;
            } else {
                std::this_thread::sleep_for(100us);
            }
        }
        ASSERT_TRUE(frozen);
        at_stop = std::filesystem::file_size(out);
        in_time = at_stop < everything.size();
        signal_process(pid, sig);
        signal_process(pid, SIGCONT);
        EXPECT_EQ(exit_code(), 128 + sig);
        if (!in_time) return;
        expect_given_back();

        const std::string got = dir.read("OUT.TXT");
        at_end = got.size();
        EXPECT_GE(got.size(), at_stop);
        EXPECT_LT(got.size(), everything.size());
        EXPECT_EQ(everything.compare(0, got.size(), got), 0)
            << "every line before the end is there, in order";
        EXPECT_EQ(got.substr(got.size() - 2), "\r\n");
    }
};

TEST_P(SignalDuringALongScan, LeavesWholeLinesAndEverythingBeforeThem) {
    const int sig = GetParam();
    make_list(200000);
    bool gathered = false;
    int in_time_runs = 0;
    for (int attempt = 0; attempt < 6 && !gathered && !HasFailure(); ++attempt) {
        std::size_t at_stop = 0, at_end = 0;
        bool in_time = false;
        signalled_run(sig, at_stop, at_end, in_time);
        in_time_runs += in_time ? 1 : 0;
        gathered = in_time && at_end > at_stop;
    }
    EXPECT_GT(in_time_runs, 0) << "every scan was over before the signal";
    EXPECT_TRUE(gathered) << "the lines gathered since the last block were written";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringALongScan, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Sigterm" : "Sighup");
                         });

// The terminal's side closed with nobody signalling the program (only the
// session leader gets the kernel's SIGHUP): the end of input is found at
// the next wait for a key and ends the program as a hang-up.
TEST_F(ExportSignalsE2E, TheTerminalGoingAwayEndsAsAHangUp) {
    make_list(40);
    start();
    enter_fields("OUT.TXT");
    pane->send_keys({"Enter"});
    ASSERT_TRUE(pane->wait_for_text("mail merge file created: OUT.TXT")) << pane->screen();
    pane->tmux({"kill-pane", "-t", "e2e"});
    EXPECT_EQ(exit_code(), 129);
    EXPECT_EQ(dir.read("OUT.TXT"), everything);
}

TEST_F(ExportSignalsE2E, BoxCharactersFollowTheLocaleAndTheTerminal) {
    const struct {
        const char* name;
        std::map<std::string, std::string> env;
        std::string top_left;  // the stop screen's corner and top edge as captured
    } cases[] = {
        {"UTF-8", {{"LANG", "C.UTF-8"}}, "\u2554\u2550\u2550\u2550"},
        {"C with the terminal's set", {{"LANG", "C"}, {"LC_ALL", ""}}, "\x0elqqq"},
    };
    make_list(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start("kav2fx", c.env);
        ASSERT_TRUE(pane->wait_for_text("Enter name of output file:")) << pane->screen();
        pane->send_keys({"C-c"});
        ASSERT_TRUE(pane->wait_for_text("Ctrl-Break")) << pane->screen();
        EXPECT_NE(pane->screen_with_colours().find(c.top_left), std::string::npos)
            << pane->screen_with_colours();
        pane->send_keys({"Escape"});
        EXPECT_EQ(exit_code(), 0);
        pane.reset();
        std::filesystem::remove(dir.file("exit.code"));
    }
    // A terminal type without a line-drawing set gets ASCII (TERM through
    // env: tmux sets its own after the pane's environment).
    pane = std::make_unique<e2e::TmuxPane>(
        std::vector<std::string>{"env", "TERM=mach", "LC_ALL=C", bin("kav2fx")},
        e2e::PaneOptions{dir.path(), {}});
    ASSERT_TRUE(pane->wait_for_text("Enter name of output file:")) << pane->screen();
    pane->send_keys({"C-c"});
    ASSERT_TRUE(pane->wait_for_text("Ctrl-Break")) << pane->screen();
    EXPECT_TRUE(pane->wait_for_text("+-----")) << pane->screen();
    EXPECT_TRUE(pane->wait_for_text("|     Program Stop  Version 4.2 Release 4217     |"))
        << pane->screen();
    pane->send_keys({"Escape"});
    EXPECT_EQ(pane->wait_for_exit(), 0);
}

TEST_F(ExportSignalsE2E, ATerminalThatCannotPlaceTheCursorIsRefused) {
    make_list(5);
    for (const char* term : {"dumb", "no-such-terminal"}) {
        e2e::TmuxPane p({"env", std::string("TERM=") + term, bin("kav2ml")},
                        e2e::PaneOptions{dir.path(), {}});
        EXPECT_EQ(p.wait_for_exit(), 255) << term;
        EXPECT_NE(p.history().find("needs a terminal that can place the cursor; TERM=" +
                                   std::string(term)),
                  std::string::npos)
            << p.history();
    }
    EXPECT_FALSE(dir.exists("RUNTIME.DMP"));
}

TEST(ExportHelpE2E, HelpAndVersionAreAnsweredWithoutTheScreen) {
    for (const char* program : {"kav2fx", "kav2ml"}) {
        const auto help = e2e::run({bin(program), "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.output.rfind("usage: " + std::string(program) + "\n", 0), 0u) << help.output;
        EXPECT_NE(help.output.find("Exit codes:"), std::string::npos);
        const auto version = e2e::run({bin(program), "--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.output, std::string(program) + " 4.2 (release 4217)\n");
        // Anything more is a command tail, which needs the screen.
        const auto tail = e2e::run({bin(program), "--help", "x"});
        EXPECT_EQ(tail.status, 255);
        EXPECT_NE(tail.output.find("must be run from a terminal"), std::string::npos)
            << tail.output;
    }
}

}  // namespace
