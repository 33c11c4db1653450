// The panel and the run's keyboard on the platform's screen and keyboard.
#include "redirector/terminal_console.h"

#include <gtest/gtest.h>

#include "platform/terminal/display.h"
#include "platform/terminal/keyboard.h"
#include "redirector/panel.h"
#include "redirector/redirector.h"
#include "temp_dir.h"

namespace redirector {
namespace {

// Drives the panel and the run's key reading through the platform adapters, with an in-memory
// display and a scripted keyboard as the devices. In the first test, drawing goes from the panel
// through the screen adapter to the display, whose cells, cursor and flush count are then checked.
// In the second, queued keys go from the keyboard through the console to the run, which turns them
// into key codes.
TEST(TerminalScreen, PanelCellsReachTheDisplay) {
    platform::MemoryDisplay display;
    display.fill(0x1E);  // what the launcher left on the screen
    TerminalScreen screen(display);
    Panel panel(screen);
    panel.hide_cursor();
    panel.draw_print_box();
    panel.draw_progress(50);
    EXPECT_EQ(display.cell(18, 34), (platform::Cell{219, 113}));
    EXPECT_EQ(display.cell(18, 61), (platform::Cell{177, 113}));
    EXPECT_EQ(display.text(18, 64, 3), "50%");
    EXPECT_EQ(display.cell(17, 10), (platform::Cell{218, 127}));
    // This cell and the next lie outside what was drawn, so they still hold the fill; a panel that
    // cleared the whole screen would fail here.
    EXPECT_EQ(display.cell(16, 10), (platform::Cell{' ', 0x1E}));
    EXPECT_EQ(display.cell(20, 40), (platform::Cell{' ', 0x1E}));
    EXPECT_FALSE(display.cursor_visible());
    // Drawing an unchanged percentage must cost no flush, so the count is taken between the two
    // equal draws.
    const int flushes = display.flushes();
    panel.draw_progress(50);
    EXPECT_EQ(display.flushes(), flushes);

    panel.show_launch_error();
    EXPECT_EQ(display.cell(25, 80), (platform::Cell{' ', 15}));
    EXPECT_EQ(display.cell(1, 2), (platform::Cell{'V', 31}));
    EXPECT_EQ(display.cursor_row(), 3);
    EXPECT_EQ(display.cursor_column(), 1);
    panel.show_cursor();
    EXPECT_TRUE(display.cursor_visible());
}

TEST(TerminalConsole, KeysAndBreakFromTheKeyboard) {
    platform::ScriptedKeyboard keyboard;
    keyboard.push({0, 60, 0});
    keyboard.push({'y', 21, 0});
    keyboard.push_break();
    TerminalConsole console(keyboard, true);
    redirector_test::TempDir dir;
    platform::DosFiles dos(platform::Settings::defaults(dir.path()));
    platform::MemoryDisplay display;
    TerminalScreen screen(display);
    Redirector run(dos, screen, console);
    EXPECT_FALSE(console.break_requested());
    // A key whose character is 0 comes back as its second value negated, so {0, 60, 0} gives -60.
    // The third read meets the break and gives 0, and only then is the break reported.
    EXPECT_EQ(run.read_key_code(), -60);
    EXPECT_EQ(run.read_key_code(), 'y');
    EXPECT_EQ(run.read_key_code(), 0);
    EXPECT_TRUE(console.break_requested());
    const std::uint32_t t = console.ticks();
    EXPECT_LE(t, console.ticks());
}

}  // namespace
}  // namespace redirector
