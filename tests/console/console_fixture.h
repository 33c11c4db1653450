// A console over an in-memory screen and a scripted keyboard, with keys
// given as the bytes a terminal sends for them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "console/console.h"
#include "platform/terminal/key_decoder.h"
#include "support/test_support.h"

namespace console_test {

// Terminal byte sequences of the keys the tests press.
namespace seq {
constexpr std::string_view esc = "\x1b", enter = "\r", backspace = "\x7f", tab = "\t",
                           shift_tab = "\x1b[Z";
constexpr std::string_view up = "\x1b[A", down = "\x1b[B", right = "\x1b[C", left = "\x1b[D";
constexpr std::string_view home = "\x1b[1~", end = "\x1b[4~", ins = "\x1b[2~", del = "\x1b[3~";
constexpr std::string_view page_up = "\x1b[5~", f1 = "\x1bOP";
constexpr std::string_view ctrl_left = "\x1b[1;5D", ctrl_right = "\x1b[1;5C";
constexpr std::string_view ctrl_home = "\x1b[1;5H", ctrl_end = "\x1b[1;5F";
constexpr std::string_view kp_star = "\x1bOj", kp_plus = "\x1bOk", kp_minus = "\x1bOm",
                           kp_enter = "\x1bOM";
constexpr std::string_view ctrl_backslash = "\x1c";
}  // namespace seq

class ConsoleTest : public ::testing::Test {
  protected:
    ConsoleTest()
        : rt(testing_support::make_runtime(dir.path())),
          con(std::make_unique<console::Console>(*rt, screen, keys)) {}

    // Queues one key, given as the bytes of its terminal sequence.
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
    // Each character of `text` as a key of its own.
    void type(std::string_view text) {
        for (char c : text) press(std::string_view(&c, 1));
    }
    std::size_t tones() const { return screen.tones().size(); }
    std::string row_text(int row, int column, int width) const {
        return screen.text(row, column, width);
    }

    testing_support::TempDir dir;
    std::unique_ptr<runtime::Runtime> rt;
    platform::MemoryDisplay screen;
    platform::ScriptedKeyboard keys;
    std::unique_ptr<console::Console> con;
};

}  // namespace console_test
