// The string editor: a window of the field's text that scrolls with the
// cursor, insert and overtype, word moves and the undo keys.
#include <algorithm>

#include "console/console.h"

namespace console {

namespace {

struct StringEdit {
    std::string& t;
    int length;  // L
    int width;   // W

    bool blank(int i) const { return i < 0 || i >= length || t[static_cast<std::size_t>(i)] == ' '; }
    bool last_blank() const { return length == 0 || t[static_cast<std::size_t>(length - 1)] == ' '; }
    // After the last non-blank character; 0 when all blank.
    int text_end() const {
        int e = length;
        while (e > 0 && t[static_cast<std::size_t>(e - 1)] == ' ') --e;
        return e;
    }
    void shift_right(int from) {  // T[from..L-2] one place right
        for (int i = length - 1; i > from; --i) t[static_cast<std::size_t>(i)] = t[static_cast<std::size_t>(i - 1)];
    }
    void shift_left(int from) {  // T[from..L-1] one place left, a blank at the end
        for (int i = from; i + 1 < length; ++i) t[static_cast<std::size_t>(i)] = t[static_cast<std::size_t>(i + 1)];
        if (length > 0) t[static_cast<std::size_t>(length - 1)] = ' ';
    }
    int word_limit() const { return std::max(width - 1, 0); }
    int word_forward(int i) const {
        const int limit = word_limit();
        while (i < limit && !blank(i)) ++i;
        while (i < limit && blank(i)) ++i;
        return i;
    }
    int word_backward(int i) const {
        if (i > 0 && blank(i) && !blank(i - 1)) --i;
        while (i > 0 && !blank(i)) --i;
        while (i > 0 && blank(i)) --i;
        if (!blank(i) && blank(i + 1)) ++i;
        return std::clamp(i, 0, word_limit());
    }
};

}  // namespace

Console::StringResult Console::string_editor(int row, int column, int length, int width, std::string text,
                                             std::uint8_t attribute) {
    text.resize(static_cast<std::size_t>(std::max(length, 0)), ' ');
    width = std::clamp(width, 0, platform::text_columns + 1 - column);
    StringEdit e{text, length, width};
    const std::string saved = text;
    const std::uint8_t resting = display_.cell(row, column).attribute;
    int t = 0, s = 0;
    state_.changed = false;

    auto show = [&] {
        std::string window = text.substr(static_cast<std::size_t>(std::min(s, length)),
                                         static_cast<std::size_t>(width));
        window.resize(static_cast<std::size_t>(width), ' ');
        show_text(row, column, window, attribute);
        display_.set_cursor(row, std::min(column + t - s, platform::text_columns));
        display_.set_cursor_shape(state_.insert_mode ? platform::CursorShape::half : platform::CursorShape::underline);
        display_.show_cursor(true);
    };
    auto right = [&] {
        if (t >= length) error_tone();
        else ++t;
    };
    auto type = [&](std::uint8_t ch) {
        if (t >= length) {
            error_tone();
            return;
        }
        if (state_.insert_mode) {
            if (!e.last_blank()) {
                error_tone();
                return;
            }
            e.shift_right(t);
        }
        text[static_cast<std::size_t>(t)] = static_cast<char>(ch);
        state_.changed = true;
        right();
    };

    Direction direction = Direction::forward;
    show();
    for (bool done = false; !done;) {
        const int k = read_key();
        switch (k) {
        case key::keypad_plus: type('+'); break;
        case key::keypad_minus: type('-'); break;
        case key::right: right(); break;
        case key::left:
            if (t == 0) error_tone();
            else --t;
            break;
        case key::home: t = (t == s) ? 0 : s; break;
        case key::end: {
            const int end = e.text_end(), j = s + width - 1;
            t = (t == j || end < j) ? end : j;
            break;
        }
        case key::tab:
            if (t == length) error_tone();
            else t = std::min((t / 8 + 1) * 8, length);
            break;
        case key::shift_tab:
            if (t == 0) error_tone();
            else t = t <= 8 ? 0 : ((t - 1) / 8) * 8;
            break;
        case key::ctrl_right: t = e.word_forward(t); break;
        case key::ctrl_left: t = e.word_backward(t); break;
        case key::backspace:
            if (t == 0) break;
            if (state_.insert_mode) e.shift_left(t - 1);
            else text[static_cast<std::size_t>(t - 1)] = ' ';
            --t;
            state_.changed = true;
            break;
        case key::del:
            if (t >= length) {
                error_tone();
                break;
            }
            e.shift_left(t);
            state_.changed = true;
            break;
        case key::keypad_star:
            if (t >= length || !e.last_blank()) {
                error_tone();
                break;
            }
            e.shift_right(t);
            text[static_cast<std::size_t>(t)] = ' ';
            state_.changed = true;
            break;
        case key::ctrl_home:
            std::fill(text.begin(), text.end(), ' ');
            t = 0;
            state_.changed = true;
            break;
        case key::ctrl_end:
            std::fill(text.begin() + t, text.end(), ' ');
            state_.changed = true;
            break;
        case key::ctrl_backslash:
            if (t < length) {
                const auto ch = static_cast<std::uint8_t>(text[static_cast<std::size_t>(t)]);
                const auto& o = rt_.options();
                const bool lower = o.to_upper(ch) != ch;
                text[static_cast<std::size_t>(t)] = static_cast<char>(lower ? o.to_upper(ch) : o.to_lower(ch));
            }
            right();
            break;
        case key::ins: state_.insert_mode = !state_.insert_mode; break;
        case key::enter:
        case key::keypad_enter:
        case key::down:
            direction = Direction::forward;
            done = true;
            break;
        case key::up:
            text = saved;
            direction = Direction::backward;
            done = true;
            break;
        case key::esc:
            text = saved;
            if (state_.changed) {
                t = 0;
                state_.changed = false;
            } else {
                direction = Direction::backward;
                done = true;
            }
            break;
        default:
            if (is_character(k)) type(static_cast<std::uint8_t>(k));
            else error_tone();
            break;
        }
        if (done) break;
        if (t <= s) {
            s = t;
        } else if (t >= s + width) {
            s = t - width + 1;
            if (t == length) --s;
        }
        s = std::max(s, 0);
        show();
    }
    std::string first(text.substr(0, static_cast<std::size_t>(width)));
    first.resize(static_cast<std::size_t>(width), ' ');
    show_text(row, column, first, resting);
    display_.show_cursor(false);
    display_.flush();
    return {text, direction};
}

}  // namespace console
