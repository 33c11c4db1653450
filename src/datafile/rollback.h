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
};

// `header` is the file's current header (plain), which places the slots.
// Failed writes to the data file halt with the operating-system error.
LogOutcome roll_back_log(runtime::Runtime& rt, const std::string& data_path, platform::Handle data,
                         const DataFileHeader& header);

// Size of the header copy at the start of a log.
constexpr std::size_t log_header_size = 81;
constexpr std::size_t log_header_from = 4;  // data file header bytes 4..84

}  // namespace datafile
