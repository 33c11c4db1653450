// Terminal input to key events. The sequences are those of xterm and the
// terminals that copy it, tmux, rxvt and the Linux console; modified keys
// also arrive as xterm's "CSI 27 ; mods ; code ~" and the kitty protocol's
// "CSI code ; mods u". Whatever cannot be a key is consumed and dropped,
// so a stray reply or a garbled sequence never blocks the keys behind it.
#include "platform/terminal/key_decoder.h"

#include <array>
#include <charconv>
#include <vector>

#include "platform/terminal/cp437.h"

namespace platform {

namespace {

// The byte that opens every sequence handled by decode_escape; pressed alone it is also the Esc
// key, which is why timeouts matter below.
constexpr char esc = 0x1B;
// Upper bound on the bytes of one CSI sequence, the opening ESC [ included. Without it a stream of
// digits with no final byte would be reported as incomplete for as long as it kept arriving.
constexpr std::size_t longest_sequence = 64;

// Keys that are not characters, in the order of the scan-code tables.
enum class Named : std::uint8_t {
    // The enumerator values are indexes: up to f12 they select a row of named_scans, so this order
    // and the rows must change together.
    up,
    down,
    left,
    right,
    home,
    end,
    page_up,
    page_down,
    insert,
    del,
    centre,
    // The function keys must stay consecutive, since decode_csi reaches them by adding an offset
    // to f1 or f6.
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
    // From here on a key has no row in named_scans, and named_key picks its codes in a switch. A
    // key added before this point needs a row in the table; one added after it needs a case.
    kp_star,
    kp_minus,
    kp_plus,
    kp_enter,
    kp_slash,
    kp_point,
    // The ten digits must stay consecutive and last. The decoders add a digit to kp_0, and
    // named_key subtracts kp_0 to get the digit back.
    kp_0,
    kp_1,
    kp_2,
    kp_3,
    kp_4,
    kp_5,
    kp_6,
    kp_7,
    kp_8,
    kp_9,
};

// The final bytes that mean the same key in SS3 and CSI sequences alike.
std::optional<Named> cursor_or_function_key(char final_byte) {
    // An empty result is no error: the caller goes on to the final bytes whose meaning depends on
    // the introducer. For example, 'a' is Ctrl-Up after ESC O but Shift-Up after ESC [.
    switch (final_byte) {
        case 'A':
            return Named::up;
        case 'B':
            return Named::down;
        case 'C':
            return Named::right;
        case 'D':
            return Named::left;
        case 'H':
            return Named::home;
        case 'F':
            return Named::end;
        case 'E':
            return Named::centre;
        case 'P':
            return Named::f1;
        case 'Q':
            return Named::f2;
        case 'R':
            return Named::f3;
        case 'S':
            return Named::f4;
        default:
            return std::nullopt;
    }
}

// One row of named_scans. The rows are brace-initialised by position, so the order of these
// members gives each column its meaning.
struct Scans {
    std::uint8_t plain, shifted, ctrl, alt;
};

// Scan codes of the cursor block and the function keys, as the firmware
// gives them with no modifier, Shift, Ctrl and Alt.
constexpr std::array<Scans, 23> named_scans = {{
    {0x48, 0x48, 0x8D, 0x98},  // up
    {0x50, 0x50, 0x91, 0xA0},  // down
    {0x4B, 0x4B, 0x73, 0x9B},  // left
    {0x4D, 0x4D, 0x74, 0x9D},  // right
    {0x47, 0x47, 0x77, 0x97},  // home
    {0x4F, 0x4F, 0x75, 0x9F},  // end
    {0x49, 0x49, 0x84, 0x99},  // page up
    {0x51, 0x51, 0x76, 0xA1},  // page down
    {0x52, 0x52, 0x92, 0xA2},  // insert
    {0x53, 0x53, 0x93, 0xA3},  // delete
    {0x4C, 0x4C, 0x8F, 0x4C},  // keypad centre
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
}};

// Keypad digit keys 0..9 and their cursor-block meaning with NumLock off.
constexpr std::array<std::uint8_t, 10> keypad_digit_scans = {0x52, 0x4F, 0x50, 0x51, 0x4B,
                                                             0x4C, 0x4D, 0x47, 0x48, 0x49};
// Used when NumLock is off or when Ctrl or Alt is held. Going through a Named key instead of
// keypad_digit_scans lets the modifier choose the scan code: Ctrl with keypad 7 becomes Ctrl-Home,
// 0x77, not 0x47.
constexpr std::array<Named, 10> keypad_digit_keys = {
    Named::insert, Named::end,   Named::down, Named::page_down, Named::left,
    Named::centre, Named::right, Named::home, Named::up,        Named::page_up};

// Scan code of each ASCII character on the US keyboard (0 where none).
constexpr std::array<std::uint8_t, 128> ascii_scans = [] {
    // Zero-filled first, so control characters and anything not listed below keep scan code 0.
    std::array<std::uint8_t, 128> t{};
    const char* letters = "abcdefghijklmnopqrstuvwxyz";
    const std::uint8_t letter_scans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    for (int i = 0; i < 26; ++i) {
        t[static_cast<std::size_t>(letters[i])] = letter_scans[i];
        // Both cases of a letter are one physical key and share its scan code. Whether Shift was
        // held is worked out separately by shifted_ascii.
        t[static_cast<std::size_t>(letters[i] - 'a' + 'A')] = letter_scans[i];
    }
    // The two strings are parallel: position i in each is the same key, unshifted and shifted. The
    // scan codes run on from 2, so '1' and '!' get 0x02, '0' and ')' get 0x0B, '=' and '+' get
    // 0x0D.
    const char* row = "1234567890-=";
    const char* shifted = "!@#$%^&*()_+";
    for (int i = 0; i < 12; ++i) {
        t[static_cast<std::size_t>(row[i])] = static_cast<std::uint8_t>(0x02 + i);
        t[static_cast<std::size_t>(shifted[i])] = static_cast<std::uint8_t>(0x02 + i);
    }
    // Paired by position with punct_scans, the final space included. A character added here needs
    // its scan code at the same place there, or the loop reads past the end of the array.
    const char* punct = "[]{};:'\"`~\\|,<.>/? ";
    const std::uint8_t punct_scans[] = {0x1A, 0x1B, 0x1A, 0x1B, 0x27, 0x27, 0x28, 0x28, 0x29, 0x29,
                                        0x2B, 0x2B, 0x33, 0x33, 0x34, 0x34, 0x35, 0x35, 0x39};
    for (int i = 0; punct[i]; ++i) t[static_cast<std::size_t>(punct[i])] = punct_scans[i];
    return t;
}();

// A plain typed byte carries no modifier, so Shift is inferred from the character itself, on the
// same US layout that ascii_scans assumes.
bool shifted_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ||
           std::string_view("!@#$%^&*()_+{}:\"~|<>?").find(c) != std::string_view::npos;
}

// Modifier bits of a terminal's parameter ("1 + bits": 1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
std::uint8_t shift_state(int parameter) {
    // 0 means the parameter was absent and 1 means no modifier, so both give an empty state. A 5
    // leaves bits 4, which is Ctrl; a 6 leaves bits 5, which is Shift and Ctrl.
    if (parameter < 2) return 0;
    const int bits = parameter - 1;
    std::uint8_t s = 0;
    if (bits & 1) s |= shift::left_shift;
    // Alt and Meta are folded into one state, so parameters 3 and 9 both come out as Alt.
    if (bits & (2 | 8)) s |= shift::alt;
    if (bits & 4) s |= shift::ctrl;
    return s;
}

KeyEvent named_key(Named k, std::uint8_t mods, bool numlock) {
    // Turns a key into the character, scan code and shift state the rest of the program sees. Keys
    // with a table row always have character 0 and are told apart by scan code alone.
    const auto i = static_cast<std::size_t>(k);
    if (i < named_scans.size()) {
        const Scans& s = named_scans[i];
        // A row has no column for combinations, so one modifier wins: Alt over Ctrl over Shift.
        // Ctrl-Shift-F1 gives the Ctrl code 0x5E, while mods still reports both keys.
        const std::uint8_t scan = (mods & shift::alt)         ? s.alt
                                  : (mods & shift::ctrl)      ? s.ctrl
                                  : (mods & shift::any_shift) ? s.shifted
                                                              : s.plain;
        return {0, scan, mods};
    }
    // The keypad's operator keys produce a character only without Ctrl and Alt; with either held,
    // all but Ctrl-Enter, which gives 0x0A, have character 0.
    const bool ctrl = mods & shift::ctrl, alt = mods & shift::alt;
    switch (k) {
        case Named::kp_star:
            return ctrl  ? KeyEvent{0, 0x96, mods}
                   : alt ? KeyEvent{0, 0x37, mods}
                         : KeyEvent{'*', 0x37, mods};
        case Named::kp_minus:
            return ctrl  ? KeyEvent{0, 0x8E, mods}
                   : alt ? KeyEvent{0, 0x4A, mods}
                         : KeyEvent{'-', 0x4A, mods};
        case Named::kp_plus:
            return ctrl  ? KeyEvent{0, 0x90, mods}
                   : alt ? KeyEvent{0, 0x4E, mods}
                         : KeyEvent{'+', 0x4E, mods};
        case Named::kp_enter:
            return ctrl  ? KeyEvent{0x0A, 0xE0, mods}
                   : alt ? KeyEvent{0, 0xA6, mods}
                         : KeyEvent{0x0D, 0xE0, mods};
        case Named::kp_slash:
            return ctrl  ? KeyEvent{0, 0x95, mods}
                   : alt ? KeyEvent{0, 0xA4, mods}
                         : KeyEvent{'/', 0xE0, mods};
        case Named::kp_point:
            if (numlock && !(mods & (shift::ctrl | shift::alt)))
                return {'.', 0x53, static_cast<std::uint8_t>(mods | shift::numlock)};
            // The recursion ends after one step, because del has a row in named_scans. The same
            // holds for the digit keys at the end of the function.
            return named_key(Named::del, mods, numlock);
        default:
            break;
    }
    // Only kp_0 to kp_9 get this far, so digit is 0 to 9 and can index both keypad tables.
    const int digit = static_cast<int>(k) - static_cast<int>(Named::kp_0);
    // Ctrl and Alt override NumLock. With NumLock on, keypad 7 gives '7' with scan 0x47; with it
    // off, or with Ctrl or Alt held, it is handled as Home.
    if (numlock && !(mods & (shift::ctrl | shift::alt)))
        return {static_cast<std::uint8_t>('0' + digit),
                keypad_digit_scans[static_cast<std::size_t>(digit)],
                static_cast<std::uint8_t>(mods | shift::numlock)};
    return named_key(keypad_digit_keys[static_cast<std::size_t>(digit)], mods, numlock);
}

// A key given as a Unicode code point with modifiers (xterm's modified
// keys, the kitty protocol, Alt with a character).
std::optional<KeyEvent> character_key(char32_t cp, std::uint8_t mods) {
    // Alt is tested before Ctrl throughout, so a key with both held gets its Alt code.
    const bool ctrl = mods & shift::ctrl, alt = mods & shift::alt,
               shifted = mods & shift::any_shift;
    // These keys are matched first because their codes would otherwise miss the ASCII branch,
    // which starts above 32, or in the case of 127 find no scan code there.
    switch (cp) {
        case 13:
            return alt    ? KeyEvent{0, 0x1C, mods}
                   : ctrl ? KeyEvent{0x0A, 0x1C, mods}
                          : KeyEvent{0x0D, 0x1C, mods};
        case 27:
            return alt ? KeyEvent{0, 0x01, mods} : KeyEvent{0x1B, 0x01, mods};
        case 9:
            // Tab has a code of its own for each modifier. Shift-Tab keeps Tab's scan code 0x0F
            // and is recognised by its character being 0.
            if (alt) return KeyEvent{0, 0xA5, mods};
            if (ctrl) return KeyEvent{0, 0x94, mods};
            if (shifted) return KeyEvent{0, 0x0F, mods};
            return KeyEvent{0x09, 0x0F, mods};
        case 8:
        case 127:
            return alt    ? KeyEvent{0, 0x0E, mods}
                   : ctrl ? KeyEvent{0x7F, 0x0E, mods}
                          : KeyEvent{0x08, 0x0E, mods};
        case 32:
            return KeyEvent{' ', 0x39, mods};
        default:
            break;
    }
    // Every path in this block returns a key, so callers that pass a fixed printable ASCII
    // character may dereference the result unchecked.
    if (cp < 128 && cp > 32) {
        char c = static_cast<char>(cp);
        const std::uint8_t scan = ascii_scans[static_cast<std::size_t>(c)];
        if (alt) {
            // Alt with the top row does not use the keys' ordinary scan codes but a run of its
            // own: '1' gives 0x78, '9' gives 0x80, and '0', '-' and '=' follow as 0x81 to 0x83.
            if (c >= '1' && c <= '9')
                return KeyEvent{0, static_cast<std::uint8_t>(0x78 + (c - '1')), mods};
            if (c == '0') return KeyEvent{0, 0x81, mods};
            if (c == '-') return KeyEvent{0, 0x82, mods};
            if (c == '=') return KeyEvent{0, 0x83, mods};
            return KeyEvent{0, scan, mods};
        }
        if (ctrl) {
            // Ctrl ignores case: 'C' and 'c' both give character 3 with scan 0x2E, the pair
            // key_result looks for.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c >= 'a' && c <= 'z')
                return KeyEvent{static_cast<std::uint8_t>(c - 'a' + 1), scan, mods};
            // The other keys that have a control character. The digit and its shifted symbol are
            // listed together because a terminal may report either for the same key.
            switch (c) {
                case '[':
                    return KeyEvent{0x1B, scan, mods};
                case '\\':
                    return KeyEvent{0x1C, scan, mods};
                case ']':
                    return KeyEvent{0x1D, scan, mods};
                case '2':
                case '@':
                    return KeyEvent{0x00, 0x03, mods};
                case '6':
                case '^':
                    return KeyEvent{0x1E, 0x07, mods};
                case '-':
                case '_':
                    return KeyEvent{0x1F, 0x0C, mods};
                default:
                    return KeyEvent{0, scan, mods};  // Ctrl with a digit: a code of its own
            }
        }
        // The protocol may deliver an already shifted character without a Shift bit, so the bit is
        // added here to agree with key_for_byte.
        if (shifted_ascii(c)) mods |= shift::left_shift;
        return KeyEvent{static_cast<std::uint8_t>(c), scan, mods};
    }
    // Beyond ASCII the position of the key is unknown, so the scan code is 0. A character that
    // code page 437 lacks yields no key at all.
    if (auto c = cp437_from_unicode(cp)) return KeyEvent{*c, 0, mods};
    return std::nullopt;
}

// Kitty's codes for the keypad and the keys outside the text range.
std::optional<KeyEvent> kitty_key(std::uint32_t code, std::uint8_t mods, bool numlock) {
    // The ten codes run in digit order, so the offset from 57399 is the digit: 57406 is keypad 7.
    if (code >= 57399 && code <= 57408)
        return named_key(
            static_cast<Named>(static_cast<int>(Named::kp_0) + static_cast<int>(code - 57399)),
            mods, numlock);
    switch (code) {
        case 57409:
            return named_key(Named::kp_point, mods, numlock);
        case 57410:
            return named_key(Named::kp_slash, mods, numlock);
        case 57411:
            return named_key(Named::kp_star, mods, numlock);
        case 57412:
            return named_key(Named::kp_minus, mods, numlock);
        case 57413:
            return named_key(Named::kp_plus, mods, numlock);
        case 57414:
            return named_key(Named::kp_enter, mods, numlock);
        case 57417:
            return named_key(Named::left, mods, numlock);
        case 57418:
            return named_key(Named::right, mods, numlock);
        case 57419:
            return named_key(Named::up, mods, numlock);
        case 57420:
            return named_key(Named::down, mods, numlock);
        case 57421:
            return named_key(Named::page_up, mods, numlock);
        case 57422:
            return named_key(Named::page_down, mods, numlock);
        case 57423:
            return named_key(Named::home, mods, numlock);
        case 57424:
            return named_key(Named::end, mods, numlock);
        case 57425:
            return named_key(Named::insert, mods, numlock);
        case 57426:
            return named_key(Named::del, mods, numlock);
        case 57427:
            return named_key(Named::centre, mods, numlock);
        default:
            break;
    }
    // Must come after the switch, whose codes lie in this same range. Below it the code is an
    // ordinary Unicode code point.
    if (code >= 57344) return std::nullopt;  // lock and modifier keys alone, media keys
    return character_key(static_cast<char32_t>(code), mods);
}

// Both halves are compared because character 3 or 26 alone is ambiguous: code page 437 has
// printable glyphs at those values, and they arrive with scan 0. The key is already filled in by
// the caller even when the result is not a plain key.
KeyDecoder::Result key_result(KeyEvent k) {
    if (k.character == 0x03 && k.scan == 0x2E) return KeyDecoder::Result::break_key;
    if (k.character == 0x1A && k.scan == 0x2C) return KeyDecoder::Result::suspend;
    return KeyDecoder::Result::key;
}

// The range of bytes that end a CSI sequence. decode_csi treats 0x20 to 0x3F as its inside and any
// other byte as a break.
bool is_final(unsigned char c) {
    return c >= 0x40 && c <= 0x7E;
}

}  // namespace

// Maps one byte that stands for a whole key. next() uses it for bytes below 0x80 and decode_escape
// for a lone Esc, so Backspace, Enter and the control characters get the same codes on either
// path.
KeyEvent key_for_byte(std::uint8_t byte) {
    switch (byte) {
        case 0x00:
            // A terminal sends NUL for Ctrl-Space, so it is reported as a space with Ctrl held.
            return {' ', 0x39, shift::ctrl};
        case 0x08:  // terminals that send ^H for Backspace
        case 0x7F:
            return {0x08, 0x0E, 0};
        case 0x09:
            return {0x09, 0x0F, 0};
        case 0x0A:
            // Enter itself sends carriage return; a line feed is therefore taken as Ctrl-Enter,
            // with Enter's scan code 0x1C.
            return {0x0A, 0x1C, shift::ctrl};
        case 0x0D:
            return {0x0D, 0x1C, 0};
        case 0x1B:
            return {0x1B, 0x01, 0};
        case 0x1C:
            return {0x1C, 0x2B, shift::ctrl};
        case 0x1D:
            return {0x1D, 0x1B, shift::ctrl};
        case 0x1E:
            return {0x1E, 0x07, shift::ctrl};
        case 0x1F:
            return {0x1F, 0x0C, shift::ctrl};
        default:
            break;
    }
    // What remains is a Ctrl-letter, counted from 1 for 'a'. Byte 0x03 finds 'c', scan 0x2E, which
    // key_result then reports as the break key.
    if (byte < 0x20)
        return {byte, ascii_scans[static_cast<std::size_t>('a' + byte - 1)], shift::ctrl};
    if (byte < 0x80) {
        const char c = static_cast<char>(byte);
        return {byte, ascii_scans[byte], shifted_ascii(c) ? shift::left_shift : std::uint8_t{0}};
    }
    // next() sends such bytes to decode_utf8 instead; called directly, the byte is passed through
    // as the character with no scan code.
    return {byte, 0, 0};
}

void KeyDecoder::feed(std::string_view bytes) {
    // start_ marks how much of buffer_ has been decoded. Consumed bytes are dropped when nothing
    // is left over, or once more than 4096 have piled up, so erasing does not happen on every key.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 4096) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

KeyDecoder::Result KeyDecoder::next(bool timed_out, KeyEvent& key) {
    // Decodes at most one key per call. Except for empty and incomplete, every result consumes at
    // least one byte, so a caller that keeps calling always makes progress.
    if (start_ >= buffer_.size()) return Result::empty;
    // The view points into buffer_, so nothing may append to or erase from the buffer until
    // decoding is done.
    const std::string_view s(buffer_.data() + start_, buffer_.size() - start_);
    std::size_t used = 0;
    Result r;
    const auto b = static_cast<unsigned char>(s[0]);
    if (b == static_cast<unsigned char>(esc)) {
        r = decode_escape(s, timed_out, key, used);
    } else if (b >= 0x80) {
        r = decode_utf8(s, timed_out, key, used);
    } else {
        key = key_for_byte(b);
        used = 1;
        r = key_result(key);
    }
    // start_ stays where it was, so the next call decodes the same sequence again from its first
    // byte, with whatever feed() has added. With timed_out set no decoder returns incomplete, so a
    // partial sequence cannot wait forever.
    if (r == Result::incomplete) return r;
    start_ += used;
    return r;
}

KeyDecoder::Result KeyDecoder::decode_escape(std::string_view s, bool timed_out, KeyEvent& key,
                                             std::size_t& used) {
    // A lone ESC may be the Esc key or the start of a sequence whose rest is still on its way.
    // Only the timeout settles it.
    if (s.size() == 1) {
        if (!timed_out) return Result::incomplete;
        key = key_for_byte(0x1B);
        used = 1;
        return Result::key;
    }
    const auto second = static_cast<unsigned char>(s[1]);
    if (second == '[') return decode_csi(s, timed_out, key, used);
    if (second == 'O') return decode_ss3(s, timed_out, key, used);
    if (second == 0x1B || second >= 0x80) {
        // Esc pressed twice, or Esc before typed text: each key on its own.
        key = key_for_byte(0x1B);
        // Only the first byte is used; the second is decoded by the next call. ESC ESC [ A
        // therefore gives Esc and then Up.
        used = 1;
        return Result::key;
    }
    used = 2;
    if (second == 0x09) {  // the Linux console's Shift-Tab
        key = {0, 0x0F, shift::left_shift};
        return Result::key;
    }
    // Alt with a character or a control key.
    char32_t cp = second;
    std::uint8_t mods = shift::alt;
    // A control byte after ESC is turned back into the key that makes it, so that character_key
    // can apply Alt. ESC 0x01 becomes 'a' with Alt and Ctrl. Tab, Enter and Backspace are left
    // alone because character_key knows them by their own codes.
    if (second < 0x20 && second != 0x09 && second != 0x0D && second != 0x08) {
        if (second == 0x0A)
            cp = 13;
        else if (second == 0)
            cp = ' ';
        else {
            mods |= shift::ctrl;
            cp = static_cast<char32_t>('a' + second - 1);
        }
    }
    auto k = character_key(cp, mods);
    if (!k) return Result::nothing;
    key = *k;
    return Result::key;
}

KeyDecoder::Result KeyDecoder::decode_ss3(std::string_view s, bool timed_out, KeyEvent& key,
                                          std::size_t& used) {
    std::size_t i = 2;
    int modifier = 0;
    // Some terminals put the modifier between the O and the final byte: ESC O 5 A is Ctrl-Up. At
    // most four digits are read, so the number cannot overflow.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 6)
        modifier = modifier * 10 + (s[i++] - '0');
    if (i >= s.size()) {
        if (!timed_out) return Result::incomplete;
        // Nothing followed in time, so this was no sequence but Alt with a capital O. If digits
        // did follow, the fragment cannot be a key and is dropped whole.
        if (s.size() == 2) {  // Alt-O
            used = 2;
            key = *character_key('O', shift::alt);
            return Result::key;
        }
        used = s.size();
        return Result::nothing;
    }
    const char f = s[i];
    used = i + 1;
    const std::uint8_t mods = shift_state(modifier);
    std::optional<Named> k = cursor_or_function_key(f);
    // Application keypad mode: each key sends the letter assigned to it, and numlock_ decides in
    // named_key whether a digit or a cursor key comes out.
    if (!k) switch (f) {
            case 'M':
                k = Named::kp_enter;
                break;
            case 'j':
                k = Named::kp_star;
                break;
            case 'k':
            case 'l':
                k = Named::kp_plus;
                break;
            case 'm':
                k = Named::kp_minus;
                break;
            case 'o':
                k = Named::kp_slash;
                break;
            case 'n':
                k = Named::kp_point;
                break;
            case 'X':
                key = {'=', 0x0D, mods};
                return Result::key;
            case 'a':
            case 'b':
            case 'c':
            case 'd': {  // rxvt's Ctrl with the arrows
                // The final bytes run up, down, right, left, while Named has left before right, so
                // the order is spelled out here instead of computed.
                constexpr Named arrows[] = {Named::up, Named::down, Named::right, Named::left};
                key = named_key(arrows[f - 'a'], static_cast<std::uint8_t>(mods | shift::ctrl),
                                numlock_);
                return Result::key;
            }
            default:
                // 'p' to 'y' are keypad 0 to 9 in order, so 'w' is kp_7.
                if (f >= 'p' && f <= 'y') {
                    k = static_cast<Named>(static_cast<int>(Named::kp_0) + (f - 'p'));
                    break;
                }
                if (static_cast<unsigned char>(f) < 0x20 || static_cast<unsigned char>(f) >= 0x7F)
                    used = i;  // not ours: leave it
                return Result::nothing;
        }
    key = named_key(*k, mods, numlock_);
    return Result::key;
}

KeyDecoder::Result KeyDecoder::decode_csi(std::string_view s, bool timed_out, KeyEvent& key,
                                          std::size_t& used) {
    // The Linux console's F1..F5: ESC [ [ A..E.
    if (s.size() >= 3 && s[2] == '[') {
        // This form has to be recognised before the general scan, because '[' is itself in the
        // range of final bytes and would end the sequence there, leaving the letter to be read as
        // typed text.
        if (s.size() == 3) {
            if (!timed_out) return Result::incomplete;
            used = 3;
            return Result::nothing;
        }
        used = 4;
        if (s[3] >= 'A' && s[3] <= 'E') {
            key = named_key(static_cast<Named>(static_cast<int>(Named::f1) + (s[3] - 'A')), 0,
                            numlock_);
            return Result::key;
        }
        return Result::nothing;
    }
    std::size_t i = 2;
    while (i < s.size() && i < longest_sequence && !is_final(static_cast<unsigned char>(s[i]))) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c > 0x3F) {  // not a parameter or intermediate byte: the sequence is broken
            // The offending byte is not consumed, so a sequence cut short by another survives it:
            // from ESC [ 1 ESC [ A the first three bytes are dropped and the rest gives Up.
            used = i;
            return Result::nothing;
        }
        ++i;
    }
    if (i >= s.size()) {
        if (!timed_out) return Result::incomplete;
        // As with ESC O, the bare introducer after a timeout is Alt with the character, and
        // anything longer is an unfinished sequence to discard.
        if (s.size() == 2) {  // Alt-[
            used = 2;
            key = *character_key('[', shift::alt);
            return Result::key;
        }
        used = s.size();
        return Result::nothing;
    }
    if (i >= longest_sequence) {
        used = i;
        return Result::nothing;
    }
    used = i + 1;
    const char final_byte = s[i];
    std::string_view body = s.substr(2, i - 2);
    char prefix = 0;
    if (!body.empty() && (body[0] == '?' || body[0] == '<' || body[0] == '>' || body[0] == '=')) {
        // A private marker sets replies and reports apart from keys. It is removed so that the
        // first parameter parses as a number.
        prefix = body[0];
        body.remove_prefix(1);
    }
    // Parameters separated by ";", each with ":" sub-parameters of which the first counts.
    std::vector<std::uint32_t> params;
    std::size_t p = 0;
    // ESC [ 1 ; 5 A gives the parameters 1 and 5. An empty body still yields one parameter, 0, and
    // anything past the eighth is ignored.
    while (p <= body.size() && params.size() < 8) {
        std::size_t end = body.find(';', p);
        if (end == std::string_view::npos) end = body.size();
        std::string_view field = body.substr(p, end - p);
        field = field.substr(0, field.find(':'));
        std::uint32_t v = 0;
        auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
        // An empty field, or a number too large for 32 bits, counts as 0, which param() below
        // treats as not given.
        if (ec != std::errc{}) v = 0;
        (void)ptr;
        params.push_back(v);
        p = end + 1;
    }
    auto param = [&](std::size_t n, std::uint32_t fallback) {
        return n < params.size() && params[n] ? params[n] : fallback;
    };
    // The terminal's answer to a query for the kitty protocol. It has to be caught before the next
    // test drops all marked sequences, and it is noted in kitty_offered_ without producing a key.
    if (prefix == '?' && final_byte == 'u') {
        kitty_offered_ = true;
        return Result::nothing;
    }
    if (prefix) return Result::nothing;  // replies, mouse reports
    std::uint8_t mods = shift_state(static_cast<int>(std::min<std::uint32_t>(param(1, 1), 64)));
    // A sequence such as ESC [ A has no second parameter; the fallback of 1 above then means no
    // modifier.
    std::optional<Named> k = cursor_or_function_key(final_byte);
    if (!k) switch (final_byte) {
            case 'a':
            case 'b':
            case 'c':
            case 'd': {  // rxvt's Shift with the arrows
                constexpr Named arrows[] = {Named::up, Named::down, Named::right, Named::left};
                key = named_key(arrows[final_byte - 'a'],
                                static_cast<std::uint8_t>(mods | shift::left_shift), numlock_);
                return Result::key;
            }
            case 'Z': {
                // Shift is implied by the final byte itself. character_key returns a key for Tab
                // under every modifier, so the result needs no check.
                auto t = character_key(9, static_cast<std::uint8_t>(mods | shift::left_shift));
                key = *t;
                return Result::key;
            }
            case 'u': {
                auto t = kitty_key(param(0, 0), mods, numlock_);
                if (!t) return Result::nothing;
                key = *t;
                // Here and in the "27" form below, Ctrl-C and Ctrl-Z can arrive as sequences, so
                // the result goes through key_result. The named keys never produce those
                // characters and return directly.
                return key_result(key);
            }
            case '~':
            case '$':
            case '^': {
                if (final_byte == '$') mods |= shift::left_shift;
                // rxvt marks Ctrl by the final byte instead of a parameter: ESC [ 3 ^ is
                // Ctrl-Delete, scan 0x93.
                if (final_byte == '^') mods |= shift::ctrl;
                const std::uint32_t n = param(0, 0);
                if (n == 27 && final_byte == '~') {
                    mods = shift_state(static_cast<int>(std::min<std::uint32_t>(param(1, 1), 64)));
                    // The character is the third parameter: ESC [ 27 ; 5 ; 99 ~ is Ctrl with 'c'
                    // and comes out as the break key.
                    auto t = character_key(static_cast<char32_t>(param(2, 0)), mods);
                    if (!t) return Result::nothing;
                    key = *t;
                    return key_result(key);
                }
                switch (n) {
                    case 1:
                    case 7:
                        k = Named::home;
                        break;
                    case 2:
                        k = Named::insert;
                        break;
                    case 3:
                        k = Named::del;
                        break;
                    case 4:
                    case 8:
                        k = Named::end;
                        break;
                    case 5:
                        k = Named::page_up;
                        break;
                    case 6:
                        k = Named::page_down;
                        break;
                    // The numbering of the function keys has gaps at 16 and 22, so each unbroken
                    // run has its own offset: 15 is F5, 17 is F6, 21 is F10 and 23 is F11.
                    case 11:
                    case 12:
                    case 13:
                    case 14:
                    case 15:
                        k = static_cast<Named>(static_cast<int>(Named::f1) +
                                               static_cast<int>(n - 11));
                        break;
                    case 17:
                    case 18:
                    case 19:
                    case 20:
                    case 21:
                        k = static_cast<Named>(static_cast<int>(Named::f6) +
                                               static_cast<int>(n - 17));
                        break;
                    case 23:
                        k = Named::f11;
                        break;
                    case 24:
                        k = Named::f12;
                        break;
                    default:
                        return Result::nothing;
                }
                break;
            }
            default:
                return Result::nothing;
        }
    // Every path through the switch that gets here has set k; the others have returned.
    key = named_key(*k, mods, numlock_);
    return Result::key;
}

KeyDecoder::Result KeyDecoder::decode_utf8(std::string_view s, bool timed_out, KeyEvent& key,
                                           std::size_t& used) {
    const auto lead = static_cast<unsigned char>(s[0]);
    // The lead byte gives the length. Continuation bytes, and 0xC0 and 0xC1, which could only
    // begin overlong forms, get 0 and are skipped one at a time.
    std::size_t length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // Needed because bytes from 0xF8 up fail the four-byte test but pass the one for three.
    if (lead >= 0xF8) length = 0;
    if (length == 0) {
        used = 1;
        return Result::nothing;
    }
    // Keeps the payload bits of the lead byte: five for length 2, four for 3, three for 4. The
    // bytes C3 A9 give 3, then 3 * 64 + 0x29, which is 0xE9.
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= s.size()) {
            if (!timed_out) return Result::incomplete;
            used = s.size();
            return Result::nothing;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) != 0x80) {
            // The byte that broke the character stays in the buffer and is decoded by itself, so
            // C3 followed by 'A' still gives the 'A'.
            used = i;
            return Result::nothing;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    used = length;
    auto c = cp437_from_unicode(cp);
    // The whole character has been consumed even though the screen's character set has no place
    // for it, so it disappears without leaving stray bytes behind.
    if (!c) return Result::nothing;
    key = {*c, 0, 0};
    return Result::key;
}

}  // namespace platform
