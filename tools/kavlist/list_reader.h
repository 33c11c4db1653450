// Reading a list's files for kavlist's commands: a data file of a
// declaration with its memo file, opened through the platform's DOS file
// services with a sharing code; its header decoded and deciphered; its
// record slots in file order, in large blocks; memo chains with their
// bounds checked; key values as NEXT builds them; key files node by node.
//
//   kavlist::ListDirectory dir("/srv/list");  // OPTIONS.CTL loaded as the programs load it
//   kavlist::ListFile dbase(dir, datafile::dbase_declaration());
//   std::string error;
//   if (dbase.open(kavlist::Sharing::read_deny_write, error) != kavlist::OpenStatus::opened)
//       fail(error);                          // "/srv/list/DBASE.DAT: not found"
//   if (!dbase.header_faults().empty()) refuse();
//   kavlist::MemoChain memo;
//   std::vector<std::uint8_t> value(dbase.key_length(1));
//   dbase.scan([&](const kavlist::Slot& s) {
//       if (s.header.deleted()) return true;
//       dbase.read_memo(s.header.link, memo);  // memo.text, memo.problem
//       dbase.key_value(1, s.data, value);
//       return true;                          // false stops the scan
//   }, error);
//
// Nothing here writes: the commands that change files do it themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/declaration.h"
#include "datafile/formats.h"
#include "datafile/key_value.h"
#include "platform/dos_files.h"
#include "runtime/options.h"

namespace kavlist {

// Read access while others may read too (check, dump: kav2csv's way), or
// read and write access with nobody else let in (rebuild-keys).
enum class Sharing : std::uint8_t { read_deny_write, read_write_deny_all };

enum class OpenStatus : std::uint8_t {
    opened,
    missing,  // no such file
    in_use,   // the sharing rules refuse it: another program holds the list
    failed,   // any other reason, told by the error text
};

// The text a command prints after "kavlist: " for a refused sharing code.
constexpr std::string_view in_use_text = "the list is in use by another program";

// The list's directory as the programs see it when they run there: DOS file
// services whose current directory it is, and the options table (its
// collating sequence and letter case shape the key values).
class ListDirectory {
  public:
    explicit ListDirectory(const std::string& dir,
                           std::shared_ptr<const platform::SysCalls> calls = nullptr);
    platform::DosFiles& dos() { return *dos_; }
    const runtime::OptionsTable& options() const { return options_; }
    // The host path of a file of the list, for messages ("/srv/list/DBASE.K01").
    std::string host_name(std::string_view name) const;

  private:
    std::string dir_;
    std::unique_ptr<platform::DosFiles> dos_;
    runtime::OptionsTable options_;
};

// One open file of the list: a DOS handle closed with the object.
class OpenedFile {
  public:
    OpenedFile() = default;
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    // `error` says "HOST PATH: why" unless the file opened.
    OpenStatus open(ListDirectory& dir, std::string_view name, Sharing sharing, std::string& error);
    void close();
    bool is_open() const { return dos_ != nullptr; }
    const std::string& name() const { return name_; }  // as opened ("DBASE.K01")
    std::uint64_t size() const { return size_; }
    // Up to out.size() bytes at `at`; fewer at the end of the file. False
    // (with `error`) when the system fails the read.
    bool read(std::uint64_t at, std::span<std::uint8_t> out, std::size_t& got, std::string& error);

  private:
    platform::DosFiles* dos_ = nullptr;
    ListDirectory* dir_ = nullptr;
    platform::Handle handle_ = 0;
    std::string name_;
    std::uint64_t size_ = 0;
};

// A read-ahead window over an open file: bytes are served from the block
// in memory. A request that goes on from the window (up to a block past
// its end) reads a whole block from there; one elsewhere reads a few KiB
// only, so that scattered reads (the memo chains of a list edited for
// years, a damaged tree) do not each pay for a whole block. The block is
// no larger than the file, and only the bytes a read filled are served, so
// it is never cleared.
class BlockReader {
  public:
    BlockReader(OpenedFile& file, std::size_t block_size);
    // Copies up to out.size() bytes at `at` into `out`; how many (fewer
    // only at the end of the file). False (with `error`) on a failed read.
    bool read(std::uint64_t at, std::span<std::uint8_t> out, std::size_t& got, std::string& error);

  private:
    OpenedFile& file_;
    std::size_t block_size_;
    std::unique_ptr<std::uint8_t[]> block_;
    std::uint64_t start_ = 0;
    std::size_t valid_ = 0;
};

// One record slot as a scan gives it: its number, its record header, and
// its data deciphered (valid until the visit returns).
struct Slot {
    std::uint32_t number = 0;
    datafile::RecordHeader header;
    std::span<const std::uint8_t> data;
};

// A memo as the exports build it from a chain, with what is wrong with the chain.
struct MemoChain {
    enum class Problem : std::uint8_t {
        none,
        outside,    // a block of the chain is not (wholly) in the file: the exports halt
        cycle,      // the chain comes back to a block it has passed
        too_long,   // the memo is full and the chain goes on
        no_memo,    // the memo file is not open
        unreadable  // the system failed a read
    };
    std::vector<std::uint8_t> text;     // memo length bytes, blanks where the chain ends
    std::vector<std::uint32_t> blocks;  // the blocks read, in chain order
    Problem problem = Problem::none;
    std::uint32_t bad_block = 0;  // the block outside the file or met twice
    std::string error;            // for unreadable
};

// Something wrong with a header, told as "where: what" ("record length:
// 200, declared 195"). A refusing fault is one OPEN refuses the file for;
// the others (a lock left over, a busy mark, a field description that
// differs from the declaration) a reader gets past.
struct Fault {
    std::string where;
    std::string what;
    bool refuses = true;
};

// One data file of a declaration with its memo file.
class ListFile {
  public:
    ListFile(ListDirectory& dir, const datafile::DataFileDeclaration& decl);
    ~ListFile();
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;

    const datafile::DataFileDeclaration& declaration() const { return decl_; }
    ListDirectory& directory() { return dir_; }
    // "DBASE.DAT", "DBASE.MEM", "DBASE.K01" ... as the data-file layer forms them.
    std::string data_name() const { return decl_.file_name; }
    std::string memo_name() const;
    std::string key_name(int n) const;  // key n from 1

    // Opens the data file, reads its header and descriptor area, and opens
    // the memo file when the declaration has one. A missing or unreadable
    // memo file does not fail the opening: memo_status() tells it. `error`
    // says "HOST PATH: why" for anything but opened.
    OpenStatus open(Sharing sharing, std::string& error);
    OpenStatus memo_status() const { return memo_status_; }
    const std::string& memo_error() const { return memo_error_; }

    // The 85 header bytes as read, deciphered when the declaration is
    // owner-protected (fewer when the file is shorter), and their fields.
    std::span<const std::uint8_t> header_bytes() const { return header_bytes_; }
    const datafile::DataFileHeader& header() const { return header_; }
    std::uint64_t size() const { return data_.size(); }
    // Every fault of the header and descriptor area against the
    // declaration; none for a sound file.
    std::vector<Fault> header_faults() const;
    // Whether any of them is one OPEN refuses the file for.
    static bool refused(const std::vector<Fault>& faults);
    // Record slots that lie wholly in the file, at most the record count.
    std::uint32_t whole_slots() const;

    // Every whole slot from record 1 in file order, read in blocks of at
    // least 1 MiB. False when `visit` stops it or a read fails (`error` set).
    bool scan(const std::function<bool(const Slot&)>& visit, std::string& error);

    // The memo of a record whose link names `first` (0: none), as the
    // exports build it.
    std::uint64_t memo_size() const { return memo_.size(); }
    std::uint32_t memo_blocks() const;  // whole blocks in the memo file
    std::uint16_t memo_signature() const { return memo_signature_; }
    void read_memo(std::uint32_t first, MemoChain& out);

    // The key value of key n (from 1) of a record's data, as NEXT builds it.
    std::size_t key_length(int n) const;
    void key_value(int n, std::span<const std::uint8_t> data, std::span<std::uint8_t> out) const;

  private:
    ListDirectory& dir_;
    const datafile::DataFileDeclaration& decl_;
    OpenedFile data_, memo_;
    std::unique_ptr<BlockReader> memo_reader_;
    OpenStatus memo_status_ = OpenStatus::missing;
    std::string memo_error_;
    std::vector<std::uint8_t> header_bytes_;
    std::vector<std::uint8_t> descriptors_;  // the descriptor area as read, key heads deciphered
    datafile::DataFileHeader header_;
    std::uint16_t memo_signature_ = 0;
    std::uint16_t key_ = 0;  // owner key
    std::vector<datafile::KeyValueBuilder> builders_;
};

// A key file: its header and its nodes.
struct KeyFileHead {
    std::vector<std::uint8_t> bytes;  // up to 35, as read
    datafile::KeyFileHeader header;   // meaningful when bytes has all 35
};
// The header of an open key file; false with `error` when the read fails.
bool read_key_head(OpenedFile& file, KeyFileHead& head, std::string& error);
// Byte offset of node n.
constexpr std::uint64_t node_position(std::uint32_t n) {
    return static_cast<std::uint64_t>(n) * datafile::key_block_size;
}

}  // namespace kavlist
