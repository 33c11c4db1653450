// The error text function.
#include "console/error_text.h"

#include "values/values.h"

namespace console {

void error_text(runtime::Runtime& rt) {
    values::push_string(rt, runtime::error_text_of(rt.error()));
}

}  // namespace console
