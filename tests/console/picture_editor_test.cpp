// Field entry through the date picture: entry from the right, positional
// entry, group moves and the leaving keys.
#include <string>

#include "console_fixture.h"

namespace console_test {
namespace {

using values::Descriptor;

constexpr int field_row = 8, field_column = 20;

// The keys are queued first and the editor then runs through them in one call, so a test sees the
// field in one of two states: after a leaving key, through enter, or still open and waiting for
// more, through enter_and_stop.
class DateFieldTest : public ConsoleTest {
  protected:
    // Runs an entry that must use up the queued keys and end with a leaving key. The result is
    // read back from the variable, so it is what the editor stored and not what the screen shows.
    std::int32_t enter(std::int32_t serial) {
        variable = Descriptor::make_long(serial);
        direction = con->enter_field(field_row, field_column, variable, date);
        EXPECT_EQ(keys.remaining(), 0u) << "keys left over";
        return values::value_long(*rt, values::load_value(*rt, variable, values::Role::source));
    }
    // Enters the field and stops at the first wait after the queued keys.
    void enter_and_stop(std::int32_t serial) {
        // The keyboard throws when the script runs dry, which abandons the entry and leaves
        // screen, cursor and lock state as they were during the wait. No direction comes back, so
        // the member keeps its earlier value.
        variable = Descriptor::make_long(serial);
        EXPECT_THROW(con->enter_field(field_row, field_column, variable, date),
                     platform::ScriptedKeyboard::Exhausted);
    }
    // Every key is decoded on its own, so an Esc followed by "1" stays two keys and is not taken
    // for the start of one sequence.
    void press_all(const std::vector<std::string_view>& sequence) {
        for (auto s : sequence) press(s);
    }
    std::string field() const { return row_text(field_row, field_column, 8); }

    values::Picture date = values::Picture::date(1);
    Descriptor variable;
    console::Direction direction{};
};

const std::int32_t jan_5_1989 = values::date_to_serial(1, 5, 1989);
const std::int32_t mar_1_1990 = values::date_to_serial(3, 1, 1990);

TEST_F(DateFieldTest, AnEmptyDateShowsZerosWithTheCursorOnTheLastCell) {
    // An open field shows zeros for an empty date, with the leading one blank; once left, the same
    // value shows as bare separators. The block cursor marks entry from the right, the underline
    // positional entry.
    enter_and_stop(0);
    EXPECT_EQ(field(), " 0/00/00");
    EXPECT_EQ(screen.cursor_column(), field_column + 7);
    EXPECT_EQ(screen.cursor_shape(), platform::CursorShape::block);
    EXPECT_TRUE(screen.cursor_visible());
    EXPECT_EQ(screen.cell(field_row, field_column).attribute, 0x70);
}

TEST_F(DateFieldTest, NineNineAloneShowsInTheLastGroupAndStoresNoDate) {
    type("99");
    enter_and_stop(0);
    EXPECT_EQ(field(), " 0/00/99");
    keys.discard_keys();
    // The first entry was abandoned by the exception, so the digits are typed again, this time
    // with Enter. A year without month and day is no date, and 0 is stored.
    type("99");
    press(seq::enter);
    EXPECT_EQ(enter(0), 0);
}

TEST_F(DateFieldTest, KeysGiveDates) {
    struct Case {
        const char* name;
        std::int32_t start;
        std::vector<std::string_view> keys;
        std::int32_t stored;
        std::string shown;
        std::size_t tones;
    };
    // From the right, digits push in at the last cell: 1, 0, 5, 8, 9 pass through 0/00/01,
    // 0/00/10, 0/01/05 and 0/10/58 to 1/05/89. In positional entry a digit replaces the cell under
    // the cursor. In the tab case, Shift-Tab lands on the last cell of the day, so the single key
    // 7 turns 05 into 07. Past the last cell both Right and a digit are refused, which makes the
    // two tones of the "end and right" case.
    const std::vector<Case> cases = {
        {"from the right", 0, {"1", "0", "5", "8", "9", seq::enter}, jan_5_1989, " 1/05/89", 0},
        {"positional with separators",
         0,
         {seq::ins, "1", "/", "5", "/", "8", "9", seq::enter},
         jan_5_1989,
         " 1/05/89",
         0},
        {"a full field",
         0,
         {"1", "2", "3", "1", "9", "9", seq::enter},
         values::date_to_serial(12, 31, 1999),
         "12/31/99",
         0},
        {"a seventh digit is refused",
         0,
         {"1", "2", "3", "1", "9", "9", "7", seq::enter},
         values::date_to_serial(12, 31, 1999),
         "12/31/99",
         1},
        {"typing replaces the old date",
         mar_1_1990,
         {"1", "0", "5", "8", "9", seq::kp_plus},
         jan_5_1989,
         " 1/05/89",
         0},
        {"space is a zero", 0, {"1", " ", "5", "8", "9", seq::kp_minus}, jan_5_1989, " 1/05/89", 0},
        {"backspace from the right drops the last digit",
         0,
         {"1", "0", "5", "8", seq::backspace, "8", "9", seq::down},
         jan_5_1989,
         " 1/05/89",
         0},
        {"backspace positional zeroes the previous digit",
         0,
         {seq::ins, "1", "2", seq::backspace, "1", "2", "5", "9", "9", seq::enter},
         values::date_to_serial(11, 25, 1999),
         "11/25/99",
         0},
        {"tab and shift-tab between groups",
         mar_1_1990,
         {seq::ins, seq::tab, "0", "5", seq::shift_tab, "7", seq::enter},
         values::date_to_serial(3, 7, 1990),
         " 3/07/90",
         0},
        {"left arrow switches to positional",
         mar_1_1990,
         {seq::left, "5", seq::enter},
         values::date_to_serial(3, 1, 1950),
         " 3/01/50",
         0},
        {"end and right beyond the last cell",
         mar_1_1990,
         {seq::ins, seq::end, "5", seq::right, "1", seq::enter},
         values::date_to_serial(3, 1, 1995),
         " 3/01/95",
         2},
        {"ctrl-home clears",
         mar_1_1990,
         {seq::ctrl_home, "1", "0", "5", "8", "9", seq::enter},
         jan_5_1989,
         " 1/05/89",
         0},
        {"ctrl-end clears from the cursor",
         mar_1_1990,
         {seq::ins, seq::tab, seq::ctrl_end, seq::enter},
         0,
         "  /  /  ",
         0},
        {"a separator in the last group sounds", 0, {"8", "/", seq::enter}, 0, "  /  /  ", 1},
        {"no group after the last for tab", 0, {seq::tab, seq::enter}, 0, "  /  /  ", 1},
        {"a separator where one stands is nothing",
         mar_1_1990,
         {seq::ins, seq::tab, "/", "0", "2", seq::enter},
         values::date_to_serial(3, 2, 1990),
         " 3/02/90",
         0},
        {"other keys sound",
         mar_1_1990,
         {"a", seq::del, seq::ctrl_left, seq::ctrl_right, seq::page_up, seq::enter},
         mar_1_1990,
         " 3/01/90",
         5},
        {"up arrow discards", mar_1_1990, {"1", "2", seq::up}, mar_1_1990, " 3/01/90", 0},
        {"esc undoes, a second leaves",
         mar_1_1990,
         {"1", "2", seq::esc, seq::esc},
         mar_1_1990,
         " 3/01/90",
         0},
        {"esc undoes and entry starts again",
         mar_1_1990,
         {"1", "2", seq::esc, "1", "0", "5", "8", "9", seq::enter},
         jan_5_1989,
         " 1/05/89",
         0},
    };
    for (const Case& c : cases) {
        // Tones add up and old cells stay on the screen, so both are reset or a case could pass on
        // what the one before it left.
        screen.clear_tones();
        screen.fill(0x07);
        press_all(c.keys);
        EXPECT_EQ(enter(c.start), c.stored) << c.name;
        EXPECT_EQ(field(), c.shown) << c.name;
        EXPECT_EQ(tones(), c.tones) << c.name;
        // Leaving must also undo the look of the open field: the attribute goes from 0x70 back to
        // 0x07 and the cursor is hidden.
        EXPECT_EQ(screen.cell(field_row, field_column).attribute, 0x07) << c.name;
        EXPECT_FALSE(screen.cursor_visible()) << c.name;
    }
}

TEST_F(DateFieldTest, LeavingDirections) {
    // Nothing was typed, so there is nothing to undo and the first Esc already leaves the field.
    press(seq::esc);
    enter(mar_1_1990);
    EXPECT_EQ(direction, console::Direction::backward);
    press(seq::kp_enter);
    enter(mar_1_1990);
    EXPECT_EQ(direction, console::Direction::forward);
}

TEST_F(DateFieldTest, InsSwitchesModeAndCursorShape) {
    press(seq::ins);
    enter_and_stop(mar_1_1990);
    EXPECT_EQ(screen.cursor_shape(), platform::CursorShape::underline);
    EXPECT_EQ(screen.cursor_column(), field_column);
}

TEST_F(DateFieldTest, NumLockIsOnWhileEditingUnlessLockKeysAreOff) {
    keys.set_numlock(false);
    enter_and_stop(0);
    EXPECT_TRUE(keys.numlock());

    // The abandoned entry above left NumLock on, so it is switched off again. A field that is left
    // by a key puts back the state it found, here off.
    keys.set_numlock(false);
    press(seq::enter);
    enter(0);
    EXPECT_FALSE(keys.numlock());

    // With lock_keys off the editor does not touch NumLock, so it stays off even while the field
    // is open.
    con->state().lock_keys = false;
    enter_and_stop(0);
    EXPECT_FALSE(keys.numlock());
}

TEST_F(DateFieldTest, KeypadDigitsTypeDigits) {
    for (auto d : {"\x1bOq", "\x1bOp", "\x1bOu", "\x1bOx", "\x1bOy"}) press(d);  // 1 0 5 8 9
    press(seq::enter);
    EXPECT_EQ(enter(0), jan_5_1989);
}

// Every key of the editor from each kind of cursor position in the date
// field holding 3/14/90, in each entry mode.
class DateKeyTableTest : public DateFieldTest {
  protected:
    // Negative, so they cannot be mistaken for a cell index. The digits stand in cells 0, 1, 3, 4,
    // 6 and 7, the separators in 2 and 5, and 8 is the position past the last cell.
    static constexpr int left_forward = -1, left_backward = -2;
    struct After {
        std::string shown;
        int cursor;  // cell index, or how the field was left
        std::size_t tones = 0;
    };
    struct Row {
        const char* name;
        std::string_view key;
        std::vector<After> after;  // one for each starting position
        // Set when the key changes the entry mode; the cursor shape expected afterwards is then
        // that of the other mode.
        bool switches_mode = false;
    };
    struct Start {
        const char* name;
        std::vector<std::string_view> keys;
    };

    // Tries each key from each start in a fresh entry: the start's keys bring the cursor into
    // place, the row's key follows, and the outcome is compared. A cell index means the field must
    // still be open, a negative value that the key must have left it with the date unchanged.
    void check(const std::vector<Start>& starts, bool positional, const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            // The loop below indexes row.after by start, so a row of the wrong length ends the
            // check here.
            ASSERT_EQ(row.after.size(), starts.size()) << row.name;
            for (std::size_t i = 0; i < starts.size(); ++i) {
                const After& want = row.after[i];
                const std::string where = std::string(row.name) + " from " + starts[i].name;
                screen.fill(0x07);
                press_all(starts[i].keys);
                press(row.key);
                // Pressing only queues the keys; they take effect in the entry below. Sounds made
                // by the start's keys are therefore counted too, and a start has to be reachable
                // without one.
                screen.clear_tones();
                if (want.cursor >= 0) {
                    enter_and_stop(mar_14_1990);
                    EXPECT_EQ(field(), want.shown) << where;
                    EXPECT_EQ(screen.cursor_column(), field_column + want.cursor) << where;
                    // True when exactly one of the two holds: entry from the right (false) with a
                    // key that switches (true) ends in positional entry.
                    const bool now_positional = positional != row.switches_mode;
                    EXPECT_EQ(screen.cursor_shape(), now_positional
                                                         ? platform::CursorShape::underline
                                                         : platform::CursorShape::block)
                        << where;
                } else {
                    EXPECT_EQ(enter(mar_14_1990), mar_14_1990) << where;
                    EXPECT_EQ(field(), want.shown) << where;
                    EXPECT_EQ(direction, want.cursor == left_forward ? console::Direction::forward
                                                                     : console::Direction::backward)
                        << where;
                }
                EXPECT_EQ(tones(), want.tones) << where;
            }
        }
    }
    // Rows for keys that give the same outcome from every start.
    static Row same(const char* name, std::string_view key, std::size_t starts, After after,
                    bool switches_mode = false) {
        return {name, key, std::vector<After>(starts, after), switches_mode};
    }
    // Nothing has been typed when these keys arrive, so Esc leaves at once, and the leading zero
    // that shows under a cursor on the first cell is blank again.
    static std::vector<Row> leaving_rows(std::size_t starts) {
        const std::string shown = " 3/14/90";
        std::vector<Row> rows;
        for (auto key : {seq::enter, seq::kp_enter, seq::down, seq::kp_plus, seq::kp_minus})
            rows.push_back(same("a key that accepts", key, starts, {shown, left_forward}));
        for (auto key : {seq::esc, seq::up})
            rows.push_back(same("a key that leaves backward", key, starts, {shown, left_backward}));
        return rows;
    }

    const std::int32_t mar_14_1990 = values::date_to_serial(3, 14, 1990);
};

constexpr std::string_view page_down = "\x1b[6~";

TEST_F(DateKeyTableTest, PositionalEntry) {
    // Ins puts the cursor on the first cell in positional entry; Right steps
    // over the separators and ends one past the last cell.
    const std::vector<Start> starts = {
        {"the first cell", {seq::ins}},
        {"the end of the first group", {seq::ins, seq::right}},
        {"the start of a group", {seq::ins, seq::right, seq::right}},
        {"the last cell", {seq::ins, seq::right, seq::right, seq::right, seq::right, seq::right}},
        {"one past the last cell",
         {seq::ins, seq::right, seq::right, seq::right, seq::right, seq::right, seq::right}},
    };
    const std::string d = " 3/14/90", d0 = "03/14/90";  // the first cell shows 0 under the cursor
    // A separator closes the group: digits before the cursor move to its right end and the rest
    // becomes zero. With "1" typed, 10 turns into 01; with nothing typed, 03 turns into 00. At the
    // start of a later group a separator already stands before the cursor, so nothing changes. Tab
    // goes to the first cell of the next group, Shift-Tab to the last cell of the previous one.
    // Backspace steps back over separators and zeroes the cell it reaches: from cell 3 it clears
    // cell 1. Digits are not checked as they are typed, so month 53 is accepted for now.
    std::vector<Row> rows = {
        {"digit",
         "5",
         {{"53/14/90", 1}, {" 5/14/90", 3}, {" 3/54/90", 4}, {" 3/14/95", 8}, {d, 8, 1}}},
        {"space", " ", {{d, 1}, {" 0/14/90", 3}, {" 3/04/90", 4}, {d, 8}, {d, 8, 1}}},
        {"separator", "/", {{" 0/14/90", 3}, {" 0/14/90", 3}, {d, 3}, {d, 7, 1}, {d, 8, 1}}},
        {"another character", "a", {{d0, 0, 1}, {d, 1, 1}, {d, 3, 1}, {d, 7, 1}, {d, 8, 1}}},
        {"right", seq::right, {{d, 1}, {d, 3}, {d, 4}, {d, 8}, {d, 8, 1}}},
        {"left", seq::left, {{d0, 0, 1}, {d0, 0}, {d, 1}, {d, 6}, {d, 7}}},
        same("end", seq::end, 5, {d, 7}),
        same("home", seq::home, 5, {d0, 0}),
        same("ins", seq::ins, 5, {d, 7}, true),
        {"tab", seq::tab, {{d, 3}, {d, 3}, {d, 6}, {d, 7, 1}, {d, 8, 1}}},
        {"shift-tab", seq::shift_tab, {{d0, 0, 1}, {d, 1, 1}, {d, 1}, {d, 4}, {d, 7}}},
        {"backspace",
         seq::backspace,
         {{d0, 0, 1}, {d0, 0}, {" 0/14/90", 1}, {" 3/14/00", 6}, {d, 7}}},
        same("ctrl-home", seq::ctrl_home, 5, {"00/00/00", 0}),
        {"ctrl-end",
         seq::ctrl_end,
         {{"00/00/00", 0}, {" 0/00/00", 1}, {" 3/00/00", 3}, {d, 7}, {d, 8}}},
    };
    // A refused key sounds once and leaves text and cursor alone; the text differs in the first
    // column because of the zero under the cursor.
    for (auto key : {seq::del, seq::ctrl_left, seq::ctrl_right, seq::page_up, page_down, seq::f1})
        rows.push_back(
            {"a key of no use", key, {{d0, 0, 1}, {d, 1, 1}, {d, 3, 1}, {d, 7, 1}, {d, 8, 1}}});
    for (Row& r : leaving_rows(starts.size())) rows.push_back(std::move(r));
    check(starts, true, rows);
}

TEST_F(DateKeyTableTest, EntryFromTheRight) {
    // Entry from the right starts on the last cell; Shift-Tab and Tab move
    // between the groups without leaving the mode.
    const std::vector<Start> starts = {
        {"the last cell", {}},
        {"the start of a group", {seq::shift_tab, seq::shift_tab, seq::tab}},
        {"the end of the first group", {seq::shift_tab, seq::shift_tab}},
    };
    const std::string d = " 3/14/90";
    // The cursor stays put while digits move through the cells up to it. The first digit or space
    // empties the old date, so 5 at cell 3 gives 0/50/00. Backspace instead shifts the old digits
    // right and leaves those behind the cursor: at the last cell 03/14/90 becomes 00/31/49, at
    // cell 3 it becomes 00/34/90. Left, Right, End and Ins switch to positional entry; Home does
    // not, and goes to the last cell.
    std::vector<Row> rows = {
        {"digit", "5", {{" 0/00/05", 7}, {" 0/50/00", 3}, {" 5/00/00", 1}}},
        {"space", " ", {{" 0/00/00", 7}, {" 0/00/00", 3}, {" 0/00/00", 1}}},
        {"separator", "/", {{d, 7, 1}, {d, 3}, {" 0/14/90", 3}}},
        {"another character", "a", {{d, 7, 1}, {d, 3, 1}, {d, 1, 1}}},
        {"right", seq::right, {{d, 8}, {d, 4}, {d, 3}}, true},
        {"left", seq::left, {{d, 6}, {d, 1}, {"03/14/90", 0}}, true},
        same("end", seq::end, 3, {d, 7}, true),
        same("home", seq::home, 3, {d, 7}),
        same("ins", seq::ins, 3, {"03/14/90", 0}, true),
        {"tab", seq::tab, {{d, 7, 1}, {d, 6}, {d, 3}}},
        {"shift-tab", seq::shift_tab, {{d, 4}, {d, 1}, {d, 1, 1}}},
        {"backspace", seq::backspace, {{" 0/31/49", 7}, {" 0/34/90", 3}, {" 0/14/90", 1}}},
        same("ctrl-home", seq::ctrl_home, 3, {" 0/00/00", 7}),
        {"ctrl-end", seq::ctrl_end, {{d, 7}, {" 3/00/00", 3}, {" 0/00/00", 1}}},
    };
    for (auto key : {seq::del, seq::ctrl_left, seq::ctrl_right, seq::page_up, page_down, seq::f1})
        rows.push_back({"a key of no use", key, {{d, 7, 1}, {d, 3, 1}, {d, 1, 1}}});
    for (Row& r : leaving_rows(starts.size())) rows.push_back(std::move(r));
    check(starts, false, rows);
}

// A picture the editor has no rules for is refused before anything is
// drawn or read, as a fault of the program.
TEST_F(DateFieldTest, APictureWithoutEntryRulesHalts) {
    values::NumericLayout amount;
    amount.integer_digits = 5;
    amount.places = 2;
    const std::vector<std::pair<const char*, values::Picture>> pictures = {
        {"numeric", values::Picture::numeric(amount)},
        {"scientific", values::Picture::scientific({})},
        {"string", values::Picture::string(8)},
    };
    for (const auto& [name, picture] : pictures) {
        // Drops the key that the previous picture left unread, so the count below is again exactly
        // one.
        keys.discard_keys();
        type("1");
        keys.set_numlock(false);
        screen.fill(0x07);
        try {
            // Called directly with the picture under test; the halt reaches the test as an
            // exception, so the line after it runs only if the picture was accepted.
            con->picture_editor(field_row, field_column, 0, picture, 0x70);
            ADD_FAILURE() << name << ": edited";
        } catch (const testing_support::HaltCaught& h) {
            EXPECT_EQ(h.halt.code, runtime::error::internal_bad_source) << name;
            EXPECT_NE(h.halt.report.find("** INTERNAL ERROR **"), std::string::npos) << name;
        }
        // The waiting key, the lock state and the screen cell are the three things an entry would
        // have changed first.
        EXPECT_EQ(keys.remaining(), 1u) << name;
        EXPECT_FALSE(keys.numlock()) << name;
        EXPECT_EQ(screen.cell(field_row, field_column).attribute, 0x07) << name;
    }
}

// Other templates of digit and literal cells are edited by the same rules.
TEST_F(DateFieldTest, APatternIsEditedLikeTheDate) {
    const auto phone = values::Picture::pattern("P###-####P");
    ASSERT_TRUE(phone);
    // The seven digits fill the seven # cells from the right, and the dash is shown but not
    // stored. Without a date to convert, the value is the plain number. The shared enter helper is
    // not used because it passes the date picture.
    variable = Descriptor::make_long(0);
    type("5551234");
    press(seq::enter);
    con->enter_field(field_row, field_column, variable, *phone);
    EXPECT_EQ(row_text(field_row, field_column, 8), "555-1234");
    EXPECT_EQ(values::value_long(*rt, values::load_value(*rt, variable, values::Role::source)),
              5551234);
}

}  // namespace
}  // namespace console_test
