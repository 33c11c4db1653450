// The device prompt: what it says for each failure, the answer letters from
// the options table, and a real device that refuses and then accepts.
#include "console/device_prompt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stop_fixture.h"

namespace {

using namespace stop_test;
using platform::CriticalAnswer;
using platform::CriticalError;

CriticalError disk(char drive, bool writing, std::uint8_t kind) {
    CriticalError e;
    e.drive = drive;
    e.writing = writing;
    e.kind = kind;
    return e;
}

// Callers pass the name padded with blanks to eight characters, and the padding counts: COM1 keeps
// its four blanks in the expected text, while PRN gives way to the word Printer and one blank.
CriticalError device(std::string name, std::uint8_t kind) {
    CriticalError e;
    e.is_device = true;
    e.device_name = std::move(name);
    e.writing = true;
    e.kind = kind;
    return e;
}

// The cases pin what decides the wording. Kind 9 gives the paper text even for a disk, kinds 3 and
// 12 share the general text, and on PRN both 2 and 12 read off-line, whereas LPT1 with 12 stays a
// general failure.
TEST(DescribeFailure, TextsByDriveDeviceAndKind) {
    const runtime::OptionsTable o;
    CriticalError fat = disk('B', false, 12);
    // The flag outranks the kind, since 12 on a disk otherwise reads General failure. This text
    // names neither drive nor direction.
    fat.allocation_table = true;
    const struct {
        CriticalError e;
        int first_row;
        std::string first, second;
    } cases[] = {
        {disk('A', true, 0), 9, "Error on disk A: during write", "Write to write protected disk"},
        {disk('C', false, 2), 9, "Error on disk C: during read", "Device not ready"},
        {disk('C', false, 4), 9, "Error on disk C: during read", "CRC data error"},
        {disk('D', true, 8), 9, "Error on disk D: during write", "Sector not found"},
        {disk('C', true, 9), 9, "Error on disk C: during write", "Printer out of paper"},
        {disk('C', true, 12), 9, "Error on disk C: during write", "General failure"},
        {disk('C', true, 3), 9, "Error on disk C: during write", "General failure"},
        {fat, 8, "File allocation table", "Memory image corrupt"},
        {device("PRN     ", 2), 9, "Error on Printer ", "Printer off-line"},
        {device("PRN     ", 12), 9, "Error on Printer ", "Printer off-line"},
        {device("PRN     ", 9), 9, "Error on Printer ", "Printer out of paper"},
        {device("COM1    ", 2), 9, "Error on COM1    ", "Device not ready"},
        {device("LPT1    ", 12), 9, "Error on LPT1    ", "General failure"},
    };
    for (const auto& c : cases) {
        const auto d = console::describe_failure(o, c.e);
        EXPECT_EQ(d.first_row, c.first_row) << c.first;
        EXPECT_EQ(d.first, c.first);
        EXPECT_EQ(d.second, c.second) << c.first;
    }
}

// F is no choice for a disk and is passed over silently, X sounds, and A ends the program with
// code 0 and error 71. The box is gone from the screen by then, so its layout is checked on the
// snapshot taken while the prompt waited.
TEST_F(TrapsTest, DiskPromptIgnoresFSoundsForXAndEndsOnA) {
    paint(0x1E);
    const Snapshot before(screen);
    type("fxa");
    EXPECT_EQ(exit_code_of([&] { console::device_prompt(*traps, disk('A', true, 0)); }), 0);
    EXPECT_EQ(rt->error(), 71);
    EXPECT_EQ(tones(), 1u);  // X only
    EXPECT_EQ(Snapshot(screen).cells, before.cells);

    const Snapshot& s = shots.at(0);
    EXPECT_EQ(s.cell(7, 12), (platform::Cell{0xC9, 79}));
    EXPECT_EQ(s.cell(15, 65), (platform::Cell{0xBC, 79}));
    EXPECT_EQ(s.cell(16, 66).attribute, 8);
    EXPECT_EQ(s.text(9, 14, 29), "Error on disk A: during write");
    EXPECT_EQ(s.text(10, 14, 29), "Write to write protected disk");
    EXPECT_EQ(s.text(11, 14, 7), "Action:");
    EXPECT_EQ(s.text(11, 30, 33), "(R)etry  - After correcting error");
    EXPECT_EQ(s.text(12, 30, 28), "(A)bort  - End this program!");
    // A device offers Fail and Ignore on these two rows; for a disk they stay blank.
    EXPECT_EQ(s.text(13, 30, 35), std::string(35, ' '));
    EXPECT_EQ(s.text(14, 30, 35), std::string(35, ' '));
    // The key letters blink; the rest of a choice keeps the box's colour.
    EXPECT_EQ(s.cell(11, 31).attribute, 79 | 0x80);
    EXPECT_EQ(s.cell(12, 31).attribute, 79 | 0x80);
    EXPECT_EQ(s.cell(11, 30).attribute, 79);
    EXPECT_EQ(s.cell(11, 32).attribute, 79);
    EXPECT_TRUE(s.cursor_visible);
    // The cursor waits right behind "Action:", which starts in column 14 and is 7 characters long:
    // 14 + 7 = 21.
    EXPECT_EQ(s.cursor_row, 11);
    EXPECT_EQ(s.cursor_column, 21);
}

TEST_F(TrapsTest, DeviceAnswersInEitherCase) {
    const struct {
        char key;
        CriticalAnswer answer;
    } cases[] = {{'r', CriticalAnswer::retry},  {'R', CriticalAnswer::retry},
                 {'i', CriticalAnswer::ignore}, {'I', CriticalAnswer::ignore},
                 {'f', CriticalAnswer::fail},   {'F', CriticalAnswer::fail}};
    for (const auto& c : cases) {
        // Emptied on each pass, so the snapshot examined after the loop belongs to the last
        // answer, F.
        shots.clear();
        type(std::string(1, c.key));
        EXPECT_EQ(console::device_prompt(*traps, device("PRN     ", 2)), c.answer) << c.key;
    }
    const Snapshot& s = shots.at(0);
    EXPECT_EQ(s.text(9, 14, 17), "Error on Printer ");
    EXPECT_EQ(s.text(10, 14, 16), "Printer off-line");
    EXPECT_EQ(s.text(13, 30, 34), "(F)ail   - Return error to program");
    EXPECT_EQ(s.text(14, 30, 33), "(I)gnore - Error is not important");
    EXPECT_EQ(s.cell(13, 31).attribute, 79 | 0x80);
    EXPECT_EQ(s.cell(14, 31).attribute, 79 | 0x80);
    EXPECT_EQ(tones(), 0u);
}

TEST_F(TrapsTest, AnswerLettersComeFromTheOptionsTable) {
    // The letters are changed in a copy, which then replaces the whole table. Their case is mixed:
    // w is answered by W, R by r and Q by q, so case is ignored on the table's side as well as the
    // keyboard's.
    std::vector<std::uint8_t> table(rt->options().bytes().begin(), rt->options().bytes().end());
    const std::string letters = "QwER";  // abort, retry, ignore, fail
    std::copy(letters.begin(), letters.end(),
              table.begin() + runtime::OptionsTable::answer_letters);
    rt->options().replace(table);

    type("aW");
    EXPECT_EQ(console::device_prompt(*traps, device("COM1    ", 2)), CriticalAnswer::retry);
    EXPECT_EQ(tones(), 1u);  // A is no longer an answer
    type("r");
    EXPECT_EQ(console::device_prompt(*traps, device("COM1    ", 2)), CriticalAnswer::fail);
    type("q");
    EXPECT_EQ(exit_code_of([&] { console::device_prompt(*traps, disk('C', false, 2)); }), 0);
    EXPECT_EQ(rt->error(), 71);
}

TEST_F(TrapsTest, CtrlBreakWaitsUntilThePromptIsGone) {
    keys.push_break();
    type("r");
    EXPECT_EQ(console::device_prompt(*traps, disk('C', false, 2)), CriticalAnswer::retry);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].text(9, 14, 13), "Error on disk");  // no stop screen over the prompt
    // The next poll brings the Ctrl-Break stop screen.
    press(seq::enter);
    // Enter had to be queued before this call, because the stop screen waits for a key and a
    // scripted keyboard with nothing left throws.
    rt->poll_break();
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(shots[1].text(13, 36, 10), "Ctrl-Break");
}

TEST_F(TrapsTest, WhileTheDumpIsWrittenFailuresFailWithoutAsking) {
    // No key is queued, so a prompt that asked would run out of script.
    traps->set_dumping(true);
    const Snapshot before(screen);
    EXPECT_EQ(console::device_prompt(*traps, device("PRN     ", 2)), CriticalAnswer::fail);
    EXPECT_EQ(Snapshot(screen).cells, before.cells);
    EXPECT_TRUE(shots.empty());
}

// A printer mapped to a pipe nobody reads: the file service asks through
// the installed prompt.
class RealDeviceTest : public TrapsTest {
  protected:
    // The second runtime gets its own console and traps but shares the screen and keyboard of the
    // base fixture, so type, shots and tones work for it too. Ending the program throws, which
    // keeps an abort from leaving the test process.
    RealDeviceTest() {
        fifo = dir.file("printer.fifo");
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        auto settings = platform::Settings::defaults(dir.path());
        settings.devices["PRN"] = fifo;
        prt = testing_support::make_runtime(settings);
        pcon = std::make_unique<console::Console>(*prt, screen, keys);
        ptraps = std::make_unique<console::Traps>(*pcon);
        ptraps->set_end_program([](int code) { throw ProgramEnded{code}; });
        console::install_trap_screens(*ptraps);
    }
    ~RealDeviceTest() override {
        if (reader >= 0) ::close(reader);
    }
    // The open must succeed although nobody reads the pipe; the failure comes from the write, and
    // the prompt runs inside that call.
    std::uint16_t write_to_printer(std::string_view text) {
        platform::Handle h = 0;
        EXPECT_EQ(prt->dos().open("PRN", platform::access_write, h), 0);
        std::size_t n = 0;
        const auto r = prt->dos().write(
            h, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, n);
        prt->dos().close(h);
        return r;
    }
    std::string fifo;
    int reader = -1;
    // Members are destroyed in reverse order, so the traps go before the console they were built
    // on, and the console before its runtime.
    std::unique_ptr<runtime::Runtime> prt;
    std::unique_ptr<console::Console> pcon;
    std::unique_ptr<console::Traps> ptraps;
};

TEST_F(RealDeviceTest, RetryAfterTheDeviceAcceptsGoesOn) {
    type("r");
    // The hook runs before the key is handed over, so the pipe has a reader by the time R is acted
    // on and the repeated write can succeed. O_NONBLOCK lets the read end open without waiting for
    // a writer.
    keys.before_key = [this] {
        shots.emplace_back(screen);
        reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // the printer comes on
    };
    EXPECT_EQ(write_to_printer("LINE"), 0);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].text(9, 14, 17), "Error on Printer ");
    char buf[8] = {};
    ASSERT_GE(reader, 0);
    // The buffer has room for more than the text, so a count of 4 shows that the retry delivered
    // the line once.
    EXPECT_EQ(::read(reader, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "LINE");
}

TEST_F(RealDeviceTest, FailReturnsAnErrorToTheStatement) {
    // X is refused with a sound and the prompt waits again, hence two snapshots for one failure.
    type("xf");
    EXPECT_EQ(write_to_printer("LINE"), platform::dos_error::fail_on_critical);
    EXPECT_EQ(shots.size(), 2u);
    EXPECT_EQ(tones(), 1u);
}

}  // namespace
