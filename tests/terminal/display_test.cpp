// The cell store, the monochrome mapping and the code page 437 glyphs.
#include "platform/terminal/display.h"

#include <gtest/gtest.h>

#include "platform/terminal/cp437.h"
#include "platform/terminal/keyboard.h"

namespace {

using platform::Cell;

TEST(Monochrome, AttributesMapAsTheAdapterShowsThem) {
    // The low nibble is the foreground with intensity in bit 3, the high nibble the background
    // with blink in bit 7. 0x89 is foreground 1 on background 0, so it stays underlined and keeps
    // both extra bits; 0x62 has a dark background and another foreground, which gives plain 0x07.
    const struct {
        std::uint8_t in, out;
    } cases[] = {
        {0x01, 0x01}, {0x89, 0x89},  // blue on black: underlined, blink and intensity kept
        {0x1F, 0x0F}, {0x7F, 0x78}, {0x78, 0x78},  // intense: reverse on grey, else normal
        {0x00, 0x00}, {0x44, 0x00}, {0x80, 0x80},  // equal colours: invisible
        {0x17, 0x07}, {0x62, 0x07},                // dark background, a foreground: normal
        {0x70, 0x70}, {0x71, 0x70}, {0x10, 0x70},  // the rest: reverse
        {0x07, 0x07}, {0x77, 0x00},
    };
    // The cast makes a failure print the attribute as a number and not as a character.
    for (const auto& c : cases) EXPECT_EQ(platform::monochrome_attribute(c.in), c.out) << int(c.in);
}

TEST(Display, MonochromeScreenStoresMappedAttributes) {
    platform::MemoryDisplay mono(true);
    // The mapping happens on storing, so cell() returns 0x0F and the original 0x1E is gone.
    mono.put(1, 1, {'a', 0x1E});
    EXPECT_EQ(mono.cell(1, 1), (Cell{'a', 0x0F}));
    mono.put_attribute(1, 1, 0x4E);
    EXPECT_EQ(mono.cell(1, 1).attribute, 0x0F);
}

TEST(Display, RunsContinueOnTheNextRowAndStopAtTheEnd) {
    platform::MemoryDisplay d;
    // Columns 79 and 80 take "ab", and the run goes on at column 1 of the next row.
    d.write_run(1, 79, "abcd", 0x1F);
    EXPECT_EQ(d.text(1, 79, 2), "ab");
    EXPECT_EQ(d.text(2, 1, 2), "cd");
    // Only "xy" fits on the last row; "z" is dropped and must not wrap round to the top left cell.
    d.write_run(25, 79, "xyz", 0x1F);
    EXPECT_EQ(d.text(25, 79, 2), "xy");
    EXPECT_EQ(d.cell(1, 1), Cell{});
    // Rows and columns count from 1. Writes outside 25 by 80 are ignored, and reading such a cell
    // gives a default one.
    d.put(0, 1, {'q', 1});
    d.put(26, 1, {'q', 1});
    d.put(1, 81, {'q', 1});
    EXPECT_EQ(d.cell(26, 1), Cell{});
    // The cursor is clamped, not rejected: 40 becomes 25 and -3 becomes 1.
    d.set_cursor(40, -3);
    EXPECT_EQ(d.cursor_row(), 25);
    EXPECT_EQ(d.cursor_column(), 1);
    // Only the low four bits of a border colour are kept.
    d.set_border(0x1C);
    EXPECT_EQ(d.border(), 0x0C);
}

TEST(Cp437, GlyphsAndTheirWayBack) {
    // 0x00 and 0xFF share the blank with 0x20, so they cannot be told apart on the way back, and
    // the loop below leaves them out.
    EXPECT_EQ(platform::cp437_glyph(0x00), " ");
    EXPECT_EQ(platform::cp437_glyph(0xFF), " ");
    EXPECT_EQ(platform::cp437_glyph('A'), "A");
    EXPECT_EQ(platform::cp437_glyph(0x01), "\u263A");
    EXPECT_EQ(platform::cp437_glyph(0x7F), "\u2302");
    EXPECT_EQ(platform::cp437_glyph(0xB0), "\u2591");
    EXPECT_EQ(platform::cp437_glyph(0xC9), "\u2554");
    EXPECT_EQ(platform::cp437_glyph(0xCD), "\u2550");
    EXPECT_EQ(platform::cp437_glyph(0xDB), "\u2588");
    EXPECT_EQ(platform::cp437_glyph(0xE1), "\u00DF");
    EXPECT_EQ(platform::cp437_glyph(0xFE), "\u25A0");
    // Every character but the blank-looking ones comes back from its glyph.
    for (int c = 1; c < 255; ++c) {
        const std::string_view g = platform::cp437_glyph(static_cast<std::uint8_t>(c));
        char32_t cp = 0;
        const auto lead = static_cast<unsigned char>(g[0]);
        // Decodes the glyph's UTF-8 by its length. For 0xE1 the bytes are C3 9F: 3 << 6 gives
        // 0xC0, and adding 0x1F gives U+00DF.
        if (g.size() == 1)
            cp = lead;
        else if (g.size() == 2)
            cp = ((lead & 0x1F) << 6) | (g[1] & 0x3F);
        else
            cp = ((lead & 0x0F) << 12) | ((g[1] & 0x3F) << 6) | (g[2] & 0x3F);
        EXPECT_EQ(platform::cp437_from_unicode(cp), static_cast<std::uint8_t>(c)) << c;
    }
    EXPECT_EQ(platform::cp437_from_unicode(0x1F600), std::nullopt);
}

TEST(ScriptedKeyboard, KeysBreaksAndTheEndOfTheScript) {
    platform::ScriptedKeyboard kb;
    kb.push({'a', 0x1E, 0});
    kb.push_break();
    kb.push({'b', 0x30, 0});
    EXPECT_TRUE(kb.wait_key(-1));
    EXPECT_EQ(kb.take_key()->character, 'a');
    // False although 'b' is already queued, because the break comes before it in the script.
    EXPECT_FALSE(kb.wait_key(-1));  // the break ends the wait
    EXPECT_TRUE(kb.take_break());
    EXPECT_EQ(kb.peek_key()->character, 'b');
    kb.discard_keys();
    EXPECT_EQ(kb.remaining(), 0u);
    // Allows one wait on an empty script to time out. Any further wait throws, even one without a
    // time limit, so a test that runs out of keys fails and does not hang.
    kb.set_idle_waits(1);
    EXPECT_FALSE(kb.wait_key(10));
    EXPECT_THROW(kb.wait_key(10), platform::ScriptedKeyboard::Exhausted);
    EXPECT_THROW(kb.wait_key(-1), platform::ScriptedKeyboard::Exhausted);
}

}  // namespace
