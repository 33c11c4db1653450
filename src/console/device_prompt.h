// The prompt for a failing disk or device, asked inside the file service
// that met the failure: retry, ignore, fail back to the statement, or end.
#pragma once

#include <string>

#include "console/traps.h"
#include "platform/dos_files.h"

namespace console {

// The texts that describe the failure, from the options table: the rows of
// the box from row 8 on (the allocation-table case uses rows 8 and 9, the
// others rows 9 and 10).
struct FailureDescription {
    int first_row;
    std::string first, second;
};
FailureDescription describe_failure(const runtime::OptionsTable& options,
                                    const platform::CriticalError& e);

// Shows the prompt and gives the operator's answer; Abort ends the program
// with error code 71 and exit code 0. While the dump file is written the
// answer is fail without asking.
platform::CriticalAnswer device_prompt(Traps& traps, const platform::CriticalError& e);

}  // namespace console
