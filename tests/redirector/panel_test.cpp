// The panel's cells: box, bar, percentage, status lines, launch notice.
#include "redirector/panel.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_screen.h"

namespace redirector {
namespace {

using redirector_test::FakeScreen;

// Takes the code as an int because many cell codes lie above 127. A count of 0 gives an empty
// string; a negative one would turn into a huge size, so callers keep n at 0 or more.
std::string rep(int c, int n) {
    return std::string(n, static_cast<char>(c));
}

TEST(Panel, BoxEdgesTextAndMarker) {
    FakeScreen s;
    Panel p(s);
    p.draw_print_box();
    // The box spans columns 10 to 70: one corner, 59 line cells and a blank, 61 in all.
    EXPECT_EQ(s.text(17, 10, 61), rep(218, 1) + rep(196, 59) + " ");
    EXPECT_TRUE(s.all_attribute(17, 10, 61, 127));
    EXPECT_EQ(s.at(18, 10).character, 179);
    EXPECT_EQ(s.at(18, 10).attribute, 127);
    EXPECT_EQ(s.text(18, 11, 23), "  Attempting to print..");
    // The marker sits at column 34, straight after the 23 text cells from column 11, and has its
    // own attribute. That is why the attribute checks below run on either side of it.
    EXPECT_EQ(s.at(18, 34).character, 220);
    EXPECT_EQ(s.at(18, 34).attribute, 240);
    EXPECT_EQ(s.text(18, 35, 35), rep(' ', 35));
    EXPECT_TRUE(s.all_attribute(18, 11, 23, 112));
    EXPECT_TRUE(s.all_attribute(18, 35, 36, 112));
    EXPECT_EQ(s.at(18, 70).character, 186);
    EXPECT_EQ(s.text(19, 10, 61), rep(' ', 1) + rep(205, 59) + rep(188, 1));
    // FakeScreen fills its cells with '.', so a dot here proves that the cell was never written.
    EXPECT_TRUE(s.all_attribute(19, 10, 61, 112));
    // Nothing outside the box is touched.
    EXPECT_EQ(s.at(17, 9).character, '.');
    EXPECT_EQ(s.at(18, 71).character, '.');
    EXPECT_EQ(s.at(20, 10).character, '.');
    EXPECT_EQ(s.clears, 0);
    EXPECT_EQ(p.bar_text(), rep(177, 50));
}

TEST(Panel, BarAndPercentage) {
    // Each full bar cell stands for two percent, rounded down: 1 gives 0 cells, 99 gives 49, and
    // only 100 fills all 50.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 0}, {2, 1}, {99, 49}, {100, 50}};
    for (const auto& [percent, full] : cases) {
        FakeScreen s;
        Panel p(s);
        p.draw_print_box();
        p.draw_progress(percent);
        const std::string bar = rep(219, full) + rep(177, 50 - full);
        EXPECT_EQ(p.bar_text(), bar) << percent;
        EXPECT_EQ(compose_bar(percent), bar) << percent;
        EXPECT_EQ(s.text(18, 12, 50), bar) << percent;
        EXPECT_TRUE(s.all_attribute(18, 12, 50, 113));
        const std::string digits = std::to_string(percent) + "%";
        EXPECT_EQ(s.text(18, 64, static_cast<int>(digits.size())), digits);
        EXPECT_TRUE(s.all_attribute(18, 64, static_cast<int>(digits.size()), 112));
        EXPECT_EQ(s.at(18, 63).character, ' ');
    }
}

TEST(Panel, PercentageIsNeverClearedOnItsOwn) {
    FakeScreen s;
    Panel p(s);
    p.draw_print_box();
    p.draw_progress(100);
    p.draw_progress(7);
    // "7%" overwrites just the first two cells of "100%", so the old "0%" stays visible until the
    // box is drawn again.
    EXPECT_EQ(s.text(18, 64, 4), "7%0%");
    p.draw_print_box();
    EXPECT_EQ(s.text(18, 64, 4), "    ");
    EXPECT_EQ(p.bar_text(), rep(177, 50));
}

TEST(Panel, StatusLinesWithNames) {
    struct Case {
        StatusKind kind;
        std::string text;
        int cells;
        int attribute;
        // A screen column, not an offset into text; 0 marks a line that shows no name.
        int name_column;
    };
    const Case cases[] = {
        {StatusKind::source_missing, "file not found:", 58, 112, 28},
        {StatusKind::source_not_opened, " error opening:", 58, 112, 28},
        {StatusKind::destination_not_created, "  can't create:", 58, 112, 28},
        {StatusKind::destination_not_opened, "can't output to:", 58, 112, 29},
        {StatusKind::not_ready, " Printer is not accepting characters . . . . Quit?", 50, 158, 0},
        {StatusKind::cancelled, " Output has been cancelled . . .", 50, 143, 0},
        {StatusKind::interrupted, rep(' ', 19) + "Interrupted" + rep(' ', 20), 50, 143, 0},
        {StatusKind::source_unreadable, " Print file could not be read . . .", 50, 143, 0},
    };
    // The progress is drawn first so that each line shows what it covers: 58 cells from column 12
    // reach column 69 and hide the percentage, while 50 stop at column 61.
    for (const Case& c : cases) {
        FakeScreen s;
        Panel p(s);
        p.draw_print_box();
        p.draw_progress(42);
        p.show_status(c.kind, "LPT1");
        std::string line = c.text + rep(' ', c.cells - static_cast<int>(c.text.size()));
        // The line starts at column 12, so column 28 is offset 16. The name replaces four padding
        // blanks, which keeps the length unchanged.
        if (c.name_column) line.replace(c.name_column - 12, 4, "LPT1");
        EXPECT_EQ(s.text(18, 12, c.cells), line) << c.text;
        if (c.name_column) {
            EXPECT_TRUE(s.all_attribute(18, 12, c.name_column - 12, c.attribute));
            EXPECT_TRUE(s.all_attribute(18, c.name_column, 4, 116));
            // The rest of the line after the name: for column 28 that is 38 cells, columns 32 to
            // 69, just short of the edge at 70.
            EXPECT_TRUE(
                s.all_attribute(18, c.name_column + 4, 70 - c.name_column - 4, c.attribute));
            EXPECT_EQ(s.at(18, 70).character, 186);
        } else {
            EXPECT_TRUE(s.all_attribute(18, 12, 50, c.attribute));
            // The 50-cell lines leave the percentage in view.
            EXPECT_EQ(s.text(18, 62, 6), "  42% ");
        }
    }
}

TEST(Panel, LongNameRunsOverTheRightEdge) {
    FakeScreen s;
    Panel p(s);
    p.draw_print_box();
    const std::string name(50, 'N');
    p.show_status(StatusKind::source_missing, name);
    // Fifty cells from column 28 end at column 77, past the box edge at 70, so column 78 must
    // still be untouched.
    EXPECT_EQ(s.text(18, 28, 50), name);
    EXPECT_TRUE(s.all_attribute(18, 28, 50, 116));
    EXPECT_EQ(s.at(18, 78).character, '.');
    // A name long enough runs on into the next row's cells, and no further
    // than the screen's last cell.
    p.show_status(StatusKind::source_missing, std::string(80, 'M'));
    // Of the 80 letters, 53 fill columns 28 to 80 of row 18 and the other 27 go on in row 19.
    EXPECT_EQ(s.text(19, 1, 27), std::string(27, 'M'));
    // Only six of the ten letters fit before the last cell. FakeScreen's checked cell access would
    // throw on a seventh, so this also proves that the panel stops there.
    p.print_at(std::string(10, 'Z'), 25, 75, 7);
    EXPECT_EQ(s.text(25, 75, 6), "ZZZZZZ");
}

TEST(Panel, LaunchNoticeOnAClearedScreen) {
    FakeScreen s;
    Panel p(s);
    p.show_launch_error();
    EXPECT_EQ(s.clears, 1);
    EXPECT_EQ(s.text(1, 1, 42), " Vemax QDR_Out Printer Redirector  v2.06  ");
    EXPECT_TRUE(s.all_attribute(1, 1, 42, 31));
    // The 42 title cells and these 38 blanks make up the full 80-column row, each part with its
    // own attribute.
    EXPECT_EQ(s.text(1, 43, 38), rep(' ', 38));
    EXPECT_TRUE(s.all_attribute(1, 43, 38, 15));
    EXPECT_EQ(s.text(2, 1, 40), "   must be run from an QDR-created EXE  ");
    EXPECT_TRUE(s.all_attribute(2, 1, 40, 14));
    EXPECT_TRUE(s.all_attribute(3, 1, 80, 15));
    EXPECT_EQ(s.cursor_row, 3);
    EXPECT_EQ(s.cursor_column, 1);
}

TEST(Panel, RedrawingWhatIsShownSendsNothing) {
    FakeScreen s;
    Panel p(s);
    p.draw_print_box();
    p.draw_progress(40);
    const int puts = s.puts;
    const int flushes = s.flushes;
    p.draw_progress(40);
    p.draw_progress(41);  // same bar, one digit differs
    // One put and one flush cover both calls above: repeating 40 adds neither, and 41 still gives
    // 20 full bar cells, so just its last digit is sent.
    EXPECT_EQ(s.puts, puts + 1);
    EXPECT_EQ(s.flushes, flushes + 1);
    p.show_status(StatusKind::not_ready);
    const int after_prompt = s.puts;
    p.show_status(StatusKind::not_ready);
    EXPECT_EQ(s.puts, after_prompt);
    // Hiding does not nest: after two hides, a single show brings the cursor back.
    p.hide_cursor();
    p.hide_cursor();
    EXPECT_FALSE(s.cursor_visible);
    p.show_cursor();
    EXPECT_TRUE(s.cursor_visible);
}

}  // namespace
}  // namespace redirector
