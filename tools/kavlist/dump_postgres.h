// The postgres format of `kavlist dump`: a script for psql that creates the
// tables, loads their rows with COPY in PostgreSQL's text format and builds
// the indexes after the data, all in one transaction.
#pragma once

#include <memory>

#include "kavlist/dump_sink.h"

namespace kavlist {

// A sink that writes the script to `out`, which must outlive it. Text cells
// must be UTF-8 (PostgreSQL has no code page 437, so the dump refuses
// --encoding cp437 for this format); a cell that is not valid UTF-8, holds a
// NUL byte or does not fit its column ends the dump with an error instead
// of leaving a script that fails half-way through its load.
std::unique_ptr<DumpSink> make_postgres_sink(TextOut& out);

}  // namespace kavlist
