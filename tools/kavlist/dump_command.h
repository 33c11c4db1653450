// `kavlist dump` with the system calls its output goes through, so that
// tests can make a write or a rename fail.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kavlist/kavlist.h"
#include "platform/syscalls.h"

namespace kavlist {

int run_dump(const Context& ctx, const std::vector<std::string>& args,
             std::shared_ptr<const platform::SysCalls> calls);

}  // namespace kavlist
