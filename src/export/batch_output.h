// Where kav2csv writes, and what becomes of it: a named regular file is
// made whole under a temporary name beside it and renamed over it only
// once complete; the temporary file goes on every other way out.
#pragma once

#include <memory>
#include <string>

#include "platform/host_files.h"
#include "runtime/runtime.h"

namespace exportrun::batch {

class BatchOutput {
  public:
    BatchOutput(runtime::Runtime& rt, std::shared_ptr<const platform::SysCalls> calls);
    ~BatchOutput() { discard(); }
    BatchOutput(const BatchOutput&) = delete;
    BatchOutput& operator=(const BatchOutput&) = delete;

    // Settles where the run writes for the name given ("-": standard
    // output). Gives the one line of a failure, or nothing.
    std::string plan(const std::string& output);

    const std::string& shown() const { return shown_; }      // the name in messages
    const std::string& written() const { return written_; }  // the host path the run writes
    bool to_stdout() const { return to_stdout_; }
    // Whether the run writes a temporary file to replace the named one.
    bool replaces() const { return !replaces_.empty(); }
    // Whether that temporary file is still there.
    bool temporary() const { return temporary_; }

    // Renames the complete temporary file over the named one: 0, or the
    // host's error with the temporary file left to discard.
    int commit();
    // Removes the temporary file, when there is one.
    void discard();

  private:
    runtime::Runtime& rt_;
    platform::HostFiles files_;
    std::string shown_, written_;
    // When set, `written_` is a temporary file renamed over this once complete.
    std::string replaces_;
    bool to_stdout_ = false;
    bool temporary_ = false;
};

}  // namespace exportrun::batch
