// Where a dump goes. Standard output, a pipe or a device is written as the
// bytes come. A named regular file (or a name not there yet) is made whole
// under a temporary name in its directory, beside a link's target so the
// link stays, with the mode of the file it replaces; it is put on the disk
// and takes the name only when the dump is complete. Every other way out
// removes it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kavlist/dump_sink.h"
#include "platform/host_files.h"
#include "platform/syscalls.h"

namespace kavlist {

class DumpOutput : public TextOut {
  public:
    explicit DumpOutput(std::shared_ptr<const platform::SysCalls> calls);
    ~DumpOutput() override;
    DumpOutput(const DumpOutput&) = delete;
    DumpOutput& operator=(const DumpOutput&) = delete;

    // Settles where the bytes go for the name given ("-": standard output)
    // and makes the temporary file. False with `error` set to what went
    // wrong (the name is not part of it).
    bool plan(const std::string& name, std::string& error);
    // As plan(), for a format that writes the file itself through the
    // temporary name: only a regular file (or a new name) will do.
    bool plan_file(const std::string& name, std::string& error);

    // The name to tell the user: the name given, or "standard output".
    const std::string& shown() const { return shown_; }
    // The temporary file the bytes go to; empty when there is none.
    const std::string& temporary() const { return temporary_; }

    bool write(std::string_view bytes, std::string& error) override;
    // Puts the complete file on the disk and gives it its name.
    bool commit(std::string& error);
    // Removes the temporary file, when there is one.
    void discard();

  private:
    bool open_target(const std::string& name, bool regular_only, std::string& error);

    std::shared_ptr<const platform::SysCalls> sys_;
    platform::HostFiles files_;
    std::string shown_;
    std::string temporary_, target_;
    int fd_ = -1;
    bool to_stdout_ = false;
};

}  // namespace kavlist
