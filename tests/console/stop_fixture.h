// The trap screens over an in-memory screen and a scripted keyboard; the
// end of the program comes back to the test as ProgramEnded, and the
// screen can be photographed at the moment each key is read.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/program.h"
#include "console/traps.h"
#include "platform/terminal/key_decoder.h"
#include "support/test_support.h"

namespace stop_test {

struct ProgramEnded {
    int exit_code;
};

// The whole screen at one moment.
struct Snapshot {
    std::array<platform::Cell, platform::text_rows * platform::text_columns> cells{};
    int cursor_row = 1, cursor_column = 1;
    bool cursor_visible = false;

    explicit Snapshot(const platform::Display& d)
        : cursor_row(d.cursor_row()),
          cursor_column(d.cursor_column()),
          cursor_visible(d.cursor_visible()) {
        for (int r = 1; r <= platform::text_rows; ++r)
            for (int c = 1; c <= platform::text_columns; ++c) cells[index(r, c)] = d.cell(r, c);
    }
    platform::Cell cell(int row, int column) const { return cells[index(row, column)]; }
    std::string text(int row, int column, int width) const {
        std::string s;
        for (int c = column; c < column + width; ++c)
            s.push_back(static_cast<char>(cell(row, c).character));
        return s;
    }
    static std::size_t index(int row, int column) {
        return static_cast<std::size_t>((row - 1) * platform::text_columns + column - 1);
    }
};

// Runs a hook before every key it hands out.
class HookKeyboard : public platform::ScriptedKeyboard {
  public:
    std::function<void()> before_key;
    std::optional<platform::KeyEvent> take_key() override {
        if (before_key && peek_key()) before_key();
        return ScriptedKeyboard::take_key();
    }
};

class TrapsTest : public ::testing::Test {
  protected:
    TrapsTest()
        : rt(testing_support::make_runtime(dir.path())),
          con(std::make_unique<console::Console>(*rt, screen, keys)),
          traps(std::make_unique<console::Traps>(*con)) {
        traps->set_end_program([](int code) { throw ProgramEnded{code}; });
        console::install_trap_screens(*traps);
        keys.before_key = [this] { shots.emplace_back(screen); };
    }

    // Queues one key, given as the bytes its terminal sequence has.
    void press(std::string_view bytes) {
        platform::KeyDecoder d;
        d.feed(bytes);
        platform::KeyEvent k;
        for (;;) {
            const auto r = d.next(true, k);
            if (r == platform::KeyDecoder::Result::empty) break;
            if (r == platform::KeyDecoder::Result::key) keys.push(k);
        }
    }
    void type(std::string_view text) {
        for (char c : text) press(std::string_view(&c, 1));
    }

    // The exit code the call ended the program with, or nothing when it returned.
    std::optional<int> exit_code_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const ProgramEnded& e) {
            return e.exit_code;
        }
        return std::nullopt;
    }

    // Every cell of a rectangle with one attribute, to tell restored cells apart.
    void paint(std::uint8_t attribute, char character = '.') {
        for (int r = 1; r <= platform::text_rows; ++r)
            for (int c = 1; c <= platform::text_columns; ++c)
                screen.put(r, c, platform::Cell{static_cast<std::uint8_t>(character), attribute});
    }

    std::size_t tones() const { return screen.tones().size(); }

    testing_support::TempDir dir;
    std::unique_ptr<runtime::Runtime> rt;
    platform::MemoryDisplay screen;
    HookKeyboard keys;
    std::unique_ptr<console::Console> con;
    std::unique_ptr<console::Traps> traps;
    std::vector<Snapshot> shots;  // the screen as each key was read
};

// Terminal byte sequences of the keys the tests press.
namespace seq {
constexpr std::string_view esc = "\x1b", enter = "\r", f1 = "\x1bOP", kp_enter = "\x1bOM";
constexpr std::string_view shift_enter = "\x1b[13;2u", ctrl_enter = "\x1b[13;5u",
                           ctrl_esc = "\x1b[27;5u";
constexpr std::string_view ctrl_q = "\x11", left = "\x1b[D";
}  // namespace seq

}  // namespace stop_test
