// The halt box: lines through the scrolling text area, the pause every
// eighth line, the dump file, and the exit.
#include "console/halt_screen.h"

#include <sys/stat.h>

#include <filesystem>

#include "stop_fixture.h"

namespace {

using namespace stop_test;

class HaltTest : public TrapsTest {
  protected:
    std::optional<int> halt(std::uint16_t code, std::string_view name) {
        return exit_code_of([&] { console::halt_run(*traps, name, code); });
    }
    // A row of the halt text area as it was left (rows 0..7 are screen rows 10..17).
    std::string area_row(int index) const {
        std::string s;
        for (int c = 0; c < console::HaltTextArea::columns; ++c)
            s.push_back(static_cast<char>(
                traps->halt_area().cells[static_cast<std::size_t>(index * 59 + c)].character));
        return s;
    }
    static std::string padded(std::string s) {
        s.resize(59, ' ');
        return s;
    }
};

TEST_F(HaltTest, FourLineReportEndsOnRows13To16AndIsDumped) {
    paint(0x1E);
    const Snapshot before(screen);
    EXPECT_EQ(halt(2, "C:\\LIST\\SYSTEM.DAT"), 255);
    EXPECT_EQ(rt->error(), 72);
    // The box is gone again, the text kept for the end of the program.
    EXPECT_EQ(Snapshot(screen).cells, before.cells);
    EXPECT_TRUE(traps->halt_area().unacknowledged);
    EXPECT_EQ(traps->halt_area().next_column, 12);
    EXPECT_EQ(area_row(2), std::string(59, ' '));
    EXPECT_EQ(area_row(3).substr(0, 33), "RUNTIME Version 4.2 Release 4217 ");
    EXPECT_EQ(area_row(4), padded("C:\\LIST\\SYSTEM.DAT"));
    EXPECT_EQ(area_row(5), padded("ERROR CODE:2 FILE NOT FOUND"));
    EXPECT_EQ(area_row(6), padded("DOS ERROR :0"));
    EXPECT_EQ(area_row(7), std::string(59, ' '));

    const std::string dump = dir.read("RUNTIME.DMP");
    EXPECT_EQ(dump.rfind("RUNTIME Version 4.2 Release 4217 ", 0), 0u);
    EXPECT_NE(dump.find("\r\nC:\\LIST\\SYSTEM.DAT\r\nERROR CODE:2 FILE NOT FOUND\r\nDOS ERROR :0 "
                        "\r\nCOMPUTER  :"),
              std::string::npos);
    EXPECT_NE(dump.find("\r\nOPER. SYS.:"), std::string::npos);
    EXPECT_NE(dump.find("\r\nALL       :"), std::string::npos);
    EXPECT_EQ(dump.find("OPEN FILES:"), std::string::npos);
    EXPECT_EQ(dump.substr(dump.size() - 21), "-------------------\r\n");

    // At the end of the program the box comes back with its text and a pause.
    press(seq::enter);
    console::acknowledge_halt_text(*traps);
    ASSERT_EQ(shots.size(), 1u);
    const Snapshot& s = shots[0];
    EXPECT_EQ(s.cell(8, 10), (platform::Cell{0xC9, 79}));
    EXPECT_EQ(s.cell(19, 72), (platform::Cell{0xBC, 79}));
    EXPECT_EQ(s.cell(20, 73).attribute, 8);
    EXPECT_EQ(s.text(9, 36, 12), "Program Halt");
    EXPECT_EQ(s.text(13, 12, 7), "RUNTIME");
    EXPECT_EQ(s.text(15, 12, 59), padded("ERROR CODE:2 FILE NOT FOUND"));
    EXPECT_EQ(s.text(17, 10, 63), "\xBA" + std::string(61, ' ') + "\xBA");
    EXPECT_EQ(s.text(18, 29, 25), "Press any key to continue");
    EXPECT_EQ(s.cell(15, 12).attribute, 79);
    EXPECT_FALSE(traps->halt_area().unacknowledged);
    EXPECT_EQ(Snapshot(screen).cells, before.cells);
    // Acknowledged once is enough.
    console::acknowledge_halt_text(*traps);
    EXPECT_EQ(shots.size(), 1u);
}

TEST_F(HaltTest, LongReportWrapsAtColumn70AndPausesAfterTheEighthLine) {
    std::string name;
    for (int i = 0; i < 300; ++i) name.push_back(static_cast<char>('A' + i % 26));
    press(seq::enter);  // exactly one pause: 1 + 6 + 2 = 9 lines
    EXPECT_EQ(halt(47, name), 255);
    EXPECT_EQ(keys.remaining(), 0u);
    ASSERT_EQ(shots.size(), 1u);
    const Snapshot& s = shots[0];
    EXPECT_EQ(s.text(18, 29, 25), "Press any key to continue");
    // At the pause the eighth line stands on row 16 above the blank row; the
    // heading has scrolled out of the area.
    EXPECT_EQ(s.text(10, 12, 59), name.substr(0, 59));
    EXPECT_EQ(s.text(14, 12, 59), name.substr(236, 59));
    EXPECT_EQ(s.text(15, 12, 59), padded(name.substr(295)));
    EXPECT_EQ(s.text(16, 12, 59), padded("ERROR CODE:47 INVALID RECORD DECLARATION"));
    EXPECT_EQ(s.text(17, 12, 59), std::string(59, ' '));
    // After it the prompt is blanked and the last line follows.
    EXPECT_EQ(area_row(6), padded("DOS ERROR :0"));
    EXPECT_EQ(area_row(5), padded("ERROR CODE:47 INVALID RECORD DECLARATION"));
}

TEST_F(HaltTest, TextWithoutALineEndContinuesOnTheBottomRow) {
    console::show_halt_text(*traps, "abc");
    EXPECT_EQ(traps->halt_area().next_column, 15);
    EXPECT_EQ(area_row(7), padded("abc"));
    console::show_halt_text(*traps, "def\r\nghi");
    EXPECT_EQ(area_row(6), padded("abcdef"));
    EXPECT_EQ(area_row(7), padded("ghi"));
    // A line that fills the row exactly completes at the next character.
    console::show_halt_text(*traps, std::string(56, 'x'));
    EXPECT_EQ(traps->halt_area().next_column, 71);
    console::show_halt_text(*traps, "y");
    EXPECT_EQ(area_row(6), "ghi" + std::string(56, 'x'));
    EXPECT_EQ(area_row(7), padded("y"));
}

TEST_F(HaltTest, WithoutThePauseNoKeyIsAwaited) {
    traps->settings().halt_pause = false;
    EXPECT_EQ(halt(47, std::string(600, 'N')), 255);
    console::acknowledge_halt_text(*traps);
    EXPECT_TRUE(shots.empty());
}

TEST_F(HaltTest, EveryHaltAppendsToTheDumpFile) {
    dir.write("RUNTIME.DMP", "EARLIER RUN\r\n");
    EXPECT_EQ(halt(36, "C:\\A.DAT"), 255);
    press(seq::enter);  // the eighth line since the last pause comes with the second report
    EXPECT_EQ(halt(38, "C:\\B.K01"), 255);
    EXPECT_EQ(keys.remaining(), 0u);
    const std::string dump = dir.read("RUNTIME.DMP");
    EXPECT_EQ(dump.rfind("EARLIER RUN\r\nRUNTIME ", 0), 0u);
    const auto first = dump.find("ERROR CODE:36 INVALID DATA FILE");
    const auto second = dump.find("ERROR CODE:38 INVALID KEY FILE");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

TEST_F(HaltTest, OpenFilesAtTheHaltAreListed) {
    rt->registry().add({"C:\\LIST\\DBASE.DAT", runtime::FileKind::FILE, 5, nullptr});
    rt->registry().add({"C:\\LIST\\OUT.TXT", runtime::FileKind::DOS, 0x1A, nullptr});
    EXPECT_EQ(halt(36, "C:\\LIST\\DBASE.DAT"), 255);
    const std::string dump = dir.read("RUNTIME.DMP");
    EXPECT_NE(dump.find("OPEN FILES:\r\n  1| 05 FILE     C:\\LIST\\DBASE.DAT\r\n  2| 1A  DOS     "
                        "C:\\LIST\\OUT.TXT\r\n"
                        "-------------------\r\n"),
              std::string::npos);
}

TEST_F(HaltTest, DumpThatCannotBeWrittenStillEndsWith255) {
    std::filesystem::create_directory(dir.file("RUNTIME.DMP"));
    EXPECT_EQ(halt(36, "C:\\A.DAT"), 255);
    EXPECT_EQ(rt->error(), 72);
}

TEST_F(HaltTest, DeviceFailureOnTheDumpIsAnsweredFailWithoutAPrompt) {
    ASSERT_EQ(mkfifo(dir.file("RUNTIME.DMP").c_str(), 0600), 0);  // nobody reads it
    EXPECT_EQ(halt(36, "C:\\A.DAT"), 255);
    EXPECT_TRUE(shots.empty());
    EXPECT_EQ(rt->error(), 72);
    EXPECT_FALSE(traps->dumping());
}

}  // namespace
