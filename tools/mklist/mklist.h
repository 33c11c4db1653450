// The list builder: writes data files with their memo and key files in the
// format the data-file layer reads, from CSV text or synthetic data.
//
//   mklist::RecordSet list = mklist::synthetic_list(1000, 7);
//   std::string error;
//   mklist::write_list("/tmp/list", list, mklist::system_records(), {}, error);
//
// Files are written only into the directory given, under the declaration's
// file name (DBASE.DAT, DBASE.MEM, DBASE.K01..K08, SYSTEM.DAT, SYSTEM.K01).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/declaration.h"
#include "platform/syscalls.h"
#include "runtime/options.h"

namespace mklist {

// Records of one file: the plain record data (data length bytes each),
// whether the slot is deleted, and the memo text (empty: none).
class RecordSet {
  public:
    explicit RecordSet(std::size_t data_length) : length_(data_length) {}
    std::size_t size() const { return deleted_.size(); }
    std::size_t data_length() const { return length_; }
    // A new record filled with blanks; the span stays valid until the next add.
    std::span<std::uint8_t> add(bool deleted = false, std::string memo = {});
    std::span<std::uint8_t> data(std::size_t i) { return {data_.data() + i * length_, length_}; }
    std::span<const std::uint8_t> data(std::size_t i) const {
        return {data_.data() + i * length_, length_};
    }
    bool deleted(std::size_t i) const { return deleted_[i] != 0; }
    void set_deleted(std::size_t i, bool d) { deleted_[i] = d ? 1 : 0; }
    const std::string& memo(std::size_t i) const;
    void set_memo(std::size_t i, std::string memo);
    void reserve(std::size_t n);

  private:
    std::size_t length_;
    std::vector<std::uint8_t> data_;
    std::vector<std::uint8_t> deleted_;
    std::vector<std::uint32_t> memo_index_;  // 0 = none, else 1 + index into memos_
    std::vector<std::string> memos_;
};

// Sets a field of `record` by its name without prefix ("NAME", "U2"):
// strings blank padded or cut; LONG fields from decimal text; picture
// strings from their digits through the pattern, or as given when the text
// already has the picture's width. False for an unknown field or bad number.
bool set_field(const datafile::DataFileDeclaration& decl, std::span<std::uint8_t> record,
               std::string_view field, std::string_view text);
// The field of that name without prefix; null when there is none.
const datafile::FieldDescription* field_named(const datafile::DataFileDeclaration& decl,
                                              std::string_view name);
// set_field for a field already found.
bool store_field(const datafile::DataFileDeclaration& decl, std::span<std::uint8_t> record,
                 const datafile::FieldDescription& field, std::string_view text);

// Digits placed into the digit cells of a pattern picture ("P### ###-####P").
std::string format_pattern(std::string_view picture, std::string_view digits);
// Date serial of a date: 4 is 1 January 1801.
std::int32_t date_serial(int year, int month, int day);

// A deterministic list of plausible data, one record at a time: names,
// addresses, zip codes, phone and fax numbers, codes, date serials, memos
// of several blocks and some deleted records.
class SyntheticRecords {
  public:
    explicit SyntheticRecords(std::uint64_t seed);
    // Fills `record` (DBASE's data length, blanks first) with the next one.
    void next(std::span<std::uint8_t> record, bool& deleted, std::string& memo);

  private:
    std::uint64_t state_;
};
// The first n of them.
RecordSet synthetic_list(std::size_t n, std::uint64_t seed);
// The one SYSTEM record of the product.
RecordSet system_records();

// CSV whose header row names the fields (NAME, ADD, ..., LST) and
// optionally DELETED (1, Y, YES or TRUE) and MEMO. DATSNT takes a day
// number, M/D/Y or YYYY-MM-DD. Every error names its row (the header is row
// 1) and column.
struct CsvOptions {
    bool utf8 = true;           // the input is UTF-8; else code page 437 bytes as stored
    bool truncate = false;      // a value longer than its field is cut instead of refused
    bool ignore_extra = false;  // a column that names no field is skipped instead of refused
};
// Up to n bytes of CSV into buf: how many (0 at the end), or -1 when the
// input cannot be read (errno set).
using CsvSource = std::function<std::ptrdiff_t(char* buf, std::size_t n)>;
// One record as read; false with `error` set stops the reading.
using RecordSink = std::function<bool(std::span<const std::uint8_t> data, bool deleted,
                                      std::string_view memo, std::string& error)>;
bool read_csv(const CsvSource& source, const datafile::DataFileDeclaration& decl,
              const CsvOptions& options, const RecordSink& sink, std::string& error);
// The same over text in memory, into a record set.
bool read_csv(std::string_view text, const datafile::DataFileDeclaration& decl, RecordSet& out,
              std::string& error, const CsvOptions& options = {});

struct WriteOptions {
    bool force = false;          // replace existing files
    std::uint32_t data_gap = 0;  // bytes left between the descriptor area and record 1
    bool clear_bit7 = false;     // write attribute bit 7 clear
    // The calls the files are written through; null: the real ones.
    std::shared_ptr<const platform::SysCalls> calls = nullptr;
    // Each file that replaces one on the disk (fsync) before any takes its
    // name, so that not even a crash leaves a mixed list.
    bool sync = false;
    // Bytes of key entries a key gathers before it sorts them out to disk.
    std::size_t sort_memory = 1 << 20;
};

// The most records a data file of `decl` can hold: DOS files end before
// 4 GiB.
std::uint32_t max_records(const datafile::DataFileDeclaration& decl);

class FileSetWriter;

// The files of one or more declarations, written as records come, under
// temporary names beside the final ones. commit() finishes them all, puts
// them on the disk and only then gives them their names; a writer that is
// not committed removes everything it wrote.
class ListWriter {
  public:
    ListWriter(std::string dir, std::vector<const datafile::DataFileDeclaration*> decls,
               WriteOptions options);
    ~ListWriter();
    ListWriter(const ListWriter&) = delete;
    ListWriter& operator=(const ListWriter&) = delete;

    // Makes the directory (removed again when the writer is not
    // committed); without `force`, refuses when any final name exists,
    // before anything is written.
    bool open(std::string& error);
    // A record of declaration number `file` (in the order given).
    bool add(std::size_t file, std::span<const std::uint8_t> data, bool deleted,
             std::string_view memo, std::string& error);
    bool commit(std::string& error);

  private:
    std::string dir_;
    std::vector<const datafile::DataFileDeclaration*> decls_;
    WriteOptions options_;
    std::vector<std::unique_ptr<FileSetWriter>> files_;
    std::vector<std::string> made_;  // directories open() made, outermost first
    bool committed_ = false;
};

// The files of one declaration. False with `error` set (nothing is
// replaced without `force`, and nothing at all on a failure).
bool write_files(const std::string& dir, const datafile::DataFileDeclaration& decl,
                 const RecordSet& records, const WriteOptions& options, std::string& error);
// DBASE and SYSTEM together; refuses before writing anything when any of
// their files exists and `force` is not set.
bool write_list(const std::string& dir, const RecordSet& dbase, const RecordSet& system,
                const WriteOptions& options, std::string& error);

// The names of the files write_files writes for `decl`.
std::vector<std::string> file_names(const datafile::DataFileDeclaration& decl);

// Key positions from 0 of every key of `decl`, in declaration order.
std::vector<std::size_t> all_keys(const datafile::DataFileDeclaration& decl);

// Some keys of a declaration whose key files are written anew.
struct KeySelection {
    const datafile::DataFileDeclaration* decl = nullptr;
    std::vector<std::size_t> keys;  // key positions from 0
    // The host path of each chosen key's file; empty: the declaration's
    // names (file_names) in the writer's directory.
    std::vector<std::string> paths;
};

class KeySetWriter;

// Key files written anew beside a list's data files, from the records of
// those files as they are read (each with its record number), by the same
// sort and tree that a new list's keys get, so the bytes are the same.
// commit() completes every new file under a temporary name beside its old
// one and puts it on the disk (with `sync`), then renames them all over the
// old ones and flushes the directory. A writer that is not committed
// removes what it wrote; the old key files stay exactly as they were.
class KeyFilesWriter {
  public:
    // Key values are built with `table`'s letter case and collating
    // sequence, as the programs build them with the list's options file.
    KeyFilesWriter(std::string dir, std::vector<KeySelection> selections, WriteOptions options,
                   const runtime::OptionsTable& table = runtime::OptionsTable());
    ~KeyFilesWriter();
    KeyFilesWriter(const KeyFilesWriter&) = delete;
    KeyFilesWriter& operator=(const KeyFilesWriter&) = delete;

    bool open(std::string& error);
    // A live record (plain record data) of selection `selection`; deleted
    // records have no entries and are not given.
    bool add(std::size_t selection, std::uint32_t record, std::span<const std::uint8_t> data,
             std::string& error);
    // `proceed` is asked once every new file is complete, before the first
    // rename: false leaves the old files as they are (error stays empty).
    bool commit(std::string& error, const std::function<bool()>& proceed = {});

    struct Written {
        std::string path;  // the key file's final host path
        std::uint64_t entries = 0;
    };
    // Every key file, in selection and key order.
    std::vector<Written> files() const;

  private:
    std::string dir_;
    std::vector<KeySelection> selections_;
    WriteOptions options_;
    runtime::OptionsTable table_;
    std::vector<std::unique_ptr<KeySetWriter>> sets_;
};

// Key entries of one key as built from the records, in tree order:
// (key value, record number), deleted records left out.
struct Entry {
    std::vector<std::uint8_t> value;
    std::uint32_t record = 0;
};
std::vector<Entry> key_entries(const datafile::DataFileDeclaration& decl, std::size_t key,
                               const RecordSet& records, const runtime::OptionsTable& options);

}  // namespace mklist
