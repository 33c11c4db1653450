// Data files at run time: OPEN and CLOSE of a declared file with its memo
// and key files, and reading in file order (SET, NEXT) and by record number
// (GET) into the declaration's record buffer.
//
// Use from a program:
//   datafile::DataFile dbase(datafile::dbase_declaration());
//   datafile::OPEN(rt, dbase);             // 0, 67 (open read-only) or an error
//   datafile::SET(rt, dbase);              // file order from the first record
//   while (datafile::NEXT(rt, dbase) == 0) // 33 at the end
//       use(dbase.field("DBA:NAME"));      // a values::Descriptor over the buffer
//   datafile::CLOSE(rt, dbase);
//   datafile::GET(rt, system, 1);          // opens on demand; 35 when absent
// Every statement sets rt's current error code and returns it. Conditions a
// statement cannot survive halt through runtime::Runtime::halt.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/declaration.h"
#include "datafile/formats.h"
#include "datafile/key_value.h"
#include "platform/file_window.h"
#include "runtime/runtime.h"
#include "values/values.h"

namespace datafile {

// Who asks for the opening: the OPEN statement returns its failures, the
// on-demand openings of SET and GET halt on them.
enum class OpenCode : std::uint8_t { on_set = 1, on_get = 2, statement = 9 };

// How OPEN meets other programs on the same files where nobody is there to
// see a wait (kav2csv). The defaults are the interactive programs' ways.
struct OpenPolicy {
    // Read access, others may not write: readers share the files, and a
    // program that holds one for writing keeps them out. Such a conflict
    // gives 64 (SHARING VIOLATION) in place of the operating system's 5.
    bool read_only = false;
    // A locked header belongs to a program still at work: OPEN waits for it
    // as the on-demand openings do instead of clearing it as left over.
    bool wait_for_lock = false;
    // Asked before every pause of a lock wait and, for read_only, before
    // trying again after a sharing conflict; false gives up (32 for a lock,
    // 64 for a conflict). Unset: a lock is waited for until it goes, and a
    // conflict is not tried again.
    std::function<bool()> keep_waiting;
    // Told the data file's path when OPEN clears a lock left by a program that stopped.
    std::function<void(const std::string&)> lock_cleared;
};

struct KeyFileState {
    bool open = false;        // the handle is held
    bool registered = false;  // the path is in the registry under this file
    platform::Handle handle = 0;
    std::string path;
    std::uint8_t declared_flags = 0;
    KeyFileHeader header;                                 // as read at OPEN
    std::array<std::uint8_t, KeyNode::size> root_node{};  // kept while open
    std::vector<std::uint8_t> value;                      // key value of the last record read
    std::vector<std::uint8_t> work;                       // one entry
};

// One declared data file with its run-time state and buffers. It closes
// what it still holds when destroyed, so it must not outlive the Runtime
// it was opened with. Descriptors from field() refer to its buffers.
class DataFile {
  public:
    explicit DataFile(const DataFileDeclaration& declaration);
    ~DataFile();
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    const DataFileDeclaration& declaration() const { return decl_; }

    // 0 closed; 1 open; plus 128 when only read access was granted.
    std::uint8_t open_state() const { return open_state_; }
    bool is_open() const { return open_state_ != 0; }
    bool read_only() const { return (open_state_ & 128) != 0; }
    // Registered path of the data file (empty before the first OPEN).
    const std::string& path() const { return path_; }
    const std::string& memo_path() const { return memo_path_; }
    // The file whose failure the last OPEN returned: the data file, its
    // memo file or one of its key files (empty after a successful OPEN).
    const std::string& failed_path() const { return failed_path_; }
    // Header values taken at OPEN (names, prefixes and counts from the file).
    const DataFileHeader& header() const { return header_; }

    // The record buffer (data length bytes) and the memo buffer. The memo
    // text of the record last read is built when first asked for; its
    // block chain was checked when the record was read.
    std::span<const std::uint8_t> record() const { return record_; }
    std::span<const std::uint8_t> memo() const {
        refresh_memo();
        return memo_;
    }
    const RecordHeader& record_header() const { return record_header_; }
    std::uint32_t last_record_read() const { return last_read_; }
    std::uint32_t current_record() const { return current_; }
    // Key states in declaration order (key number n is element n - 1). The
    // key values of the record last read are built when first asked for,
    // so a scan that never looks at them does not pay for them.
    const std::vector<KeyFileState>& keys() const {
        refresh_keys();
        return keys_;
    }
    std::span<const std::uint8_t> key_value(int number) const;

    // Field descriptors over the record buffer ("DBA:NAME"); a name that is
    // not a field of the declaration gives not_a_value.
    values::Descriptor field(std::string_view name) const;
    // The record as one GROUP of all its fields, and the memo as a GROUP of
    // its lines (memo width bytes each). The memo group shows the memo of
    // the record read when it was asked for: ask again after the next read.
    const values::Descriptor& record_group() const { return group_; }
    const values::Descriptor& memo_group() const {
        refresh_memo();
        return memo_group_;
    }

    // What a lock wait does between two header reads (one second by default).
    void set_pause(std::function<void()> pause) { pause_ = std::move(pause); }
    void set_policy(OpenPolicy policy) { policy_ = std::move(policy); }
    // Block size of the read-ahead over records and memo blocks (tests
    // shrink it; by default a block holds at least 64 KiB of whole records).
    // Where a file can be mapped, a scan's windows onto it then span the
    // block rounded up to 4 KiB, not 2 MiB.
    void set_read_ahead(std::size_t bytes);

  private:
    friend class Statements;
    struct Registration;

    const DataFileDeclaration& decl_;
    runtime::Runtime* rt_ = nullptr;  // while open
    std::uint8_t open_state_ = 0;
    platform::Handle handle_ = 0;
    std::uint8_t os_mode_ = 0;
    std::string path_;
    std::string failed_path_;
    DataFileHeader header_;
    std::uint16_t key_ = 0;  // owner key
    bool lock_held_ = false;

    // Position state.
    std::uint8_t order_ = 0;
    bool first_pending_ = false;
    bool here_pending_ = false;
    // In file order with nothing pending and nothing to decipher: NEXT may
    // take the next slot straight from the read-ahead block.
    bool quick_ = false;
    std::uint32_t current_ = 0;
    std::uint32_t last_read_ = 0;
    RecordHeader record_header_;

    bool memo_open_ = false;
    bool memo_registered_ = false;
    platform::Handle memo_handle_ = 0;
    std::string memo_path_;
    MemoFileHeader memo_header_;

    // The record buffer is the first data length bytes of its store; the
    // rest is room for the last whole piece of a record's copy.
    std::vector<std::uint8_t> record_store_;
    std::span<std::uint8_t> record_;
    std::vector<std::uint8_t> work_;
    void refresh_keys() const;
    mutable std::vector<KeyFileState> keys_;
    mutable bool keys_stale_ = false;  // the record changed since the key values were built

    // Reading goes through one block in memory per file: records are taken
    // from it where they lie, and a memo chain is followed through it. The
    // bytes of a block are left as they come: only the bytes a read filled
    // are ever served, and a small file should not pay for clearing a block
    // at every OPEN.
    struct Block {
        // The block's bytes: where a read put them, or where they lie in
        // a window onto the file.
        const std::uint8_t* data = nullptr;
        std::unique_ptr<std::uint8_t[]> buffer;
        std::size_t capacity = 0;  // of the block in `buffer`
        platform::FileWindow window;
        std::size_t size = 0;  // what a sequential refill asks for
        // A scan's window onto the file starts at a multiple of this.
        std::uint64_t span = std::uint64_t{2} << 20;
        std::uint64_t start = 0;
        std::size_t valid = 0;
        bool eof = false;
        // The whole units (record slots or memo blocks, numbered from 1) in
        // the block: `count` of them from unit `first`, which is at `start`.
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        void reset() {
            data = nullptr;
            buffer.reset();
            capacity = 0;
            window.reset();
            valid = 0;
            eof = false;
            count = 0;
        }
        // Unit u of `unit_size` bytes where it lies in the block, or null.
        const std::uint8_t* unit(std::uint32_t u, std::size_t unit_size) const {
            const std::uint32_t i = u - first;
            return i < count ? data + std::size_t{i} * unit_size : nullptr;
        }
        // Bytes up to `last`, just taken from the block, were the file's.
        bool held(const std::uint8_t* last) const { return !window.mapped() || window.held(last); }
    };
    Block data_ahead_;

    // The memo of the record last read: its first block and whether the
    // text in memo_ is still to be built from it.
    void refresh_memo() const;
    mutable std::vector<std::uint8_t> memo_;
    mutable Block memo_ahead_;
    std::uint32_t memo_link_ = 0;
    mutable bool memo_stale_ = false;
    std::vector<KeyValueBuilder> builders_;  // one per key, made at OPEN

    values::Descriptor group_;
    values::Descriptor memo_group_;
    std::vector<std::pair<std::string, values::Descriptor>> fields_;

    std::unique_ptr<Registration> registration_;
    std::function<void()> pause_;
    OpenPolicy policy_;
};

std::uint16_t OPEN(runtime::Runtime& rt, DataFile& file, OpenCode code = OpenCode::statement);
std::uint16_t CLOSE(runtime::Runtime& rt, DataFile& file);
// File order from the first record.
std::uint16_t SET(runtime::Runtime& rt, DataFile& file);
// File order from record `start` (0 behaves as no start; past the end: the last record).
std::uint16_t SET(runtime::Runtime& rt, DataFile& file, std::uint32_t start);
// 0 with the next live record in the buffers, 33 when there is none.
std::uint16_t NEXT(runtime::Runtime& rt, DataFile& file);
// 0 with record n in the buffers, 35 when it does not exist or is deleted.
std::uint16_t GET(runtime::Runtime& rt, DataFile& file, std::int32_t n);
// The 512 bytes of node n of key `number` (1-based) of an open file.
std::array<std::uint8_t, KeyNode::size> read_key_node(runtime::Runtime& rt, DataFile& file,
                                                      int number, std::uint32_t n);

// Program start: the current error code is 0 and nothing is open.
void program_start(runtime::Runtime& rt);

}  // namespace datafile
