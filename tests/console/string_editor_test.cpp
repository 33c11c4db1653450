// Field entry through a string picture.
#include <string>

#include "console_fixture.h"

namespace console_test {
namespace {

using values::Descriptor;

class StringFieldTest : public ConsoleTest {
protected:
    // A STRING(length) variable holding `text`, entered at (row, column)
    // through a string picture of `width`, ended by the queued keys.
    std::string enter(const std::string& text, int length, int width = 80, int row = 5, int column = 10) {
        variable = Descriptor::make_string(static_cast<std::size_t>(length));
        values::assign_text(*rt, text, variable);
        picture = std::make_unique<values::Picture>(values::Picture::string(width));
        direction = con->enter_field(row, column, variable, *picture);
        EXPECT_EQ(keys.remaining(), 0u) << "keys left over";
        return values::full_text(*rt, values::load_value(*rt, variable, values::Role::source));
    }
    Descriptor variable;
    std::unique_ptr<values::Picture> picture;
    console::Direction direction{};
};

TEST_F(StringFieldTest, OvertypeStoresWhatFitsAndSoundsForTheRest) {
    type("abcdefgh");
    press(seq::enter);
    EXPECT_EQ(enter("", 7), "abcdefg");
    EXPECT_EQ(tones(), 1u);
    EXPECT_EQ(direction, console::Direction::forward);
}

TEST_F(StringFieldTest, InsertModeRefusesOnceTheLastPositionHoldsACharacter) {
    press(seq::ins);
    type("xy");
    press(seq::enter);
    EXPECT_EQ(enter("abcde", 7), "xyabcde");
    EXPECT_EQ(tones(), 0u);

    press(seq::home);
    type("z");
    press(seq::enter);
    EXPECT_EQ(enter("abcdefg", 7), "abcdefg");  // insert mode persists between fields
    EXPECT_EQ(tones(), 1u);
    EXPECT_TRUE(con->state().insert_mode);
}

TEST_F(StringFieldTest, EscRestoresAndStaysThenLeaves) {
    type("xyz");
    press(seq::esc);
    press(seq::esc);
    EXPECT_EQ(enter("hello", 8), "hello   ");
    EXPECT_EQ(direction, console::Direction::backward);

    // After the undo the cursor is back at the start.
    type("xyz");
    press(seq::esc);
    type("J");
    press(seq::enter);
    EXPECT_EQ(enter("hello", 8), "Jello   ");
}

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

TEST_F(StringFieldTest, AWideFieldScrollsAndShowsItsStartOnLeaving) {
    screen.fill(0x07);
    std::string typed;
    for (int i = 0; i < 30; ++i) typed.push_back(static_cast<char>('a' + i % 26));
    type(typed);
    // Stop while the window is scrolled: the script runs out at the next wait.
    EXPECT_THROW(enter("", 40, 40, 5, 55), platform::ScriptedKeyboard::Exhausted);
    EXPECT_EQ(row_text(5, 55, 26), typed.substr(5, 25) + " ");
    EXPECT_EQ(screen.cursor_column(), 80);
    EXPECT_EQ(screen.cell(5, 55).attribute, 0x70);

    screen.fill(0x07);
    type(typed);
    press(seq::enter);
    EXPECT_EQ(enter("", 40, 40, 5, 55), typed + std::string(10, ' '));
    EXPECT_EQ(row_text(5, 55, 26), typed.substr(0, 26));
    EXPECT_EQ(screen.cell(5, 55).attribute, 0x07);
    EXPECT_EQ(screen.cell(5, 54).attribute, 0x07);
    EXPECT_EQ(con->state().last_width, 40);
}

TEST_F(StringFieldTest, EditingShowsSwappedColoursAndACursorShapedByTheMode) {
    con->set_hue(14, 1, {});  // yellow on blue
    screen.fill(0x1E);
    type("a");
    EXPECT_THROW(enter("", 5), platform::ScriptedKeyboard::Exhausted);
    EXPECT_EQ(screen.cell(5, 10).attribute, 0x69);  // blue on brown, the intensity bit kept
    EXPECT_TRUE(screen.cursor_visible());
    EXPECT_EQ(screen.cursor_shape(), platform::CursorShape::underline);
    EXPECT_EQ(screen.cursor_column(), 11);
    screen.fill(0x1E);
    press(seq::ins);
    EXPECT_THROW(enter("", 5), platform::ScriptedKeyboard::Exhausted);
    EXPECT_EQ(screen.cursor_shape(), platform::CursorShape::half);
    screen.fill(0x1E);
    press(seq::enter);
    enter("", 5);
    EXPECT_FALSE(screen.cursor_visible());
    EXPECT_EQ(screen.cell(5, 10).attribute, 0x1E);
}

// Keys that move the cursor, shown by where a typed marker lands.
TEST_F(StringFieldTest, CursorMoves) {
    struct Case {
        const char* name;
        std::string text;
        int length, width;
        std::vector<std::string_view> moves;
        std::string expected;
        std::size_t tones;
    };
    const std::vector<Case> cases = {
        {"end after text", "abc", 10, 10, {seq::end}, "abc#      ", 0},
        {"end to window end then text end", "abcdefghijkl", 12, 6, {seq::end, seq::end}, "abcdefghijkl", 1},
        {"home from inside", "abcdef", 6, 6, {seq::right, seq::right, seq::home}, "#bcdef", 0},
        {"tab stops by eight", "", 20, 20, {seq::tab, seq::tab}, std::string(16, ' ') + "#   ", 0},
        {"tab stops at the end", "", 10, 10, {seq::tab, seq::tab}, std::string(10, ' '), 1},
        {"shift-tab", "", 20, 20, {seq::tab, seq::tab, seq::right, seq::shift_tab}, std::string(16, ' ') + "#   ", 0},
        {"shift-tab at 0 sounds", "ab", 4, 4, {seq::shift_tab}, "#b  ", 1},
        {"left at 0 sounds", "ab", 4, 4, {seq::left}, "#b  ", 1},
        {"word right", "one two three", 16, 16, {seq::ctrl_right}, "one #wo three   ", 0},
        {"word right twice", "one two three", 16, 16, {seq::ctrl_right, seq::ctrl_right}, "one two #hree   ", 0},
        {"word right stops at the window", "one two three", 16, 6, {seq::ctrl_right, seq::ctrl_right}, "one t#o three   ", 0},
        {"word left lands after the previous word", "one two three", 16, 16,
         {seq::end, seq::ctrl_left}, "one two#three   ", 0},
        {"word left to the start", "one two", 10, 10, {seq::right, seq::right, seq::ctrl_left}, "#ne two   ", 0},
    };
    for (const Case& c : cases) {
        screen.clear_tones();
        for (auto m : c.moves) press(m);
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
    press(seq::kp_star);
    press(seq::kp_plus);
    type("*");
    press(seq::kp_minus);
    press(seq::enter);
    EXPECT_EQ(enter("ab", 6), "+*-b  ");

    press(seq::end);
    press(seq::kp_star);  // full: refused
    press(seq::home);
    press(seq::ctrl_backslash);
    press(seq::ctrl_backslash);
    press(seq::ctrl_backslash);
    press(seq::enter);
    EXPECT_EQ(enter("aB1x", 4), "Ab1x");
    EXPECT_EQ(tones(), 1u);
}

TEST_F(StringFieldTest, OtherKeysSoundAndChangeNothing) {
    for (auto k : {seq::f1, seq::page_up, std::string_view("\x01"), std::string_view("\x1b[1;5A")}) press(k);
    press(seq::enter);
    EXPECT_EQ(enter("same", 4), "same");
    EXPECT_EQ(tones(), 4u);
}

}  // namespace
}  // namespace console_test
