// kavlist rebuild-keys: a list's key files written anew from its data files
// while no other program may use the list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kavlist/kavlist.h"
#include "platform/syscalls.h"

namespace kavlist {

// rebuild_keys_command over the given system calls (null: the real ones),
// so that a test can fail the disk under it.
int rebuild_keys(const Context& ctx, const std::vector<std::string>& args,
                 std::shared_ptr<const platform::SysCalls> calls);

}  // namespace kavlist
