// The trap screens of the real export program in a real terminal: a halt
// when SYSTEM.DAT is missing, Ctrl-C in the output-name field, the device
// prompt for an output named PRN, and too many arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;

// Drives the built kav2fx through tmux panes and judges it by what the screen shows, its exit
// status and the files it leaves. A test starts a pane in the fixture's temporary directory, waits
// for the expected text before it sends the next keys, then asks for the exit status. Tests that
// have to reach the prompts make the list first; the halt test runs without one. The device
// fixture adds a FIFO that takes the place of PRN.
std::string bin(const std::string& name) {
    return e2e::binary_directory() + "/" + name;
}

// kav2fx in a pane of the list's directory; the pane's shell outlives the
// Ctrl-C the program takes as Ctrl-Break and keeps its exit code.
class ExportTrapsE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(bin("kav2fx"))) GTEST_FAIL() << "kav2fx is not built";
    }
    // A failed ASSERT returns from this helper only, so the calling test carries on.
    void make_list() {
        const auto r = e2e::run({bin("mklist"), dir.path(), "--synthetic", "20", "--seed", "1"});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    std::unique_ptr<e2e::TmuxPane> start(std::vector<std::string> args = {},
                                         std::map<std::string, std::string> env = {}) {
        std::vector<std::string> command = {bin("kav2fx")};
        command.insert(command.end(), args.begin(), args.end());
        return std::make_unique<e2e::TmuxPane>(command, e2e::PaneOptions{dir.path(), env});
    }
    // Past the nine fields: the output name, then eight empty selections.
    void enter_fields(e2e::TmuxPane& pane, const std::string& output) {
        ASSERT_TRUE(pane.wait_for_text("Enter name of output file:"));
        pane.send_text(output);
        pane.send_keys({"Enter"});
        for (const char* prompt :
             {"Enter Beginning Zip Code:", "Enter Ending Zip Code:", "Enter Date Sent:",
              "Enter Media Code:", "Enter Circulation:", "Enter Freq Code:", "Enter User 4 Code:",
              "Enter Follow Up Code:"}) {
            ASSERT_TRUE(pane.wait_for_text(prompt)) << pane.screen();
            pane.send_keys({"Enter"});
        }
    }
    testing_support::TempDir dir;
};

TEST_F(ExportTrapsE2E, MissingSystemFileHaltsWaitsAndAppendsToTheDumpFile) {
    for (int run = 1; run <= 2; ++run) {
        auto pane = start();
        ASSERT_TRUE(pane->wait_for_text("Press any key to continue")) << pane->screen();
        EXPECT_TRUE(pane->wait_for_text("Program Halt"));
        EXPECT_TRUE(pane->wait_for_text("SYSTEM.DAT"));
        EXPECT_TRUE(pane->wait_for_text("ERROR CODE:2 FILE NOT FOUND"));
        EXPECT_FALSE(pane->wait_for_exit(300ms)) << "the halt waits for a key";
        pane->send_keys({"Space"});
        EXPECT_EQ(pane->wait_for_exit(), 255);
    }
    const std::string dump = dir.read("RUNTIME.DMP");
    const auto first = dump.find("ERROR CODE:2 FILE NOT FOUND\r\nDOS ERROR :0 \r\nCOMPUTER  :");
    ASSERT_NE(first, std::string::npos) << dump;
    // Both runs share one directory. Searching from one past the first match finds the second
    // run's entry, which shows the dump was appended to.
    EXPECT_NE(dump.find("ERROR CODE:2 FILE NOT FOUND\r\n", first + 1), std::string::npos) << dump;
    // 19 dashes and CR LF make the 21 characters; the match asserted above is longer than that, so
    // the subtraction cannot wrap.
    EXPECT_EQ(dump.substr(dump.size() - 21), "-------------------\r\n");
}

TEST_F(ExportTrapsE2E, CtrlCInTheNameFieldAndOnTheStopScreen) {
    make_list();
    auto pane = start();
    ASSERT_TRUE(pane->wait_for_text("Enter name of output file:"));
    pane->send_text("OUT");
    pane->send_keys({"C-c"});
    ASSERT_TRUE(pane->wait_for_text("Ctrl-Break")) << pane->screen();
    pane->send_keys({"Enter"});
    pane->send_text(".TXT");
    // The field still held OUT when Enter returned to it, so typing .TXT completes the name. This
    // wait also lets the field come back before the single look at the screen below.
    ASSERT_TRUE(pane->wait_for_text("OUT.TXT")) << pane->screen();
    EXPECT_EQ(pane->screen().find("Ctrl-Break"), std::string::npos);
    pane->send_keys({"C-c"});
    ASSERT_TRUE(pane->wait_for_text("Ctrl-Break")) << pane->screen();
    pane->send_keys({"C-c"});
    EXPECT_EQ(pane->wait_for_exit(), 0);
    // The name was never confirmed with Enter, so no output was created.
    EXPECT_FALSE(dir.exists("OUT.TXT"));
}

TEST_F(ExportTrapsE2E, MoreThan18ArgumentsEndWith255) {
    std::vector<std::string> args(19, "x");
    auto pane = start(args);
    EXPECT_EQ(pane->wait_for_exit(), 255);
    EXPECT_TRUE(pane->wait_for_text("Too many arguments on the command line!")) << pane->screen();
    // A halt also exits with 255 but leaves a dump; this refusal leaves none.
    EXPECT_FALSE(dir.exists("RUNTIME.DMP"));
}

class ExportDeviceE2E : public ExportTrapsE2E {
  protected:
    void SetUp() override {
        ExportTrapsE2E::SetUp();
        // GTEST_FAIL in the base returns only from the base's SetUp, so the failure has to be
        // asked for here.
        if (HasFatalFailure()) return;
        make_list();
        fifo = dir.file("printer.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    void TearDown() override {
        if (reader >= 0) ::close(reader);
    }
    // Checks with EXPECT because ASSERT cannot be used in a function that returns a value. It
    // returns with the prompt on screen and no reader on the FIFO yet.
    std::unique_ptr<e2e::TmuxPane> start_to_printer() {
        auto pane = start({}, {{"KAV_DEVICE_PRN", fifo}});
        enter_fields(*pane, "PRN");
        EXPECT_TRUE(pane->wait_for_text("Printer off-line")) << pane->screen();
        EXPECT_TRUE(pane->wait_for_text("(F)ail   - Return error to program"));
        return pane;
    }
    std::string fifo;
    int reader = -1;
};

TEST_F(ExportDeviceE2E, RetryAfterThePrinterComesOnGoesOn) {
    auto pane = start_to_printer();
    // O_NONBLOCK lets the open return at once though no writer has the FIFO open. It must come
    // before the r key, or the retry would again find no reader.
    reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    pane->send_keys({"r"});
    // The read end does not block, so reading before this message could find an empty pipe and end
    // the loop early.
    ASSERT_TRUE(pane->wait_for_text("mail merge file created: PRN")) << pane->screen();
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    EXPECT_NE(got.find("\",\""), std::string::npos) << got;
    EXPECT_EQ(got.substr(got.size() - 2), "\r\n");
    pane->send_keys({"x", "Enter"});
    EXPECT_EQ(pane->wait_for_exit(), 0);
}

// The loop looks for the stop screen for 300 ms before each f and sends at most five, so no f is
// sent once the screen has been seen.
TEST_F(ExportDeviceE2E, FailGivesTheStatementAnError) {
    auto pane = start_to_printer();
    // Each failed write asks again until the run gives up on the output.
    for (int i = 0; i < 5 && !pane->wait_for_text("Program Stop", 300ms); ++i)
        pane->send_keys({"f"});
    ASSERT_TRUE(pane->wait_for_text("Program Stop")) << pane->screen();
    pane->send_keys({"Escape"});
    EXPECT_EQ(pane->wait_for_exit(), 0);
}

TEST_F(ExportDeviceE2E, AbortEndsWithExit0) {
    auto pane = start_to_printer();
    pane->send_keys({"a"});
    EXPECT_EQ(pane->wait_for_exit(), 0);
    EXPECT_FALSE(pane->wait_for_text("mail merge file", 100ms));
}

}  // namespace
