// The trap screens in a real terminal: Ctrl-C in a field and on the stop
// screen, the halt box with its dump file, the device prompt over a printer
// pipe nobody reads, and too many arguments.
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

// Runs kav_stop_demo in tmux panes, with the KAV_STOP_DEMO variable choosing what it does: ask for
// a field, show a stop screen, halt, or write to a device. A test waits for the expected text,
// sends keys, then checks the screen, the exit status and, after a halt, the dump file. Quitting
// from the stop screen or aborting at the device prompt gives 0; a halt and too many arguments
// give 255. The device tests hand the demo a FIFO as PRN and differ in the key that answers the
// prompt and in whether the read end is opened first.
std::string demo() {
    return e2e::binary_directory() + "/kav_stop_demo";
}

// The demo in a pane of its own directory; the pane's shell outlives the
// Ctrl-C that the program takes as Ctrl-Break and keeps its exit code.
class StopE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(demo())) GTEST_FAIL() << "kav_stop_demo is not built";
    }
    std::unique_ptr<e2e::TmuxPane> start(const std::string& mode,
                                         std::vector<std::string> args = {},
                                         std::map<std::string, std::string> env = {}) {
        env["KAV_STOP_DEMO"] = mode;
        std::vector<std::string> command = {demo()};
        command.insert(command.end(), args.begin(), args.end());
        return std::make_unique<e2e::TmuxPane>(command, e2e::PaneOptions{dir.path(), env});
    }
    // Screen column (from 1) where `text` starts on a line, counting characters, not bytes.
    static int column_of(const std::string& line, std::string_view text) {
        const auto at = line.find(text);
        if (at == std::string::npos) return 0;
        int column = 1;
        // UTF-8 continuation bytes have the top bits 10 and take no column. When the text follows
        // a box-drawing bar of bytes E2 94 82, it is found at byte 3, but only E2 counts, so the
        // column is 2.
        for (std::size_t i = 0; i < at; ++i)
            if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
        return column;
    }
    testing_support::TempDir dir;
};

TEST_F(StopE2E, CtrlCInAFieldStopsAndEnterReturnsToTheField) {
    auto pane = start("field");
    ASSERT_TRUE(pane->wait_for_text("Name:"));
    pane->send_text("abc");
    ASSERT_TRUE(pane->wait_for_text("Name: abc"));
    pane->send_keys({"C-c"});
    ASSERT_TRUE(pane->wait_for_text("Ctrl-Break")) << pane->screen();
    EXPECT_TRUE(pane->wait_for_text("Program Stop  Version 4.2 Release 4217"));
    EXPECT_TRUE(pane->wait_for_text("Press Esc to quit program, Enter to continue"));
    // Ten characters from column 36 end at 45, which centres them on an 80-column row.
    EXPECT_EQ(column_of(pane->lines().at(12), "Ctrl-Break"), 36);  // row 13
    pane->send_keys({"Enter"});
    pane->send_text("def");
    pane->send_keys({"Enter"});
    // abc and def come out joined, which shows that the field kept its text and its cursor across
    // the stop.
    ASSERT_TRUE(pane->wait_for_text("TEXT=[abcdef]")) << pane->screen();
    EXPECT_EQ(pane->screen().find("Ctrl-Break"), std::string::npos);
    pane->send_keys({"x"});
    EXPECT_EQ(pane->wait_for_exit(), 0);
}

TEST_F(StopE2E, CtrlCOnTheStopScreenEndsWithExit0) {
    auto pane = start("stop");
    ASSERT_TRUE(pane->wait_for_text("'FILE NOT FOUND'"));
    // Centred as well: with its quotes the text has 16 characters, columns 33 to 48.
    EXPECT_EQ(column_of(pane->lines().at(12), "'FILE NOT FOUND'"), 33);  // row 13
    pane->send_keys({"F1"});
    pane->send_keys({"C-c"});
    EXPECT_EQ(pane->wait_for_exit(), 0);
}

TEST_F(StopE2E, EscQuitsAndKeypadEnterGoesOn) {
    auto quit = start("stop");
    ASSERT_TRUE(quit->wait_for_text("'FILE NOT FOUND'"));
    quit->send_keys({"Escape"});
    EXPECT_EQ(quit->wait_for_exit(), 0);
    EXPECT_FALSE(quit->wait_for_text("WENT ON", 100ms));

    auto go_on = start("stop");
    ASSERT_TRUE(go_on->wait_for_text("'FILE NOT FOUND'"));
    go_on->send_keys({"KPEnter"});
    ASSERT_TRUE(go_on->wait_for_text("WENT ON"));
    EXPECT_EQ(go_on->screen().find("FILE NOT FOUND"), std::string::npos);
    go_on->send_keys({"x"});
    EXPECT_EQ(go_on->wait_for_exit(), 0) << go_on->screen();
}

TEST_F(StopE2E, HaltShowsTheBoxWaitsAndAppendsToTheDumpFile) {
    for (int run = 1; run <= 2; ++run) {
        auto pane = start("halt");
        ASSERT_TRUE(pane->wait_for_text("Press any key to continue")) << pane->screen();
        EXPECT_TRUE(pane->wait_for_text("Program Halt"));
        EXPECT_TRUE(pane->wait_for_text("ERROR CODE:36 INVALID DATA FILE"));
        EXPECT_FALSE(pane->wait_for_exit(300ms)) << "the halt waits for a key";
        pane->send_keys({"x"});
        EXPECT_EQ(pane->wait_for_exit(), 255);
        EXPECT_FALSE(pane->wait_for_text("Program Halt", 100ms)) << "the box is taken away";
    }
    const std::string dump = dir.read("RUNTIME.DMP");
    const auto first = dump.find("ERROR CODE:36 INVALID DATA FILE\r\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(dump.find("ERROR CODE:36 INVALID DATA FILE\r\n", first + 1), std::string::npos)
        << dump;
    // rfind limited to position 0 is a starts-with test; the heading of the first run is still at
    // the top after the second.
    EXPECT_EQ(dump.rfind("RUNTIME Version 4.2 Release 4217 ", 0), 0u);
    // Both files open at the halt, in the order they were opened.
    const auto open_files = dump.find("OPEN FILES:\r\n  1| ");
    ASSERT_NE(open_files, std::string::npos) << dump;
    // Both searches take the first match after the heading, so they look at the first run's entry;
    // a DOS file found before the "2|" has to be item 1.
    const auto first_file = dump.find(" DOS     C:", open_files);
    const auto second_file = dump.find("  2| ", open_files);
    ASSERT_NE(first_file, std::string::npos) << dump;
    ASSERT_NE(second_file, std::string::npos) << dump;
    EXPECT_LT(first_file, second_file);
    EXPECT_NE(dump.find("FIRST.TXT\r\n", open_files), std::string::npos);
    EXPECT_NE(dump.find(" FILE     C:", second_file), std::string::npos);
    // The dash line right after SECOND.DAT shows that the list ends with the second file and that
    // the list closes the entry.
    EXPECT_NE(dump.find("SECOND.DAT\r\n-------------------\r\n", second_file), std::string::npos);
}

TEST_F(StopE2E, MoreThan18ArgumentsPrintTheMessageAndExit255) {
    std::vector<std::string> args;
    for (int i = 1; i <= 19; ++i) args.push_back("a" + std::to_string(i));
    auto pane = start("field", args);
    EXPECT_EQ(pane->wait_for_exit(), 255);
    EXPECT_TRUE(pane->wait_for_text("Too many arguments on the command line!")) << pane->screen();
    EXPECT_FALSE(pane->wait_for_text("Name:", 100ms));

    // Dropping a19 leaves 18 arguments, the most the demo accepts, and the same mode now reaches
    // its field.
    args.pop_back();
    auto fine = start("field", args);
    ASSERT_TRUE(fine->wait_for_text("Name:"));
    fine->send_keys({"Enter"});
    ASSERT_TRUE(fine->wait_for_text("TEXT=[]"));
    fine->send_keys({"x"});
    EXPECT_EQ(fine->wait_for_exit(), 0) << fine->screen();
}

class DeviceE2E : public StopE2E {
  protected:
    void SetUp() override {
        StopE2E::SetUp();
        if (HasFatalFailure()) return;
        fifo = dir.file("printer.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    void TearDown() override {
        if (reader >= 0) ::close(reader);
    }
    // Returns with the prompt on screen and nothing yet reading the FIFO; a test that wants the
    // write to succeed must open the read end before it answers.
    std::unique_ptr<e2e::TmuxPane> start_printing() {
        auto pane = start("device", {}, {{"KAV_DEVICE_PRN", fifo}});
        EXPECT_TRUE(pane->wait_for_text("Printer off-line")) << pane->screen();
        EXPECT_TRUE(pane->wait_for_text("Error on Printer"));
        EXPECT_TRUE(pane->wait_for_text("(I)gnore - Error is not important"));
        return pane;
    }
    std::string fifo;
    int reader = -1;
};

TEST_F(DeviceE2E, RetryAfterTheDeviceAcceptsGoesOn) {
    auto pane = start_printing();
    // Without O_NONBLOCK this open would wait for a writer, while the demo is itself waiting at
    // the prompt for a key.
    reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // the printer comes on
    ASSERT_GE(reader, 0);
    pane->send_keys({"r"});
    ASSERT_TRUE(pane->wait_for_text("WRITE=0")) << pane->screen();
    EXPECT_EQ(pane->lines().at(19), "WRITE=0");
    EXPECT_EQ(pane->screen().find("Printer off-line"), std::string::npos);
    char buf[16] = {};
    // HELLO with CR LF is 7 bytes. The 16-byte buffer has room for more, so a line written twice
    // would show up as a count of 14.
    EXPECT_EQ(::read(reader, buf, sizeof buf), 7);
    EXPECT_EQ(std::string(buf, 7), "HELLO\r\n");
    pane->send_keys({"x"});
    EXPECT_EQ(pane->wait_for_exit(), 0);
}

TEST_F(DeviceE2E, FailReturnsAnErrorToTheStatement) {
    auto pane = start_printing();
    pane->send_keys({"F"});
    // The statement comes back with 83 where the retried write gave 0, and the demo then goes on
    // to wait for a key.
    ASSERT_TRUE(pane->wait_for_text("WRITE=83")) << pane->screen();
    pane->send_keys({"x"});
    EXPECT_EQ(pane->wait_for_exit(), 0);
}

TEST_F(DeviceE2E, AbortEndsWithExit0) {
    auto pane = start_printing();
    pane->send_keys({"a"});
    EXPECT_EQ(pane->wait_for_exit(), 0);
    // WRITE= is shown once the write returns, so its absence shows that abort ended the program
    // inside the statement.
    EXPECT_FALSE(pane->wait_for_text("WRITE=", 100ms));
}

}  // namespace
