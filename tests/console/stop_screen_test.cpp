// The error text, the stop screen's reason rules, drawing and keys, and
// the Ctrl-Break poll that brings it up in the middle of a field.
#include "console/stop_screen.h"

#include "console/error_text.h"
#include "stop_fixture.h"
#include "values/values.h"

namespace {

using namespace stop_test;
namespace sh = platform::shift;

// Keys are queued before each call, because stop_run reads them before it returns. The keyboard
// hook photographs the screen ahead of each key, so the box can be examined in shots after it has
// been taken down. Going on shows as a plain return and quitting as a ProgramEnded exception,
// which exit_code_of tells apart. A break travels through the same key queue and is acted on by
// the runtime's poll, which brings up the stop screen even inside a field.
TEST_F(TrapsTest, ErrorTextPushesTheTextOfTheCurrentCode) {
    // Codes without a text of their own, such as 74 and 1013, get the general text and do not
    // fail.
    const struct {
        std::uint16_t code;
        std::string_view text;
    } cases[] = {
        {0, ""},
        {2, "FILE NOT FOUND"},
        {28, ""},
        {70, "USER ABORTED BY CONTROL BREAK"},
        {73, "MEMO FILE NOT FOUND"},
        {74, "UNKNOWN ERROR"},
        {999, "DISK FULL"},
        {1013, "UNKNOWN ERROR"},
    };
    for (const auto& c : cases) {
        rt->set_error(c.code);
        console::error_text(*rt);
        // Popping takes the pushed text off again, so each row starts from the same stack.
        EXPECT_EQ(values::pop_string(*rt), c.text) << c.code;
        // Fetching the text must not change the code, or a second look would give another answer.
        EXPECT_EQ(rt->error(), c.code);
    }
}

TEST(StopReason, QuotesShortReasonsAndTrims) {
    EXPECT_EQ(console::stop_reason(std::nullopt), "NO REASON GIVEN");
    EXPECT_EQ(console::stop_reason("FILE NOT FOUND"), "'FILE NOT FOUND'");
    EXPECT_EQ(console::stop_reason(""), "''");
    // The longest reason that gets quotes has 251 characters, 253 with them. From 252 on it is
    // passed through bare.
    const std::string long_reason(252, 'L');
    EXPECT_EQ(console::stop_reason(long_reason), long_reason);
    EXPECT_EQ(console::stop_reason(std::string(251, 'L')).size(), 253u);

    // The two ends are treated differently. Only blanks go at the front, so a leading tab stays;
    // at the end tabs, backspaces and line ends go as well. The cut comes after 46 characters: 40
    // x's and 6 blanks fill it exactly, and the blanks are then trimmed.
    EXPECT_EQ(console::trim_reason("   left blanks go"), "left blanks go");
    EXPECT_EQ(console::trim_reason("tail junk goes \t\b\r\n \t"), "tail junk goes");
    EXPECT_EQ(console::trim_reason("\tinner tab stays"), "\tinner tab stays");
    // Cut first, then trimmed: the blanks that the cut leaves at the end go too.
    EXPECT_EQ(console::trim_reason(std::string(40, 'x') + "      " + "beyond"),
              std::string(40, 'x'));
}

TEST_F(TrapsTest, ReasonIsCentredOnRow13) {
    // The inside of the box is columns 17 to 64, 48 wide. A quoted reason of 16 characters leaves
    // 32, so it starts at 17 + 16 = 33. An odd remainder puts the extra blank on the left: 15
    // characters start at column 34. Sixty R's are quoted first and then cut to 46, which loses
    // the closing quote. The Z's are too long for quotes, and their two leading blanks use up part
    // of the 46, so 44 remain.
    const struct {
        std::optional<std::string> reason;
        std::string shown;
        int column;
    } cases[] = {
        {"FILE NOT FOUND", "'FILE NOT FOUND'", 33},
        {std::nullopt, "NO REASON GIVEN", 34},
        {std::string(60, 'R'), "'" + std::string(45, 'R'), 18},
        {"  " + std::string(300, 'Z'), std::string(44, 'Z'),
         19},  // unquoted, cut to 46, then trimmed
    };
    for (const auto& c : cases) {
        // Emptied so that the single shot expected below belongs to this case.
        shots.clear();
        press(seq::enter);
        if (c.reason)
            console::stop_run(*traps, *c.reason);
        else
            console::stop_run(*traps);
        ASSERT_EQ(shots.size(), 1u);
        const Snapshot& s = shots[0];
        EXPECT_EQ(s.text(13, c.column, static_cast<int>(c.shown.size())), c.shown);
        // The rest of the row up to both borders must be blank, so that no part of a longer text
        // shows beside the reason.
        EXPECT_EQ(s.text(13, 17, c.column - 17),
                  std::string(static_cast<std::size_t>(c.column - 17), ' '));
        const int after = c.column + static_cast<int>(c.shown.size());
        EXPECT_EQ(s.text(13, after, 65 - after),
                  std::string(static_cast<std::size_t>(65 - after), ' '));
    }
}

TEST_F(TrapsTest, StopScreenDrawsItsBoxAndPutsTheScreenBack) {
    // Dots in an unusual colour make it visible whether a cell was covered, shaded or put back.
    paint(0x17);
    screen.set_cursor(4, 9);
    screen.show_cursor(true);
    const Snapshot before(screen);
    press(seq::enter);
    console::stop_run(*traps, "FILE NOT FOUND");

    const Snapshot& s = shots.at(0);
    // The characters are the double-line pieces of code page 437: four corners, a horizontal and a
    // vertical. Attribute 79 is 0x4F, bright white on red. The corners fix the box at rows 10 to
    // 16 and columns 16 to 65.
    EXPECT_EQ(s.cell(10, 16), (platform::Cell{0xC9, 79}));
    EXPECT_EQ(s.cell(10, 65), (platform::Cell{0xBB, 79}));
    EXPECT_EQ(s.cell(16, 16), (platform::Cell{0xC8, 79}));
    EXPECT_EQ(s.cell(16, 65), (platform::Cell{0xBC, 79}));
    EXPECT_EQ(s.cell(10, 40), (platform::Cell{0xCD, 79}));
    EXPECT_EQ(s.cell(14, 16), (platform::Cell{0xBA, 79}));
    EXPECT_EQ(s.cell(12, 40), (platform::Cell{' ', 79}));
    // The shadow keeps the characters underneath and greys them.
    EXPECT_EQ(s.cell(11, 66), (platform::Cell{'.', 8}));
    EXPECT_EQ(s.cell(17, 66), (platform::Cell{'.', 8}));
    EXPECT_EQ(s.cell(17, 17), (platform::Cell{'.', 8}));
    // The shadow is shifted one row down and one column right, so the cell beside the top right
    // corner and the one below the bottom left corner keep their colours.
    EXPECT_EQ(s.cell(10, 66), (platform::Cell{'.', 0x17}));
    EXPECT_EQ(s.cell(17, 16), (platform::Cell{'.', 0x17}));
    // The title from column 22, the prompt from column 19.
    const std::string title = "Program Stop  Version 4.2 Release 4217";
    // Both lines are centred in the 48 columns: the 38 characters of the title leave 5 blanks on
    // the left, the 44 of the prompt leave 2.
    EXPECT_EQ(s.text(11, 22, static_cast<int>(title.size())), title);
    EXPECT_EQ(s.cell(11, 22).attribute, 79);
    EXPECT_EQ(s.text(11, 21, 1), " ");
    EXPECT_EQ(s.text(15, 19, 44), "Press Esc to quit program, Enter to continue");
    // Hidden while the box is up although it was visible before; the checks below show that both
    // its visibility and its position come back.
    EXPECT_FALSE(s.cursor_visible);

    const Snapshot after(screen);
    EXPECT_EQ(after.cells, before.cells);
    EXPECT_TRUE(after.cursor_visible);
    EXPECT_EQ(after.cursor_row, 4);
    EXPECT_EQ(after.cursor_column, 9);
}

TEST_F(TrapsTest, StopScreenKeys) {
    // Each row is an Enter that goes on or a key that quits with exit code 0. Ctrl makes no
    // difference to Enter and Esc.
    const struct {
        platform::KeyEvent key;
        std::optional<int> exit_code;  // nothing: the program goes on
    } cases[] = {
        {{0x0D, 0x1C, 0}, std::nullopt},         // Enter
        {{0x0D, 0xE0, 0}, std::nullopt},         // keypad Enter
        {{0x0A, 0x1C, sh::ctrl}, std::nullopt},  // Ctrl-Enter
        {{0x1B, 0x01, 0}, 0},                    // Esc
        {{0x1B, 0x01, sh::ctrl}, 0},             // Ctrl-Esc
        {{0x11, 0x10, sh::ctrl}, 0},             // Ctrl-Q
    };
    paint(0x1E);
    const Snapshot before(screen);
    for (const auto& c : cases) {
        keys.push(c.key);
        // Set again for each key. Quitting gives exit code 0 even though an error is standing.
        rt->set_error(2);
        EXPECT_EQ(exit_code_of([&] { console::stop_run(*traps, "X"); }), c.exit_code);
        EXPECT_EQ(Snapshot(screen).cells, before.cells);
        EXPECT_EQ(rt->error(), 2) << "the stop screen leaves the error code alone";
    }
    EXPECT_EQ(tones(), 0u);
}

TEST_F(TrapsTest, OtherKeysOnTheStopScreenSoundTheTone) {
    // Shift turns Enter and Esc into other keys that are refused, unlike Ctrl. With F1 and q that
    // makes four tones; the keypad Enter at the end is accepted silently.
    keys.push({0x0D, 0x1C, sh::left_shift});  // Shift-Enter
    keys.push({0x1B, 0x01, sh::left_shift});  // Shift-Esc
    press(seq::f1);
    type("q");
    press(seq::kp_enter);
    console::stop_run(*traps, "X");
    EXPECT_EQ(tones(), 4u);
    EXPECT_EQ(keys.remaining(), 0u);
}

TEST_F(TrapsTest, CtrlBreakOnTheStopScreenEndsWithCode70AndExit0) {
    paint(0x1E);
    const Snapshot before(screen);
    type("q");
    keys.push_break();
    // If the break were overlooked, this Enter would let the run go on, and no exit code would
    // come back.
    press(seq::enter);
    EXPECT_EQ(exit_code_of([&] { console::stop_run(*traps, "X"); }), 0);
    EXPECT_EQ(rt->error(), 70);
    // The tone comes from the q; the break itself is silent.
    EXPECT_EQ(tones(), 1u);
    EXPECT_EQ(Snapshot(screen).cells, before.cells);
}

TEST_F(TrapsTest, ABreakBeforeTheStopScreenIsClearedByIt) {
    keys.push_break();
    keys.peek_key();  // the break arrives before the screen is shown
    press(seq::enter);
    // No exit code means that the old break did not count as an answer to this screen, and Enter
    // let the run go on.
    EXPECT_EQ(exit_code_of([&] { console::stop_run(*traps, "X"); }), std::nullopt);
    // The normal poll is back: a later break shows the Ctrl-Break screen.
    keys.push_break();
    press(seq::enter);
    // Brings the new break in, since poll_break acts only on one that has arrived. The Enter
    // queued behind it then answers the screen.
    keys.peek_key();
    shots.clear();
    rt->poll_break();
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].text(13, 36, 10), "Ctrl-Break");
}

TEST_F(TrapsTest, CtrlBreakInAFieldReturnsToTheSameField) {
    paint(0x07, ' ');
    type("ab");
    keys.push_break();
    press(seq::enter);  // on the stop screen
    type("c");
    press(seq::enter);
    const auto result = con->string_editor(5, 10, 8, 8, std::string(8, ' '), 0x70);
    EXPECT_EQ(result.text, "abc     ");

    // One shot for each of the five keys: a, b, the Enter on the stop screen, c, and the Enter
    // that ends the field. The break is no key and leaves no shot, so index 2 is the stop screen
    // and index 3 is the field after it.
    ASSERT_EQ(shots.size(), 5u);
    const Snapshot& stop = shots[2];
    EXPECT_EQ(stop.text(13, 36, 10), "Ctrl-Break");
    // The blank on each side shows that this reason appears without quotes.
    EXPECT_EQ(stop.text(13, 35, 1), " ");
    EXPECT_EQ(stop.text(13, 46, 1), " ");
    EXPECT_FALSE(stop.cursor_visible);
    // Back in the field: its text, its colours and the cursor after "ab".
    const Snapshot& back = shots[3];
    EXPECT_EQ(back.text(5, 10, 8), "ab      ");
    EXPECT_EQ(back.cell(5, 10).attribute, 0x70);
    // One cell held the corner of the box and the other the first letter of the reason; both are
    // back to painted blanks.
    EXPECT_EQ(back.cell(10, 16), (platform::Cell{' ', 0x07}));
    EXPECT_EQ(back.cell(13, 36), (platform::Cell{' ', 0x07}));
    EXPECT_TRUE(back.cursor_visible);
    EXPECT_EQ(back.cursor_row, 5);
    // The field starts in column 10 and two characters are in it, so typing resumes in column 12
    // and c lands behind them.
    EXPECT_EQ(back.cursor_column, 12);
}

TEST_F(TrapsTest, WithoutTheStopScreenTheRunGoesOnAtOnce) {
    traps->settings().stop_screen = false;
    keys.push_break();
    keys.peek_key();
    console::stop_run(*traps, "X");
    rt->poll_break();
    // With the stop screen off, the poll still uses up the break, so it does not come up again at
    // the next poll.
    EXPECT_FALSE(keys.break_pending());
    EXPECT_TRUE(shots.empty());
}

}  // namespace

namespace {

using namespace stop_test;

TEST_F(TrapsTest, WorkDueBeforeAScreenIsDoneBeforeTheStopScreenShows) {
    int runs = 0;
    // Starts at a value other than the expected 0, so the check below also fails if the work is
    // never run.
    std::size_t shots_when_run = 99;
    rt->exchange_before_screen([&] {
        ++runs;
        shots_when_run = shots.size();
    });
    press(seq::enter);
    console::stop_run(*traps, "FILE NOT FOUND");
    // Showing one screen runs the work exactly once.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(shots_when_run, 0u);  // before the first key wait, so before the box was up
}

}  // namespace
