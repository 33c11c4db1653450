// The export run's scan: the operator's selections, the preparation of the
// output file, the reading of DBASE in file order with the selection test,
// and the writing of each kept record as one comma-delimited line. Two
// configurations (fax list, mailing list) differ only in the output record
// with its copy list and in the fax test.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/datafile.h"
#include "runtime/runtime.h"
#include "textfile/textfile.h"
#include "values/values.h"

namespace exportrun {

// The two configuration points of the run.
struct Configuration {
    std::string program;                             // "KAV2FX", "KAV2ML"
    std::vector<values::FieldLayout> output_record;  // the output record group
    std::vector<std::string> copy_list;              // list fields copied into it, in order
    bool fax_test = false;                           // records whose fax is blank are left out
};
const Configuration& fax_list_configuration();
const Configuration& mail_list_configuration();

// The run's variables: at the program's start every STRING holds blanks and
// date_sent holds 0.
struct RunVariables {
    values::Descriptor output_name = values::Descriptor::make_string(40);
    values::Descriptor begin_zip = values::Descriptor::make_string(7);
    values::Descriptor end_zip = values::Descriptor::make_string(7);
    values::Descriptor date_sent = values::Descriptor::make_long(0);
    values::Descriptor media_code = values::Descriptor::make_string(4);
    values::Descriptor circulation = values::Descriptor::make_string(6);
    values::Descriptor freq_code = values::Descriptor::make_string(2);
    values::Descriptor user4_code = values::Descriptor::make_string(5);
    values::Descriptor follow_up_code = values::Descriptor::make_string(10);
    values::Descriptor key_reply = values::Descriptor::make_string(1);
};

// The date picture of the "Enter Date Sent: " field: format 1, "/", width 8.
const values::Picture& date_picture();

// Selection values as the texts an operator types into the fields.
struct SelectionTexts {
    std::string begin_zip{}, end_zip{}, date_sent{}, media_code{}, circulation{}, freq_code{},
        user4_code{}, follow_up_code{};
};
// Stores the texts into the variables as the fields would (each cut to its
// field; the date through the date picture). A date text that is not blank
// and gives no valid date is refused (false, `error` set): a script cannot
// see the field as an operator does.
bool set_selections(runtime::Runtime& rt, RunVariables& vars, const SelectionTexts& texts,
                    std::string& error);

// The list's own files; the output may never be one of them.
const std::vector<std::string>& list_file_names();
// Reason shown when the output name reaches one of them.
constexpr std::string_view refused_output_reason = "OUTPUT WOULD OVERWRITE A FILE OF THE LIST";
// Whether the DOS name reaches one of the list's own files (any spelling,
// symbolic or hard link: the host file's identity decides).
bool names_list_file(runtime::Runtime& rt, std::string_view name);

// What the scan asks of its caller where the interactive run draws or stops.
class RunHost {
  public:
    virtual ~RunHost() = default;
    // The stop screen with the reason as stop_run takes it; returns when the
    // operator goes on. The output's gathered lines are already written.
    virtual void stop(std::string_view reason) = 0;
    // OPEN of DBASE left an error (67: the list is open for reading only);
    // `file` is the DOS path of the file it failed on (DBASE.DAT, its memo
    // or one of its key files).
    virtual void list_open_failed(std::uint16_t code, std::string_view file) {
        (void)file;
        stop(runtime::error_text_of(code));
    }
    // The output will not be complete: refused, not created, a write failed.
    virtual void output_failed(std::uint16_t code, std::string_view reason) {
        (void)code;
        stop(reason);
    }
    // The output file is ready and the list is about to be opened (the
    // screen swaps its colours here).
    virtual void output_prepared() {}
    // DBASE is open, or has failed to open, and the scan is next (the
    // screen shows that it is working).
    virtual void scanning() {}
    // Now and then during the scan, and once at its end: the record slots
    // passed so far (deleted ones included) of all of them.
    virtual void progress(std::uint64_t passed, std::uint64_t slots) {
        (void)passed;
        (void)slots;
    }
    // Asked once the list is open and after every record read (or only
    // after the records where it may have changed, below): true ends
    // the scan there (before that record), and the run closes its files as
    // at the end of the list (the program was asked to end, or its output
    // can no longer come about).
    virtual bool end_requested() { return false; }
    // Whether what end_requested reports can change only during a call into
    // this host (any of the above) or while the runtime's poll word reads
    // non-zero (a signal has arrived): the scan then asks it only after
    // those, instead of after every record.
    virtual bool end_changes_only_when_told() const { return false; }
};

struct ScanOptions {
    // Output lines are gathered in memory and written in blocks of this size
    // (0: every line at once; devices are never buffered).
    std::size_t write_behind = 256 * 1024;
    // Where the output goes when not to the name in output_name: a DOS path
    // taken as it is, without the check of the characters an operator may
    // type (batch use, over host paths).
    std::optional<std::string> output_path;
    // Lines pass through this on their way to the file (a change of encoding).
    std::function<std::string(std::string_view)> line_transform;
    // A first line naming the output's columns, in the form of the others.
    bool header = false;
    // The output is a file the caller has just made empty, or a descriptor
    // or device it was handed: it is opened as it is, never removed,
    // created or emptied.
    bool fresh_output = false;
    // The output's data is committed to disk before it is closed; a failure
    // of the commit is a failure of the output.
    bool commit_output = false;
    // How OPEN of DBASE meets other programs (the interactive ways by default).
    datafile::OpenPolicy list_policy;
};

struct ScanSummary {
    std::uint64_t examined = 0;  // live records read
    std::uint64_t deleted = 0;   // deleted slots passed over
    std::uint64_t rejected = 0;
    std::uint64_t kept = 0;          // passed the selection: the lines the run tried to write
    std::uint64_t written = 0;       // lines that reached the output whole
    std::uint64_t replaced = 0;      // characters the output's encoding had no place for
    bool ended_early = false;        // the host asked the scan to end (end_requested)
    std::uint16_t open_error = 0;    // what OPEN of DBASE left
    std::uint16_t scan_error = 0;    // what ended the scan (33 at the end of the file)
    bool output_ok = false;          // the output was created and every line reached it
    std::uint16_t output_error = 0;  // the error that explains a failed output
    bool output_refused = false;     // the name reached one of the list's own files
};

// The body of the run: prepares the output, opens DBASE, scans it in file
// order with the selection test, writes every kept record and closes both.
ScanSummary scan_and_write(runtime::Runtime& rt, const Configuration& config, RunVariables& vars,
                           RunHost& host, const ScanOptions& options = {});

}  // namespace exportrun
