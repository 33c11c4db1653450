// The redirector run: from the command tail through the opens and the copy
// to the end of the run, over the DOS file services, the panel and the
// keyboard.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_files.h"
#include "redirector/panel.h"
#include "redirector/redirect_job.h"
#include "redirector/run_console.h"

namespace redirector {

// How the copy ended. `abandoned`: the destination kept refusing and no
// operator was there to answer the prompt.
enum class CopyOutcome { completed, cancelled, interrupted, unreadable, abandoned, broken };

// Key codes as the run sees them.
constexpr int key_escape = 27;
constexpr int key_upper_y = 89;
constexpr int key_lower_y = 121;
// A key without character code whose scan code is this or more interrupts.
constexpr int interrupt_scan = 60;

// The error code the run's critical-error handler records for a device
// that refuses; a write that stores less than asked gives short_write.
constexpr std::uint16_t device_refused = 71;
constexpr std::uint16_t short_write = 61;
constexpr std::uint16_t short_read = 62;

// A device is handed as much of the print per write as it takes, the
// panel redrawn at most this often (and at the end) while it does.
constexpr int progress_redraw_ms = 50;

// Above this much free memory the cursor is shown again at the end.
constexpr std::uint64_t cursor_memory_threshold = 400000;

// Without a keyboard nobody can answer the not-ready prompt: a destination
// that refuses without a break for this long ends the run instead of
// holding the launcher forever.
constexpr int unattended_refusal_limit_ms = 30000;

class Redirector {
  public:
    Redirector(platform::DosFiles& dos, PanelScreen& screen, RunConsole& console);
    ~Redirector();
    Redirector(const Redirector&) = delete;
    Redirector& operator=(const Redirector&) = delete;

    // The whole run from the raw command tail; ends with `finish_run` and
    // gives the exit code the process must end with.
    int run(std::string_view command_tail);

    // Steps of the run, in the order `run` calls them.
    bool open_source();
    bool open_destination();
    // False when the source's length cannot be found.
    bool choose_block_size();
    CopyOutcome copy_blocks();
    int finish_run();

    // 0 when no key waits; the character code, or the negated scan code of
    // a key without one. Never waits.
    int read_key_code();
    // About n seconds, or until a key is pressed during the wait; keys typed
    // before it are dropped, the key that ends it is left waiting.
    void pause_seconds(int n);

    // Largest free block of memory, asked by `finish_run`.
    void set_free_memory_query(std::function<std::uint64_t()> query) {
        free_memory_ = std::move(query);
    }

    // How long an unattended run lets the destination refuse (tests shorten it).
    void set_unattended_refusal_limit_ms(int ms) { unattended_limit_ms_ = ms; }

    // One line for the launcher's standard error on the ways out that the
    // exit code alone does not explain (a refused launch, an unattended
    // run given up, a print file that cannot be read, a destination that
    // failed at its close); empty otherwise.
    const std::string& launcher_message() const { return launcher_message_; }

    RedirectJob& job() { return job_; }
    const RedirectJob& job() const { return job_; }
    Panel& panel() { return panel_; }

  private:
    void draw_print_box();
    bool open_failed(StatusKind kind, std::string_view name);
    bool source_unreadable(std::string_view why);
    bool same_file_as_source();
    bool read_block();
    bool write_block();
    CopyOutcome completed();
    CopyOutcome source_cut_short();
    std::optional<CopyOutcome> prompt_after_refusal(std::optional<std::uint32_t>& refusing_since);
    void redraw_box_if_needed();
    std::optional<CopyOutcome> interrupted_by_key();
    CopyOutcome copy_to_device();
    bool read_chunk();
    bool write_to_device(std::size_t& accepted);
    void size_next_chunk(std::int64_t write_ms);
    void draw_accepted(int percent);
    bool take_back_partial_block();
    bool refused_too_long(std::optional<std::uint32_t>& refusing_since);
    void resize_block(std::int16_t size);
    CopyOutcome end_copy(StatusKind kind, CopyOutcome outcome);
    bool broken();
    bool close_files();
    void tell_launcher(std::string message);

    platform::DosFiles& dos_;
    Panel panel_;
    RunConsole& console_;
    RedirectJob job_;
    std::optional<platform::Handle> source_;
    std::optional<platform::Handle> destination_;
    // Bytes the destination has taken in this run; a failed write goes back here.
    std::uint64_t destination_offset_ = 0;
    bool take_back_pending_ = false;
    // The stretch of the print in transit to a device: `chunk_held_` bytes
    // read from the source, of which the device has taken `chunk_sent_`.
    std::vector<std::uint8_t> chunk_;
    std::size_t chunk_held_ = 0;
    std::size_t chunk_sent_ = 0;
    std::size_t chunk_size_ = 0;
    std::int64_t drawn_at_ms_ = 0;
    std::uint16_t critical_code_ = 0;
    std::function<std::uint64_t()> free_memory_;
    int unattended_limit_ms_ = unattended_refusal_limit_ms;
    std::string launcher_message_;
};

}  // namespace redirector
