// Rolling back a transaction log left beside a data file by a program that
// stopped while it held the file locked.
#pragma once

#include <cstdint>
#include <string>

#include "datafile/formats.h"
#include "runtime/runtime.h"

namespace datafile {

enum class LogOutcome {
    none,         // no log beside the file
    rolled_back,  // restored and removed
    ignored,      // too short to hold a header copy; closed and kept
    busy,         // exists but cannot be opened: the caller waits
    unusable,     // fails a check: closed and kept, nothing written (error 65)
};

// What the log is checked against: the file's current header (plain), which
// places the slots, and the declaration it must match.
struct LoggedFile {
    const DataFileHeader& header;
    std::uint16_t declared_attributes = 0;
    std::uint16_t declared_record_length = 0;
    std::uint16_t key = 0;  // owner key of an owner-protected file
};

// Failed writes to the data file halt with the operating-system error.
LogOutcome roll_back_log(runtime::Runtime& rt, const std::string& data_path, platform::Handle data,
                         const LoggedFile& file);

// Size of the header copy at the start of a log.
constexpr std::size_t log_header_size = 81;
constexpr std::size_t log_header_from = 4;  // data file header bytes 4..84

}  // namespace datafile
