// A pane's own files: the exit code it reports is its own program's, and
// nothing of it stays in the temporary directory once it is destroyed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using namespace std::chrono_literals;

// The temporary directory's entries named after this process's panes.
std::vector<std::string> pane_leftovers() {
    const std::string prefix = "kav-e2e-" + std::to_string(getpid()) + "-";
    std::vector<std::string> found;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    return found;
}

TEST(PaneFiles, AnExitCodeLeftByAnEarlierProcessOfTheSameIdIsNotRead) {
    // What an earlier test process with this process id could have left,
    // for every pane number this test could get.
    const std::string prefix =
        (std::filesystem::temp_directory_path() / ("kav-e2e-" + std::to_string(getpid()) + "-"))
            .string();
    std::vector<std::string> stale;
    for (int n = 0; n < 64; ++n) {
        stale.push_back(prefix + std::to_string(n) + ".status");
        std::ofstream(stale.back()) << "0\n";
    }
    {
        e2e::TmuxPane pane({"sleep", "30"});
        EXPECT_FALSE(pane.wait_for_exit(300ms)) << "the program still runs";
    }
    for (const auto& f : stale) std::filesystem::remove(f);
}

TEST(PaneFiles, NothingStaysOnceThePaneIsDestroyed) {
    {
        // A program that outlives the end of the server: the wrapper shell
        // writes its exit code after the pane is gone.
        e2e::TmuxPane pane({"sh", "-c", "trap '' HUP; echo started; sleep 0.3"});
        ASSERT_TRUE(pane.wait_for_text("started"));
    }
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(pane_leftovers(), std::vector<std::string>{});
}

}  // namespace
