// Colours, areas, values on the screen, the colour functions, the key wait
// and the tone.
#include <string>

#include "console_fixture.h"

namespace console_test {
namespace {

using values::Descriptor;

// Each test calls the Console and then reads characters, attributes, border and tones back from an
// in-memory display. The hue set by set_hue stays in the console's state and colours later
// blanking, painting and showing; without a hue, blanking and showing keep the colours of the
// cells. The position of the last shown value is kept too and stands in for omitted coordinates.
// The colour functions return their result and also push it on the runtime's stack of longs, from
// which set_hue can take it. The final table checks the step from key event to key code on its
// own.
TEST_F(ConsoleTest, SetHueComposesTheAttributeAndTheBorder) {
    struct Case {
        std::optional<int> fg, bg, border;
        std::uint8_t attribute;
    };
    // The attribute is the foreground's low four bits, the background's low three bits times 16,
    // and 128 for blinking when the foreground has 16 added: 23 on 1 gives 7 + 16 + 128 = 151.
    // Omitted colours are not carried over from the row before: 12 alone gets background 0
    // although that row set 2, and a missing foreground becomes 7.
    const Case cases[] = {
        {7, 1, 4, 23},    {23, 1, {}, 151},       {{}, 2, {}, 0x27},
        {12, {}, {}, 12}, {0x3F, 0x0F, {}, 0xFF},
    };
    for (const Case& c : cases) {
        con->set_hue(c.fg, c.bg, c.border);
        EXPECT_TRUE(con->state().hue_set);
        EXPECT_EQ(con->state().hue_attribute, c.attribute);
    }
    // Only the first row gave a border, and the later calls left it standing.
    EXPECT_EQ(screen.border(), 4);
    EXPECT_TRUE(con->state().border_set);
}

TEST_F(ConsoleTest, SetHueWithTheBorderAloneKeepsTheHueAndNothingClearsIt) {
    con->set_hue(7, 1, {});
    con->set_hue({}, {}, 0x1C);
    // The border keeps only the low four bits, so 0x1C becomes 0x0C.
    EXPECT_EQ(screen.border(), 0x0C);
    EXPECT_TRUE(con->state().hue_set);
    EXPECT_EQ(con->state().hue_attribute, 23);

    screen.put(3, 3, {'x', 0x4E});
    // The spelled-out types choose the integer form of set_hue, which also has a form taking
    // descriptors. With nothing given, both the hue and the border setting are cleared.
    con->set_hue(std::optional<int>{}, std::optional<int>{}, std::optional<int>{});
    EXPECT_FALSE(con->state().hue_set);
    EXPECT_FALSE(con->state().border_set);
    // Without a hue, blanking replaces the character and leaves the cell's own attribute.
    con->blank_area(3, 1, 1, 10);
    EXPECT_EQ(screen.cell(3, 3), (platform::Cell{' ', 0x4E}));
}

TEST_F(ConsoleTest, ColourFunctionsReadTheCellAndFeedSetHueThroughTheStack) {
    // 23 is 0x17, foreground 7 on background 1. 135 is 0x87, where the top bit means blinking; it
    // is reported as 16 added to the foreground, giving 23, the form in which set_hue accepts it.
    screen.put(2, 10, {'a', 23});
    screen.put(2, 11, {'b', 135});
    EXPECT_EQ(con->foreground_at(2, 10), 7);
    EXPECT_EQ(con->background_at(2, 10), 1);
    EXPECT_EQ(con->foreground_at(2, 11), 23);
    EXPECT_EQ(con->background_at(2, 11), 0);
    EXPECT_EQ(rt->stacks().longs, (std::vector<std::int32_t>{7, 1, 23, 0}));
    // Emptied so that the copy below works only with its own two pushes.
    rt->stacks().longs.clear();

    // Copy a cell's colours: foreground pushed first, background last; the
    // background operand is evaluated first, so it takes the last push.
    screen.put(5, 5, {'c', 0x9E});  // blinking yellow on blue
    con->foreground_at(5, 5);
    con->background_at(5, 5);
    // The stack holds 30 and then 1. The background takes 1 and the foreground takes 30, which is
    // 14 plus blinking, so 0x9E comes back. Taken the other way round, the result would be 0x61.
    con->set_hue(Descriptor::long_stack(), Descriptor::long_stack(), std::nullopt);
    EXPECT_EQ(con->state().hue_attribute, 0x9E);
    EXPECT_TRUE(rt->stacks().longs.empty());
}

TEST_F(ConsoleTest, ColourFunctionsUseTheLastPositionWhenOmitted) {
    screen.put(7, 30, {'a', 0x35});
    // Called for the position it leaves behind, row 7 and column 30. The calls without arguments
    // then read that cell, where 0x35 is foreground 5 on background 3.
    con->show_value(7, 30, Descriptor::string_constant(""));
    EXPECT_EQ(con->foreground_at(), 5);
    EXPECT_EQ(con->background_at(), 3);
}

TEST_F(ConsoleTest, AreasAreClampedAndMeasuredFromTheirCorner) {
    struct Case {
        std::optional<int> row, column, rows, columns;
        int top, left, bottom, right;
    };
    // The corner is clamped onto the screen first, and the size is then counted from it and cut at
    // the edge. From column 70, 20 columns end at 80; row 30 becomes 25, and its 5 rows shrink to
    // one. A size that is zero or omitted reaches to the edge, so 0 rows from row 24 covers rows
    // 24 and 25.
    const Case cases[] = {
        {{}, {}, {}, {}, 1, 1, 25, 80}, {3, 70, 2, 20, 3, 70, 4, 80}, {24, 5, 0, 3, 24, 5, 25, 7},
        {-4, 99, 1, 0, 1, 80, 1, 80},   {30, 1, 5, 1, 25, 1, 25, 1},
    };
    con->set_hue(15, 4, {});
    for (const Case& c : cases) {
        // Refilled for each case so that the area of the one before cannot pass for this one.
        screen.fill(0x07);
        con->blank_area(c.row, c.column, c.rows, c.columns);
        for (int r = 1; r <= 25; ++r)
            for (int col = 1; col <= 80; ++col) {
                // Both edges belong to the area. Checking the whole screen also catches cells
                // painted outside it.
                const bool inside = r >= c.top && r <= c.bottom && col >= c.left && col <= c.right;
                ASSERT_EQ(screen.cell(r, col).attribute, inside ? 0x4F : 0x07) << r << "," << col;
            }
    }
}

TEST_F(ConsoleTest, PaintAreaKeepsCharactersAndUsesTheDefaultWithoutHue) {
    screen.write_run(4, 1, "abcdef", 0x1F);
    // One row of three columns from column 2, so columns 2 to 4 change and columns 1 and 5 show
    // that it stops there.
    con->paint_area(4, 2, 1, 3);
    EXPECT_EQ(row_text(4, 1, 6), "abcdef");
    EXPECT_EQ(screen.cell(4, 1).attribute, 0x1F);
    EXPECT_EQ(screen.cell(4, 2).attribute, 0x07);
    EXPECT_EQ(screen.cell(4, 4).attribute, 0x07);
    EXPECT_EQ(screen.cell(4, 5).attribute, 0x1F);

    // A default attribute whose colours are equal would be invisible.
    con->state().default_attribute = 0x11;
    // The background is kept and the foreground is replaced: 1 on 1 becomes 6 on 1, and 0 on 0
    // becomes 7 on 0.
    EXPECT_EQ(con->default_attribute(), 0x16);
    con->state().default_attribute = 0x00;
    EXPECT_EQ(con->default_attribute(), 0x07);
}

TEST_F(ConsoleTest, ShowValueThroughAStringPictureFillsItsWidthToColumn80) {
    screen.fill(0x07);
    con->set_hue(14, 1, {});
    const std::string text(49, 'n');
    const auto picture = values::Picture::string(80);
    con->show_value(9, 5, Descriptor::string_constant(text), &picture);
    // From column 5 there are 76 cells up to column 80. The 49 characters and 27 blanks of the
    // padding fill them; the last 4 blanks of the 80 are dropped and do not run on to row 10.
    EXPECT_EQ(row_text(9, 5, 76), text + std::string(27, ' '));
    for (int c = 5; c <= 80; ++c) EXPECT_EQ(screen.cell(9, c).attribute, 0x1E);
    EXPECT_EQ(screen.cell(9, 4).attribute, 0x07);
    EXPECT_EQ(screen.cell(10, 1).attribute, 0x07);  // nothing ran on
    EXPECT_EQ(con->state().last_row, 9);
    EXPECT_EQ(con->state().last_column, 5);
    // The remembered width is that of the picture, 80, and not the 76 cells that were written.
    EXPECT_EQ(con->state().last_width, 80);
}

TEST_F(ConsoleTest, ShowValueWithoutPictureIsCutAtColumn80AndKeepsColoursWithoutHue) {
    screen.fill(0x30);
    std::string text;
    for (int i = 0; i < 30; ++i) text.push_back(static_cast<char>('A' + i % 26));
    con->show_value(12, 60, Descriptor::string_constant(text));
    // From column 60 only 21 of the 30 characters fit. The other 9 are dropped, which is why row
    // 13 is checked for blanks.
    EXPECT_EQ(row_text(12, 60, 21), text.substr(0, 21));
    EXPECT_EQ(screen.cell(12, 60).attribute, 0x30);
    EXPECT_EQ(row_text(13, 1, 9), std::string(9, ' '));
}

TEST_F(ConsoleTest, ShowValueLeavesCellsOfZeroBytesAndUsesTheLastPosition) {
    screen.write_run(2, 1, "........", 0x07);
    // The length 4 is given because a plain literal would end at the zero byte. That byte takes up
    // a column without writing to it, so the dot in column 4 survives and d lands in column 5.
    con->show_value(2, 2, Descriptor::string_constant(std::string("ab\0d", 4)));
    EXPECT_EQ(row_text(2, 1, 8), ".ab.d...");
    con->show_value(std::nullopt, std::nullopt, Descriptor::string_constant("XY"));
    EXPECT_EQ(row_text(2, 1, 8), ".XY.d...");
    // Zero is a given position, not an omitted one. It is clamped to row 1, column 1, where an
    // omitted one would have gone back to row 2, column 2.
    con->show_value(0, 0, Descriptor::long_constant(42));
    EXPECT_EQ(row_text(1, 1, 2), "42");
}

TEST_F(ConsoleTest, ShowValueFormatsThroughADatePicture) {
    const auto date = values::Picture::date(1);
    con->show_value(3, 10, Descriptor::long_constant(values::date_to_serial(1, 5, 1989)), &date);
    // The month is padded with a blank, the day with a zero, and the year is cut to two digits.
    EXPECT_EQ(row_text(3, 10, 8), " 1/05/89");
}

TEST_F(ConsoleTest, ReadKeyPollsForBreakInEveryWaitAndDropsKeysWithoutCode) {
    int polls = 0;
    // The handler answers the break by queueing a key. The event without a code does not end
    // read_key, so the wait has to go on and poll until the handler has supplied the exclamation
    // mark.
    rt->set_break_poll([&] {
        ++polls;
        if (keys.take_break()) type("!");
    });
    keys.push({0, 0, 0});  // no code at all
    keys.push_break();
    EXPECT_EQ(con->read_key(), '!');
    EXPECT_GE(polls, 2);
    EXPECT_FALSE(keys.break_pending());
}

TEST_F(ConsoleTest, AnUnansweredBreakDoesNotKeepTheWaitShort) {
    keys.push_break();
    type("a");
    EXPECT_EQ(con->read_key(), 'a');
    // The wait clears the break although this test sets no handler to take it. If it stayed
    // pending, it would be carried into later waits.
    EXPECT_FALSE(keys.break_pending());
}

TEST_F(ConsoleTest, ErrorToneSoundsOnlyWithSoundOn) {
    con->error_tone();
    EXPECT_EQ(screen.tones(), (std::vector<platform::MemoryDisplay::Tone>{{150, 2}}));
    con->state().sound = false;
    con->error_tone();
    // Still the one tone from before; the second call added none.
    EXPECT_EQ(tones(), 1u);
}

TEST_F(ConsoleTest, CursorIsHiddenAndEndsAtRow25) {
    EXPECT_FALSE(screen.cursor_visible());
    con->finish();
    EXPECT_EQ(screen.cursor_row(), 25);
    EXPECT_EQ(screen.cursor_column(), 1);
    EXPECT_FALSE(screen.cursor_visible());
}

TEST_F(ConsoleTest, ScreenFieldsReadAndWriteTheCells) {
    // The console is the runtime's access to screen fields, so no separate set-up is needed.
    ASSERT_EQ(rt->screen_fields(), con.get());
    // Writing from column 78 leaves room for three characters, and the rest is dropped.
    rt->screen_fields()->write_field(6, 78, 0x70, "abcde");
    EXPECT_EQ(row_text(6, 78, 3), "abc");
    EXPECT_EQ(screen.cell(6, 78).attribute, 0x70);
    // Reading past the edge still gives the full width asked for: a blank from column 77, abc, and
    // two blanks for the columns beyond 80.
    EXPECT_EQ(rt->screen_fields()->read_field(6, 77, 6), " abc  ");
    // The console withdraws itself when it is destroyed, so the runtime is not left with a pointer
    // to a dead object.
    con.reset();
    EXPECT_EQ(rt->screen_fields(), nullptr);
}

TEST_F(ConsoleTest, NolocksInTheEnvironmentTurnsLockKeyHandlingOff) {
    con->read_environment();
    EXPECT_TRUE(con->state().lock_keys);
    // NOLOCKS counts by being there, empty or not.
    const auto environment = [](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "NOLOCKS") return std::string();
        return std::nullopt;
    };
    platform::Settings settings = platform::Settings::from_environment(environment);
    settings.working_directory = dir.path();
    auto other = testing_support::make_runtime(settings);
    // Shares the screen and keyboard with the first console but belongs to the second runtime. It
    // is declared after that runtime, so it is destroyed before it.
    console::Console with_nolocks(*other, screen, keys);
    with_nolocks.read_environment();
    EXPECT_FALSE(with_nolocks.state().lock_keys);
}

TEST(LogicalKeys, KeyEventsGiveTheirCodes) {
    using platform::KeyEvent;
    namespace k = console::key;
    constexpr std::uint8_t shift = platform::shift::left_shift, ctrl = platform::shift::ctrl;
    struct Case {
        KeyEvent event;
        std::optional<int> code;
    };
    // The scan code and shift state decide where the character alone is ambiguous. 0x0D is Enter
    // with scan 0x1C but keypad Enter with 0xE0, and 0x01 is itself without a scan code but a
    // control key with scan 0x1E and Ctrl. Scan 0x47 gives Home when no character comes with it
    // and the digit 7 when one does. An extended key may carry 0 or 0xE0 as its character; those
    // without a name of their own get k::extended plus the scan code.
    const Case cases[] = {
        {{'a', 0x1E, 0}, 'a'},
        {{' ', 0x39, shift}, ' '},
        {{' ', 0x39, ctrl}, k::ctrl_space},
        {{0x82, 0, 0}, 0x82},
        {{0x01, 0, 0}, 0x01},  // a character typed as itself
        {{0x01, 0x1E, ctrl}, k::control + 1},
        {{0x1B, 0x01, 0}, k::esc},
        {{0x1B, 0x01, shift}, k::shift_esc},
        {{0x1B, 0x01, ctrl}, k::ctrl_esc},
        {{0x0D, 0x1C, 0}, k::enter},
        {{0x0D, 0xE0, 0}, k::keypad_enter},
        {{0x0D, 0x1C, shift}, k::shift_enter},
        {{0x0A, 0x1C, ctrl}, k::ctrl_enter},
        {{0x08, 0x0E, 0}, k::backspace},
        {{0x08, 0x0E, shift}, k::shift_backspace},
        {{0x7F, 0x0E, ctrl}, k::ctrl_backspace},
        {{0x09, 0x0F, 0}, k::tab},
        {{0x00, 0x0F, shift}, k::shift_tab},
        {{'*', 0x37, 0}, k::keypad_star},
        {{'*', 0x09, shift}, '*'},
        {{'+', 0x4E, 0}, k::keypad_plus},
        {{'-', 0x4A, shift}, k::shift_keypad_minus},
        {{'7', 0x47, platform::shift::numlock}, '7'},
        {{0x1C, 0x2B, ctrl}, k::ctrl_backslash},
        {{0, 0x47, 0}, k::home},
        {{0xE0, 0x73, ctrl}, k::ctrl_left},
        {{0, 0x3B, 0}, k::f1},
        {{0, 0x8B, 0}, k::extended + 0x8B},
        {{0, 0, 0}, std::nullopt},
    };
    // The casts to int make a failure print numbers, since byte-sized values would print as raw
    // characters.
    for (const Case& c : cases)
        EXPECT_EQ(console::logical_key(c.event), c.code)
            << int(c.event.character) << "/" << int(c.event.scan) << "/" << int(c.event.shift);
}

}  // namespace
}  // namespace console_test
