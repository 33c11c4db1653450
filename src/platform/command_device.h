// A device whose host side is a shell command (a print spooler's client):
// the bytes written to the device are the command's standard input.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

struct RunningCommand {
    pid_t pid = -1;  // the shell, leader of its own process group
    int input = -1;  // write end of its standard input: non-blocking, close-on-exec
    bool running() const { return pid > 0; }
};

// Starts `/bin/sh -c command` with its standard input on a new pipe and its
// standard output and error on /dev/null. It inherits no other descriptor,
// has the default action for every signal and an empty signal mask, and
// runs in a process group of its own, so that a Ctrl-C at the terminal
// reaches the program (as Ctrl-Break) and not the command. 0 or the errno.
int start_command(const std::string& command, RunningCommand& out);

// Collects the command's exit without waiting: none while it runs; true
// when it exited with status 0, false for any other status or a signal.
std::optional<bool> command_finished(RunningCommand& command);

// Ends the command at once (its whole process group) and collects it.
void stop_command(RunningCommand& command);

}  // namespace platform
