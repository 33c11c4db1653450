// Lists built with mklist in a temporary directory, and byte patches for
// the damaged files the tests need.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "datafile/bytes.h"
#include "datafile/datafile.h"
#include "mklist/mklist.h"
#include "platform/little_endian.h"
#include "platform/syscalls.h"
#include "support/test_support.h"

namespace dftest {

using testing_support::HaltCaught;
using testing_support::TempDir;

// `n` DBASE records named NAME1.., with the records in `deleted` (1-based) deleted.
inline mklist::RecordSet small_list(std::size_t n,
                                    std::initializer_list<std::size_t> deleted = {}) {
    const auto& d = datafile::dbase_declaration();
    mklist::RecordSet set(d.data_length);
    for (std::size_t i = 1; i <= n; ++i) {
        auto rec = set.add();
        mklist::set_field(d, rec, "NAME", "NAME" + std::to_string(i));
        mklist::set_field(d, rec, "ZIP", std::to_string(10000 + i));
        mklist::set_field(d, rec, "U2", std::to_string(i));
    }
    for (auto i : deleted) set.set_deleted(i - 1, true);
    return set;
}

inline void write_list(const TempDir& dir, const mklist::RecordSet& dbase,
                       const mklist::RecordSet& system = mklist::system_records(),
                       mklist::WriteOptions o = {}) {
    std::string error;
    o.force = true;
    ASSERT_TRUE(mklist::write_list(dir.path(), dbase, system, o, error)) << error;
}

// The name field of the record in the buffer, without trailing blanks.
inline std::string name_of(const datafile::DataFile& f) {
    std::string s(f.record().begin(), f.record().begin() + 35);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

inline void patch(const TempDir& dir, const std::string& file, std::size_t at,
                  std::initializer_list<std::uint8_t> bytes) {
    std::string s = dir.read(file);
    ASSERT_LE(at + bytes.size(), s.size());
    for (auto b : bytes) s[at++] = static_cast<char>(b);
    dir.write(file, s);
}
inline void patch_u16(const TempDir& dir, const std::string& file, std::size_t at,
                      std::uint16_t v) {
    patch(dir, file, at, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}
inline void patch_u32(const TempDir& dir, const std::string& file, std::size_t at,
                      std::uint32_t v) {
    patch(dir, file, at,
          {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
           static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
}

// Every file of the directory with its bytes.
inline std::map<std::string, std::string> snapshot(const TempDir& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        out[e.path().filename().string()] = dir.read(e.path().filename().string());
    return out;
}

// Base of every test: a directory, a runtime over it whose halts throw, and
// the list's files left as they were found.
class ListTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::unique_ptr<runtime::Runtime> rt = testing_support::make_runtime(dir.path());

    // The halt a statement makes (fails the test when it returns instead).
    template <class F>
    runtime::Halt halt_of(F&& f) {
        try {
            f();
        } catch (const HaltCaught& h) {
            return h.halt;
        }
        ADD_FAILURE() << "no halt";
        return {};
    }
    std::size_t registered() const { return rt->registry().entries().size(); }
};

}  // namespace dftest

namespace dftest {

// System calls whose reads (positioned or not) or writes fail with
// `errno_value` while `fail_read` or `fail_write` is set. Files are never
// mapped, so that every byte of them is read.
struct FailingCalls {
    bool fail_read = false;
    bool fail_write = false;
    int errno_value = EBADF;
    std::shared_ptr<platform::SysCalls> calls;

    FailingCalls() : calls(std::make_shared<platform::SysCalls>(*platform::real_syscalls())) {
        auto read = calls->read;
        calls->read = [this, read](int fd, void* b, size_t n) -> ssize_t {
            if (fail_read) {
                errno = errno_value;
                return -1;
            }
            return read(fd, b, n);
        };
        auto pread = calls->pread;
        calls->pread = [this, pread](int fd, void* b, size_t n, off_t at) -> ssize_t {
            if (fail_read) {
                errno = errno_value;
                return -1;
            }
            return pread(fd, b, n, at);
        };
        calls->map_file = [](int, size_t, off_t) -> void* {
            errno = ENODEV;
            return MAP_FAILED;
        };
        auto write = calls->write;
        calls->write = [this, write](int fd, const void* b, size_t n) -> ssize_t {
            if (fail_write) {
                errno = errno_value;
                return -1;
            }
            return write(fd, b, n);
        };
    }
    std::unique_ptr<runtime::Runtime> runtime(const std::string& dir) {
        auto rt = std::make_unique<runtime::Runtime>(platform::Settings::defaults(dir), calls);
        testing_support::install_throwing_halt(*rt);
        return rt;
    }
};

}  // namespace dftest
