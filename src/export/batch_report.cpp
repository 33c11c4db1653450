// kav2csv's failure lines and its summary.
#include "export/batch_report.h"

#include <cstdio>

#include "export/batch.h"
#include "platform/host_files.h"
#include "platform/text_encoding.h"

namespace exportrun {

namespace batch {

namespace {

// Codes that say little by themselves: the host's own words go with them.
bool general_code(std::uint16_t code) {
    // Only for these codes does failure_text add the host's reason, and then only if there is a
    // host error.
    return code == platform::dos_error::access_denied ||
           code == platform::dos_error::general_failure ||
           code == platform::dos_error::fail_on_critical || code == runtime::error::disk_full;
}

}  // namespace

void say(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string failure_text(std::string_view file, std::uint16_t code, int host_error) {
    std::string text = std::string(file) + ": error " + std::to_string(code) + " " +
                       std::string(runtime::error_text_of(code));
    if (host_error != 0 && general_code(code))
        text += " (" + platform::host_error_text(host_error) + ")";
    return text;
}

std::string failure(std::string_view file, std::uint16_t code, int host_error) {
    return "kav2csv: " + failure_text(file, code, host_error) + "\n";
}

std::string host_failure(std::string_view file, std::string_view what, int host_error) {
    return "kav2csv: " + std::string(file) + ": " + std::string(what) +
           platform::host_error_text(host_error) + "\n";
}

// With no separator, find_last_of gives npos and adding 1 wraps to 0, so the whole name is kept.
// Both separators count: "LIST\DBASE.DAT" gives "DBASE.DAT".
std::string base_name(std::string_view path) {
    return std::string(path.substr(path.find_last_of("/\\") + 1));
}

// Another program's hold or lock is told as such, and a lock call that
// failed says why.
std::string list_failure(const runtime::Runtime& rt, std::string_view shown, std::uint16_t code) {
    // The specific causes come first, since the last line would word them as a plain numbered
    // error.
    if (code == runtime::error::sharing_violation_text)
        return "kav2csv: the list is in use by another program\n";
    if (code == runtime::error::file_already_locked)
        return "kav2csv: " + base_name(shown) + " is locked by another program\n";
    // A general failure counts as a lock problem only when the runtime has recorded a text for
    // one; otherwise it falls through to the host's error.
    if (code == platform::dos_error::general_failure && !rt.dos().lock_problem().empty())
        return "kav2csv: " + std::string(shown) + ": " + rt.dos().lock_problem() + "\n";
    return failure(shown, code, rt.dos().host_error());
}

}  // namespace batch

// Both forms give the same five counts and end in a newline. The reason for an incomplete output
// appears only in the JSON form; the plain line just says it is incomplete.
std::string summary_line(const ScanSummary& s, bool json, const OutputOutcome& outcome) {
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    if (json) {
        std::string line = "{\"examined\":" + n(s.examined) + ",\"deleted\":" + n(s.deleted) +
                           ",\"rejected\":" + n(s.rejected) + ",\"written\":" + n(s.written) +
                           ",\"replaced\":" + n(s.replaced) +
                           ",\"complete\":" + (outcome.complete ? "true" : "false");
        // The error text is free text, so it goes through json_string; the counts and the boolean
        // need no quoting. The key is absent when the output is complete.
        if (!outcome.complete) line += ",\"error\":" + platform::json_string(outcome.error);
        return line + "}\n";
    }
    return "kav2csv: " + n(s.examined) + " examined, " + n(s.deleted) + " deleted, " +
           n(s.rejected) + " rejected, " + n(s.written) + " written, " + n(s.replaced) +
           " replaced" + (outcome.complete ? "" : ", output incomplete") + "\n";
}

}  // namespace exportrun
