// Bytes of an open disk file read where they lie in the host's cache of
// it, with no copy: a read-only mapping, guarded against the file being
// cut short under it by another program.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace platform {

struct SysCalls;

class FileWindow {
  public:
    FileWindow() = default;
    ~FileWindow() { reset(); }
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;
    FileWindow(FileWindow&& other) noexcept { take(other); }
    FileWindow& operator=(FileWindow&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }

    bool mapped() const { return data_ != nullptr; }
    // size() bytes of the file from its byte start(), as the file held
    // them when the window was made. The mapping may be read on to
    // readable() bytes (the host's page past the last of them).
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t readable() const { return readable_; }
    std::uint64_t start() const { return start_; }
    // The host's page.
    std::size_t page() const { return page_mask_ + 1; }
    // The window reached the end the file had when it was made.
    bool ends_file() const { return ends_file_; }
    // Whether the file still held every byte of the window up to `last`
    // when they were taken (all of them before this call). Another program
    // may cut the file short under the window: the rest of the page that
    // holds the new end then reads as zeros, with nothing to tell, and a
    // touch of a page wholly past it faults, which marks the window lost
    // (the fault is answered with zeros over the whole window). So a byte
    // at or after `last`, read after the bytes before it, that is not zero
    // shows that the file still reached it, and them; only a cut at that
    // very moment could come between, as it could between a read's bytes.
    // When the eight bytes from `last` are all zeros, the page after is
    // touched: when it is still the file's, so is every byte before it.
    // Past the window's last page the file's size decides.
    bool held(const std::uint8_t* last) const {
        // The bytes taken before are read before the ones looked at here.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (static_cast<std::size_t>(last - data_) + sizeof(std::uint64_t) <= readable_)
            [[likely]] {
            std::uint64_t word;
            std::memcpy(&word, last, sizeof word);
            if (word != 0) return true;
        }
        return held_after(last);
    }
    // Unmaps it; the window is empty after.
    void reset();

  private:
    friend class DosFiles;
    void take(FileWindow& other) noexcept;
    bool held_after(const std::uint8_t* last) const;
    std::shared_ptr<const SysCalls> calls_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t readable_ = 0;
    std::uint64_t start_ = 0;
    bool ends_file_ = false;
    std::uintptr_t page_mask_ = 0;  // the host's page size less one
    int fd_ = -1;                   // the file's, while it is open
    int guard_ = -1;                // its entry among the guarded windows
    const std::atomic<bool>* lost_ = nullptr;
};

}  // namespace platform
