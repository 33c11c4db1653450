// kavlist check over a small list with one of its files damaged by the
// input: every input must end in a report (or a failure to read) whose
// exit code agrees with its findings, with nothing left open. The list
// lives in memory behind the system-call table.
//
// Input: byte 0 chooses the file (modulo the number of the list's files) and, in its
// top bit, whether the rest replaces the file (set) or is laid over its
// bytes (clear) from the offset in bytes 1-3 (modulo the file's size).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kavlist/check.h"
#include "list_files.h"
#include "platform/memory_files.h"

namespace {

constexpr const char* list_directory = "/list";

// The files of a small sound list, with memos, deleted records and trees
// of two levels.
const std::map<std::string, std::string>& valid_files() {
    static const auto files = fuzzing::sound_list_files(40, 2);
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    static platform::MemoryFileSystem fs;
    const auto& valid = valid_files();
    std::vector<std::string> names;
    for (const auto& [name, bytes] : valid) {
        names.push_back(name);
        if (!fs.write_file(std::string(list_directory) + "/" + name, bytes)) std::abort();
    }
    const std::string& name = names[(data[0] & 0x7F) % names.size()];
    std::string bytes(reinterpret_cast<const char*>(data + 4), size - 4);
    if ((data[0] & 0x80) == 0) {
        std::string file = valid.at(name);
        const std::size_t at = (data[1] | data[2] << 8 | data[3] << 16) % (file.size() + 1);
        if (at + bytes.size() > file.size()) file.resize(at + bytes.size());
        file.replace(at, bytes.size(), bytes);
        bytes = file;
    }
    if (!fs.write_file(std::string(list_directory) + "/" + name, bytes)) std::abort();
    {
        kavlist::ListDirectory dir(list_directory, fs.calls());
        const kavlist::CheckReport r = kavlist::check_list(dir);
        const std::string text = kavlist::text_report(r);
        const std::string json = kavlist::json_report(r);
        if (r.failure.empty() && (r.exit_code() == 0) != r.findings.empty()) std::abort();
        if (r.findings.size() > r.finding_count || text.empty() || json.empty()) std::abort();
    }
    if (fs.open_descriptors() != 0) std::abort();
    return 0;
}
