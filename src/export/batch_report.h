// What kav2csv says on standard error: a failure's one line, naming the
// file and the reason, with the host's own words where a code says little.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/runtime.h"

namespace exportrun::batch {

// Writes `text` to standard error at once.
void say(std::string_view text);

// "FILE: error N TEXT", with the host's reason where the code is a general one.
std::string failure_text(std::string_view file, std::uint16_t code, int host_error = 0);
// The same as a line of kav2csv's.
std::string failure(std::string_view file, std::uint16_t code, int host_error = 0);
// "kav2csv: FILE: WHAT" and the host's reason, as a line.
std::string host_failure(std::string_view file, std::string_view what, int host_error);

// The file name at the end of a host or DOS path.
std::string base_name(std::string_view path);

// Why an opening of one of the list's files (shown as `shown`) failed.
std::string list_failure(const runtime::Runtime& rt, std::string_view shown, std::uint16_t code);

}  // namespace exportrun::batch
