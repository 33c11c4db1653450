// Terminal byte sequences to firmware key events.
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::KeyDecoder;
using platform::KeyEvent;
namespace sh = platform::shift;

// Runs terminal byte sequences through a KeyDecoder and compares the key events that come out,
// each a character, a scan code and shift bits, with breaks and suspends counted apart from keys.
// Table tests go through decode(), which feeds a new decoder, drains it after each piece and
// drains once more as if the escape timeout had passed. Tests about waiting call feed() and next()
// themselves, because they must see the result code between two pieces. Since next() hands out one
// result per call, a caller has to repeat it until it says empty or incomplete.
struct Decoded {
    std::vector<KeyEvent> keys;
    int breaks = 0, suspends = 0;
};

// Feeds the bytes in pieces of `step` (0: all at once), decoding as far as
// possible after each piece, then lets the escape timeout pass.
Decoded decode(std::string_view bytes, std::size_t step = 0, bool numlock = true) {
    KeyDecoder d;
    d.set_numlock(numlock);
    Decoded out;
    // Empty and incomplete are the two results that end the loop, since neither can change without
    // more bytes or the timeout. A result of `nothing` matches none of the branches, so dropped
    // bytes are passed over and the next call goes on behind them.
    auto drain = [&](bool timed_out) {
        KeyEvent k;
        for (;;) {
            const auto r = d.next(timed_out, k);
            if (r == KeyDecoder::Result::empty || r == KeyDecoder::Result::incomplete) return;
            if (r == KeyDecoder::Result::key) out.keys.push_back(k);
            if (r == KeyDecoder::Result::break_key) ++out.breaks;
            if (r == KeyDecoder::Result::suspend) ++out.suspends;
        }
    };
    // A step of zero would never advance the loop below, so it becomes the whole length, or 1 for
    // empty input, where only the final drain runs.
    if (step == 0) step = bytes.size() ? bytes.size() : 1;
    for (std::size_t i = 0; i < bytes.size(); i += step) {
        d.feed(bytes.substr(i, step));
        drain(false);
    }
    // Without this last call a lone Esc would stay incomplete. After it, no byte may remain
    // pending, however broken the input was.
    drain(true);
    EXPECT_EQ(d.pending(), 0u);
    return out;
}

TEST(KeyDecoder, SequencesGiveFirmwareKeys) {
    struct Case {
        // Ends at the first zero byte, so a sequence cannot hold a NUL here; the loop below makes
        // that one itself.
        const char* bytes;
        KeyEvent key;
    };
    constexpr std::uint8_t shift = sh::left_shift, ctrl = sh::ctrl, alt = sh::alt,
                           num = sh::numlock;
    // Keys without a character have 0 there and are told apart by scan code. In the xterm forms
    // the second parameter is 1 plus the modifier bits (shift 1, alt 2, ctrl 4): "[1;5D" is 1 + 4,
    // so the left arrow with ctrl, scan 0x73 instead of 0x4B. Some literals are split in two
    // because a hex escape takes in every hex digit after it, so "\x1b" followed directly by "a"
    // would be read as one escape.
    const Case cases[] = {
        {"a", {'a', 0x1E, 0}},
        {"A", {'A', 0x1E, shift}},
        {"*", {'*', 0x09, shift}},
        {" ", {' ', 0x39, 0}},
        {"\r", {0x0D, 0x1C, 0}},
        {"\n", {0x0A, 0x1C, ctrl}},
        {"\x7f", {0x08, 0x0E, 0}},
        {"\x08", {0x08, 0x0E, 0}},
        {"\t", {0x09, 0x0F, 0}},
        {"\x1b", {0x1B, 0x01, 0}},
        {"\x01", {0x01, 0x1E, ctrl}},
        {"\x11", {0x11, 0x10, ctrl}},
        {"\x1c", {0x1C, 0x2B, ctrl}},
        {"\x16", {0x16, 0x2F, ctrl}},
        {"", {' ', 0x39, ctrl}},  // the NUL byte
        // tmux, xterm
        {"\x1b[A", {0, 0x48, 0}},
        {"\x1bOB", {0, 0x50, 0}},
        {"\x1b[D", {0, 0x4B, 0}},
        {"\x1bOC", {0, 0x4D, 0}},
        {"\x1b[1~", {0, 0x47, 0}},
        {"\x1b[4~", {0, 0x4F, 0}},
        {"\x1b[H", {0, 0x47, 0}},
        {"\x1bOF", {0, 0x4F, 0}},
        {"\x1b[2~", {0, 0x52, 0}},
        {"\x1b[3~", {0, 0x53, 0}},
        {"\x1b[5~", {0, 0x49, 0}},
        {"\x1b[6~", {0, 0x51, 0}},
        {"\x1b[Z", {0, 0x0F, shift}},
        {"\x1b[1;5D", {0, 0x73, ctrl}},
        {"\x1b[1;5C", {0, 0x74, ctrl}},
        {"\x1b[1;5H", {0, 0x77, ctrl}},
        {"\x1b[1;5F", {0, 0x75, ctrl}},
        {"\x1b[5;5~", {0, 0x84, ctrl}},
        {"\x1b[6;5~", {0, 0x76, ctrl}},
        {"\x1b[1;3A", {0, 0x98, alt}},
        {"\x1b[3;2~", {0, 0x53, shift}},
        {"\x1bOP", {0, 0x3B, 0}},
        {"\x1bOS", {0, 0x3E, 0}},
        {"\x1b[15~", {0, 0x3F, 0}},
        {"\x1b[21~", {0, 0x44, 0}},
        {"\x1b[23~", {0, 0x85, 0}},
        {"\x1b[24~", {0, 0x86, 0}},
        {"\x1b[1;2P", {0, 0x54, shift}},
        {"\x1b[1;5Q", {0, 0x5F, ctrl}},
        {"\x1b[15;3~", {0, 0x6C, alt}},
        {"\x1b[24;2~", {0, 0x88, shift}},
        // keypad in application mode
        {"\x1bOj", {'*', 0x37, 0}},
        {"\x1bOk", {'+', 0x4E, 0}},
        {"\x1bOm", {'-', 0x4A, 0}},
        {"\x1bOM", {0x0D, 0xE0, 0}},
        {"\x1bOo", {'/', 0xE0, 0}},
        {"\x1bOq", {'1', 0x4F, num}},
        {"\x1bOy", {'9', 0x49, num}},
        {"\x1bOn", {'.', 0x53, num}},
        {"\x1bO2k", {'+', 0x4E, shift}},
        // Linux console and rxvt
        {"\x1b[[A", {0, 0x3B, 0}},
        {"\x1b[[E", {0, 0x3F, 0}},
        {"\x1b\t", {0, 0x0F, shift}},
        {"\x1b[7~", {0, 0x47, 0}},
        {"\x1bOd", {0, 0x73, ctrl}},
        {"\x1b[c", {0, 0x4D, shift}},
        {"\x1b[2^", {0, 0x92, ctrl}},
        {"\x1b[11~", {0, 0x3B, 0}},
        // Alt
        {"\x1b"
         "a",
         {0, 0x1E, alt}},
        {"\x1b"
         "1",
         {0, 0x78, alt}},
        {"\x1b"
         "0",
         {0, 0x81, alt}},
        {"\x1b\r", {0, 0x1C, alt}},
        // xterm's modified keys and the kitty protocol
        {"\x1b[27;5;13~", {0x0A, 0x1C, ctrl}},
        {"\x1b[27;2;13~", {0x0D, 0x1C, shift}},
        {"\x1b[27;2;27~", {0x1B, 0x01, shift}},
        {"\x1b[27;5;127~", {0x7F, 0x0E, ctrl}},
        {"\x1b[27;2;32~", {' ', 0x39, shift}},
        {"\x1b[27;5;32~", {' ', 0x39, ctrl}},
        {"\x1b[27;5;49~", {0, 0x02, ctrl}},
        {"\x1b[13;2u", {0x0D, 0x1C, shift}},
        {"\x1b[27u", {0x1B, 0x01, 0}},
        {"\x1b[27;5u", {0x1B, 0x01, ctrl}},
        {"\x1b[127;2u", {0x08, 0x0E, shift}},
        {"\x1b[97;5u", {0x01, 0x1E, ctrl}},
        {"\x1b[57413;2u", {'+', 0x4E, shift}},
        {"\x1b[57412u", {'-', 0x4A, 0}},
        {"\x1b[57411u", {'*', 0x37, 0}},
        {"\x1b[57414u", {0x0D, 0xE0, 0}},
        {"\x1b[57400u", {'1', 0x4F, num}},
        // UTF-8 to code page 437
        {"\xc3\xa9", {0x82, 0, 0}},
        {"\xe2\x95\x94", {0xC9, 0, 0}},
        {"\xc2\xa3", {0x9C, 0, 0}},
    };
    for (const Case& c : cases) {
        // An entry that starts with a zero byte means a single NUL; the explicit length 1 is
        // needed because construction from a plain pointer would stop before it.
        const std::string bytes = c.bytes[0] ? c.bytes : std::string("\0", 1);
        const Decoded d = decode(bytes);
        // Asserted, not expected, because keys[0] is read next and must exist.
        ASSERT_EQ(d.keys.size(), 1u) << testing::PrintToString(bytes);
        EXPECT_EQ(d.keys[0], c.key)
            << testing::PrintToString(bytes) << " gave " << int(d.keys[0].character) << "/"
            << int(d.keys[0].scan) << "/" << int(d.keys[0].shift);
    }
}

// Both the digit and the numlock bit go: keypad 8 gives {0, 0x48, 0}, the same event as the up
// arrow. The kitty code for keypad 0 follows the same rule and gives the scan code of Insert.
TEST(KeyDecoder, NumLockOffMakesKeypadDigitsCursorKeys) {
    EXPECT_EQ(decode("\x1bOx", 0, false).keys, (std::vector<KeyEvent>{{0, 0x48, 0}}));
    EXPECT_EQ(decode("\x1bOn", 0, false).keys, (std::vector<KeyEvent>{{0, 0x53, 0}}));
    EXPECT_EQ(decode("\x1b[57399u", 0, false).keys, (std::vector<KeyEvent>{{0, 0x52, 0}}));
}

TEST(KeyDecoder, CtrlCAndCtrlZReportedAsKeysBreakAndSuspend) {
    // One raw control byte and two kitty sequences: 99 is 'c' and 122 is 'z', each with 5 for
    // ctrl. That makes two breaks and one suspend, and none of them may also show up as a key.
    const Decoded d = decode("\x03\x1b[99;5u\x1b[122;5u");
    EXPECT_TRUE(d.keys.empty());
    EXPECT_EQ(d.breaks, 2);
    EXPECT_EQ(d.suspends, 1);
}

TEST(KeyDecoder, EscWaitsForTheRestOfASequenceOnlyUntilTheTimeout) {
    KeyDecoder d;
    KeyEvent k;
    d.feed("\x1b");
    // Incomplete must leave the bytes in the decoder, as the pieces fed next only make sense
    // behind this Esc.
    EXPECT_EQ(d.next(false, k), KeyDecoder::Result::incomplete);
    d.feed("[1;5");
    EXPECT_EQ(d.next(false, k), KeyDecoder::Result::incomplete);
    d.feed("C");
    ASSERT_EQ(d.next(false, k), KeyDecoder::Result::key);
    EXPECT_EQ(k, (KeyEvent{0, 0x74, sh::ctrl}));

    // The same decoder again, now with the timeout passed: the Esc becomes a key and is used up,
    // so the call after it finds the decoder empty.
    d.feed("\x1b");
    ASSERT_EQ(d.next(true, k), KeyDecoder::Result::key);
    EXPECT_EQ(k, (KeyEvent{0x1B, 0x01, 0}));
    EXPECT_EQ(d.next(true, k), KeyDecoder::Result::empty);
}

TEST(KeyDecoder, EscPressedTwiceIsTwoEscKeys) {
    EXPECT_EQ(decode("\x1b\x1b").keys, (std::vector<KeyEvent>{{0x1B, 0x01, 0}, {0x1B, 0x01, 0}}));
    // and Esc before an arrow: each key on its own
    EXPECT_EQ(decode("\x1b\x1b[A").keys, (std::vector<KeyEvent>{{0x1B, 0x01, 0}, {0, 0x48, 0}}));
}

TEST(KeyDecoder, SplittingAtAnyPointGivesTheSameKeys) {
    const std::string input = "ab\x1b[1;5D\x1bOk\xc3\xa9\x1b[15~\x1b[27;2;13~z\x1bOM\r";
    const Decoded whole = decode(input);
    // The ten are a, b, Ctrl-Left, keypad plus, the accented letter, F5, Shift-Enter, z, keypad
    // Enter and Enter.
    ASSERT_EQ(whole.keys.size(), 10u);
    // Step 1 cuts inside each escape sequence and between the two UTF-8 bytes; larger steps move
    // the cuts about.
    for (std::size_t step = 1; step < input.size(); ++step)
        EXPECT_EQ(decode(input, step).keys, whole.keys) << step;
}

TEST(KeyDecoder, RepliesAndBrokenSequencesAreDroppedWithoutLosingWhatFollows) {
    const struct {
        const char* bytes;
        // Counts the closing 'a' as well, so 1 means that the sequence before it gave no key.
        std::size_t keys;
    } cases[] = {
        {"\x1b[?1u"
         "a",
         1},  // kitty protocol reply
        {"\x1b[?62;22c"
         "a",
         1},  // device attributes
        {"\x1b[<0;3;4M"
         "a",
         1},  // mouse report
        {"\x1b[99~"
         "a",
         1},  // unknown key
        {"\x1b[12\x01"
         "a",
         2},  // broken: the control byte is a key again
        {"\xff\xc3"
         "a",
         1},  // bad UTF-8
        {"\xe2\x82"
         "a",
         1},
        {"\xf0\x9f\x98\x80"
         "a",
         1},  // a character code page 437 lacks
    };
    for (const auto& c : cases) {
        const Decoded d = decode(c.bytes);
        EXPECT_EQ(d.keys.size(), c.keys) << testing::PrintToString(std::string(c.bytes));
        ASSERT_FALSE(d.keys.empty());
        // The last key shows that decoding picked up again at the right byte and did not swallow
        // the letter.
        EXPECT_EQ(d.keys.back(), (KeyEvent{'a', 0x1E, 0}));
    }
    KeyDecoder d;
    KeyEvent k;
    d.feed("\x1b[?1u");
    // The reply gives no key but is not forgotten: it is what sets kitty_offered().
    EXPECT_EQ(d.next(false, k), KeyDecoder::Result::nothing);
    EXPECT_TRUE(d.kitty_offered());
}

TEST(KeyDecoder, AnEndlessSequenceIsCutOffWithoutWaiting) {
    KeyDecoder d;
    KeyEvent k;
    d.feed("\x1b[" + std::string(500, '1'));
    // The timeout has not passed here, so `nothing` instead of incomplete shows that the length
    // alone ended the sequence.
    EXPECT_EQ(d.next(false, k), KeyDecoder::Result::nothing);
    const Decoded rest = decode("\x1b[" + std::string(500, '1') + "x");
    ASSERT_FALSE(rest.keys.empty());
    // Just the last key is checked; the test leaves open whether digits behind the cut come out as
    // keys.
    EXPECT_EQ(rest.keys.back(), (KeyEvent{'x', 0x2D, 0}));
}

}  // namespace
