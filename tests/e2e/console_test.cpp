// The console in a real terminal: keys from tmux reach the editors and the
// key wait, colours and box characters reach the screen, Ctrl-C is the
// break, and the terminal is given back as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "harness.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;

// The tests run the demo in tmux panes, send it keys by their tmux names and judge it by the
// captured screen and the exit code. Waiting for a text is also what keeps the two sides in step:
// keys are sent once the screen shows that the program is ready for them. Where the terminal's
// state after the program matters, a shell runs between the pane and the demo and survives it. F10
// is the normal way out, with code 0; signals and a terminal that cannot be opened give other
// codes.
std::string demo() {
    return e2e::binary_directory() + "/kav_console_demo";
}

// Takes the third blank-separated field of the stat file, which works while the process name holds
// no blank. A process that is gone has no file to read and gives '?'.
char process_state(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    stat >> id >> name >> state;
    return state.empty() ? '?' : state[0];
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ConsoleE2E, FieldsTakeEditingKeysFromTheTerminal) {
    testing_support::TempDir dir;
    e2e::TmuxPane pane({demo()}, {dir.path(), {}});
    ASSERT_TRUE(pane.wait_for_text("Name:"));
    pane.send_text("abc def");
    pane.send_keys({"C-Home"});
    pane.send_text("one two three");
    pane.send_keys({"Home", "C-Right", "C-Right", "C-Left", "C-End"});
    pane.send_text("2");
    pane.send_keys({"Tab", "BTab", "Home", "KP*", "End"});
    pane.send_text("x");
    pane.send_keys({"Enter"});
    // The empty date appears once Enter has left the text field, so the digits below cannot land
    // in the name.
    ASSERT_TRUE(pane.wait_for_text(" 0/00/00"));
    pane.send_keys({"1", "0", "5", "8", "9", "KP+"});
    ASSERT_TRUE(pane.wait_for_text("DATE=")) << pane.screen();
    // The net effect of the editing: "abc def" is gone, " three" has made way for the 2, one blank
    // stands in front and the x is at the end.
    EXPECT_TRUE(pane.wait_for_text("TEXT=[ one two2x]")) << pane.screen();
    // From 1 January 1801, day 4, there are 188 years of 365 days, 46 leap days and 4 more days:
    // 68620 + 46 + 4 + 4 = 68674.
    EXPECT_TRUE(pane.wait_for_text("DATE=68674")) << pane.screen();  // 5 January 1989
    EXPECT_TRUE(pane.wait_for_text(" 1/05/89"));
    pane.send_keys({"F10"});
    EXPECT_EQ(pane.wait_for_exit(), 0);
}

TEST(ConsoleE2E, KeysGiveTheirLogicalCodes) {
    e2e::TmuxPane pane({demo(), "keys"});
    ASSERT_TRUE(pane.wait_for_text("Keys (F10 ends):"));
    const struct {
        const char* key;
        const char* code;
    } cases[] = {
        {"F1", "013B"},      {"F12", "0186"},    {"S-F1", "0154"},    {"BTab", "010F"},
        {"Tab", "0304"},     {"KP*", "0305"},    {"KP+", "0306"},     {"KP-", "0307"},
        {"KPEnter", "0302"}, {"Enter", "0301"},  {"C-Left", "0173"},  {"C-Right", "0174"},
        {"C-Home", "0177"},  {"C-End", "0175"},  {"C-PPage", "0184"}, {"C-NPage", "0176"},
        {"Home", "0147"},    {"End", "014F"},    {"IC", "0152"},      {"DC", "0153"},
        {"Up", "0148"},      {"BSpace", "0303"}, {"Escape", "0300"},  {"C-\\", "021C"},
        {"C-q", "0211"},     {"C-s", "0213"},    {"C-v", "0216"},     {"M-a", "011E"},
        {"S-Enter", "0309"}, {"a", "0061"},      {"*", "002A"},
    };
    int n = 0;
    for (const auto& c : cases) {
        pane.send_keys({c.key});
        // The running number is part of the match, so a key that is lost or arrives twice fails
        // this line and the ones after it.
        const std::string line = "KEY " + std::to_string(++n) + ": " + c.code;
        EXPECT_TRUE(pane.wait_for_text(line)) << c.key << "\n" << pane.screen();
    }
    pane.send_keys({"F10"});
    EXPECT_EQ(pane.wait_for_exit(), 0)
        << pane.screen() << "state " << process_state(pane.pid().value_or(0));
}

TEST(ConsoleE2E, ColoursAndBoxCharactersReachTheScreen) {
    e2e::TmuxPane pane({demo(), "keys"});
    ASSERT_TRUE(pane.wait_for_text("Console check"));
    const std::string coloured = pane.screen_with_colours();
    const auto lines = pane.lines();
    ASSERT_GE(lines.size(), 3u);
    // Searching backwards from position 0 matches only at the start of the row, so the box has to
    // begin in the first column.
    EXPECT_EQ(lines[0].rfind("\u2554\u2550\u2550", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("\u2557"), std::string::npos);
    EXPECT_EQ(lines[2].rfind("\u255A\u2550", 0), 0u);
    EXPECT_NE(coloured.find("\x1b[96m\x1b[44m\u2554"), std::string::npos);  // bright cyan on blue
    EXPECT_NE(coloured.find("\x1b[93mConsole check"), std::string::npos);   // yellow
    pane.send_keys({"F10"});
    EXPECT_EQ(pane.wait_for_exit(), 0);
}

TEST(ConsoleE2E, WithoutColoursTheScreenIsMonochrome) {
    e2e::TmuxPane pane({demo(), "keys"}, {".", {{"NO_COLOR", "1"}}});
    // Without this wait the checks for missing colours would pass on a screen still empty.
    ASSERT_TRUE(pane.wait_for_text("Console check"));
    const std::string coloured = pane.screen_with_colours();
    EXPECT_EQ(coloured.find("\x1b[44m"), std::string::npos) << coloured;  // no blue background
    EXPECT_EQ(coloured.find("\x1b[96m"), std::string::npos);
    EXPECT_NE(coloured.find("\x1b[1m"), std::string::npos);  // intense shows as bold
    pane.send_keys({"F10"});
    EXPECT_EQ(pane.wait_for_exit(), 0);
}

TEST(ConsoleE2E, AResizeRepaintsTheScreen) {
    e2e::TmuxPane pane({demo(), "keys"});
    ASSERT_TRUE(pane.wait_for_text("Console check"));
    pane.tmux({"resize-window", "-t", "e2e", "-x", "40", "-y", "12"});
    // Gives the program time to meet the small size; two resizes back to back could look like no
    // change at all.
    usleep(200000);
    pane.tmux({"resize-window", "-t", "e2e", "-x", "80", "-y", "25"});
    // The corner cut off while the window was narrow comes back.
    bool whole = false;
    // Both texts must be in the same capture, tried up to 100 times with 20 ms between.
    for (int i = 0; i < 100 && !whole; ++i) {
        const auto lines = pane.lines();
        whole = lines.size() >= 14 && lines[0].find("\u2557") != std::string::npos &&
                lines[12].find("Keys (F10 ends):") != std::string::npos;
        if (!whole) usleep(20000);
    }
    EXPECT_TRUE(whole) << pane.screen();
    pane.send_keys({"F10"});
    EXPECT_EQ(pane.wait_for_exit(), 0);
}

TEST(ConsoleE2E, CtrlCSetsTheBreakFlagAndTheProgramGoesOn) {
    e2e::TmuxPane pane({demo(), "keys"});
    ASSERT_TRUE(pane.wait_for_text("Keys (F10 ends):"));
    pane.send_keys({"C-c"});
    EXPECT_TRUE(pane.wait_for_text("BREAK 1"));
    // Sent only after the first break is shown, so the two cannot merge into one.
    pane.send_keys({"C-c"});
    EXPECT_TRUE(pane.wait_for_text("BREAK 2"));
    pane.send_keys({"x"});
    // Still key number 1: the breaks were not counted as keys.
    EXPECT_TRUE(pane.wait_for_text("KEY 1: 0078"));
    pane.send_keys({"F10"});
    EXPECT_EQ(pane.wait_for_exit(), 0);
}

// The program inside a shell that notes the terminal's settings before
// and after it.
class RestoreTest : public ::testing::Test {
  protected:
    void start() {
        // The steps are joined by semicolons so that the later ones run however the program ends,
        // and the echo comes directly after it because $? holds only the last status. The -g form
        // is for comparing, the -a form for reading in a failure message.
        const std::string script = "stty -g > before; stty -a > before.txt; '" + demo() +
                                   "' keys; echo $? > code; stty -g > after";
        pane = std::make_unique<e2e::TmuxPane>(std::vector<std::string>{"sh", "-c", script},
                                               e2e::PaneOptions{dir.path(), {}});
        ASSERT_TRUE(pane->wait_for_text("Keys (F10 ends):"));
    }
    void expect_restored(int code) {
        // Only the fact of the exit counts here; the pane's status belongs to the script, and the
        // demo's is in the file "code".
        ASSERT_TRUE(pane->wait_for_exit());
        EXPECT_EQ(slurp(dir.file("code")), std::to_string(code) + "\n");
        // slurp gives an empty string for a missing file, so existence is checked before the
        // contents.
        ASSERT_TRUE(dir.exists("after"));
        EXPECT_EQ(slurp(dir.file("after")), slurp(dir.file("before")))
            << slurp(dir.file("before.txt"));
    }
    // Declared before the pane and so destroyed after it: the shell's directory outlasts the
    // shell.
    testing_support::TempDir dir;
    std::unique_ptr<e2e::TmuxPane> pane;
};

TEST_F(RestoreTest, ANormalEndGivesTheTerminalBackAndKeepsTheScreen) {
    start();
    pane->send_keys({"F10"});
    expect_restored(0);
    EXPECT_TRUE(pane->wait_for_text("Console check"));  // no alternate screen
}

TEST_F(RestoreTest, SigquitEndsAtOnceWith255) {
    start();
    const std::optional<int> shell = pane->pid();
    ASSERT_TRUE(shell);
    // The signal goes to the shell's child, since the shell itself must live on to write its
    // files.
    ASSERT_TRUE(e2e::signal_first_child(*shell, SIGQUIT));
    expect_restored(255);
}

TEST_F(RestoreTest, SigtermAndSighupRestoreTheTerminal) {
    for (int sig : {SIGTERM, SIGHUP}) {
        start();
        const std::optional<int> shell = pane->pid();
        ASSERT_TRUE(shell);
        const std::optional<int> program = e2e::child_of(*shell);
        ASSERT_TRUE(program);
        ASSERT_TRUE(e2e::signal_child(*shell, *program, sig));
        // The shell's convention for a signal: 143 for SIGTERM, 129 for SIGHUP.
        expect_restored(128 + sig);
        // A failed ASSERT in a helper returns only from that helper, so the loop has to look for
        // it.
        if (HasFailure()) {
            ADD_FAILURE() << "signal " << sig << " program " << *program << " state "
                          << process_state(*program) << " shell " << process_state(*shell)
                          << " code " << dir.exists("code") << " after " << dir.exists("after")
                          << "\n"
                          << pane->screen();
            return;
        }
        // start() builds the new pane before its assignment destroys the old one; the reset keeps
        // the two from overlapping.
        pane.reset();
    }
}

TEST(ConsoleE2E, CtrlZSuspendsWithTheTerminalGivenBackAndFgRepaints) {
    // Suspending needs a shell with job control to come back to.
    e2e::TmuxPane pane({"bash", "--norc", "--noprofile", "-i"}, {".", {{"PS1", "shell$ "}}});
    ASSERT_TRUE(pane.wait_for_text("shell$"));
    pane.send_text(demo() + " keys\n");
    ASSERT_TRUE(pane.wait_for_text("Keys (F10 ends):"));
    const std::optional<int> shell = pane.pid();
    ASSERT_TRUE(shell);
    const std::optional<int> found = e2e::child_of(*shell);
    ASSERT_TRUE(found);
    const int program = *found;
    const std::string tty = pane.tmux({"display-message", "-p", "-t", "e2e", "#{pane_tty}"}).output;
    const std::string pane_tty = tty.substr(0, tty.find('\n'));
    // Reads the modes from outside, through the pane's device, so nothing has to be typed into the
    // pane.
    auto modes = [&] { return e2e::run({"stty", "-a", "-F", pane_tty}).output; };

    pane.send_keys({"C-z"});
    bool stopped = false;
    for (int i = 0; i < 100 && !stopped; ++i) {
        stopped = process_state(program) == 'T';
        if (!stopped) usleep(20000);
    }
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(pane.wait_for_text("Stopped")) << pane.screen();
    // Wipes what the demo left behind, so that its text after fg can only come from a repaint.
    pane.send_text("clear\n");
    ASSERT_TRUE(pane.wait_for_text("shell$"));
    EXPECT_FALSE(pane.wait_for_text("Console check", 100ms));

    pane.send_text("fg\n");
    EXPECT_TRUE(pane.wait_for_text("Console check")) << pane.screen();
    EXPECT_NE(modes().find("-icanon"), std::string::npos);
    pane.send_keys({"x"});
    EXPECT_TRUE(pane.wait_for_text("0078")) << pane.screen();
    pane.send_keys({"KP+"});  // the keypad mode is asked for again
    EXPECT_TRUE(pane.wait_for_text("0306")) << pane.screen();
    pane.send_keys({"F10"});
    // The shell's prompt comes back on the last row, where the program left the cursor.
    bool prompt = false;
    // The prompt has to start row 25; a plain text wait would accept it on any row.
    for (int i = 0; i < 250 && !prompt; ++i) {
        const auto lines = pane.lines();
        prompt = lines.size() >= 25 && lines[24].rfind("shell$", 0) == 0;
        if (!prompt) usleep(20000);
    }
    ASSERT_TRUE(prompt) << pane.screen();
    pane.send_text("exit\n");
    // A bare exit passes on the status of the last command, so this 0 is the demo's own.
    EXPECT_EQ(pane.wait_for_exit(), 0);
}

TEST(ConsoleE2E, ASmallTerminalEndsWith255AndAMessage) {
    e2e::TmuxPane pane({demo(), "keys"}, {".", {}, 70, 20});
    EXPECT_EQ(pane.wait_for_exit(), 255);
    EXPECT_NE(pane.history().find("at least 80 columns and 25 rows"), std::string::npos)
        << pane.history();
}

TEST(ConsoleE2E, WithoutATerminalTheProgramEndsWith255) {
    // Run without a pane, so opening the terminal fails and the message is looked for in the
    // captured output.
    const e2e::RunResult r = e2e::run({demo(), "keys"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.output.find("terminal"), std::string::npos) << r.output;
}

}  // namespace
