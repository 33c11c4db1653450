// The dump as JSON lines: one object a record, its keys the column names in
// column order, ended by a line feed. Numbers are JSON numbers, the deleted
// flag true or false, a null null. Strings carry JSON's escapes (control
// characters as \n, \t, ... or \u00XX). JSON text is Unicode: with
// `bytes_as_code_points` (the stored code page 437 bytes) each byte from
// 0x80 up is written as the code point of the same number, \u0080 to
// \u00FF, so that a reader gets the bytes back by taking each code point as
// one byte (Latin-1).
#pragma once

#include <memory>

#include "kavlist/dump_sink.h"

namespace kavlist {

std::unique_ptr<DumpSink> make_jsonl_sink(TextOut& out, bool bytes_as_code_points);

}  // namespace kavlist
