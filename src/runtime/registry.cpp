// The open-file registry: one entry per fully qualified path, in the order
// the files were opened.
#include "runtime/registry.h"

#include <algorithm>
#include <array>
#include <new>

namespace runtime {

std::string_view kind_name(FileKind kind) {
    static constexpr std::array<std::string_view, 7> names = {"FILE", "KEY", "INDX", "MEMO",
                                                              "DOS",  "RPT", "OTHR"};
    auto i = static_cast<std::size_t>(kind);
    return i < names.size() ? names[i] : "OTHR";
}

OpenFileRegistry::AddResult OpenFileRegistry::add(RegistryEntry entry) {
    if (contains(entry.path)) return AddResult::already_registered;
    if (entries_.size() >= capacity_) return AddResult::full;
    try {
        entries_.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        return AddResult::full;
    }
    return AddResult::added;
}

const RegistryEntry* OpenFileRegistry::find(std::string_view path) const {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const RegistryEntry& e) { return e.path == path; });
    return it == entries_.end() ? nullptr : &*it;
}

bool OpenFileRegistry::contains(std::string_view path) const {
    return find(path) != nullptr;
}

void OpenFileRegistry::remove(std::string_view path) {
    std::erase_if(entries_, [&](const RegistryEntry& e) { return e.path == path; });
}

void OpenFileRegistry::remove_owner(const RegisteredFile* owner) {
    if (!owner) return;
    std::erase_if(entries_, [&](const RegistryEntry& e) { return e.owner == owner; });
}

// An owner may hold several entries (a data file with its key and memo
// files) and may unregister some, all or none of them while it closes; once
// it has been asked, whatever it left behind goes with it. An owner that
// ends the program from inside its close must not start the round again.
void OpenFileRegistry::close_all(const std::function<void(const RegistryEntry&)>& close_unowned) {
    if (closing_) return;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{closing_};
    closing_ = true;
    while (!entries_.empty()) {
        RegistryEntry last = entries_.back();
        if (last.owner) {
            last.owner->close_at_exit();
            remove_owner(last.owner);
        } else {
            entries_.pop_back();
            if (close_unowned) close_unowned(last);
        }
    }
}

}  // namespace runtime
