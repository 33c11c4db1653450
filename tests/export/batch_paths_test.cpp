// kav2csv's host paths: the list's directory and a relative output name
// are taken through the platform's call table, so that a host that cannot
// tell them fails the run with the host's reason and nothing written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "datafile/datafile.h"
#include "export/batch.h"
#include "mklist/mklist.h"
#include "platform/syscalls.h"
#include "support/test_support.h"

namespace {

using platform::SysCallKind;
using testing_support::TempDir;

// Runs with the working directory where the test puts it, and puts it back.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() { std::filesystem::current_path(old_); }

  private:
    std::filesystem::path old_;
};

TEST(Kav2csvPaths, WhatTheHostCannotTellFailsTheRunWithItsReason) {
    TempDir list, work;
    std::string error;
    ASSERT_TRUE(mklist::write_list(list.path(), mklist::synthetic_list(3, 1),
                                   mklist::system_records(), {}, error))
        << error;
    std::filesystem::create_directory_symlink("loop", work.file("loop"));

    struct Case {
        const char* what;
        std::string directory, working_directory, output;
        std::vector<platform::Fault> faults;
        int status;
        std::string message;  // all of standard error
    };
    const Case cases[] = {
        {"the list's directory is behind a loop of links",
         work.file("loop/sub"),
         work.path(),
         "out.csv",
         {},
         exportrun::exit_failed,
         "kav2csv: " + work.file("loop/sub") + ": Too many levels of symbolic links\n"},
        {"the list's directory cannot be examined",
         list.path(),
         work.path(),
         "out.csv",
         {{SysCallKind::stat, 1, EIO}},
         exportrun::exit_failed,
         "kav2csv: " + list.path() + ": Input/output error\n"},
        {"the working directory cannot be told",
         list.path(),
         work.path(),
         "out.csv",
         {{SysCallKind::getcwd, 1, EACCES, 0}},
         exportrun::exit_failed,
         "kav2csv: out.csv: Permission denied\n"},
        // A working directory longer than the buffer it is first read into.
        {"the working directory takes a second reading",
         list.path(),
         work.path(),
         "out.csv",
         {{SysCallKind::getcwd, 1, ERANGE, 1}},
         exportrun::exit_ok,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WorkingDirectory cd(c.working_directory);
        exportrun::BatchOptions o;
        o.directory = c.directory;
        o.output = c.output;
        o.quiet = true;
        testing::internal::CaptureStderr();
        const int status =
            exportrun::run_batch(o, platform::with_faults(platform::real_syscalls(), c.faults));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(status, c.status);
        const std::string out = c.working_directory + "/out.csv";
        EXPECT_EQ(std::filesystem::exists(out), c.status == exportrun::exit_ok);
        std::filesystem::remove(out);
    }
}

}  // namespace
