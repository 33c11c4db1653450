// The string editor: a window of the field's text that scrolls with the
// cursor, insert and overtype, word moves and the undo keys.
#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "console/console.h"
#include "console/field_editor.h"

namespace console {

namespace {

using editing::Outcome;

// One field being edited. The text keeps the field's full length; the
// window of `width` characters from `window_start` is what the screen shows.
class StringEditor {
  public:
    StringEditor(std::string text, int width, ConsoleState& state,
                 const runtime::OptionsTable& options)
        : text_(std::move(text)),
          saved_(text_),
          length_(static_cast<int>(text_.size())),
          width_(width),
          insert_(state.insert_mode),
          changed_(state.changed),
          options_(options) {
        changed_ = false;
    }

    // Acts on one key; the window then follows the cursor.
    Outcome press(int key);

    const std::string& text() const { return text_; }
    // The characters the window shows, blank padded to its width.
    std::string window() const { return shown_from(window_start_); }
    // The first characters of the text, shown when the field is left.
    std::string start() const { return shown_from(0); }
    int cursor_offset() const { return cursor_ - window_start_; }
    bool insert() const { return insert_; }

  private:
    static const editing::Binding<StringEditor> keys[];

    std::string shown_from(int from) const {
        std::string shown = text_.substr(static_cast<std::size_t>(std::min(from, length_)),
                                         static_cast<std::size_t>(width_));
        shown.resize(static_cast<std::size_t>(width_), ' ');
        return shown;
    }
    char& at(int i) { return text_[static_cast<std::size_t>(i)]; }
    bool blank(int i) const {
        return i < 0 || i >= length_ || text_[static_cast<std::size_t>(i)] == ' ';
    }
    bool last_blank() const { return length_ == 0 || blank(length_ - 1); }
    // After the last non-blank character; 0 when all blank.
    int text_end() const {
        int end = length_;
        while (end > 0 && blank(end - 1)) --end;
        return end;
    }
    // text[from..length-2] one place right; text[from] keeps its character.
    void shift_right(int from) {
        for (int i = length_ - 1; i > from; --i) at(i) = at(i - 1);
    }
    // text[from+1..length-1] one place left, a blank at the end.
    void shift_left(int from) {
        for (int i = from; i + 1 < length_; ++i) at(i) = at(i + 1);
        if (length_ > 0) at(length_ - 1) = ' ';
    }
    // Word moves stay inside the first window's width.
    int word_limit() const { return std::max(width_ - 1, 0); }

    // Keeps the cursor in the window; at the end of the text the cursor
    // stands one column right of the last character shown.
    void follow_cursor() {
        if (cursor_ <= window_start_) {
            window_start_ = cursor_;
        } else if (cursor_ >= window_start_ + width_) {
            window_start_ = cursor_ - width_ + 1;
            if (cursor_ == length_) --window_start_;
        }
        window_start_ = std::max(window_start_, 0);
    }

    Outcome type(char ch) {
        if (cursor_ >= length_) return Outcome::refused;
        if (insert_) {
            if (!last_blank()) return Outcome::refused;
            shift_right(cursor_);
        }
        at(cursor_) = ch;
        changed_ = true;
        return right();
    }
    Outcome type_plus() { return type('+'); }
    Outcome type_minus() { return type('-'); }
    Outcome right() {
        if (cursor_ >= length_) return Outcome::refused;
        ++cursor_;
        return Outcome::stay;
    }
    Outcome left() {
        if (cursor_ == 0) return Outcome::refused;
        --cursor_;
        return Outcome::stay;
    }
    // To the window's start, from there to the text's.
    Outcome home() {
        cursor_ = cursor_ == window_start_ ? 0 : window_start_;
        return Outcome::stay;
    }
    // To the window's last column, from there (or when the text ends
    // before it) to the text's end.
    Outcome end() {
        const int text_end = this->text_end(), window_end = window_start_ + width_ - 1;
        cursor_ = (cursor_ == window_end || text_end < window_end) ? text_end : window_end;
        return Outcome::stay;
    }
    Outcome tab() {
        if (cursor_ == length_) return Outcome::refused;
        cursor_ = std::min((cursor_ / 8 + 1) * 8, length_);
        return Outcome::stay;
    }
    Outcome back_tab() {
        if (cursor_ == 0) return Outcome::refused;
        cursor_ = cursor_ <= 8 ? 0 : ((cursor_ - 1) / 8) * 8;
        return Outcome::stay;
    }
    Outcome word_right() {
        const int limit = word_limit();
        while (cursor_ < limit && !blank(cursor_)) ++cursor_;
        while (cursor_ < limit && blank(cursor_)) ++cursor_;
        return Outcome::stay;
    }
    // Stops just after the previous word, or at 0.
    Outcome word_left() {
        int i = cursor_;
        if (i > 0 && blank(i) && !blank(i - 1)) --i;
        while (i > 0 && !blank(i)) --i;
        while (i > 0 && blank(i)) --i;
        if (!blank(i) && blank(i + 1)) ++i;
        cursor_ = std::clamp(i, 0, word_limit());
        return Outcome::stay;
    }
    Outcome backspace() {
        if (cursor_ == 0) return Outcome::stay;
        if (insert_)
            shift_left(cursor_ - 1);
        else
            at(cursor_ - 1) = ' ';
        --cursor_;
        changed_ = true;
        return Outcome::stay;
    }
    Outcome del() {
        if (cursor_ >= length_) return Outcome::refused;
        shift_left(cursor_);
        changed_ = true;
        return Outcome::stay;
    }
    Outcome insert_blank() {
        if (cursor_ >= length_ || !last_blank()) return Outcome::refused;
        shift_right(cursor_);
        at(cursor_) = ' ';
        changed_ = true;
        return Outcome::stay;
    }
    Outcome clear() {
        std::fill(text_.begin(), text_.end(), ' ');
        cursor_ = 0;
        changed_ = true;
        return Outcome::stay;
    }
    Outcome clear_to_end() {
        std::fill(text_.begin() + cursor_, text_.end(), ' ');
        changed_ = true;
        return Outcome::stay;
    }
    // A lower-case letter becomes upper case, anything else lower case.
    Outcome change_case() {
        if (cursor_ < length_) {
            const auto ch = static_cast<std::uint8_t>(at(cursor_));
            const bool lower = options_.to_upper(ch) != ch;
            at(cursor_) = static_cast<char>(lower ? options_.to_upper(ch) : options_.to_lower(ch));
        }
        return right();
    }
    Outcome toggle_insert() {
        insert_ = !insert_;
        return Outcome::stay;
    }
    Outcome accept() { return Outcome::forward; }
    Outcome leave_unchanged() {
        text_ = saved_;
        return Outcome::backward;
    }
    // The first Esc after a change undoes it and stays; the next leaves.
    Outcome undo() {
        if (!changed_) return leave_unchanged();
        text_ = saved_;
        cursor_ = 0;
        changed_ = false;
        return Outcome::stay;
    }

    std::string text_;
    const std::string saved_;
    const int length_;
    const int width_;
    int cursor_ = 0;
    int window_start_ = 0;
    bool& insert_;   // the console's typing mode, kept from field to field
    bool& changed_;  // the console's flag: the operator altered this field
    const runtime::OptionsTable& options_;
};

const editing::Binding<StringEditor> StringEditor::keys[] = {
    {key::keypad_plus, &StringEditor::type_plus},
    {key::keypad_minus, &StringEditor::type_minus},
    {key::right, &StringEditor::right},
    {key::left, &StringEditor::left},
    {key::home, &StringEditor::home},
    {key::end, &StringEditor::end},
    {key::tab, &StringEditor::tab},
    {key::shift_tab, &StringEditor::back_tab},
    {key::ctrl_right, &StringEditor::word_right},
    {key::ctrl_left, &StringEditor::word_left},
    {key::backspace, &StringEditor::backspace},
    {key::del, &StringEditor::del},
    {key::keypad_star, &StringEditor::insert_blank},
    {key::ctrl_home, &StringEditor::clear},
    {key::ctrl_end, &StringEditor::clear_to_end},
    {key::ctrl_backslash, &StringEditor::change_case},
    {key::ins, &StringEditor::toggle_insert},
    {key::enter, &StringEditor::accept},
    {key::keypad_enter, &StringEditor::accept},
    {key::down, &StringEditor::accept},
    {key::up, &StringEditor::leave_unchanged},
    {key::esc, &StringEditor::undo},
};

Outcome StringEditor::press(int key) {
    const Outcome outcome = is_character(key) ? type(static_cast<char>(key))
                                              : editing::dispatch<StringEditor>(*this, keys, key);
    if (outcome == Outcome::stay || outcome == Outcome::refused) follow_cursor();
    return outcome;
}

}  // namespace

Console::StringResult Console::string_editor(int row, int column, int length, int width,
                                             std::string text, std::uint8_t attribute) {
    text.resize(static_cast<std::size_t>(std::max(length, 0)), ' ');
    width = std::clamp(width, 0, platform::text_columns + 1 - column);
    const std::uint8_t resting = display_.cell(row, column).attribute;
    StringEditor editor(std::move(text), width, state_, rt_.options());
    const Outcome outcome = editing::run(*this, editor, [&] {
        show_text(row, column, editor.window(), attribute);
        display_.set_cursor(row, std::min(column + editor.cursor_offset(), platform::text_columns));
        display_.set_cursor_shape(editor.insert() ? platform::CursorShape::half
                                                  : platform::CursorShape::underline);
        display_.show_cursor(true);
    });
    show_text(row, column, editor.start(), resting);
    display_.show_cursor(false);
    display_.flush();
    return {editor.text(), editing::direction_of(outcome)};
}

}  // namespace console
