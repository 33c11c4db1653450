// The run's screen and keyboard on the platform terminal.
#pragma once

#include "platform/clock.h"
#include "platform/terminal/display.h"
#include "platform/terminal/keyboard.h"
#include "redirector/panel.h"
#include "redirector/run_console.h"

namespace redirector {

// Adapts the platform terminal to the two interfaces a run works with: one class draws, the other
// reads keys, time and break requests. Both keep references to a display or keyboard created
// elsewhere, which must therefore outlive them. The two classes share no state with each other.
class TerminalScreen : public PanelScreen {
  public:
    explicit TerminalScreen(platform::Display& display) : display_(display) {}
    void put(int row, int column, std::uint8_t character, std::uint8_t attribute) override;
    void clear(std::uint8_t attribute) override;
    void move_cursor(int row, int column) override;
    void set_cursor_visible(bool visible) override;
    void flush() override;

  private:
    platform::Display& display_;
};

class TerminalConsole : public RunConsole {
  public:
    // `operator_present`: the keyboard reads a terminal.
    TerminalConsole(platform::Keyboard& keyboard, bool operator_present)
        : keyboard_(keyboard), operator_present_(operator_present) {}
    std::optional<KeyPress> take_key() override;
    void discard_keys() override;
    bool wait_for_key(int milliseconds) override;
    std::uint32_t ticks() override;
    std::int64_t milliseconds() override;
    bool break_requested() override;
    bool operator_present() override { return operator_present_; }

  private:
    platform::Keyboard& keyboard_;
    // Fixed at construction; a later change of the input source is not noticed.
    bool operator_present_;
    // Held by value, so each console has its own clock object.
    platform::TickClock clock_;
};

}  // namespace redirector
