// Line-level rules of text files: the line reader, tab expansion, and the
// comma-delimited writer and reader of one record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/runtime.h"
#include "values/values.h"

namespace textfile {

constexpr std::uint8_t ctrl_z = 26;
constexpr std::size_t line_block = 50;  // the line reader reads this much at a time
constexpr std::size_t min_line_capacity = 512;
constexpr std::size_t max_line_capacity = 65500;
constexpr std::size_t max_parse_work = 65519;
constexpr std::size_t max_token = 255;

// Capacity of the line buffer for a transfer length: 3 x length, kept
// between 512 and 65500.
std::size_t line_capacity(std::size_t transfer_length);

// Fills the span with the next bytes of the file and gives their count; 0
// at the end of the file.
using BlockReader = std::function<std::size_t(std::span<std::uint8_t>)>;

struct TextLine {
    bool found = false;        // false: end of file or Ctrl-Z before any byte
    std::string text;          // the stored characters, line end excluded
    std::size_t consumed = 0;  // bytes taken from the file, line end included
};

// One line from `read`: LF ends it, CR sends storing back to the line's
// start, Ctrl-Z ends it unconsumed, bytes beyond the capacity are dropped.
// Blocks are read `line_block` bytes at a time; the caller puts the file
// position back to line start + consumed.
TextLine read_text_line(const BlockReader& read, std::size_t transfer_length);

// `line` with every tab expanded by blanks to the next column that is a
// multiple of 8 (columns from 0), cut at `width` and padded with blanks to it.
std::string expand_tabs(std::string_view line, std::size_t width);

// The comma-delimited text of the record group's current contents (without
// the line end); the line is always shorter than 10 x members + record length.
std::string format_delimited_record(runtime::Runtime& rt, const values::Descriptor& group);

// The record group's members as the writer visits them, settled once for
// all the records of a file: each stored text by where its bytes lie and
// how many of them count, anything else by the member to convert.
class DelimitedLayout {
  public:
    DelimitedLayout() = default;
    // `members` is the group's flattened list; it and the group's storage
    // must outlive the layout.
    DelimitedLayout(const values::Descriptor& group, std::span<const values::Descriptor> members);

    // Bytes a buffer needs to take one line: its capacity and room for the
    // whole blocks stored past the last field.
    std::size_t room() const;
    // The record's line formatted straight into `out` (room() bytes); gives
    // its length. What lies in `out` past the line is left undefined.
    std::size_t format(runtime::Runtime& rt, std::uint8_t* out) const {
        if (quick_) {
            const std::size_t length = quick_(*this, out);
            if (length != no_line) return length;
        }
        return format_fields(rt, out);
    }

  private:
    struct Field {
        const std::uint8_t* text = nullptr;          // stored text: its bytes
        std::size_t width = 0;                       // and how many of them count
        const values::Descriptor* member = nullptr;  // otherwise: the member to convert
    };
    // A record of short stored texts only, whose longest line fits and
    // whose buffer may be read for whole blocks past its end: the blank
    // flags of the record's first bytes are taken once, 16 at a time, and
    // each field's length is read off them; its bytes are copied in a
    // fixed number of blocks, with no test of the line's length.
    struct TextField {
        std::size_t offset = 0;    // in the record
        std::size_t flags_at = 0;  // the byte of the blank flags where its word lies
        std::uint64_t bytes = 0;   // the bits of its bytes in that word
        std::uint64_t before = 0;  // the bit just before them
        std::size_t first = 0;     // and its index
    };
    // Gives no line when the texts hold a NUL or a quote, which
    // format_fields turns into blanks.
    using Quick = std::size_t (*)(const DelimitedLayout&, std::uint8_t*);
    static constexpr std::size_t no_line = ~std::size_t{0};
    // For a record whose fields lie in its first `span_blocks` blocks and
    // take at most `blocks` blocks each.
    template <std::size_t span_blocks, std::size_t blocks>
    static std::size_t format_texts(const DelimitedLayout& layout, std::uint8_t* out);
    template <std::size_t... k>
    static constexpr std::array<Quick, sizeof...(k)> quick_table(std::index_sequence<k...>);
    std::size_t format_fields(runtime::Runtime& rt, std::uint8_t* out) const;
    void settle_texts(const values::Descriptor& group);

    std::vector<Field> fields_;
    std::size_t capacity_ = 0;      // 10 x members + record length
    std::vector<TextField> texts_;  // empty: every line goes through fields_
    Quick quick_ = nullptr;         // formats texts_
    const std::uint8_t* record_ = nullptr;
};

// Takes the next token (at most 255 characters) off the front of `rest`,
// past its comma; `rest` becomes empty when nothing useful is left.
std::string next_delimited_token(std::string_view& rest);

// Clears the record group and fills its fields from one line (line end
// excluded). Doubled quotes inside a token stand for one quote.
void parse_delimited_record(runtime::Runtime& rt, std::string_view line,
                            const values::Descriptor& group);

}  // namespace textfile
