// What the parts of kavlist check share: the findings as they are found,
// with the cap on each kind, the bitmaps of records and blocks, and the
// digest of key entries that lets one pass over the data file and one over
// each key file tell whether they agree.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kavlist/check.h"

namespace kavlist::checking {

// Collects findings into a report, telling at most finding_cap of one
// kind in one file.
class Findings {
  public:
    explicit Findings(CheckReport& report) : report_(report) {}
    // The message of `id` from the table with each {} replaced by the next argument.
    void add(FindingId id, const std::string& file, std::string where,
             std::initializer_list<std::string> args);
    // A finding whose whole text is given (the reader's header faults).
    void add_text(FindingId id, const std::string& file, std::string where, std::string what);
    // One more finding of `id` beyond what is told: counted, never shown.
    void count_more(FindingId id, const std::string& file);
    void finish();  // the counts of what the cap left out, into the report

  private:
    bool take(FindingId id, const std::string& file);
    CheckReport& report_;
    struct Tally {
        std::uint64_t seen = 0;   // given to add
        std::uint64_t extra = 0;  // given to count_more
    };
    std::map<std::pair<std::string, FindingId>, Tally> counts_;
};

// An opening's error without the file's name in front ("Permission denied").
std::string reason(ListDirectory& dir, const std::string& name, const std::string& error);

std::string num(std::uint64_t n);
// A node or record number where 0 means there is none.
std::string num_or_none(std::uint64_t n);
std::string record_at(std::uint64_t n);  // "record N"
std::string node_at(std::uint64_t n);    // "key node N"

class Bitmap {
  public:
    explicit Bitmap(std::uint64_t bits = 0) : words_((bits + 63) / 64) {}
    std::uint64_t size() const { return words_.size() * 64; }
    bool test(std::uint64_t i) const {
        return i / 64 < words_.size() && (words_[i / 64] >> (i % 64)) & 1u;
    }
    void set(std::uint64_t i) {
        if (i / 64 < words_.size()) words_[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    // Sets bit i and tells whether it was set before.
    bool test_and_set(std::uint64_t i) {
        const bool was = test(i);
        set(i);
        return was;
    }

  private:
    std::vector<std::uint64_t> words_;
};

// An order-independent digest of (record number, key value) pairs: equal
// sets of pairs give equal digests, whatever order they come in.
std::uint64_t entry_hash(std::uint32_t record, std::span<const std::uint8_t> value);

// What the scan of a data file leaves for the checks of its key files.
struct DataScan {
    bool scanned = false;                // the records could be read with the declared layout
    std::uint32_t slots = 0;             // record numbers 1..slots are records of the file
    Bitmap live;                         // bit n: record n is live
    std::vector<std::uint64_t> digests;  // per key: over every live record's entry
};

// The data file (header, size, deleted records, free chain, held bits)
// and its memo file; fills `scan` for the key files and, with `counts`,
// the report's figures. False (with `failure` set) when a read fails.
bool check_data_file(ListFile& file, Findings& out, CheckReport* counts, DataScan& scan,
                     std::string& failure);
// Key n (from 1) of the file: its key file's header, tree and contents.
// False (with `failure` set) when the list cannot be read on.
bool check_key_file(ListFile& file, int n, const DataScan& scan, Findings& out,
                    std::string& failure);

}  // namespace kavlist::checking
