// The dump as an SQLite database: one table a data file with typed columns
// (INTEGER, TEXT; a date as its ISO text; the deleted flag 0 or 1), the
// record number as INTEGER PRIMARY KEY, an index for each key built after
// the rows, all in one transaction. The database is written straight into
// the file named, with no journal: the caller gives it a temporary file
// that takes its real name only once finish() has succeeded.
#pragma once

#include <memory>
#include <string>

#include "kavlist/dump_sink.h"

namespace kavlist {

// Null with `error` set when the database cannot be made.
std::unique_ptr<DumpSink> make_sqlite_sink(const std::string& path, std::string& error);

}  // namespace kavlist
