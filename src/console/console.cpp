// The screen statements, the colour functions, the key wait and the tone.
#include "console/console.h"

#include <algorithm>

namespace console {

namespace {

constexpr int tone_hertz = 150;
constexpr int tone_ticks = 2;
constexpr int key_poll_ms = 55;  // one timer tick between Ctrl-Break polls

// Positions outside the screen move to the nearest edge instead of failing, so row 0 or a negative
// row becomes row 1.
int clamp_row(int row) {
    return std::clamp(row, 1, platform::text_rows);
}
int clamp_column(int column) {
    return std::clamp(column, 1, platform::text_columns);
}

// Rows or columns of an area from `start`: omitted or 0 runs to the edge.
int extent(std::optional<int> n, int start, int limit) {
    // `start` must already be clamped to 1..limit, or the room could go negative and std::clamp
    // would get a reversed range. With a limit of 25, start 20 leaves 25 + 1 - 20 = 6, which is
    // rows 20 to 25.
    const int room = limit + 1 - start;
    if (!n || *n == 0) return room;
    // A count beyond the edge is cut to the room left, and a negative one becomes 0, which makes
    // the callers' loops draw nothing.
    return std::clamp(*n, 0, room);
}

}  // namespace

std::uint8_t swap_colours(std::uint8_t a) {
    // Mask 0x88 holds blink and intensity in place while the two three-bit colours change sides:
    // 0x1E gives 0x08 | 0x60 | 0x01 = 0x69. Applying the swap twice gives the first value back.
    return static_cast<std::uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a >> 4) & 0x07));
}

std::string display_text(const runtime::OptionsTable& options, std::string_view text,
                         const values::Picture* picture) {
    if (!picture) return std::string(text);
    if (picture->kind() == values::PictureKind::string) {
        // A string picture fixes the length both ways: at width 5, "ABCDEFG" is cut to "ABCDE" and
        // "AB" is padded with three spaces.
        std::string s(text.substr(0, static_cast<std::size_t>(picture->width())));
        s.resize(static_cast<std::size_t>(picture->width()), ' ');
        return s;
    }
    return values::format_picture(options, text, *picture);
}

Console::Console(runtime::Runtime& rt, platform::Display& display, platform::Keyboard& keyboard)
    : rt_(rt), display_(display), keyboard_(keyboard) {
    display_.show_cursor(false);
    // The runtime is given this object's address, so the console has to stay where it is while
    // registered; copying is deleted in the class.
    rt_.set_screen_fields(this);
}

Console::~Console() {
    // Deregisters only itself: if another object has been registered since, that registration
    // stays.
    if (rt_.screen_fields() == this) rt_.set_screen_fields(nullptr);
}

void Console::read_environment() {
    if (rt_.dos().settings().no_lock_keys) state_.lock_keys = false;
}

std::uint8_t Console::default_attribute() const {
    std::uint8_t a = state_.default_attribute;
    const int fg = a & 0x0F, bg = (a >> 4) & 0x07;
    // Equal colours would make text invisible, so the three foreground colour bits are inverted:
    // 0x11 becomes 0x16, and 0x00 becomes 0x07. A foreground with the intensity bit is 8 or more
    // and cannot equal a background of 0..7, so it is left alone.
    if (fg == bg) a = static_cast<std::uint8_t>((a & 0xF0) | (fg ^ 7));
    return a;
}

std::uint8_t Console::current_attribute() const {
    return state_.hue_set ? state_.hue_attribute : default_attribute();
}

// Remembers where the last statement worked. show_value, enter_field and the colour functions fall
// back to this row and column when theirs are omitted.
void Console::record(int row, int column, int width) {
    state_.last_row = row;
    state_.last_column = column;
    state_.last_width = width;
}

void Console::set_hue(const Operand& foreground, const Operand& background, const Operand& border) {
    std::optional<int> fg, bg, bd;
    // Loading runs border, background, foreground, the reverse of the parameter order. Operands
    // taken from the result stack depend on this, so the three blocks must not be reordered.
    if (border)
        bd = values::value_long(rt_, values::load_value(rt_, *border, values::Role::source));
    if (background)
        bg = values::value_long(rt_, values::load_value(rt_, *background, values::Role::source));
    if (foreground)
        fg = values::value_long(rt_, values::load_value(rt_, *foreground, values::Role::source));
    set_hue(fg, bg, bd);
}

void Console::set_hue(std::optional<int> foreground, std::optional<int> background,
                      std::optional<int> border) {
    if (border) {
        state_.border_colour = static_cast<std::uint8_t>(*border & 0x0F);
        state_.border_set = true;
        display_.set_border(state_.border_colour);
    }
    if (foreground || background) {
        // An omitted colour takes 0 or 7 here; it does not keep its part of an earlier hue.
        const int bg = background ? (*background & 0x07) : 0;
        const int fg = foreground ? (*foreground & 0x1F) : 7;
        // Bit 0x10 of the foreground asks for blink and moves to attribute bit 0x80. Foreground 30
        // on background 1 gives 14 + 128 + 16 = 0x9E.
        state_.hue_attribute =
            static_cast<std::uint8_t>((fg & 0x0F) + ((fg & 0x10) ? 0x80 : 0) + bg * 16);
        state_.hue_set = true;
    } else if (!border) {
        // Reached when all three are omitted: drawing goes back to working without a hue. A call
        // with a border alone skips both branches and leaves the hue as it was.
        state_.hue_set = false;
        state_.border_set = false;
    }
}

void Console::blank_area(std::optional<int> row, std::optional<int> column, std::optional<int> rows,
                         std::optional<int> columns) {
    const int r0 = clamp_row(row.value_or(1)), c0 = clamp_column(column.value_or(1));
    const int nr = extent(rows, r0, platform::text_rows),
              nc = extent(columns, c0, platform::text_columns);
    for (int r = r0; r < r0 + nr; ++r)
        for (int c = c0; c < c0 + nc; ++c) {
            // With a hue set, the blanks take its attribute; without one, just the character is
            // passed on and no attribute is chosen here.
            if (state_.hue_set)
                display_.put(r, c, {' ', state_.hue_attribute});
            else
                display_.put_character(r, c, ' ');
        }
    record(r0, c0, nc);
    display_.flush();
}

void Console::paint_area(std::optional<int> row, std::optional<int> column, std::optional<int> rows,
                         std::optional<int> columns) {
    const int r0 = clamp_row(row.value_or(1)), c0 = clamp_column(column.value_or(1));
    const int nr = extent(rows, r0, platform::text_rows),
              nc = extent(columns, c0, platform::text_columns);
    // Unlike blank_area, this writes an attribute even when no hue is set, namely the adjusted
    // default. The characters are not touched.
    const std::uint8_t a = current_attribute();
    for (int r = r0; r < r0 + nr; ++r)
        for (int c = c0; c < c0 + nc; ++c) display_.put_attribute(r, c, a);
    record(r0, c0, nc);
    display_.flush();
}

void Console::show_text(int row, int column, std::string_view text, std::uint8_t attribute) {
    // Text past the right edge is dropped, not wrapped. Row and column must be clamped by the
    // caller, which also does the flush; the last position is not recorded.
    for (std::size_t i = 0;
         i < text.size() && column + static_cast<int>(i) <= platform::text_columns; ++i) {
        const int c = column + static_cast<int>(i);
        display_.put(row, c, {static_cast<std::uint8_t>(text[i]), attribute});
    }
}

void Console::show_value(std::optional<int> row, std::optional<int> column,
                         const values::Descriptor& value, const values::Picture* picture) {
    const int r = row ? clamp_row(*row) : state_.last_row;
    const int c = column ? clamp_column(*column) : state_.last_column;
    const std::string text = display_text(rt_.options(), values::value_text(rt_, value), picture);
    for (std::size_t i = 0; i < text.size() && c + static_cast<int>(i) <= platform::text_columns;
         ++i) {
        const auto ch = static_cast<std::uint8_t>(text[i]);
        if (ch == 0) continue;  // a zero byte leaves its cell as it was
        const int col = c + static_cast<int>(i);
        if (state_.hue_set)
            display_.put(r, col, {ch, state_.hue_attribute});
        else
            display_.put_character(r, col, ch);
    }
    // Records the starting column, not the end of the text, so a following call without a position
    // draws over the same place. The width is the text's length up to 255, even when the right
    // edge cut the display.
    record(r, c, static_cast<int>(std::min<std::size_t>(text.size(), 255)));
    display_.flush();
}

Direction Console::enter_field(std::optional<int> row, std::optional<int> column,
                               const values::Descriptor& variable, const values::Picture& picture) {
    const int r = row ? clamp_row(*row) : state_.last_row;
    const int c = column ? clamp_column(*column) : state_.last_column;
    // The field stands out by having its foreground and background exchanged while it is edited.
    const std::uint8_t attribute = swap_colours(current_attribute());
    const values::Value loaded = values::load_value(rt_, variable, values::Role::source);
    Direction direction;
    if (picture.kind() == values::PictureKind::string) {
        std::string text = values::full_text(rt_, loaded);
        const int length = static_cast<int>(text.size());
        // The editor gets both sizes: a 30-character variable under a 10-wide picture is edited
        // with length 30 through a width of 10. The length is read before the text is moved into
        // the editor.
        const int width = std::min(length, picture.width());
        record(r, c, width);
        StringResult result = string_editor(r, c, length, width, std::move(text), attribute);
        display_.show_cursor(false);
        values::assign_text(rt_, result.text, variable);
        direction = result.direction;
    } else {
        const double v = values::value_real(rt_, loaded);
        record(r, c, picture.width());
        PictureResult result = picture_editor(r, c, v, picture, attribute);
        display_.show_cursor(false);
        values::store_value(rt_, values::real_value(result.value), variable);
        direction = result.direction;
    }
    display_.flush();
    return direction;
}

std::uint8_t Console::attribute_at(std::optional<int> row, std::optional<int> column) {
    const int r = row ? clamp_row(*row) : state_.last_row;
    const int c = column ? clamp_column(*column) : state_.last_column;
    return display_.cell(r, c).attribute;
}

std::int32_t Console::foreground_at(std::optional<int> row, std::optional<int> column) {
    const std::uint8_t a = attribute_at(row, column);
    // Reverses the packing done by set_hue: 0x9E gives 14 + 16 = 30, so the result can be passed
    // back as a foreground.
    const std::int32_t v = (a & 0x0F) + ((a & 0x80) ? 16 : 0);
    values::push_long(rt_, v);
    return v;
}

std::int32_t Console::background_at(std::optional<int> row, std::optional<int> column) {
    // The mask drops the blink bit, which would otherwise add 8: 0x9E shifts to 9 and leaves
    // background 1.
    const std::int32_t v = (attribute_at(row, column) >> 4) & 0x07;
    values::push_long(rt_, v);
    return v;
}

int Console::read_key() {
    // Pending drawing must be on the screen before the wait, or the user would be answering
    // something not yet shown.
    display_.flush();
    for (;;) {
        // A request to end is acted on by the poll; where it is held, the
        // wait gives up instead.
        rt_.poll_break();
        if (keyboard_.termination()) return key::none;
        // A break nobody answered must not keep every wait short.
        if (keyboard_.break_pending()) keyboard_.take_break();
        // A wait that times out goes round again, so the break poll runs even while no key is
        // pressed.
        if (!keyboard_.wait_key(key_poll_ms)) continue;
        const auto event = keyboard_.take_key();
        if (!event) continue;
        // A key without a logical code is swallowed and the wait goes on.
        if (auto code = logical_key(*event)) return *code;
    }
}

void Console::error_tone() {
    if (!state_.sound) return;
    // The flush comes first so that the screen is up to date while the tone sounds.
    display_.flush();
    display_.tone(tone_hertz, tone_ticks);
}

void Console::finish() {
    display_.show_cursor(false);
    display_.set_cursor(platform::text_rows, 1);
    display_.flush();
}

std::string Console::read_field(int row, int column, int width) {
    std::string s;
    const int r = clamp_row(row);
    for (int i = 0; i < width; ++i) {
        const int c = column + i;
        // The result has exactly `width` characters, with spaces for columns off the screen: on 80
        // columns, column 79 with width 4 gives two cells and two spaces. The column is therefore
        // not clamped, though the row is.
        s.push_back(c >= 1 && c <= platform::text_columns
                        ? static_cast<char>(display_.cell(r, c).character)
                        : ' ');
    }
    return s;
}

void Console::write_field(int row, int column, std::uint8_t attribute, std::string_view text) {
    // Here the column is clamped, unlike in read_field: text aimed left of the screen starts at
    // column 1 with its first character.
    show_text(clamp_row(row), clamp_column(column), text, attribute);
    display_.flush();
}

}  // namespace console
