// The scan of the export run: output preparation, selection, writing.
#include "export/export_run.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#include "values/picture.h"

namespace exportrun {

namespace {

using values::Descriptor;
using values::FieldLayout;

constexpr auto string_field = &FieldLayout::string_field;

// The fields of DBASE the selection test reads.
struct ListFields {
    Descriptor zip, datsnt, fc, u1, u2, u3, u4, fax;
    explicit ListFields(const datafile::DataFile& dbase)
        : zip(dbase.field("DBA:ZIP")),
          datsnt(dbase.field("DBA:DATSNT")),
          fc(dbase.field("DBA:FC")),
          u1(dbase.field("DBA:U1")),
          u2(dbase.field("DBA:U2")),
          u3(dbase.field("DBA:U3")),
          u4(dbase.field("DBA:U4")),
          fax(dbase.field("DBA:FAX")) {}
};

bool in_force(runtime::Runtime& rt, const Descriptor& d) {
    return values::value_truth(rt, d) != 0;
}

// The scan's Ctrl-Break polls. The word a poll looks at is taken again
// after every call out of the scan (any of them may change which word it
// is), so that a poll that finds nothing to do is one load. A poll that
// finds the word set runs the hook and marks the host to be asked again
// whether the run is to end. (That part is a static function, so that the
// Poll's own address never leaves the scan and the word can stay in a
// register.)
class Poll {
  public:
    Poll(runtime::Runtime& rt, bool& ask_host)
        : rt_(rt), word_(&rt.poll_word()), ask_host_(ask_host) {}

    void operator()() {
        if (word_->load(std::memory_order_relaxed) != 0) [[unlikely]]
            word_ = run(rt_, ask_host_);
    }
    // After a call out.
    void renew() { word_ = &rt_.poll_word(); }

  private:
    [[gnu::noinline]] static const std::atomic<unsigned>* run(runtime::Runtime& rt,
                                                              bool& ask_host) {
        rt.run_break_poll();
        ask_host = true;
        return &rt.poll_word();
    }

    runtime::Runtime& rt_;
    const std::atomic<unsigned>* word_;
    bool& ask_host_;
};

// The selection test, in its order; the first test that rejects decides.
// Every test is a decision of the run, so the Ctrl-Break poll comes first.
// Nothing changes the selection values during the scan, so whether each is
// in force is settled once.
class Selection {
  public:
    Selection(runtime::Runtime& rt, const Configuration& config, const RunVariables& vars,
              const datafile::DataFile& dbase)
        : rt_(rt),
          vars_(vars),
          list_(dbase),
          zip_range_(in_force(rt, vars.begin_zip)),
          tests_{{
              {in_force(rt, vars.date_sent), list_.datsnt, vars.date_sent},
              {in_force(rt, vars.follow_up_code), list_.fc, vars.follow_up_code},
              {in_force(rt, vars.media_code), list_.u1, vars.media_code},
              // A LONG against a STRING compares both as REAL.
              {in_force(rt, vars.circulation), list_.u2, vars.circulation},
              {in_force(rt, vars.freq_code), list_.u3, vars.freq_code},
              {in_force(rt, vars.user4_code), list_.u4, vars.user4_code},
          }},
          any_test_(
              std::any_of(tests_.begin(), tests_.end(), [](const Test& t) { return t.in_force; })),
          fax_test_(config.fax_test),
          fax_(list_.fax.length() >= 2 ? list_.fax.bytes().data() : nullptr) {}

    bool keep(Poll& poll) {
        // The zip range: a blank zip always passes; end_zip is used as entered.
        poll();
        if (zip_range_ && !zip_passes(poll)) return false;
        // Date sent, follow-up, media, circulation, frequency, user 4: a
        // test not in force is its poll and nothing else.
        if (!any_test_) {
#pragma GCC unroll 6
            for (std::size_t i = 0; i < tests_.size(); ++i) poll();
        } else {
            for (const Test& t : tests_) {
                poll();
                if (t.in_force && compare(poll, t.field, t.value) != 0) return false;
            }
        }
        // The fax: the first two stored characters both blanks (a zero byte is not a blank).
        if (fax_test_) {
            poll();
            if (fax_ && std::memcmp(fax_, "  ", 2) == 0) return false;
        }
        return true;
    }

  private:
    struct Test {
        bool in_force;
        const Descriptor& field;
        const Descriptor& value;
    };
    bool zip_passes(Poll& poll) {
        const bool blank = !in_force(rt_, list_.zip);
        poll.renew();
        return blank || (compare(poll, list_.zip, vars_.begin_zip) >= 0 &&
                         compare(poll, list_.zip, vars_.end_zip) <= 0);
    }
    int compare(Poll& poll, const Descriptor& a, const Descriptor& b) {
        const int order = values::compare_values(rt_, a, b);
        poll.renew();
        return order;
    }

    runtime::Runtime& rt_;
    const RunVariables& vars_;
    ListFields list_;
    bool zip_range_;
    std::array<Test, 6> tests_;
    bool any_test_;
    bool fax_test_;
    const std::uint8_t* fax_;  // the field's first two bytes, where it has two
};

std::string error_text(std::uint16_t code) {
    return std::string(runtime::error_text_of(code));
}

// The name as the file statements take it: NUL bytes as blanks, trailing
// blanks and control characters gone.
std::string stored_name(runtime::Runtime& rt, const Descriptor& name) {
    std::string text = values::full_text(rt, values::load_value(rt, name, values::Role::source));
    for (char& c : text) {
        if (c == '\0') c = ' ';
    }
    const std::size_t end = text.find_last_not_of(" \t\b\r\n");
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

// The output file of one scan: its preparation, the appends, the close,
// and the failure that explains an output that did not come about.
class Output {
  public:
    Output(runtime::Runtime& rt, const Configuration& config, RunVariables& vars, RunHost& host,
           const ScanOptions& options)
        : rt_(rt),
          host_(host),
          options_(options),
          record_(Descriptor::make_record(config.output_record)),
          name_(options.output_path
                    ? Descriptor::make_string(std::max<std::size_t>(1, options.output_path->size()))
                    : vars.output_name),
          file_(textfile::TextFileDeclaration{.name = name_,
                                              .record = record_,
                                              .comma_delimited = true,
                                              .check_name = !options.output_path,
                                              .line_transform = options.line_transform}) {
        if (options.output_path) {
            // Longer than a STRING temporary: stored whole, without conversion.
            std::copy(options.output_path->begin(), options.output_path->end(),
                      name_.bytes().begin());
        }
    }

    const Descriptor& record() const { return record_; }

    // text_remove, text_open, and text_create when the open reported an
    // error: whatever was there, the output must end up a fresh, empty file
    // open for writing.
    // A symbolic link is written through, as any program of the host
    // writes to one: the link stays, its target is emptied below (or made,
    // when the link dangles), a device or pipe behind it is written into.
    void prepare(ScanSummary& summary) {
        const std::string name = stored_name(rt_, name_);
        if (names_list_file(rt_, name)) {
            summary.output_refused = true;
            fail(runtime::error::access_denied, std::string(refused_output_reason));
            return;
        }
        if (options_.fresh_output) {
            open_fresh();
            return;
        }
        std::uint16_t removed = runtime::error::access_denied;
        if (!rt_.dos().is_symbolic_link(name)) {
            textfile::text_remove(rt_, file_);
            removed = rt_.error();
        }
        const std::uint16_t opened = textfile::text_open(rt_, file_);
        rt_.poll_break();
        if (!runtime::ok(opened)) textfile::text_create(rt_, file_);
        const std::uint16_t created = rt_.error();

        if (!file_.writable()) {
            // Read-only: the create's 51 says nothing; the open's 67 does.
            const std::uint16_t why = opened == runtime::error::opened_read_only ? opened
                                      : created != 0                             ? created
                                      : opened != 0                              ? opened
                                                    : runtime::error::access_denied;
            fail(why, error_text(why));
            return;
        }
        // Not removed but opened for writing: empty it, so no old line stays.
        if (removed != 0 && textfile::text_bytes(file_) != 0 &&
            textfile::text_empty(rt_, file_) != 0) {
            fail(rt_.error(), error_text(rt_.error()));
            return;
        }
        file_.set_write_behind(options_.write_behind);
        ok_ = prepared_ = true;
    }

    // A file the caller made (or a descriptor it was handed): open it as it is.
    void open_fresh() {
        const std::uint16_t opened = textfile::text_open(rt_, file_);
        if (!file_.writable()) {
            const std::uint16_t why = opened != 0 ? opened : runtime::error::access_denied;
            fail(why, error_text(why));
            return;
        }
        file_.set_write_behind(options_.write_behind);
        ok_ = prepared_ = true;
    }

    // One kept record: the copies are done; append its line. An output that
    // was never prepared gets nothing: its name may reach a file that an
    // open on demand would find writable (a file of the list, an old file
    // that could not be emptied).
    void append() {
        if (!prepared_) return;
        if (textfile::text_add(rt_, file_) != 0 && ok_) fail(rt_.error(), error_text(rt_.error()));
    }

    // The column names, as a line of the output's own form, before any record.
    void append_header(const std::vector<std::string>& fields) {
        const std::vector<Descriptor> columns = record_.flat_members();
        for (std::size_t i = 0; i < fields.size() && i < columns.size(); ++i) {
            const std::string_view name = fields[i];
            values::assign_text(rt_, name.substr(name.find(':') + 1), columns[i]);
        }
        append();
        header_ = true;
    }

    // A commit that fails, or a close that does, means lines may not have
    // reached the disk: the output is failed.
    void close() {
        const bool was_open = file_.is_open();
        if (was_open && ok_ && options_.commit_output) {
            if (const std::uint16_t e = textfile::text_flush(rt_, file_)) fail(e, error_text(e));
        }
        const std::uint16_t e = textfile::text_close(rt_, file_);
        if (was_open && e != 0 && ok_) fail(e, error_text(e));
    }

    // Records' lines only: the header is the first line to reach the output,
    // so once anything has, it is one of them.
    std::uint64_t lines_written() const {
        const std::uint64_t lines = file_.records_added();
        return header_ && lines > 0 ? lines - 1 : lines;
    }

    // Gathered lines written out before anything else is shown.
    void write_pending() {
        if (textfile::write_pending(rt_, file_) != 0 && ok_)
            fail(rt_.error(), error_text(rt_.error()));
    }
    // The same while another screen is about to take over (a halt, the
    // Ctrl-Break stop screen): a failure is noted, not shown, and the
    // current error code stays what it was.
    void write_pending_quietly() {
        const std::uint16_t code = rt_.error();
        if (textfile::write_pending(rt_, file_) != 0 && ok_) {
            ok_ = false;
            error_ = rt_.error();
        }
        rt_.set_error(code);
    }

    bool ok() const { return ok_; }
    std::uint16_t error() const { return error_; }

  private:
    void fail(std::uint16_t code, std::string reason) {
        const bool first = ok_ || error_ == 0;
        ok_ = false;
        if (!first) return;
        error_ = code;
        host_.output_failed(code, reason);
    }

    runtime::Runtime& rt_;
    RunHost& host_;
    const ScanOptions& options_;
    Descriptor record_;
    Descriptor name_;
    textfile::TextFile file_;
    bool prepared_ = false;
    bool ok_ = false;
    bool header_ = false;
    std::uint16_t error_ = 0;
};

}  // namespace

bool names_list_file(runtime::Runtime& rt, std::string_view name) {
    const auto target = rt.dos().identity(name);
    if (!target) return false;
    for (const std::string& f : list_file_names()) {
        const auto id = rt.dos().identity(f);
        if (id && *id == *target) return true;
    }
    return false;
}

const Configuration& fax_list_configuration() {
    static const Configuration config{
        "KAV2FX", {string_field(0, 35), string_field(35, 12)}, {"DBA:NAME", "DBA:FAX"}, true};
    return config;
}

const Configuration& mail_list_configuration() {
    static const Configuration config{
        "KAV2ML",
        {string_field(0, 35), string_field(35, 35), string_field(70, 20), string_field(90, 2),
         string_field(92, 7)},
        {"DBA:NAME", "DBA:ADD", "DBA:CITY", "DBA:ST", "DBA:ZIP"},
        false};
    return config;
}

const values::Picture& date_picture() {
    static const values::Picture picture = values::Picture::date(1, '/');
    return picture;
}

const std::vector<std::string>& list_file_names() {
    static const std::vector<std::string> names = {
        "DBASE.DAT", "DBASE.MEM", "DBASE.K01", "DBASE.K02", "DBASE.K03",  "DBASE.K04",
        "DBASE.K05", "DBASE.K06", "DBASE.K07", "DBASE.K08", "SYSTEM.DAT", "SYSTEM.K01"};
    return names;
}

bool set_selections(runtime::Runtime& rt, RunVariables& vars, const SelectionTexts& texts,
                    std::string& error) {
    values::assign_text(rt, texts.begin_zip, vars.begin_zip);
    values::assign_text(rt, texts.end_zip, vars.end_zip);
    values::assign_text(rt, texts.media_code, vars.media_code);
    values::assign_text(rt, texts.circulation, vars.circulation);
    values::assign_text(rt, texts.freq_code, vars.freq_code);
    values::assign_text(rt, texts.user4_code, vars.user4_code);
    values::assign_text(rt, texts.follow_up_code, vars.follow_up_code);

    // The date as the field takes it: its text through the date picture.
    const std::string plain = values::parse_picture(rt.options(), texts.date_sent, &date_picture());
    const std::int32_t serial = values::text_to_long(plain);
    if (serial == 0 && texts.date_sent.find_first_not_of(" \t") != std::string::npos) {
        error = "invalid date: " + texts.date_sent;
        return false;
    }
    values::store_value(rt, values::long_value(serial), vars.date_sent);
    return true;
}

ScanSummary scan_and_write(runtime::Runtime& rt, const Configuration& config, RunVariables& vars,
                           RunHost& host, const ScanOptions& options) {
    ScanSummary summary;

    // Anything the output has gathered reaches the file before a screen
    // takes over. Every call into the host is a time to ask it again
    // whether the run is to end (ask_host, which the scan's polls set too).
    bool ask_host = true;
    struct FlushingHost : RunHost {
        RunHost& inner;
        bool& ask_host;
        Output* out = nullptr;
        FlushingHost(RunHost& h, bool& ask) : inner(h), ask_host(ask) {}
        void stop(std::string_view reason) override {
            if (out) out->write_pending();
            inner.stop(reason);
            ask_host = true;
        }
        void list_open_failed(std::uint16_t code, std::string_view file) override {
            if (out) out->write_pending();
            inner.list_open_failed(code, file);
            ask_host = true;
        }
        void output_failed(std::uint16_t code, std::string_view reason) override {
            inner.output_failed(code, reason);
            ask_host = true;
        }
        void output_prepared() override { inner.output_prepared(); }
        void scanning() override { inner.scanning(); }
        void progress(std::uint64_t e, std::uint64_t s) override {
            inner.progress(e, s);
            ask_host = true;
        }
    } flushing(host, ask_host);

    Output out(rt, config, vars, flushing, options);
    struct BeforeScreen {
        runtime::Runtime& rt;
        std::function<void()> previous;
        ~BeforeScreen() { rt.exchange_before_screen(std::move(previous)); }
    } before_screen{rt, rt.exchange_before_screen([&out] { out.write_pending_quietly(); })};
    out.prepare(summary);
    if (options.header) out.append_header(config.copy_list);
    flushing.out = &out;
    host.output_prepared();

    datafile::DataFile dbase(datafile::dbase_declaration());
    dbase.set_policy(options.list_policy);
    summary.open_error = datafile::OPEN(rt, dbase);
    rt.poll_break();
    if (!runtime::ok(summary.open_error))
        flushing.list_open_failed(summary.open_error, dbase.failed_path());
    host.scanning();
    // Both files close the same way wherever the scan ends.
    const auto close_both = [&] {
        out.close();
        datafile::CLOSE(rt, dbase);
        summary.written = out.lines_written();
        summary.output_ok = out.ok();
        summary.output_error = out.error();
        return summary;
    };
    if (host.end_requested()) {
        summary.ended_early = true;
        return close_both();
    }

    datafile::SET(rt, dbase);

    values::Assignments copies;
    const std::vector<Descriptor> targets = out.record().flat_members();
    for (std::size_t i = 0; i < config.copy_list.size() && i < targets.size(); ++i)
        copies.add(dbase.field(config.copy_list[i]), targets[i]);

    Selection selection(rt, config, vars, dbase);
    Poll poll(rt, ask_host);
    const bool ask_when_told = host.end_changes_only_when_told();
    constexpr std::uint64_t progress_every = 4096;
    // The counts stay out of the summary until the scan ends. Deleted
    // slots are those passed over between the live records read.
    std::uint64_t examined = 0, rejected = 0, kept = 0;
    std::uint32_t previous = 0;
    std::uint16_t scan_error = 0;
    for (;;) {
        scan_error = datafile::NEXT(rt, dbase);
        poll.renew();
        poll();
        if (!runtime::ok(scan_error)) break;
        if (ask_host) {
            ask_host = !ask_when_told;
            const bool end = host.end_requested();
            poll.renew();
            if (end) {
                summary.ended_early = true;
                break;
            }
        }
        ++examined;
        previous = dbase.last_record_read();
        if (examined % progress_every == 0) {
            flushing.progress(previous, dbase.header().record_count);
            poll.renew();
        }

        if (!selection.keep(poll)) {
            ++rejected;
            continue;
        }
        copies.run(rt);
        out.append();
        ++kept;
    }
    summary.scan_error = scan_error;
    summary.examined = examined;
    summary.rejected = rejected;
    summary.kept = kept;
    summary.deleted = previous - examined;
    if (!summary.ended_early && summary.scan_error == runtime::error::record_not_available &&
        dbase.is_open())
        summary.deleted += dbase.header().record_count - previous;
    host.progress(summary.examined + summary.deleted,
                  dbase.is_open() ? dbase.header().record_count : 0);

    return close_both();
}

}  // namespace exportrun
