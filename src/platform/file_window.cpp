// Windows mapped onto disk files, and the fault handler that keeps a file
// cut short under one from ending the process.
#include "platform/file_window.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/dos_files_internal.h"

namespace platform {

namespace {

// A file another program cuts short under a window makes the host fault
// (SIGBUS) at the first touch of a page wholly past the new end. The
// windows in use are listed here for the fault handler: a fault inside one
// of them puts zero pages over the whole window and marks it lost, so the
// touch reads zeros and the reader, seeing the mark, takes the bytes again
// from the file as if there had been no window. Any other fault goes on to
// the handler that was there before, or to the default action.
struct GuardedWindow {
    std::atomic<std::uintptr_t> base{0};  // 0: the entry is free
    std::atomic<std::size_t> length{0};
    std::atomic<bool> lost{false};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free &&
                  std::atomic<std::size_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the fault handler reads these");
constexpr int guarded_windows = 64;
GuardedWindow guarded[guarded_windows];
// The handler found in place when ours went in (SIG_DFL when none).
std::atomic<std::uintptr_t> previous_handler{0};
std::atomic<int> previous_flags{0};

bool answer_window_fault(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (GuardedWindow& w : guarded) {
        const std::uintptr_t base = w.base.load(std::memory_order_acquire);
        const std::size_t length = w.length.load(std::memory_order_acquire);
        if (base == 0 || at < base || at - base >= length) continue;
        // Zero pages in place of the file's, the mapping's size unchanged:
        // the window's unmapping takes them away as it would the file's.
        void* zeros = ::mmap(reinterpret_cast<void*>(base), length, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros == MAP_FAILED) return false;
        w.lost.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

void on_fault(int sig, siginfo_t* info, void* context) {
    if (info && info->si_code > 0 && answer_window_fault(info->si_addr)) return;
    const std::uintptr_t previous = previous_handler.load();
    if (previous_flags.load() & SA_SIGINFO) {
        reinterpret_cast<void (*)(int, siginfo_t*, void*)>(previous)(sig, info, context);
        return;
    }
    const auto handler = reinterpret_cast<void (*)(int)>(previous);
    if (handler == SIG_IGN) return;
    if (handler != SIG_DFL) {
        handler(sig);
        return;
    }
    // The default action, as if we had never been here: a fault of the
    // hardware comes again on return, a raised signal is raised again and
    // delivered when the handler returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (info == nullptr || info->si_code <= 0) raise(sig);
}

// Puts the handler in front of whatever handles SIGBUS now, unless it is
// there already (a terminal may put its own in and take it out again).
bool guard_windows() {
    struct sigaction now {};
    if (sigaction(SIGBUS, nullptr, &now) != 0) return false;
    if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == on_fault) return true;
    previous_flags.store(now.sa_flags);
    previous_handler.store((now.sa_flags & SA_SIGINFO)
                               ? reinterpret_cast<std::uintptr_t>(now.sa_sigaction)
                               : reinterpret_cast<std::uintptr_t>(now.sa_handler));
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    return sigaction(SIGBUS, &sa, nullptr) == 0;
}

// An entry for a window about to be used, -1 when all are taken.
int take_guard(const void* base, std::size_t length) {
    for (int i = 0; i < guarded_windows; ++i) {
        GuardedWindow& w = guarded[i];
        std::uintptr_t free = 0;
        // A free entry's length is 0, so the handler passes it by until
        // the length is in.
        if (!w.base.compare_exchange_strong(free, reinterpret_cast<std::uintptr_t>(base))) continue;
        w.lost.store(false, std::memory_order_release);
        w.length.store(length, std::memory_order_release);
        return i;
    }
    return -1;
}

void give_back_guard(int i) {
    guarded[i].length.store(0, std::memory_order_release);
    guarded[i].base.store(0, std::memory_order_release);
}

}  // namespace

using namespace dos_internal;

void FileWindow::reset() {
    if (guard_ >= 0) give_back_guard(guard_);
    if (data_) calls_->unmap_file(const_cast<std::uint8_t*>(data_), readable_);
    calls_.reset();
    data_ = nullptr;
    size_ = readable_ = 0;
    start_ = 0;
    ends_file_ = false;
    page_mask_ = 0;
    fd_ = -1;
    guard_ = -1;
    lost_ = nullptr;
}

bool FileWindow::held_after(const std::uint8_t* last) const {
    const std::uintptr_t next = (reinterpret_cast<std::uintptr_t>(last) | page_mask_) + 1;
    if (next - reinterpret_cast<std::uintptr_t>(data_) < readable_) {
        (void)*reinterpret_cast<const volatile std::uint8_t*>(next);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return !lost_->load(std::memory_order_acquire);
    }
    struct stat st {};
    if (calls_->fstat(fd_, &st) != 0) return false;
    const std::uint64_t end = start_ + static_cast<std::uint64_t>(last - data_) + 1;
    return static_cast<std::uint64_t>(st.st_size) >= end && !lost_->load(std::memory_order_acquire);
}

void FileWindow::take(FileWindow& other) noexcept {
    calls_ = std::move(other.calls_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    readable_ = std::exchange(other.readable_, 0);
    start_ = std::exchange(other.start_, 0);
    ends_file_ = std::exchange(other.ends_file_, false);
    page_mask_ = std::exchange(other.page_mask_, 0);
    fd_ = std::exchange(other.fd_, -1);
    guard_ = std::exchange(other.guard_, -1);
    lost_ = std::exchange(other.lost_, nullptr);
}

bool DosFiles::map_window(Handle handle, std::uint64_t offset, std::size_t length,
                          FileWindow& window) {
    window.reset();
    State& s = *state_;
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) return false;
    const OpenEntry& e = it->second;
    if (e.character || e.is_command || e.fd < 0 || e.access == access_write) return false;
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    if (offset % page != 0 || length == 0) return false;
    struct stat st {};
    if (s.sys->fstat(e.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (offset >= size) return false;
    const std::uint64_t reach = std::min<std::uint64_t>(length, size - offset);
    const std::uint64_t readable = (reach + page - 1) / page * page;
    if (readable > SIZE_MAX || offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    // A window nobody guards against the file being cut short is not made.
    if (!guard_windows()) return false;
    void* base =
        s.sys->map_file(e.fd, static_cast<std::size_t>(readable), static_cast<off_t>(offset));
    if (base == MAP_FAILED) return false;
    const int guard = take_guard(base, static_cast<std::size_t>(readable));
    if (guard < 0) {
        s.sys->unmap_file(base, static_cast<std::size_t>(readable));
        return false;
    }
    window.calls_ = s.sys;
    window.data_ = static_cast<const std::uint8_t*>(base);
    window.size_ = static_cast<std::size_t>(reach);
    window.readable_ = static_cast<std::size_t>(readable);
    window.start_ = offset;
    window.ends_file_ = offset + reach == size;
    window.page_mask_ = static_cast<std::uintptr_t>(page - 1);
    window.fd_ = e.fd;
    window.guard_ = guard;
    window.lost_ = &guarded[guard].lost;
    return true;
}

}  // namespace platform
