// The error text function of the error trap: the current error code as text.
#pragma once

#include "runtime/runtime.h"

namespace console {

// Pushes the text of the current error code onto the STRING result stack:
// empty for 0, the message for 1..73, the held text for 999, "UNKNOWN
// ERROR" for any other code.
void error_text(runtime::Runtime& rt);

}  // namespace console
