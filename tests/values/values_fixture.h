// A runtime for value tests, an in-memory screen standing in for the
// console, and small helpers for reading variables back.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/test_support.h"
#include "values/values.h"

namespace values_test {

// Remembers what was written at each position and answers reads from it.
class FakeScreen : public runtime::ScreenFieldAccess {
  public:
    struct Write {
        int row, column;
        std::uint8_t attribute;
        std::string text;
    };
    std::string read_field(int row, int column, int width) override {
        auto it = shown.find({row, column});
        std::string s = it == shown.end() ? std::string() : it->second;
        s.resize(static_cast<std::size_t>(width), ' ');
        return s;
    }
    void write_field(int row, int column, std::uint8_t attribute, std::string_view text) override {
        writes.push_back({row, column, attribute, std::string(text)});
        shown[{row, column}] = std::string(text);
    }
    std::map<std::pair<int, int>, std::string> shown;
    std::vector<Write> writes;
};

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

class ValuesTest : public ::testing::Test {
  protected:
    ValuesTest() : rt(testing_support::make_runtime(dir.path())) {}

    std::string text_of(const values::Descriptor& d) {
        auto b = d.bytes();
        return std::string(b.begin(), b.end());
    }
    std::int32_t long_of(const values::Descriptor& d) {
        return values::value_long(*rt, values::load_value(*rt, d, values::Role::source));
    }
    double real_of(const values::Descriptor& d) {
        return values::value_real(*rt, values::load_value(*rt, d, values::Role::source));
    }
    // The halt code of running f, or -1 when it returns normally.
    template <typename F>
    int halt_code(F&& f) {
        try {
            f();
        } catch (const testing_support::HaltCaught& h) {
            return h.halt.code;
        }
        return -1;
    }

    testing_support::TempDir dir;
    std::unique_ptr<runtime::Runtime> rt;
};

}  // namespace values_test
