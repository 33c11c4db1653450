// mklist: the older name of `kavlist create`, kept as a program of its own
// for the scripts and habits that know it; its messages and help say mklist.
#include <string>
#include <vector>

#include "kavlist/kavlist.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // No directory in the context: mklist has no -C, and DIR is required.
    return kavlist::create_command({"mklist", ""}, args);
}
