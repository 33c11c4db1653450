// The dump's output: standard output, or a file made whole and renamed into place.
#include "kavlist/dump_output.h"

#include <cerrno>

namespace kavlist {

namespace {

std::string host_text(int e) {
    return platform::host_error_text(e);
}

}  // namespace

DumpOutput::DumpOutput(std::shared_ptr<const platform::SysCalls> calls)
    : sys_(calls ? std::move(calls) : platform::real_syscalls()), files_(sys_) {}

DumpOutput::~DumpOutput() {
    discard();
}

bool DumpOutput::plan(const std::string& name, std::string& error) {
    if (name == "-") {
        shown_ = "standard output";
        to_stdout_ = true;
        fd_ = 1;
        return true;
    }
    return open_target(name, false, error);
}

bool DumpOutput::plan_file(const std::string& name, std::string& error) {
    return open_target(name, true, error);
}

bool DumpOutput::open_target(const std::string& name, bool regular_only, std::string& error) {
    shown_ = name;
    std::string path;
    platform::LinkTarget target;
    platform::HostFileInfo info;
    int e = files_.absolute(name, path);
    if (e == 0) e = files_.follow_links(path, target);
    if (e == 0 && !target.descriptor) e = files_.inspect(target.path, info);
    if (e != 0) {
        error = host_text(e);
        return false;
    }
    if (info.kind == platform::HostFileKind::directory) {
        error = host_text(EISDIR);
        return false;
    }
    const bool in_place = target.descriptor || info.kind == platform::HostFileKind::other;
    if (in_place && regular_only) {
        error = "not a regular file; this format writes a file of its own";
        return false;
    }
    if (in_place) {
        // A pipe, a device or a descriptor handed over: written as it is.
        fd_ = sys_->open(target.path.c_str(), O_WRONLY | O_CLOEXEC, 0);
        if (fd_ < 0) {
            error = host_text(errno);
            return false;
        }
        return true;
    }
    const unsigned mode =
        info.kind == platform::HostFileKind::regular ? info.mode & 0777u : files_.new_file_mode();
    const std::string directory = platform::directory_of(target.path);
    std::string made;
    if (const int m = files_.make_temporary(directory, "." + platform::last_name(target.path) + ".",
                                            mode, made)) {
        error = "cannot make a temporary file in " + directory + ": " + host_text(m);
        return false;
    }
    temporary_ = made;
    target_ = target.path;
    fd_ = sys_->open(temporary_.c_str(), O_WRONLY | O_CLOEXEC, 0);
    if (fd_ < 0) {
        error = host_text(errno);
        discard();
        return false;
    }
    return true;
}

bool DumpOutput::write(std::string_view bytes, std::string& error) {
    while (!bytes.empty()) {
        const ssize_t n = sys_->write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : EIO;
            // Whoever read standard output has gone: nobody is left to tell.
            if (to_stdout_ && platform::is_broken_pipe(e)) platform::end_by_broken_pipe();
            error = "cannot write: " + host_text(e);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool DumpOutput::commit(std::string& error) {
    if (to_stdout_) return true;
    // A file written in place is only closed; a temporary one goes to the
    // disk before it takes the name.
    const int fd = fd_;
    fd_ = -1;
    int e = !temporary_.empty() && sys_->fsync(fd) != 0 ? errno : 0;
    if (sys_->close(fd) != 0 && errno != EINTR && e == 0) e = errno;
    if (e != 0) {
        error = "cannot write: " + host_text(e);
        return false;
    }
    if (temporary_.empty()) return true;
    if (const int r = files_.replace(temporary_, target_)) {
        error = "cannot replace it: " + host_text(r);
        return false;
    }
    temporary_.clear();
    // The new name on the disk too, so that a crash does not bring the old file back.
    const std::string directory = platform::directory_of(target_);
    const int dir = sys_->open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir >= 0) {
        sys_->fsync(dir);
        sys_->close(dir);
    }
    return true;
}

void DumpOutput::discard() {
    if (fd_ >= 0 && !to_stdout_) sys_->close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) files_.remove(temporary_);
    temporary_.clear();
}

}  // namespace kavlist
