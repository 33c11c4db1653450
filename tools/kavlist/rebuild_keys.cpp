#include <cstdio>

#include "kavlist/kavlist.h"

namespace kavlist {

int rebuild_keys_command(const Context& ctx, const std::vector<std::string>&) {
    std::fprintf(stderr, "%s: this command is not built yet\n", ctx.program.c_str());
    return exit_failed;
}

}  // namespace kavlist
