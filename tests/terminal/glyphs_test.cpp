// What the screen's characters become on the way to the terminal, by the
// locale's character set and what terminfo says of the terminal.
#include "platform/terminal/glyphs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

using platform::GlyphEncoder;
using platform::LocaleCharset;
using platform::TerminalType;

// A VT100-like entry whose line-drawing set sends the VT100 names themselves.
TerminalType vt100_like() {
    // The map is a list of pairs: the VT100 name of a line shape, then the character that draws it
    // on this terminal. Here both are the same, so 'l' is sent as 'l' between the two switching
    // codes.
    TerminalType t;
    t.addresses_cursor = true;
    t.enter_line_drawing = "\x0e";
    t.exit_line_drawing = "\x0f";
    t.line_drawing_map = "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
    return t;
}

// An entry whose line-drawing set is the PC's own characters, as some
// consoles have it.
TerminalType pc_like() {
    TerminalType t = vt100_like();
    t.enter_line_drawing = "\x1b[11m";
    t.exit_line_drawing = "\x1b[10m";
    // Only four shapes are named. The others, such as the corner 0xC0, have no entry, which the
    // fallback case in the table relies on.
    t.line_drawing_map =
        "l\xda"
        "q\xc4"
        "k\xbf"
        "x\xb3";
    return t;
}

// Both the switching codes and the map stay empty, so lines have to be drawn with ASCII.
TerminalType without_line_drawing() {
    TerminalType t;
    t.addresses_cursor = true;
    return t;
}

// One encoder handles the whole string, because it remembers between characters whether the
// line-drawing set is switched on. finish() switches it off again when the string ends inside a
// run.
std::string encode(LocaleCharset charset, const TerminalType& type, std::string_view characters) {
    GlyphEncoder e(charset, type);
    std::string out;
    // Taken as unsigned char so that codes from 0x80 up do not turn negative.
    for (unsigned char c : characters) e.append(out, c);
    e.finish(out);
    return out;
}

TEST(Glyphs, CharactersByLocaleAndTerminal) {
    // In the box case C9 CD CD BB become "lqqk" inside a single pair of switches, and the blank
    // after them leaves the set first. Double and single lines share one name: 0xB3 and 0xBA both
    // give 'x'. Where the set lacks a shape, as with B3 C0 on the PC-like terminal, the switch
    // back comes before the '+'.
    const struct {
        const char* what;
        LocaleCharset charset;
        TerminalType type;
        std::string characters;
        std::string expected;
    } cases[] = {
        {"UTF-8 keeps the glyphs", LocaleCharset::utf8, vt100_like(), "\xc9\xcd\xbb A\x82",
         "\u2554\u2550\u2557 A\u00e9"},
        {"a box through the terminal's set, one switch for a run", LocaleCharset::other,
         vt100_like(), "\xc9\xcd\xcd\xbb ok \xc0\xc4\xd9", "\x0elqqk\x0f ok \x0emqj\x0f"},
        {"every line shape", LocaleCharset::other, vt100_like(),
         "\xb3\xba\xc3\xb4\xc1\xc2\xc5\xce\xd8", "\x0exxtuvwnnn\x0f"},
        {"the terminal's own characters for the names", LocaleCharset::other, pc_like(),
         "\xda\xc4\xbf", "\x1b[11m\xda\xc4\xbf\x1b[10m"},
        {"a name the terminal lacks falls back to ASCII", LocaleCharset::other, pc_like(),
         "\xb3\xc0", "\x1b[11m\xb3\x1b[10m+"},
        {"no line-drawing set: ASCII", LocaleCharset::other, without_line_drawing(),
         "\xc9\xcd\xbb\xba\xb3\xc5\xb1\xdb", "+-+||+##"},
        {"arrows without a set", LocaleCharset::other, without_line_drawing(), "\x18\x19\x1a\x1b",
         "^v><"},
        {"other characters become '?'", LocaleCharset::other, vt100_like(), "\x82\x01\x7f\xe1",
         "????"},
        {"blank-looking characters are blanks", LocaleCharset::other, vt100_like(),
         std::string("\0\xff", 2), "  "},
        {"Latin-1 gets its own bytes", LocaleCharset::latin1, vt100_like(),
         "\x82\x81\xe1\xf8\x9c\xab", "\xe9\xfc\xdf\xb0\xa3\xbd"},
        {"Latin-1 with lines and a character it lacks", LocaleCharset::latin1,
         without_line_drawing(), "\xc4\x01\xe0", "-??"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode(c.charset, c.type, c.characters), c.expected) << c.what;
}

TEST(Glyphs, CodesetNames) {
    // Upper and lower case and the hyphens make no difference to the comparison.
    EXPECT_EQ(platform::charset_of("UTF-8"), LocaleCharset::utf8);
    EXPECT_EQ(platform::charset_of("utf8"), LocaleCharset::utf8);
    EXPECT_EQ(platform::charset_of("ISO-8859-1"), LocaleCharset::latin1);
    EXPECT_EQ(platform::charset_of("iso88591"), LocaleCharset::latin1);
    EXPECT_EQ(platform::charset_of("ANSI_X3.4-1968"), LocaleCharset::other);
    // The name must match as a whole; merely beginning like ISO-8859-1 is not enough.
    EXPECT_EQ(platform::charset_of("ISO-8859-15"), LocaleCharset::other);
}

TEST(Glyphs, TheEnvironmentChoosesTheLocale) {
    // LC_ALL wins over LC_CTYPE, which wins over LANG, and an empty value counts as not set. In
    // the fourth row the "C" in LC_ALL therefore hides the UTF-8 in LANG.
    const struct {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        LocaleCharset expected;
    } cases[] = {
        {"", "", "C.UTF-8", LocaleCharset::utf8},
        {"", "", "C", LocaleCharset::other},
        {"", "", "", LocaleCharset::other},
        {"C", "", "C.UTF-8", LocaleCharset::other},
        {"", "C.UTF-8", "C", LocaleCharset::utf8},
        // Not installed here: judged by the name.
        {"", "", "xx_XX.UTF-8", LocaleCharset::utf8},
        {"", "", "xx_XX.ISO-8859-1@euro", LocaleCharset::latin1},
        {"", "", "xx_XX", LocaleCharset::other},
    };
    for (const auto& c : cases) {
        // All three are overwritten for each row, so nothing from the previous row or the caller's
        // environment takes part.
        setenv("LC_ALL", c.lc_all, 1);
        setenv("LC_CTYPE", c.lc_ctype, 1);
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(platform::locale_charset(), c.expected)
            << c.lc_all << "|" << c.lc_ctype << "|" << c.lang;
    }
    // The environment belongs to the whole process, so it is left in a fixed state, with UTF-8
    // through LANG, for tests that run later.
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    setenv("LANG", "C.UTF-8", 1);
}

TEST(Glyphs, TerminfoDescribesTheTerminalType) {
    const TerminalType tmux = platform::describe_terminal("tmux-256color");
    EXPECT_TRUE(tmux.addresses_cursor);
    EXPECT_EQ(tmux.enter_line_drawing, "\x0e");
    // The pair "ll" says that the top left corner is sent under its own VT100 name.
    EXPECT_NE(tmux.line_drawing_map.find("ll"), std::string::npos);
    const TerminalType mach =
        platform::describe_terminal("mach");  // places the cursor, draws no lines
    EXPECT_TRUE(mach.addresses_cursor);
    EXPECT_TRUE(mach.line_drawing_map.empty());
    // The cast gives all the list's elements one type, without which the loop's list could not be
    // deduced. A null, empty or unknown name must give the same answer as "dumb": a terminal that
    // cannot place the cursor.
    for (const char* none : {"dumb", "no-such-terminal", "", static_cast<const char*>(nullptr)})
        EXPECT_FALSE(platform::describe_terminal(none).addresses_cursor) << (none ? none : "null");
}

}  // namespace
