// The program's open files by fully qualified path, shared by text files and
// data files; listed in the dump file and closed at program end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

enum class FileKind : std::uint8_t { FILE, KEY, INDX, MEMO, DOS, RPT, OTHR };
std::string_view kind_name(FileKind kind);  // "FILE", "KEY", ...

// What the registry asks of the file that owns an entry.
class RegisteredFile {
  public:
    virtual ~RegisteredFile() = default;
    // Closes the file at program end (it unregisters itself or not; the registry copes).
    virtual void close_at_exit() = 0;
    // The three flag letters of the dump file (blanks for all but data files).
    virtual std::string dump_flags() const { return "   "; }
};

struct RegistryEntry {
    std::string path;  // fully qualified, upper case
    FileKind kind = FileKind::OTHR;
    std::uint16_t handle = 0;
    RegisteredFile* owner = nullptr;
};

class OpenFileRegistry {
  public:
    // Limit of entries; past it `add` reports that the registry cannot grow.
    explicit OpenFileRegistry(std::size_t capacity = 256) : capacity_(capacity) {}

    enum class AddResult { added, already_registered, full };
    AddResult add(RegistryEntry entry);
    bool contains(std::string_view path) const;
    const RegistryEntry* find(std::string_view path) const;
    void remove(std::string_view path);
    void remove_owner(const RegisteredFile* owner);
    const std::vector<RegistryEntry>& entries() const { return entries_; }  // registration order
    // Closes everything still registered, last registered first: owners
    // through close_at_exit, entries without owner through `close_unowned`.
    void close_all(const std::function<void(const RegistryEntry&)>& close_unowned = {});

  private:
    std::size_t capacity_;
    std::vector<RegistryEntry> entries_;
    bool closing_ = false;
};

}  // namespace runtime
