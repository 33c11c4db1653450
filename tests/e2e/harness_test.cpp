// The harness signals only processes it has found to be children of the
// expected parent: a failed lookup (0, -1) handed to kill() would signal
// the whole test run, or every process of the machine.
#include "harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// A shell that runs `sleep` as a child of its own and waits for it; the
// shell is ours, the sleep is the shell's.
class SleepingShell {
  public:
    SleepingShell() {
        pid_ = fork();
        if (pid_ == 0) {
            execlp("sh", "sh", "-c", "sleep 30; exit 7", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~SleepingShell() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            wait_exit();
        }
    }
    int pid() const { return pid_; }
    int wait_exit() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

TEST(HarnessSignals, NoProcessIdThatIsNotAFoundChildReachesKill) {
    // Signal 0 only asks whether the process may be signalled: a guard that
    // let these through would answer true here instead of hurting anyone.
    const int self = getpid();
    struct Case {
        int parent;
        int pid;
    };
    const Case cases[] = {
        {self, 0},          // kill(0, ...) is our own process group
        {self, -1},         // kill(-1, ...) is every process we may signal
        {self, -self},      // a negative pid is a process group
        {0, self},          // a parent that failed its own lookup
        {self, getppid()},  // a real process, but not our child
        {self, self},       // nor are we
    };
    for (const Case& c : cases)
        EXPECT_FALSE(e2e::signal_child(c.parent, c.pid, 0)) << c.parent << " " << c.pid;
    EXPECT_FALSE(e2e::signal_first_child(0, 0));
    EXPECT_FALSE(e2e::signal_first_child(-1, 0));
}

TEST(HarnessSignals, AChildIsFoundAndSignalledAndAMissingOneIsNothing) {
    SleepingShell shell;
    ASSERT_GT(shell.pid(), 0);
    const std::optional<int> sleeper = e2e::child_of(shell.pid());
    ASSERT_TRUE(sleeper);
    EXPECT_FALSE(e2e::child_of(*sleeper, std::chrono::milliseconds(100)))
        << "sleep has no children";
    EXPECT_FALSE(e2e::child_of(0));
    EXPECT_FALSE(e2e::child_of(-1));
    ASSERT_TRUE(e2e::signal_child(shell.pid(), *sleeper, SIGTERM));
    EXPECT_EQ(shell.wait_exit(), 7);
    // The shell is gone: its children cannot be looked up, and nothing is signalled.
    EXPECT_FALSE(e2e::child_of(shell.pid(), std::chrono::milliseconds(100)));
    EXPECT_FALSE(e2e::signal_first_child(shell.pid(), SIGTERM));
}

TEST(HarnessSignals, APaneSignalsItsProgramAndNothingOnceItEnded) {
    e2e::TmuxPane pane({"sleep", "30"});
    ASSERT_TRUE(pane.pid());
    ASSERT_TRUE(pane.signal(SIGTERM));
    EXPECT_EQ(pane.wait_for_exit(), 128 + SIGTERM);
    EXPECT_FALSE(pane.pid());
    EXPECT_FALSE(pane.signal(SIGTERM));
}

// Every helper on the machine shares the temporary directory, and process
// ids come round again: files an earlier run left under names made from
// this process's id must not be taken as this pane's exit code, nor its
// socket as this pane's server.
TEST(HarnessPanes, FilesLeftByAnEarlierRunUnderThisProcessIdAreNotThisPanes) {
    const auto tmp = std::filesystem::temp_directory_path();
    std::vector<std::filesystem::path> planted;
    for (int n = 0; n < 4; ++n) {
        const std::string stem = "kav-e2e-" + std::to_string(getpid()) + "-" + std::to_string(n);
        planted.push_back(tmp / (stem + ".status"));
        std::ofstream(planted.back()) << "0\n";
    }
    {
        e2e::TmuxPane pane({"sh", "-c", "sleep 0.3; exit 7"});
        EXPECT_EQ(pane.wait_for_exit(), 7);
    }
    for (const auto& p : planted) std::filesystem::remove(p);
}

TEST(HarnessPanes, NothingOfAPaneStaysOnceItIsDestroyed) {
    std::string directory;
    {
        // A program that outlives the end of the server: the wrapper shell
        // writes its exit code after the pane is gone.
        e2e::TmuxPane pane({"sh", "-c", "trap '' HUP; echo started; sleep 0.3"});
        ASSERT_TRUE(pane.wait_for_text("started"));
        directory = pane.files_directory();
        ASSERT_TRUE(std::filesystem::is_directory(directory));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(std::filesystem::exists(directory));
}

}  // namespace
