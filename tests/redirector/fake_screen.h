// A screen of 25 x 80 cells in memory for the panel, with counts of what
// reached it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "redirector/panel.h"

namespace redirector_test {

class FakeScreen : public redirector::PanelScreen {
  public:
    struct Cell {
        std::uint8_t character = '.';
        std::uint8_t attribute = 7;
    };

    void put(int row, int column, std::uint8_t character, std::uint8_t attribute) override {
        cells_.at(index(row, column)) = {character, attribute};
        ++puts;
    }
    void clear(std::uint8_t attribute) override {
        cells_.fill({' ', attribute});
        cursor_row = 1;
        cursor_column = 1;
        ++clears;
    }
    void move_cursor(int row, int column) override {
        cursor_row = row;
        cursor_column = column;
    }
    void set_cursor_visible(bool visible) override { cursor_visible = visible; }
    void flush() override {
        ++flushes;
        if (on_flush) on_flush(*this);
    }

    const Cell& at(int row, int column) const { return cells_.at(index(row, column)); }
    // The characters of `n` cells from (row, column).
    std::string text(int row, int column, int n) const {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += static_cast<char>(cells_.at(index(row, column) + i).character);
        return s;
    }
    // True when every one of `n` cells from (row, column) has the attribute.
    bool all_attribute(int row, int column, int n, std::uint8_t attribute) const {
        for (int i = 0; i < n; ++i) {
            if (cells_.at(index(row, column) + i).attribute != attribute) return false;
        }
        return true;
    }

    std::function<void(FakeScreen&)> on_flush;
    int puts = 0;
    int flushes = 0;
    int clears = 0;
    int cursor_row = 0;
    int cursor_column = 0;
    bool cursor_visible = true;

  private:
    static std::size_t index(int row, int column) {
        return static_cast<std::size_t>((row - 1) * 80 + (column - 1));
    }
    std::array<Cell, 25 * 80> cells_{};
};

}  // namespace redirector_test
