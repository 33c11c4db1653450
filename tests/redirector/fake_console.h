// A keyboard and clock for the run: keys are queued by the test or by a
// hook that sees every key test; waiting moves a clock of its own, and so
// may the test.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>

#include "redirector/run_console.h"

namespace redirector_test {

class FakeConsole : public redirector::RunConsole {
  public:
    std::optional<redirector::KeyPress> take_key() override {
        ++key_tests;
        if (on_key_test) on_key_test(*this);
        if (keys.empty()) return std::nullopt;
        const redirector::KeyPress k = keys.front();
        keys.pop_front();
        return k;
    }
    void discard_keys() override {
        keys.clear();
        ++discards;
    }
    bool wait_for_key(int milliseconds) override {
        if (!keys.empty()) return true;
        elapsed_ms += milliseconds;
        // A run that waits this long is stuck: fail the test instead of hanging.
        if (elapsed_ms > 600'000) throw std::runtime_error("the run waited ten minutes");
        if (on_wait) on_wait(*this);
        return !keys.empty();
    }
    std::uint32_t ticks() override { return static_cast<std::uint32_t>(elapsed_ms * 182 / 10000); }
    std::int64_t milliseconds() override { return elapsed_ms; }
    bool break_requested() override { return broken; }
    bool operator_present() override { return attended; }

    void press(std::uint8_t character, std::uint8_t scan = 0) { keys.push_back({character, scan}); }

    std::deque<redirector::KeyPress> keys;
    std::function<void(FakeConsole&)> on_key_test;
    std::function<void(FakeConsole&)> on_wait;
    std::int64_t elapsed_ms = 0;
    int key_tests = 0;
    int discards = 0;
    bool broken = false;
    bool attended = true;
};

}  // namespace redirector_test
