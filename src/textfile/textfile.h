// Text files at run time: a declared DOS file with its name variable, record
// group and attributes, the control block the statements keep, and the
// statement family (remove, open, create, close, add, set, next, get, put,
// flush, empty and the functions pointer, bytes and end-of-file).
//
// Use from a program:
//   textfile::TextFile out({.name = output_name, .record = out_group, .comma_delimited = true});
//   textfile::text_remove(rt, out);
//   if (textfile::text_open(rt, out) != 0) textfile::text_create(rt, out);
//   textfile::text_add(rt, out);            // one line per record
//   textfile::text_close(rt, out);
// Every statement sets rt's current error code (0 first) and returns it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "runtime/runtime.h"
#include "textfile/line_format.h"
#include "values/values.h"

namespace textfile {

// Bits of TextFileControl::flags.
namespace flag {
constexpr std::uint16_t raw = 1;
constexpr std::uint16_t open = 2;
constexpr std::uint16_t reading = 4;  // sequential reading has started since the last text_set
constexpr std::uint16_t at_end = 8;
constexpr std::uint16_t comma_delimited = 16;
constexpr unsigned handle_shift = 5;  // bits 5..15 hold the handle while open
constexpr std::uint16_t low_bits = (1u << handle_shift) - 1;
}  // namespace flag

// Values of TextFileControl::state.
namespace state {
constexpr std::uint8_t declared = 0;
constexpr std::uint8_t opened = 1;
constexpr std::uint8_t closed = 2;
constexpr std::uint8_t sequential = 6;
}  // namespace state

struct TextFileDeclaration {
    std::optional<values::Descriptor> name;    // the variable holding the file name
    std::optional<values::Descriptor> record;  // a GROUP, or none: the file transfers nothing
    bool comma_delimited = false;
    bool raw = false;  // fixed-length records of raw bytes, no line ends
    // Names an operator types must hold only the characters DOS allows;
    // a program that hands over a path of the host's own clears this.
    bool check_name = true;
    // Every record's bytes (line end excluded) pass through this on their
    // way to the file, when set (a change of encoding, say).
    std::function<std::string(std::string_view)> line_transform = {};
};

struct TextFileControl {
    std::uint16_t flags = 0;
    std::uint32_t last_length =
        0;  // bytes of the last record operation; after an open, the file size
    std::uint32_t last_position = 0;  // 0-based offset of the last record read or written
    std::uint32_t next_position = 0;  // 0-based offset where sequential reading stands
    std::uint8_t state = state::declared;
};

// Bytes gathered for one write (or the ends of the lines among them):
// grown as lines need, never cleared or filled element by element, so that
// a line is formatted straight into it.
template <class T>
class GatherBuffer {
  public:
    GatherBuffer() = default;
    GatherBuffer(GatherBuffer&& other) noexcept { *this = std::move(other); }
    GatherBuffer& operator=(GatherBuffer&& other) noexcept;

    // At least `n` elements of room past the end (the ones held stay).
    T* room(std::size_t n) {
        if (capacity_ - size_ < n) [[unlikely]]
            enlarge(n);
        return data_.get() + size_;
    }
    // The next `n` elements of that room now belong to the buffer.
    void grow(std::size_t n) { size_ += n; }
    std::span<const T> held() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool allocated() const { return capacity_ > 0; }
    void clear() { size_ = 0; }
    void release();

  private:
    [[gnu::noinline]] void enlarge(std::size_t n);
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0, capacity_ = 0;
};
using ByteBuffer = GatherBuffer<std::uint8_t>;

class TextFile : public runtime::RegisteredFile {
  public:
    // A record that is not a GROUP is a fault of the program: std::invalid_argument.
    explicit TextFile(TextFileDeclaration declaration);
    ~TextFile() override;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    const TextFileDeclaration& declaration() const { return decl_; }
    const TextFileControl& control() const { return control_; }
    bool is_open() const { return (control_.flags & flag::open) != 0; }
    platform::Handle handle() const {
        return static_cast<platform::Handle>(control_.flags >> flag::handle_shift);
    }
    // Fully qualified path registered while open (empty otherwise).
    const std::string& path() const { return path_; }
    // Access code the open was granted (platform::access_*), while open.
    std::uint8_t access() const { return access_; }
    bool writable() const { return is_open() && access_ != platform::access_read; }
    // Record length in bytes (0 without a record group).
    std::size_t record_length() const;

    // Write-behind: lines that text_add appends are gathered in memory and
    // written in blocks of about `bytes`; 0 (the default) writes every line
    // at once. Files, pipes, standard output and devices such as NUL are
    // gathered; printer and serial ports never are, since the operator
    // answers their refusals line by line. Every other statement on the
    // file, and closing at program end, writes the gathered lines first;
    // a failed deferred write is reported by the statement that finds it.
    void set_write_behind(std::size_t bytes) {
        write_behind_ = bytes;
        settle_lines();
    }
    std::size_t write_behind() const { return write_behind_; }
    std::size_t pending_bytes() const { return pending_.size(); }
    // Records that text_add appended since the file was opened and that
    // reached the file whole (gathered ones once written; a record cut
    // short by a full disk does not count). Kept after the close.
    std::uint64_t records_added() const { return added_; }

    void close_at_exit() override;

  private:
    friend struct Statements;
    // Settles whether text_add may take the short way, that of every kept
    // record of an export: a comma-delimited line, as it stands, gathered
    // behind the lines before it. Open, close and write-behind change it.
    void settle_lines();
    bool gathers_lines_ = false;
    TextFileDeclaration decl_;
    std::vector<values::Descriptor> members_;  // the record group's, flattened once
    DelimitedLayout layout_;                   // of a comma-delimited file's lines
    std::size_t line_room_ = 0;                // bytes one record's line may take to build
    ByteBuffer line_;                          // the record being written, when not gathered
    std::string transformed_;                  // its bytes after the line transform
    TextFileControl control_;
    runtime::Runtime* rt_ = nullptr;  // while open
    std::string path_;
    std::uint8_t access_ = platform::access_read;
    bool port_ = false;  // a printer or serial port: written line by line
    std::size_t write_behind_ = 0;
    ByteBuffer pending_;
    GatherBuffer<std::size_t> pending_ends_;  // where each gathered record ends in pending_
    std::uint64_t pending_base_ = 0;          // file offset of the first gathered byte
    std::uint64_t added_ = 0;
};

std::uint16_t text_remove(runtime::Runtime& rt, TextFile& file);
std::uint16_t text_open(runtime::Runtime& rt, TextFile& file);
std::uint16_t text_create(runtime::Runtime& rt, TextFile& file);
std::uint16_t text_close(runtime::Runtime& rt, TextFile& file);
// Appends one record; a length of 1..record length writes that much of it.
std::uint16_t text_add(runtime::Runtime& rt, TextFile& file,
                       std::optional<std::int32_t> length = std::nullopt);
// Positions sequential reading at the 1-based byte `pointer` (none, 0 or
// less: the start).
std::uint16_t text_set(runtime::Runtime& rt, TextFile& file,
                       std::optional<std::int32_t> pointer = std::nullopt);
std::uint16_t text_next(runtime::Runtime& rt, TextFile& file);
// A record at the 1-based byte `pointer` (none: the last position).
std::uint16_t text_get(runtime::Runtime& rt, TextFile& file,
                       std::optional<std::int32_t> pointer = std::nullopt,
                       std::optional<std::int32_t> length = std::nullopt);
std::uint16_t text_put(runtime::Runtime& rt, TextFile& file,
                       std::optional<std::int32_t> pointer = std::nullopt,
                       std::optional<std::int32_t> length = std::nullopt);
std::uint16_t text_flush(runtime::Runtime& rt, TextFile& file);
std::uint16_t text_empty(runtime::Runtime& rt, TextFile& file);

// Functions: they read the control block and leave the error code alone.
std::int32_t text_pointer(const TextFile& file);
std::uint32_t text_bytes(const TextFile& file);
int text_eof(const TextFile& file);

// Writes the lines gathered by write-behind. On failure sets the OS error
// code (999 for a full disk) and returns it; on success leaves the current
// error code as it is and returns 0. For use before a stop screen or a halt.
std::uint16_t write_pending(runtime::Runtime& rt, TextFile& file);

// Whether every character of a name (NUL bytes and trailing blanks already
// dealt with) may stand in a file name.
bool valid_file_name(std::string_view name);

}  // namespace textfile
