// Starting, watching and ending a device's shell command.
#include "platform/command_device.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// Runs one shell command with its standard input on a pipe, and later collects or kills it.
// start_command makes the pipe, has SpawnSetup describe the child's descriptors and signals, and
// hands back the pid and the write end. The other two calls work on that pid and set it to -1 once
// the child is collected, so that a later call does not touch a number the system may have given
// to another process. The write end stays with the caller to close.
extern char** environ;

namespace platform {

namespace {

constexpr const char* shell = "/bin/sh";

// Owns the spawn attributes and file actions for the one call.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    // Each flag is set only after its init succeeded, so the destructor destroys just what exists
    // when prepare returns early.
    bool have_actions = false;
    bool have_attributes = false;

    ~SpawnSetup() {
        if (have_actions) posix_spawn_file_actions_destroy(&actions);
        if (have_attributes) posix_spawnattr_destroy(&attributes);
    }

    int prepare(int stdin_fd) {
        if (int err = posix_spawn_file_actions_init(&actions)) return err;
        have_actions = true;
        // The actions run in the order they are added: standard error copies descriptor 1, so it
        // must come after /dev/null is opened there, and closing from 3 up comes after the pipe's
        // end was copied to 0.
        if (int err = posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO))
            return err;
        if (int err =
                posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0))
            return err;
        if (int err = posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO))
            return err;
        // Descriptors that the program opened without close-on-exec
        // (the terminal, a list file's lock) stay with the program.
        if (int err = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1))
            return err;

        if (int err = posix_spawnattr_init(&attributes)) return err;
        have_attributes = true;
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        // Group 0 makes the child the leader of a new group numbered by its pid, which lets
        // stop_command signal -pid and reach the shell's children too.
        posix_spawnattr_setpgroup(&attributes, 0);
        return posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    }
};

}  // namespace

int start_command(const std::string& command, RunningCommand& out) {
    out = RunningCommand{};
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
    // Only the program's end waits on its own terms; the command reads as usual.
    if (::fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
        int err = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return err;
    }
    SpawnSetup setup;
    int err = setup.prepare(ends[0]);
    pid_t pid = -1;
    if (err == 0) {
        const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
        err = posix_spawn(&pid, shell, &setup.actions, &setup.attributes,
                          const_cast<char* const*>(argv), environ);
    }
    ::close(ends[0]);
    if (err != 0) {
        ::close(ends[1]);
        return err;
    }
    out.pid = pid;
    out.input = ends[1];
    return 0;
}

std::optional<bool> command_finished(RunningCommand& command) {
    if (!command.running()) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(command.pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return std::nullopt;
    command.pid = -1;
    // Someone else collected it (SIGCHLD ignored): its status is unknown.
    if (r < 0) return true;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void stop_command(RunningCommand& command) {
    if (!command.running()) return;
    ::kill(-command.pid, SIGKILL);
    int status = 0;
    while (::waitpid(command.pid, &status, 0) < 0 && errno == EINTR) {
    }
    command.pid = -1;
}

}  // namespace platform
