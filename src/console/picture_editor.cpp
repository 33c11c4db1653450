// The picture editor: entry into a templated picture (the date field),
// from the right like a calculator or position by position.
#include <algorithm>
#include <vector>

#include "console/console.h"

namespace console {

namespace {

using values::PictureCell;

enum class Mode : std::uint8_t { from_right, positional };

struct PictureEdit {
    std::string d;                      // the display text D
    std::vector<PictureCell> cells;
    int w = 0;
    int p = 0;
    Mode mode = Mode::from_right;
    bool changed = false;

    std::uint8_t cls(int i) const { return cells[static_cast<std::size_t>(i)].cell_class & values::cell::class_mask; }
    bool digit_cell(int i) const { return i >= 0 && i < w && (cls(i) == values::cell::digit || cls(i) == values::cell::fill_only); }
    bool literal_cell(int i) const { return i >= 0 && i < w && cls(i) == values::cell::literal; }
    bool blank_leading(int i) const { return cells[static_cast<std::size_t>(i)].cell_class & values::cell::blank_leading_zero; }
    char& at(int i) { return d[static_cast<std::size_t>(i)]; }

    int next_digit(int i) const {
        for (int j = i + 1; j < w; ++j)
            if (digit_cell(j)) return j;
        return w;
    }
    int previous_digit(int i) const {
        for (int j = std::min(i, w) - 1; j >= 0; --j)
            if (digit_cell(j)) return j;
        return -1;
    }
    int first_digit() const { return next_digit(-1); }
    bool group_start(int i) const { return digit_cell(i) && (i == 0 || literal_cell(i - 1)); }
    bool group_end(int i) const { return digit_cell(i) && (i == w - 1 || literal_cell(i + 1)); }
    int next_group_start(int i) const {
        for (int j = i + 1; j < w; ++j)
            if (group_start(j)) return j;
        return -1;
    }
    int previous_group_end(int i) const {
        for (int j = std::min(i, w) - 1; j >= 0; --j)
            if (group_end(j)) return j;
        return -1;
    }

    void home() { p = mode == Mode::positional ? 0 : w - 1; }

    void normalise() {
        bool leading = true;
        for (int i = 0; i < w; ++i) {
            if (literal_cell(i)) {
                leading = true;
                continue;
            }
            if (!digit_cell(i)) continue;
            char& c = at(i);
            if (i < p) {
                if (c == '0' && blank_leading(i) && leading) c = ' ';
                else if (c == ' ') c = (blank_leading(i) && leading) ? ' ' : '0';
            } else if (c == ' ') {
                c = '0';
            }
            if (c >= '1' && c <= '9') leading = false;
        }
    }

    // Digit cells from the first up to `last`, as indexes.
    std::vector<int> digits_through(int last) const {
        std::vector<int> v;
        for (int i = 0; i <= last && i < w; ++i)
            if (digit_cell(i)) v.push_back(i);
        return v;
    }
    void zero_digits(int from) {
        for (int i = from; i < w; ++i)
            if (digit_cell(i)) at(i) = '0';
    }
};

}  // namespace

Console::PictureResult Console::picture_editor(int row, int column, double value, const values::Picture& picture,
                                               std::uint8_t attribute) {
    const auto& options = rt_.options();
    const bool lock_keys = state_.lock_keys;
    const bool numlock_before = keyboard_.numlock();
    if (lock_keys) keyboard_.set_numlock(true);

    auto formatted = [&](double v) {
        const std::string text = values::real_text(v);
        std::string d = values::format_picture(options, text, picture);
        if (!d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c == '*'; }))
            d = values::format_picture(options, "0", picture);
        return d;
    };

    PictureEdit e;
    e.cells.assign(picture.cells().begin(), picture.cells().end());
    e.w = picture.width();
    e.cells.resize(static_cast<std::size_t>(e.w));
    const std::uint8_t resting = display_.cell(row, column).attribute;

    auto start = [&] {
        e.d = formatted(value);
        e.d.resize(static_cast<std::size_t>(e.w), ' ');
        e.changed = false;
        e.mode = Mode::from_right;
        e.home();
    };
    auto show = [&] {
        e.normalise();
        show_text(row, column, e.d, attribute);
        display_.set_cursor(row, std::min(column + e.p, platform::text_columns));
        display_.set_cursor_shape(e.mode == Mode::positional ? platform::CursorShape::underline
                                                             : platform::CursorShape::block);
        display_.show_cursor(true);
    };
    auto type_digit = [&](char digit) {
        if (e.p >= e.w) {
            error_tone();
            return;
        }
        if (e.mode == Mode::positional) {
            e.at(e.p) = digit;
            e.changed = true;
            e.p = e.next_digit(e.p);
            return;
        }
        if (!e.changed) e.zero_digits(0);
        const int first = e.first_digit();
        if (first < e.w && e.at(first) >= '1' && e.at(first) <= '9') {
            error_tone();
            return;
        }
        const std::vector<int> cells = e.digits_through(e.p);
        for (std::size_t i = 0; i + 1 < cells.size(); ++i) e.at(cells[i]) = e.at(cells[i + 1]);
        e.at(e.p) = digit;
        e.changed = true;
    };
    auto type_separator = [&](char ch) {
        if (e.p > 0 && e.at(e.p - 1) == ch) return;
        int next = -1;
        for (int j = e.p + 1; j < e.w; ++j)
            if (e.group_start(j) && e.at(j - 1) == ch) {
                next = j;
                break;
            }
        if (next < 0) {
            error_tone();
            return;
        }
        // The digits typed into the current group move to its right end.
        int group = std::min(e.p, e.w - 1);
        while (group > 0 && !e.group_start(group)) --group;
        int last = group;
        while (last + 1 < e.w && e.digit_cell(last + 1)) ++last;
        std::vector<char> typed;
        for (int i = group; i < e.p; ++i)
            if (e.digit_cell(i)) typed.push_back(e.at(i) == ' ' ? '0' : e.at(i));
        std::vector<int> group_cells;
        for (int i = group; i <= last; ++i)
            if (e.digit_cell(i)) group_cells.push_back(i);
        const std::size_t pad = group_cells.size() - std::min(group_cells.size(), typed.size());
        for (std::size_t i = 0; i < group_cells.size(); ++i)
            e.at(group_cells[i]) = i < pad ? '0' : typed[i - pad];
        e.p = next;
        e.changed = true;
    };
    auto is_template_literal = [&](int ch) {
        return std::any_of(e.cells.begin(), e.cells.end(), [&](const PictureCell& c) {
            return (c.cell_class & values::cell::class_mask) == values::cell::literal && c.character == ch;
        });
    };

    start();
    Direction direction = Direction::forward;
    double result = value;
    for (bool done = false; !done;) {
        show();
        const int k = read_key();
        switch (k) {
        case key::right:
            if (e.p >= e.w) {
                error_tone();
                break;
            }
            e.p = e.next_digit(e.p);
            e.mode = Mode::positional;
            break;
        case key::left: {
            const int prev = e.previous_digit(e.p);
            if (prev < 0) {
                error_tone();
                break;
            }
            e.p = prev;
            e.mode = Mode::positional;
            break;
        }
        case key::end:
            e.mode = Mode::positional;
            e.p = e.w - 1;
            break;
        case key::home: e.home(); break;
        case key::ins:
            e.mode = e.mode == Mode::positional ? Mode::from_right : Mode::positional;
            e.home();
            break;
        case key::tab: {
            const int next = e.next_group_start(e.p);
            if (next < 0) error_tone();
            else e.p = next;
            break;
        }
        case key::shift_tab: {
            const int prev = e.previous_group_end(e.p);
            if (prev < 0) error_tone();
            else e.p = prev;
            break;
        }
        case key::backspace:
            if (e.mode == Mode::positional) {
                const int prev = e.previous_digit(e.p);
                if (prev < 0) {
                    error_tone();
                    break;
                }
                e.at(prev) = '0';
                e.p = prev;
            } else {
                const std::vector<int> cells = e.digits_through(std::min(e.p, e.w - 1));
                for (std::size_t i = cells.size(); i-- > 1;) e.at(cells[i]) = e.at(cells[i - 1]);
                if (!cells.empty()) e.at(cells.front()) = '0';
            }
            e.changed = true;
            break;
        case key::ctrl_home:
            e.zero_digits(0);
            e.changed = true;
            e.home();
            break;
        case key::ctrl_end:
            e.zero_digits(e.p);
            e.changed = true;
            break;
        case key::enter:
        case key::keypad_enter:
        case key::down:
        case key::keypad_plus:
        case key::keypad_minus:
            e.normalise();
            result = values::text_to_real(values::parse_picture(options, e.d, &picture));
            direction = Direction::forward;
            done = true;
            break;
        case key::esc:
            if (e.changed) {
                start();
            } else {
                direction = Direction::backward;
                done = true;
            }
            break;
        case key::up:
            direction = Direction::backward;
            done = true;
            break;
        default:
            if (k == ' ' || (k >= '0' && k <= '9')) type_digit(k == ' ' ? '0' : static_cast<char>(k));
            else if (is_character(k) && is_template_literal(k)) type_separator(static_cast<char>(k));
            else error_tone();
            break;
        }
    }
    state_.changed = e.changed;
    std::string shown = formatted(result);
    shown.resize(static_cast<std::size_t>(e.w), ' ');
    show_text(row, column, shown, resting);
    display_.show_cursor(false);
    if (lock_keys) keyboard_.set_numlock(numlock_before);
    display_.flush();
    return {result, direction};
}

}  // namespace console
