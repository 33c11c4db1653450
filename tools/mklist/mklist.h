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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/declaration.h"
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
    std::span<const std::uint8_t> data(std::size_t i) const { return {data_.data() + i * length_, length_}; }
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
bool set_field(const datafile::DataFileDeclaration& decl, std::span<std::uint8_t> record, std::string_view field,
               std::string_view text);

// Digits placed into the digit cells of a pattern picture ("P### ###-####P").
std::string format_pattern(std::string_view picture, std::string_view digits);
// Date serial of a date: 4 is 1 January 1801.
std::int32_t date_serial(int year, int month, int day);

// A deterministic list of n records of plausible data: names, addresses,
// zip codes, phone and fax numbers, codes, date serials, memos of several
// blocks and some deleted records.
RecordSet synthetic_list(std::size_t n, std::uint64_t seed);
// The one SYSTEM record of the product.
RecordSet system_records();

// CSV whose header row names the fields (NAME, ADD, ..., LST) and
// optionally DELETED (1, Y, YES or TRUE) and MEMO. False with `error` set.
bool read_csv(std::string_view text, const datafile::DataFileDeclaration& decl, RecordSet& out, std::string& error);

struct WriteOptions {
    bool force = false;          // replace existing files
    std::uint32_t data_gap = 0;  // bytes left between the descriptor area and record 1
    bool clear_bit7 = false;     // write attribute bit 7 clear
};

// The files of one declaration. False with `error` set (nothing is
// replaced without `force`).
bool write_files(const std::string& dir, const datafile::DataFileDeclaration& decl, const RecordSet& records,
                 const WriteOptions& options, std::string& error);
// DBASE and SYSTEM together; refuses before writing anything when any of
// their files exists and `force` is not set.
bool write_list(const std::string& dir, const RecordSet& dbase, const RecordSet& system, const WriteOptions& options,
                std::string& error);

// The names of the files write_files writes for `decl`.
std::vector<std::string> file_names(const datafile::DataFileDeclaration& decl);

// Key entries of one key as built from the records, in tree order:
// (key value, record number), deleted records left out.
struct Entry {
    std::vector<std::uint8_t> value;
    std::uint32_t record = 0;
};
std::vector<Entry> key_entries(const datafile::DataFileDeclaration& decl, std::size_t key, const RecordSet& records,
                               const runtime::OptionsTable& options);

}  // namespace mklist
