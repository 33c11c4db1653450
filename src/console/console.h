// The console of the exports: the text screen's statements (colours,
// areas, values, the colour functions), the key wait, the error tone and
// field entry through the string and picture editors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/keys.h"
#include "platform/terminal/display.h"
#include "platform/terminal/keyboard.h"
#include "runtime/runtime.h"
#include "values/picture.h"
#include "values/values.h"

namespace console {

struct ConsoleState {
    bool hue_set = false;
    std::uint8_t hue_attribute = 0;
    bool border_set = false;
    std::uint8_t border_colour = 0;
    std::uint8_t default_attribute = 7;
    int last_row = 1, last_column = 1;
    int last_width = 0;
    bool insert_mode = false;
    bool changed = false;
    bool sound = true;
    bool lock_keys = true;  // off when NOLOCKS exists at start-up
};

// How an editor was left.
enum class Direction : std::uint8_t { forward, backward };

// An operand that may be omitted.
using Operand = std::optional<values::Descriptor>;

class Console : public runtime::ScreenFieldAccess {
  public:
    // Hides the cursor and registers itself as the runtime's screen fields.
    Console(runtime::Runtime& rt, platform::Display& display, platform::Keyboard& keyboard);
    ~Console() override;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Lock-key handling off when NOLOCKS was in the environment (platform settings).
    void read_environment();

    ConsoleState& state() { return state_; }
    const ConsoleState& state() const { return state_; }
    platform::Display& display() { return display_; }
    platform::Keyboard& keyboard() { return keyboard_; }
    runtime::Runtime& runtime() { return rt_; }

    // Operands are values (the LONG result stack among them); the
    // background is evaluated before the foreground.
    void set_hue(const Operand& foreground, const Operand& background, const Operand& border);
    void set_hue(std::optional<int> foreground, std::optional<int> background,
                 std::optional<int> border);
    void blank_area(std::optional<int> row = {}, std::optional<int> column = {},
                    std::optional<int> rows = {}, std::optional<int> columns = {});
    void paint_area(std::optional<int> row = {}, std::optional<int> column = {},
                    std::optional<int> rows = {}, std::optional<int> columns = {});
    void show_value(std::optional<int> row, std::optional<int> column,
                    const values::Descriptor& value, const values::Picture* picture = nullptr);
    // Returns how the field was left; the result is stored either way.
    Direction enter_field(std::optional<int> row, std::optional<int> column,
                          const values::Descriptor& variable, const values::Picture& picture);
    // Push their result onto the LONG result stack and return it.
    std::int32_t foreground_at(std::optional<int> row = {}, std::optional<int> column = {});
    std::int32_t background_at(std::optional<int> row = {}, std::optional<int> column = {});
    // The next key's logical code; key::none when the program is asked to
    // end and the Ctrl-Break poll leaves that to the caller.
    int read_key();
    void error_tone();
    // Program end: cursor to row 25 column 1, the screen as it is.
    void finish();

    // The attribute drawing uses where no hue is set.
    std::uint8_t default_attribute() const;
    // The hue, or the default attribute when none is set.
    std::uint8_t current_attribute() const;

    // The editors, callable directly (the statements above use them).
    struct StringResult {
        std::string text;
        Direction direction;
    };
    StringResult string_editor(int row, int column, int length, int width, std::string text,
                               std::uint8_t attribute);
    struct PictureResult {
        double value;
        Direction direction;
    };
    PictureResult picture_editor(int row, int column, double value, const values::Picture& picture,
                                 std::uint8_t attribute);

    // Screen fields (kinds 14 and 16) read and write the cells directly.
    std::string read_field(int row, int column, int width) override;
    void write_field(int row, int column, std::uint8_t attribute, std::string_view text) override;

  private:
    void record(int row, int column, int width);
    std::uint8_t attribute_at(std::optional<int> row, std::optional<int> column);
    void show_text(int row, int column, std::string_view text, std::uint8_t attribute);

    runtime::Runtime& rt_;
    platform::Display& display_;
    platform::Keyboard& keyboard_;
    ConsoleState state_;
};

// Attribute with its foreground and background colours swapped; blink and
// intensity stay.
std::uint8_t swap_colours(std::uint8_t attribute);

// Text through a picture as show_value shows it.
std::string display_text(const runtime::OptionsTable& options, std::string_view text,
                         const values::Picture* picture);

}  // namespace console
