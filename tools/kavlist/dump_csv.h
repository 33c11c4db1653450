// The dump as CSV (RFC 4180): a header row of the column names, then one
// row a record; lines end in CR LF; a field holding a comma, a quote or a
// line break is quoted, its quotes doubled. Numbers are written in decimal,
// the deleted flag as true or false, a null as an empty field.
#pragma once

#include <memory>

#include "kavlist/dump_sink.h"

namespace kavlist {

std::unique_ptr<DumpSink> make_csv_sink(TextOut& out);

}  // namespace kavlist
