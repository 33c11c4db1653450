// Bytes of a text format gathered in memory and handed to the output in
// blocks of a mebibyte, so that a dump makes few large writes.
#pragma once

#include <string>

#include "kavlist/dump_sink.h"

namespace kavlist {

class TextBuffer {
  public:
    static constexpr std::size_t block = 1 << 20;

    explicit TextBuffer(TextOut& out) : out_(out) { bytes_.reserve(block + block / 4); }
    std::string& bytes() { return bytes_; }
    // Writes what is gathered once it fills a block.
    bool spill(std::string& error) { return bytes_.size() < block || flush(error); }
    bool flush(std::string& error) {
        const bool ok = bytes_.empty() || out_.write(bytes_, error);
        bytes_.clear();
        return ok;
    }

  private:
    TextOut& out_;
    std::string bytes_;
};

}  // namespace kavlist
