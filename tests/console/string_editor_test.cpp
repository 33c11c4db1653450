// Field entry through a string picture.
#include <array>
#include <string>

#include "console_fixture.h"

namespace console_test {
namespace {

using values::Descriptor;

// Tests entry into one string field by queueing keys first and then calling `enter`, which runs
// the field on a fresh variable and returns the full stored text. A test that wants the value
// queues a key that leaves the field. One that wants the screen in mid-edit queues no such key and
// expects `Exhausted`, then reads the cells and the cursor. The derived class turns the same two
// endings into a table, running each key from five cursor positions. Insert mode and the tone
// count last from one field to the next, so the tables reset them before each entry.
class StringFieldTest : public ConsoleTest {
  protected:
    // A STRING(length) variable holding `text`, entered at (row, column)
    // through a string picture of `width`, ended by the queued keys.
    std::string enter(const std::string& text, int length, int width = 80, int row = 5,
                      int column = 10) {
        // Variable and picture are members, so they outlive a call that ends by an exception, and
        // each call replaces both.
        variable = Descriptor::make_string(static_cast<std::size_t>(length));
        values::assign_text(*rt, text, variable);
        picture = std::make_unique<values::Picture>(values::Picture::string(width));
        direction = con->enter_field(row, column, variable, *picture);
        // The field must end on the last queued key. Leftover keys would also spill into the next
        // entry of the same test. An entry that throws `Exhausted` does not get this far.
        EXPECT_EQ(keys.remaining(), 0u) << "keys left over";
        // The value comes back at full length with its trailing blanks, so "hello" in a STRING(8)
        // is expected as "hello   ".
        return values::full_text(*rt, values::load_value(*rt, variable, values::Role::source));
    }
    Descriptor variable;
    std::unique_ptr<values::Picture> picture;
    // Set only when the field is left normally; after `Exhausted` it still holds the result of the
    // entry before.
    console::Direction direction{};
};

// Seven characters fill cells 0 to 6 and put the cursor one past the last cell. The "h" finds no
// cell there, so it is dropped with one tone, and Enter still stores the seven.
TEST_F(StringFieldTest, OvertypeStoresWhatFitsAndSoundsForTheRest) {
    type("abcdefgh");
    press(seq::enter);
    EXPECT_EQ(enter("", 7), "abcdefg");
    EXPECT_EQ(tones(), 1u);
    EXPECT_EQ(direction, console::Direction::forward);
}

// Inserting pushes the rest of the text right, so it needs a blank in the last cell. "abcde" in 7
// cells has room for both letters: "xabcde ", then "xyabcde".
TEST_F(StringFieldTest, InsertModeRefusesOnceTheLastPositionHoldsACharacter) {
    press(seq::ins);
    type("xy");
    press(seq::enter);
    EXPECT_EQ(enter("abcde", 7), "xyabcde");
    EXPECT_EQ(tones(), 0u);

    // Ins is not pressed again here. Home at position 0 is silent, so the one tone expected below
    // belongs to the refused "z", which would have pushed out the "g".
    press(seq::home);
    type("z");
    press(seq::enter);
    EXPECT_EQ(enter("abcdefg", 7), "abcdefg");  // insert mode persists between fields
    EXPECT_EQ(tones(), 1u);
    EXPECT_TRUE(con->state().insert_mode);
}

// Esc has two meanings: with a changed text it undoes the edit and stays in the field, and with an
// unchanged text it leaves backward. Two presses are therefore needed to get out after typing.
TEST_F(StringFieldTest, EscRestoresAndStaysThenLeaves) {
    type("xyz");
    press(seq::esc);
    press(seq::esc);
    EXPECT_EQ(enter("hello", 8), "hello   ");
    EXPECT_EQ(direction, console::Direction::backward);

    // After the undo the cursor is back at the start.
    type("xyz");
    // The "J" replaces the "h", which shows both that the old text is back and that the cursor is
    // at 0. Without the cursor reset it would land at index 3.
    press(seq::esc);
    type("J");
    press(seq::enter);
    EXPECT_EQ(enter("hello", 8), "Jello   ");
}

// Up drops the edit without an Esc before it, unlike Down, which stores it.
TEST_F(StringFieldTest, UpArrowLeavesWithTheOldValue) {
    type("changed");
    press(seq::up);
    EXPECT_EQ(enter("old", 10), "old       ");
    EXPECT_EQ(direction, console::Direction::backward);
}

TEST_F(StringFieldTest, DownArrowAndKeypadEnterAcceptTheEdit) {
    type("ab");
    press(seq::down);
    EXPECT_EQ(enter("", 4), "ab  ");
    type("cd");
    press(seq::kp_enter);
    EXPECT_EQ(enter("", 4), "cd  ");
}

// The picture is 40 wide, but from column 55 of an 80-column screen only columns 55 to 80 are
// left, so the window shows 26 cells and scrolls over the rest.
TEST_F(StringFieldTest, AWideFieldScrollsAndShowsItsStartOnLeaving) {
    screen.fill(0x07);
    std::string typed;
    for (int i = 0; i < 30; ++i) typed.push_back(static_cast<char>('a' + i % 26));
    type(typed);
    // Stop while the window is scrolled: the script runs out at the next wait.
    EXPECT_THROW(enter("", 40, 40, 5, 55), platform::ScriptedKeyboard::Exhausted);
    // After 30 characters the cursor is at index 30. The window has moved by 5 to keep it in
    // sight, so it shows indexes 5 to 29 and then the blank under the cursor.
    EXPECT_EQ(row_text(5, 55, 26), typed.substr(5, 25) + " ");
    EXPECT_EQ(screen.cursor_column(), 80);
    // While the field is being edited its cells show the swapped form of 0x07.
    EXPECT_EQ(screen.cell(5, 55).attribute, 0x70);

    // The first entry stopped in mid-edit, so the screen is put back to plain 0x07 before the
    // second.
    screen.fill(0x07);
    type(typed);
    press(seq::enter);
    EXPECT_EQ(enter("", 40, 40, 5, 55), typed + std::string(10, ' '));
    // On leaving, the window goes back to index 0, though the cursor was at 30 when Enter came.
    EXPECT_EQ(row_text(5, 55, 26), typed.substr(0, 26));
    EXPECT_EQ(screen.cell(5, 55).attribute, 0x07);
    EXPECT_EQ(screen.cell(5, 54).attribute, 0x07);
    // The recorded width is the picture's 40, not the 26 cells that fitted on the screen.
    EXPECT_EQ(con->state().last_width, 40);
}

TEST_F(StringFieldTest, EditingShowsSwappedColoursAndACursorShapedByTheMode) {
    con->set_hue(14, 1, {});  // yellow on blue
    screen.fill(0x1E);
    type("a");
    EXPECT_THROW(enter("", 5), platform::ScriptedKeyboard::Exhausted);
    // Only the three colour bits of each half change places: in 0x1E the background is 1 and the
    // foreground is 6 plus the intensity bit 8, which gives background 6 and foreground 1 plus 8,
    // or 0x69. A plain swap of the halves would give 0xE1.
    EXPECT_EQ(screen.cell(5, 10).attribute, 0x69);  // blue on brown, the intensity bit kept
    EXPECT_TRUE(screen.cursor_visible());
    EXPECT_EQ(screen.cursor_shape(), platform::CursorShape::underline);
    EXPECT_EQ(screen.cursor_column(), 11);
    screen.fill(0x1E);
    // Ins alone changes the cursor's shape, before any character is typed.
    press(seq::ins);
    EXPECT_THROW(enter("", 5), platform::ScriptedKeyboard::Exhausted);
    EXPECT_EQ(screen.cursor_shape(), platform::CursorShape::half);
    screen.fill(0x1E);
    press(seq::enter);
    // The returned text does not matter here; the call is made so that Enter ends the field and
    // the screen can be checked after it.
    enter("", 5);
    EXPECT_FALSE(screen.cursor_visible());
    EXPECT_EQ(screen.cell(5, 10).attribute, 0x1E);
}

// Keys that move the cursor, shown by where a typed marker lands.
TEST_F(StringFieldTest, CursorMoves) {
    // A `width` smaller than `length` makes the window scroll. `tones` counts the whole entry, so
    // it includes a tone for a marker that was refused.
    struct Case {
        const char* name;
        std::string text;
        int length, width;
        std::vector<std::string_view> moves;
        std::string expected;
        std::size_t tones;
    };
    // In a window of 6 over 12 characters, the first End stops at index 5 and the second goes to
    // 12, where the marker is refused. Nine Rights scroll that window to indexes 4 to 9, so one
    // Home lands on 4 and another on 0. Word right goes to the start of the next word but not past
    // the window's last cell: from 4 it stops at 5, not at 8. Word left stops on the blank after
    // the previous word, index 7 in "one two three".
    const std::vector<Case> cases = {
        {"end after text", "abc", 10, 10, {seq::end}, "abc#      ", 0},
        {"end to window end then text end",
         "abcdefghijkl",
         12,
         6,
         {seq::end, seq::end},
         "abcdefghijkl",
         1},
        {"home from inside", "abcdef", 6, 6, {seq::right, seq::right, seq::home}, "#bcdef", 0},
        {"home to the scrolled window's start",
         "abcdefghijkl",
         12,
         6,
         {seq::right, seq::right, seq::right, seq::right, seq::right, seq::right, seq::right,
          seq::right, seq::right, seq::home},
         "abcd#fghijkl",
         0},
        {"home twice to the start",
         "abcdefghijkl",
         12,
         6,
         {seq::right, seq::right, seq::right, seq::right, seq::right, seq::right, seq::right,
          seq::right, seq::right, seq::home, seq::home},
         "#bcdefghijkl",
         0},
        {"tab stops by eight", "", 20, 20, {seq::tab, seq::tab}, std::string(16, ' ') + "#   ", 0},
        {"tab stops at the end", "", 10, 10, {seq::tab, seq::tab}, std::string(10, ' '), 1},
        {"shift-tab",
         "",
         20,
         20,
         {seq::tab, seq::tab, seq::right, seq::shift_tab},
         std::string(16, ' ') + "#   ",
         0},
        {"shift-tab at 0 sounds", "ab", 4, 4, {seq::shift_tab}, "#b  ", 1},
        {"left at 0 sounds", "ab", 4, 4, {seq::left}, "#b  ", 1},
        {"word right", "one two three", 16, 16, {seq::ctrl_right}, "one #wo three   ", 0},
        {"word right twice",
         "one two three",
         16,
         16,
         {seq::ctrl_right, seq::ctrl_right},
         "one two #hree   ",
         0},
        {"word right stops at the window",
         "one two three",
         16,
         6,
         {seq::ctrl_right, seq::ctrl_right},
         "one t#o three   ",
         0},
        {"word left lands after the previous word",
         "one two three",
         16,
         16,
         {seq::end, seq::ctrl_left},
         "one two#three   ",
         0},
        {"word left to the start",
         "one two",
         10,
         10,
         {seq::right, seq::right, seq::ctrl_left},
         "#ne two   ",
         0},
    };
    for (const Case& c : cases) {
        screen.clear_tones();
        for (auto m : c.moves) press(m);
        // The fields run in overtype mode, so the marker replaces the character under the cursor
        // and its index in the result is the cursor position.
        type("#");
        press(seq::enter);
        const std::string got = enter(c.text, c.length, c.width);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(tones(), c.tones) << c.name;
    }
}

TEST_F(StringFieldTest, Deletions) {
    struct Case {
        const char* name;
        bool insert;
        std::vector<std::string_view> keys;
        std::string expected;
        std::size_t tones;
    };
    // The field is full, so the first End goes to the last cell, index 4, and the second to index
    // 5, past it. That is why Backspace after two Ends clears the "e", while Del there has nothing
    // to delete and sounds.
    const std::vector<Case> cases = {
        {"backspace overtype blanks", false, {seq::end, seq::end, seq::backspace}, "abcd ", 0},
        {"backspace insert closes up", true, {seq::right, seq::right, seq::backspace}, "acde ", 0},
        {"backspace at 0 does nothing", false, {seq::backspace}, "abcde", 0},
        {"del closes up", false, {seq::right, seq::del}, "acde ", 0},
        {"del at the end sounds", false, {seq::end, seq::end, seq::del}, "abcde", 1},
        {"del before the last", false, {seq::end, seq::del}, "abcd ", 0},
        {"ctrl-end clears the rest", false, {seq::right, seq::right, seq::ctrl_end}, "ab   ", 0},
        {"ctrl-home clears all", false, {seq::right, seq::ctrl_home}, "     ", 0},
    };
    for (const Case& c : cases) {
        screen.clear_tones();
        // The mode is set directly because it outlasts a field; pressing Ins would make each case
        // depend on the one before.
        con->state().insert_mode = c.insert;
        for (auto k : c.keys) press(k);
        press(seq::enter);
        EXPECT_EQ(enter("abcde", 5), c.expected) << c.name;
        EXPECT_EQ(tones(), c.tones) << c.name;
    }
}

TEST_F(StringFieldTest, KeypadKeysAndCaseChange) {
    // The keypad star inserts blanks; the main keyboard's star types one.
    press(seq::kp_star);
    // A keypad star leaves the cursor where it is, so after two of them "ab" is "  ab" with the
    // cursor still at 0. The plus, the typed star and the minus then overtype indexes 0, 1 and 2,
    // the last replacing the "a".
    press(seq::kp_star);
    press(seq::kp_plus);
    type("*");
    press(seq::kp_minus);
    press(seq::enter);
    EXPECT_EQ(enter("ab", 6), "+*-b  ");

    press(seq::end);
    press(seq::kp_star);  // full: refused
    press(seq::home);
    // Each press changes the case of one letter and moves right: "a" to "A", "B" to "b". The digit
    // is passed over unchanged and without a tone, so the refused star accounts for the only one.
    press(seq::ctrl_backslash);
    press(seq::ctrl_backslash);
    press(seq::ctrl_backslash);
    press(seq::enter);
    EXPECT_EQ(enter("aB1x", 4), "Ab1x");
    EXPECT_EQ(tones(), 1u);
}

// Four keys give four tones: the last escape sequence counts as one key and is not taken for Esc
// followed by text.
TEST_F(StringFieldTest, OtherKeysSoundAndChangeNothing) {
    for (auto k : {seq::f1, seq::page_up, std::string_view("\x01"), std::string_view("\x1b[1;5A")})
        press(k);
    press(seq::enter);
    EXPECT_EQ(enter("same", 4), "same");
    EXPECT_EQ(tones(), 4u);
}

// Every key of the editor from each kind of cursor position in a field of
// length 12 shown whole: the start, inside a word, a tab stop that starts a
// word, the last cell, and one past it.
class StringKeyTableTest : public StringFieldTest {
  protected:
    // Both are negative so that `cursor` can hold either a position or a way of leaving, told
    // apart by its sign.
    static constexpr int left_forward = -1, left_backward = -2;
    struct After {
        std::string text;  // shown while in the field, or given back on leaving
        int cursor;        // index in the text, or how the field was left
        std::size_t tones = 0;
    };
    // `after[i]` is the outcome when the key is pressed at `positions[i]`, so the two arrays must
    // keep the same order.
    struct Row {
        const char* name;
        std::string text;
        bool insert;
        std::string_view key;
        std::array<After, 5> after;
    };
    static constexpr std::array<int, 5> positions = {0, 5, 8, 11, 12};

    void check(const Row& row) {
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const After& want = row.after[i];
            const std::string where =
                std::string(row.name) + " from " + std::to_string(positions[i]);
            screen.fill(0x07);
            con->state().insert_mode = row.insert;
            for (int r = 0; r < positions[i]; ++r) press(seq::right);
            press(row.key);
            // Queued keys are not read until `enter` runs, so this drops only the tones of the
            // previous round. The Rights that lead to the position are silent up to 12, which
            // leaves the tones of the key under test.
            screen.clear_tones();
            // A key that stays in the field lets the script run out, and the text is then read
            // from the screen because no value is returned.
            if (want.cursor >= 0) {
                EXPECT_THROW(enter(row.text, 12, 12), platform::ScriptedKeyboard::Exhausted)
                    << where;
                EXPECT_EQ(row_text(5, 10, 12), want.text) << where;
                EXPECT_EQ(screen.cursor_column(), 10 + want.cursor) << where;
            } else {
                EXPECT_EQ(enter(row.text, 12, 12), want.text) << where;
                EXPECT_EQ(direction, want.cursor == left_forward ? console::Direction::forward
                                                                 : console::Direction::backward)
                    << where;
            }
            EXPECT_EQ(tones(), want.tones) << where;
        }
    }
};

// Some rows depend on the position: Backspace in overtype mode at 8 only moves, since cell 7 is
// already blank. Tab at 8 goes to 12 because the next stop, 16, is past the end. Word right at 8
// finds no further word and stops at the last cell, 11.
TEST_F(StringKeyTableTest, EveryKeyFromEveryKindOfPosition) {
    const std::string t = "one two abcd";  // the last cell holds a character
    // The blank last cell leaves room for one insertion, except from position 12, where there is
    // no cell to insert at.
    const std::string open = "one two abc ";
    const std::string blank(12, ' ');
    // Keys that only move the cursor: the text stays `t`.
    auto moves = [&](const char* name, std::string_view key, std::array<int, 5> to,
                     std::array<std::size_t, 5> tones = {}) {
        Row row{name, t, false, key, {}};
        for (std::size_t i = 0; i < 5; ++i) row.after[i] = {t, to[i], tones[i]};
        return row;
    };
    auto leaves = [&](const char* name, std::string_view key, int how) {
        return Row{name, t, false, key, {{{t, how}, {t, how}, {t, how}, {t, how}, {t, how}}}};
    };
    auto refused = [&](const char* name, const std::string& text, bool insert,
                       std::string_view key) {
        Row row{name, text, insert, key, {}};
        // A refused key leaves text and cursor alone and sounds once, wherever it is pressed.
        for (std::size_t i = 0; i < 5; ++i) row.after[i] = {text, positions[i], 1};
        return row;
    };
    // clang-format off
    const std::vector<Row> rows = {
        {"overtype", t, false, "Z",
         {{{"Zne two abcd", 1}, {"one tZo abcd", 6}, {"one two Zbcd", 9}, {"one two abcZ", 12},
           {t, 12, 1}}}},
        {"insert", open, true, "Z",
         {{{"Zone two abc", 1}, {"one tZwo abc", 6}, {"one two Zabc", 9}, {"one two abcZ", 12},
           {open, 12, 1}}}},
        refused("insert into a full field", t, true, "Z"),
        {"keypad plus", t, false, seq::kp_plus,
         {{{"+ne two abcd", 1}, {"one t+o abcd", 6}, {"one two +bcd", 9}, {"one two abc+", 12},
           {t, 12, 1}}}},
        {"keypad minus inserting", open, true, seq::kp_minus,
         {{{"-one two abc", 1}, {"one t-wo abc", 6}, {"one two -abc", 9}, {"one two abc-", 12},
           {open, 12, 1}}}},
        moves("right", seq::right, {1, 6, 9, 12, 12}, {0, 0, 0, 0, 1}),
        moves("left", seq::left, {0, 4, 7, 10, 11}, {1, 0, 0, 0, 0}),
        moves("home", seq::home, {0, 0, 0, 0, 0}),
        moves("end: the window's end, from there the text's", seq::end, {11, 11, 11, 12, 11}),
        moves("tab", seq::tab, {8, 8, 12, 12, 12}, {0, 0, 0, 0, 1}),
        moves("shift-tab", seq::shift_tab, {0, 0, 0, 8, 8}, {1, 0, 0, 0, 0}),
        moves("word right", seq::ctrl_right, {4, 8, 11, 11, 12}),
        moves("word left", seq::ctrl_left, {0, 3, 7, 7, 7}),
        {"backspace overtype", t, false, seq::backspace,
         {{{t, 0}, {"one  wo abcd", 4}, {t, 7}, {"one two ab d", 10}, {"one two abc ", 11}}}},
        {"backspace inserting", t, true, seq::backspace,
         {{{t, 0}, {"one wo abcd ", 4}, {"one twoabcd ", 7}, {"one two abd ", 10},
           {"one two abc ", 11}}}},
        {"del", t, false, seq::del,
         {{{"ne two abcd ", 0}, {"one to abcd ", 5}, {"one two bcd ", 8}, {"one two abc ", 11},
           {t, 12, 1}}}},
        {"keypad star", open, false, seq::kp_star,
         {{{" one two abc", 0}, {"one t wo abc", 5}, {"one two  abc", 8}, {open, 11},
           {open, 12, 1}}}},
        refused("keypad star into a full field", t, false, seq::kp_star),
        {"ctrl-home", t, false, seq::ctrl_home,
         {{{blank, 0}, {blank, 0}, {blank, 0}, {blank, 0}, {blank, 0}}}},
        {"ctrl-end", t, false, seq::ctrl_end,
         {{{blank, 0}, {"one t       ", 5}, {"one two     ", 8}, {"one two abc ", 11}, {t, 12}}}},
        {"ctrl-backslash", t, false, seq::ctrl_backslash,
         {{{"One two abcd", 1}, {"one tWo abcd", 6}, {"one two Abcd", 9}, {"one two abcD", 12},
           {t, 12, 1}}}},
        moves("ins", seq::ins, {0, 5, 8, 11, 12}),
        leaves("enter", seq::enter, left_forward),
        leaves("keypad enter", seq::kp_enter, left_forward),
        leaves("down", seq::down, left_forward),
        leaves("up", seq::up, left_backward),
        leaves("esc with nothing changed", seq::esc, left_backward),
        refused("a key of no use", t, false, seq::f1),
    };
    // clang-format on
    for (const Row& row : rows) check(row);
}

}  // namespace
}  // namespace console_test
