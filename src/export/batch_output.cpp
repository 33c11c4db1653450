// The output's plan, and the temporary file's rename or removal.
#include "export/batch_output.h"

#include "export/batch_report.h"
#include "export/export_run.h"

namespace exportrun::batch {

BatchOutput::BatchOutput(runtime::Runtime& rt, std::shared_ptr<const platform::SysCalls> calls)
    : rt_(rt), files_(std::move(calls)) {}

// Standard output and anything that is not a regular file (a device, a
// pipe, a descriptor the shell handed over, a link to one of them) are
// written into as they are. A regular file, or a name not yet there, is
// written under a temporary name beside it (beside a link's target: the
// link stays).
std::string BatchOutput::plan(const std::string& output) {
    if (output == "-") {
        shown_ = "standard output";
        written_ = "/dev/stdout";
        to_stdout_ = true;
        return {};
    }
    shown_ = output;
    if (const int e = files_.absolute(output, written_)) return host_failure(output, "", e);
    platform::LinkTarget target;
    if (const int e = files_.follow_links(written_, target)) return host_failure(output, "", e);
    if (target.descriptor) return {};
    platform::HostFileInfo info;
    if (const int e = files_.inspect(target.path, info)) return host_failure(output, "", e);
    if (info.kind != platform::HostFileKind::regular &&
        info.kind != platform::HostFileKind::missing)
        return {};
    // A file without write permission is read-only: the run could only
    // have opened it for reading, and it stays as it is.
    if (info.kind == platform::HostFileKind::regular && (info.mode & 0222) == 0)
        return failure(output, runtime::error::opened_read_only);
    if (const auto dos = rt_.dos().dos_path_of_host(written_); dos && names_list_file(rt_, *dos))
        return "kav2csv: " + output + ": refused: the output would overwrite a file of the list\n";
    const unsigned mode =
        info.kind == platform::HostFileKind::regular ? info.mode & 0777u : files_.new_file_mode();
    const std::string directory = platform::directory_of(target.path);
    const std::string prefix = "." + platform::last_name(target.path) + ".";
    if (const int e = files_.make_temporary(directory, prefix, mode, written_))
        return host_failure(output, "cannot make a temporary file in " + directory + ": ", e);
    replaces_ = target.path;
    temporary_ = true;
    // The file is made durable before it is renamed into place: its pages
    // go to the disk while the run writes the next ones, not all at the end.
    rt_.dos().write_out_early(written_);
    return {};
}

int BatchOutput::commit() {
    if (!temporary_) return 0;
    const int e = files_.replace(written_, replaces_);
    if (e == 0) temporary_ = false;
    return e;
}

void BatchOutput::discard() {
    if (temporary_) files_.remove(written_);
    temporary_ = false;
}

}  // namespace exportrun::batch
