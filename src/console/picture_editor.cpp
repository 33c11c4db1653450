// The picture editor: entry into a templated picture (the date field),
// from the right like a calculator or position by position.
#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/field_editor.h"

namespace console {

namespace {

using editing::Outcome;
using values::PictureCell;

enum class Mode : std::uint8_t { from_right, positional };

// The picture kinds whose templates hold only digit and literal cells. The
// others (numeric and scientific with their sign and decimal-point cells,
// and the string picture without a template) have no entry here.
bool editable(values::PictureKind kind) {
    using K = values::PictureKind;
    return kind == K::date || kind == K::time || kind == K::pattern;
}

// One field being edited: the text shown in the picture's cells, the cell
// the cursor is on (one past the last cell after the last digit is typed
// positionally) and the entry mode.
class PictureEditor {
  public:
    PictureEditor(const runtime::OptionsTable& options, const values::Picture& picture,
                  double value)
        : options_(options),
          picture_(picture),
          value_(value),
          cells_(picture.cells().begin(), picture.cells().end()),
          width_(picture.width()) {
        cells_.resize(static_cast<std::size_t>(width_));
        restart();
        normalise();
    }

    // Acts on one key; while the field stays open its text is normalised.
    Outcome press(int key);

    const std::string& text() const { return text_; }
    int cursor() const { return cursor_; }
    bool positional() const { return mode_ == Mode::positional; }
    bool changed() const { return changed_; }

    // The value the text reads as through the picture.
    double accepted() const {
        return values::text_to_real(values::parse_picture(options_, text_, &picture_));
    }
    // A value's text through the picture, blank padded to its width; a
    // value the picture cannot show shows as 0.
    std::string formatted(double value) const {
        std::string shown = values::format_picture(options_, values::real_text(value), picture_);
        if (!shown.empty() &&
            std::all_of(shown.begin(), shown.end(), [](char c) { return c == '*'; }))
            shown = values::format_picture(options_, "0", picture_);
        shown.resize(static_cast<std::size_t>(width_), ' ');
        return shown;
    }

  private:
    static const editing::Binding<PictureEditor> keys[];

    std::uint8_t cell_class(int i) const {
        return cells_[static_cast<std::size_t>(i)].cell_class & values::cell::class_mask;
    }
    bool digit_cell(int i) const {
        return i >= 0 && i < width_ &&
               (cell_class(i) == values::cell::digit || cell_class(i) == values::cell::fill_only);
    }
    bool literal_cell(int i) const {
        return i >= 0 && i < width_ && cell_class(i) == values::cell::literal;
    }
    bool blank_leading(int i) const {
        return cells_[static_cast<std::size_t>(i)].cell_class & values::cell::blank_leading_zero;
    }
    bool template_literal(int ch) const {
        return std::any_of(cells_.begin(), cells_.end(), [&](const PictureCell& c) {
            return (c.cell_class & values::cell::class_mask) == values::cell::literal &&
                   c.character == ch;
        });
    }
    char& at(int i) { return text_[static_cast<std::size_t>(i)]; }

    int next_digit(int i) const {
        for (int j = i + 1; j < width_; ++j)
            if (digit_cell(j)) return j;
        return width_;
    }
    int previous_digit(int i) const {
        for (int j = std::min(i, width_) - 1; j >= 0; --j)
            if (digit_cell(j)) return j;
        return -1;
    }
    int first_digit() const { return next_digit(-1); }
    bool group_start(int i) const { return digit_cell(i) && (i == 0 || literal_cell(i - 1)); }
    bool group_end(int i) const {
        return digit_cell(i) && (i == width_ - 1 || literal_cell(i + 1));
    }
    int next_group_start(int i) const {
        for (int j = i + 1; j < width_; ++j)
            if (group_start(j)) return j;
        return -1;
    }
    int previous_group_end(int i) const {
        for (int j = std::min(i, width_) - 1; j >= 0; --j)
            if (group_end(j)) return j;
        return -1;
    }
    // Digit cells from `first` up to `last`, as indexes.
    std::vector<int> digits_between(int first, int last) const {
        std::vector<int> found;
        for (int i = first; i <= last && i < width_; ++i)
            if (digit_cell(i)) found.push_back(i);
        return found;
    }
    std::vector<int> digits_through(int last) const { return digits_between(0, last); }
    void zero_digits(int from) {
        for (int i = from; i < width_; ++i)
            if (digit_cell(i)) at(i) = '0';
    }

    // Leading zeros left of the cursor show as blanks where the picture
    // blanks them; every other empty digit cell shows 0.
    void normalise() {
        bool leading = true;
        for (int i = 0; i < width_; ++i) {
            if (literal_cell(i)) {
                leading = true;
                continue;
            }
            if (!digit_cell(i)) continue;
            char& c = at(i);
            if (i < cursor_) {
                if (c == '0' && blank_leading(i) && leading)
                    c = ' ';
                else if (c == ' ')
                    c = (blank_leading(i) && leading) ? ' ' : '0';
            } else if (c == ' ') {
                c = '0';
            }
            if (c >= '1' && c <= '9') leading = false;
        }
    }
    // Entry begins (and the first Esc after a change begins it again) from
    // the value the field came with.
    void restart() {
        text_ = formatted(value_);
        changed_ = false;
        mode_ = Mode::from_right;
        go_home();
    }
    void go_home() { cursor_ = mode_ == Mode::positional ? 0 : width_ - 1; }

    Outcome type_digit(char digit) {
        if (cursor_ >= width_) return Outcome::refused;
        if (mode_ == Mode::positional) {
            at(cursor_) = digit;
            changed_ = true;
            cursor_ = next_digit(cursor_);
            return Outcome::stay;
        }
        // From the right the first digit replaces the old value, and each
        // one pushes those before it a cell to the left.
        if (!changed_) zero_digits(0);
        const int first = first_digit();
        if (first < width_ && at(first) >= '1' && at(first) <= '9') return Outcome::refused;
        const std::vector<int> digits = digits_through(cursor_);
        for (std::size_t i = 0; i + 1 < digits.size(); ++i) at(digits[i]) = at(digits[i + 1]);
        at(cursor_) = digit;
        changed_ = true;
        return Outcome::stay;
    }
    // The group start right of the cursor that follows the literal `ch`,
    // or -1.
    int group_after(char ch) const {
        for (int j = cursor_ + 1; j < width_; ++j)
            if (group_start(j) && text_[static_cast<std::size_t>(j - 1)] == ch) return j;
        return -1;
    }
    // The digits typed into the cursor's group (those left of the cursor)
    // move to the group's right end; the cells they free become 0.
    void align_typed_digits() {
        int group = std::min(cursor_, width_ - 1);
        while (group > 0 && !group_start(group)) --group;
        int last = group;
        while (last + 1 < width_ && digit_cell(last + 1)) ++last;
        std::vector<char> typed;
        for (int i = group; i < cursor_; ++i)
            if (digit_cell(i)) typed.push_back(at(i) == ' ' ? '0' : at(i));
        const std::vector<int> cells = digits_between(group, last);
        const std::size_t pad = cells.size() - std::min(cells.size(), typed.size());
        for (std::size_t i = 0; i < cells.size(); ++i)
            at(cells[i]) = i < pad ? '0' : typed[i - pad];
    }
    // A separator ends the group being typed and moves the cursor to the
    // group after that separator.
    Outcome type_separator(char ch) {
        if (cursor_ > 0 && at(cursor_ - 1) == ch) return Outcome::stay;
        const int next = group_after(ch);
        if (next < 0) return Outcome::refused;
        align_typed_digits();
        cursor_ = next;
        changed_ = true;
        return Outcome::stay;
    }
    Outcome right() {
        if (cursor_ >= width_) return Outcome::refused;
        cursor_ = next_digit(cursor_);
        mode_ = Mode::positional;
        return Outcome::stay;
    }
    Outcome left() {
        const int previous = previous_digit(cursor_);
        if (previous < 0) return Outcome::refused;
        cursor_ = previous;
        mode_ = Mode::positional;
        return Outcome::stay;
    }
    Outcome end() {
        mode_ = Mode::positional;
        cursor_ = width_ - 1;
        return Outcome::stay;
    }
    Outcome home() {
        go_home();
        return Outcome::stay;
    }
    Outcome switch_mode() {
        mode_ = mode_ == Mode::positional ? Mode::from_right : Mode::positional;
        go_home();
        return Outcome::stay;
    }
    Outcome next_group() {
        const int next = next_group_start(cursor_);
        if (next < 0) return Outcome::refused;
        cursor_ = next;
        return Outcome::stay;
    }
    Outcome previous_group() {
        const int previous = previous_group_end(cursor_);
        if (previous < 0) return Outcome::refused;
        cursor_ = previous;
        return Outcome::stay;
    }
    // Positional: zero the digit before the cursor and step onto it. From
    // the right: drop the last digit typed, the others moving right.
    Outcome backspace() {
        if (mode_ == Mode::positional) {
            const int previous = previous_digit(cursor_);
            if (previous < 0) return Outcome::refused;
            at(previous) = '0';
            cursor_ = previous;
        } else {
            const std::vector<int> digits = digits_through(std::min(cursor_, width_ - 1));
            for (std::size_t i = digits.size(); i-- > 1;) at(digits[i]) = at(digits[i - 1]);
            if (!digits.empty()) at(digits.front()) = '0';
        }
        changed_ = true;
        return Outcome::stay;
    }
    Outcome clear() {
        zero_digits(0);
        changed_ = true;
        go_home();
        return Outcome::stay;
    }
    Outcome clear_to_end() {
        zero_digits(cursor_);
        changed_ = true;
        return Outcome::stay;
    }
    Outcome accept() {
        normalise();
        return Outcome::forward;
    }
    Outcome leave_unchanged() { return Outcome::backward; }
    // The first Esc after a change starts entry again; the next leaves.
    Outcome undo() {
        if (!changed_) return Outcome::backward;
        restart();
        return Outcome::stay;
    }

    const runtime::OptionsTable& options_;
    const values::Picture& picture_;
    const double value_;
    std::vector<PictureCell> cells_;
    const int width_;
    std::string text_;
    int cursor_ = 0;
    Mode mode_ = Mode::from_right;
    bool changed_ = false;
};

const editing::Binding<PictureEditor> PictureEditor::keys[] = {
    {key::right, &PictureEditor::right},
    {key::left, &PictureEditor::left},
    {key::end, &PictureEditor::end},
    {key::home, &PictureEditor::home},
    {key::ins, &PictureEditor::switch_mode},
    {key::tab, &PictureEditor::next_group},
    {key::shift_tab, &PictureEditor::previous_group},
    {key::backspace, &PictureEditor::backspace},
    {key::ctrl_home, &PictureEditor::clear},
    {key::ctrl_end, &PictureEditor::clear_to_end},
    {key::enter, &PictureEditor::accept},
    {key::keypad_enter, &PictureEditor::accept},
    {key::down, &PictureEditor::accept},
    {key::keypad_plus, &PictureEditor::accept},
    {key::keypad_minus, &PictureEditor::accept},
    {key::esc, &PictureEditor::undo},
    {key::up, &PictureEditor::leave_unchanged},
};

Outcome PictureEditor::press(int key) {
    Outcome outcome = Outcome::refused;
    if (key == ' ' || (key >= '0' && key <= '9'))
        outcome = type_digit(key == ' ' ? '0' : static_cast<char>(key));
    else if (is_character(key) && template_literal(key))
        outcome = type_separator(static_cast<char>(key));
    else if (!is_character(key))
        outcome = editing::dispatch<PictureEditor>(*this, keys, key);
    if (outcome == Outcome::stay || outcome == Outcome::refused) normalise();
    return outcome;
}

}  // namespace

Console::PictureResult Console::picture_editor(int row, int column, double value,
                                               const values::Picture& picture,
                                               std::uint8_t attribute) {
    // A picture this editor has no rules for is a fault of the program.
    if (!editable(picture.kind())) rt_.halt(runtime::error::internal_bad_source, "");
    const bool lock_keys = state_.lock_keys;
    const bool numlock_before = keyboard_.numlock();
    if (lock_keys) keyboard_.set_numlock(true);

    const std::uint8_t resting = display_.cell(row, column).attribute;
    PictureEditor editor(rt_.options(), picture, value);
    const Outcome outcome = editing::run(*this, editor, [&] {
        show_text(row, column, editor.text(), attribute);
        display_.set_cursor(row, std::min(column + editor.cursor(), platform::text_columns));
        display_.set_cursor_shape(editor.positional() ? platform::CursorShape::underline
                                                      : platform::CursorShape::block);
        display_.show_cursor(true);
    });
    const double result = outcome == Outcome::forward ? editor.accepted() : value;
    state_.changed = editor.changed();
    show_text(row, column, editor.formatted(result), resting);
    display_.show_cursor(false);
    if (lock_keys) keyboard_.set_numlock(numlock_before);
    display_.flush();
    return {result, editing::direction_of(outcome)};
}

}  // namespace console
