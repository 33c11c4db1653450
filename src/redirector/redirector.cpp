// The redirector run.
#include "redirector/redirector.h"

#include <algorithm>
#include <limits>

namespace redirector {

namespace {

constexpr int ticks_per_second = 18;
// Longest single wait inside a pause, so a break is seen promptly.
constexpr int pause_slice_ms = 50;
// While a device refuses, the same block is tried again at once; a short
// wait for a key between attempts keeps the loop off the processor without
// delaying the operator's answer.
constexpr int retry_wait_ms = 10;
constexpr int tick_ms = 55;

// A device's writes start small, so that a slow printer sees the
// operator's keys between writes as soon as it would byte by byte; each
// write it takes at once doubles the next, each that keeps the run
// waiting halves it.
constexpr std::size_t device_chunk_first = 512;
constexpr std::size_t device_chunk_least = 16;
constexpr std::size_t device_chunk_most = 256 * 1024;
constexpr std::int64_t device_write_quick_ms = 10;
constexpr std::int64_t device_write_slow_ms = 100;

// Timer ticks (18.2 a second) in a span of milliseconds.
std::uint32_t ticks_in(int milliseconds) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::max(milliseconds, 0)) * 182 /
                                      10000);
}
// The destination's failures come back to the run as error codes.
constexpr std::uint16_t destination_mode =
    platform::access_read_write | platform::open_fail_on_critical;

}  // namespace

Redirector::Redirector(platform::DosFiles& dos, PanelScreen& screen, RunConsole& console)
    : dos_(dos), panel_(screen), console_(console) {
    free_memory_ = [] { return std::numeric_limits<std::uint64_t>::max(); };
}

Redirector::~Redirector() {
    close_files();
}

int Redirector::run(std::string_view command_tail) {
    job_.command_text = command_text_from_tail(command_tail);
    panel_.hide_cursor();
    // A refusing device must come back to the run as a failed write, never
    // as the system's own prompt.
    dos_.set_critical_error_handler([this](const platform::CriticalError&) {
        critical_code_ = device_refused;
        return platform::CriticalAnswer::ignore;
    });

    if (!parse_command_tail(job_)) {
        tell_launcher(refusal_reason(job_));
        panel_.show_launch_error();
        pause_seconds(5);
        panel_.show_cursor();
        return finish_run();
    }
    draw_print_box();
    if (!open_source()) return finish_run();
    classify_destination(job_);
    if (!open_destination()) return finish_run();
    if (choose_block_size()) copy_blocks();
    return finish_run();
}

void Redirector::tell_launcher(std::string message) {
    if (launcher_message_.empty()) launcher_message_ = std::move(message);
}

void Redirector::draw_print_box() {
    panel_.draw_print_box();
    job_.box_needs_redraw = true;
}

bool Redirector::open_failed(StatusKind kind, std::string_view name) {
    panel_.show_status(kind, name);
    pause_seconds(5);
    job_.exit_code = 1;
    return false;
}

// "Could not be read" for a source that never gets to the copy; the
// destination has not been touched, or has only been created empty.
bool Redirector::source_unreadable(std::string_view why) {
    tell_launcher(job_.source_name + ": " + std::string(why) + "; nothing was printed");
    end_copy(StatusKind::source_unreadable, CopyOutcome::unreadable);
    return false;
}

bool Redirector::open_source() {
    const std::string& name = job_.source_name;
    platform::Handle h = 0;
    if (name.size() > name_limit || dos_.open(name, platform::access_read, h) != 0) {
        return open_failed(StatusKind::source_missing, name);
    }
    dos_.close(h);
    // The print file is only ever read: a read-only one prints, and a name
    // that has vanished since the first open is not made again.
    if (dos_.open(name, platform::access_read, h) != 0) {
        return open_failed(StatusKind::source_not_opened, name);
    }
    source_ = h;
    // A pipe or a device has no length to size the blocks and the progress
    // by, and no end the copy could be sure of.
    if (dos_.is_device(h)) return source_unreadable("a pipe or a device has no length to print");
    return true;
}

bool Redirector::same_file_as_source() {
    if (!source_) return false;
    const auto src = dos_.identity(*source_);
    const auto dst = dos_.identity(job_.destination_name);
    return src && dst && *src == *dst;
}

bool Redirector::open_destination() {
    const std::string& name = job_.destination_name;
    platform::Handle h = 0;
    if (!job_.destination_is_device) {
        // Creating the source itself would truncate the print before it is read.
        if (name.size() > name_limit || same_file_as_source() ||
            dos_.create(name, platform::attr_archive, h, platform::open_fail_on_critical) != 0) {
            return open_failed(StatusKind::destination_not_created, name);
        }
        dos_.close(h);
    }
    if (job_.destination_is_device && same_file_as_source()) {
        return open_failed(StatusKind::destination_not_opened, name);
    }
    std::uint16_t code = dos_.open(name, destination_mode, h);
    if (code == platform::dos_error::file_not_found && !job_.destination_is_device) {
        code = dos_.create(name, platform::attr_archive, h, platform::open_fail_on_critical);
    }
    if (code != 0) return open_failed(StatusKind::destination_not_opened, name);
    destination_ = h;
    destination_offset_ = 0;
    return true;
}

void Redirector::resize_block(std::int16_t size) {
    job_.block_size = size;
    job_.block_buffer.assign(static_cast<std::size_t>(std::max<std::int16_t>(size, 0)), ' ');
}

bool Redirector::choose_block_size() {
    job_.next_position = 1;
    std::uint64_t end = 0;
    std::uint64_t back = 0;
    if (!source_ || dos_.seek(*source_, 0, platform::SeekFrom::end, end) != 0 ||
        dos_.seek(*source_, 0, platform::SeekFrom::start, back) != 0) {
        return source_unreadable("its length could not be found");
    }
    // Kept below the range where the progress product would overflow.
    job_.source_length = static_cast<std::int64_t>(
        std::min<std::uint64_t>(end, std::numeric_limits<std::int64_t>::max() / 100));
    resize_block(block_size_for(job_.source_length, job_.destination_is_device));
    draw_print_box();
    return true;
}

bool Redirector::read_block() {
    std::size_t got = 0;
    const std::uint16_t code = dos_.read(*source_, job_.block_buffer, got);
    return code == 0 && got == job_.block_buffer.size();
}

// Takes back the part of a failed block that went in, so that the whole
// block written again on the retry lands once; false while that fails too.
bool Redirector::take_back_partial_block() {
    if (!take_back_pending_) return true;
    std::uint64_t pos = 0;
    std::size_t none = 0;
    if (dos_.seek(*destination_, static_cast<std::int64_t>(destination_offset_),
                  platform::SeekFrom::start, pos) != 0 ||
        pos != destination_offset_ || dos_.write(*destination_, {}, none) != 0) {
        return false;
    }
    take_back_pending_ = false;
    return true;
}

bool Redirector::write_block() {
    if (!take_back_partial_block()) return false;
    critical_code_ = 0;
    std::size_t written = 0;
    std::uint16_t code = dos_.write(*destination_, job_.block_buffer, written);
    if (code == 0 && critical_code_ != 0) code = critical_code_;
    if (code == 0 && written < job_.block_buffer.size()) code = short_write;
    if (code == 0) {
        destination_offset_ += written;
        return true;
    }
    if (!job_.destination_is_device && written > 0) {
        take_back_pending_ = true;
        take_back_partial_block();
    }
    return false;
}

bool Redirector::broken() {
    if (!console_.break_requested()) return false;
    job_.exit_code = 1;
    return true;
}

CopyOutcome Redirector::end_copy(StatusKind kind, CopyOutcome outcome) {
    panel_.show_status(kind);
    pause_seconds(2);
    job_.exit_code = 1;
    return outcome;
}

// The end of a copy that sent every byte.
CopyOutcome Redirector::completed() {
    resize_block(0);
    pause_seconds(1);
    if (broken()) return CopyOutcome::broken;
    job_.exit_code = 0;
    return CopyOutcome::completed;
}

CopyOutcome Redirector::source_cut_short() {
    tell_launcher(job_.source_name + ": could not be read to its end; the print is incomplete");
    return end_copy(StatusKind::source_unreadable, CopyOutcome::unreadable);
}

// After a refused write: the prompt, and the operator's answer to it (or,
// with nobody there, the end of waiting).
std::optional<CopyOutcome> Redirector::prompt_after_refusal(
    std::optional<std::uint32_t>& refusing_since) {
    panel_.show_status(StatusKind::not_ready);
    job_.box_needs_redraw = true;
    const int k = read_key_code();
    if (k == key_upper_y || k == key_lower_y || k == key_escape) {
        return end_copy(StatusKind::cancelled, CopyOutcome::cancelled);
    }
    if (refused_too_long(refusing_since))
        return end_copy(StatusKind::cancelled, CopyOutcome::abandoned);
    return std::nullopt;
}

// The first write taken after the box was drawn, or after a prompt over it,
// draws the box again with the last percentage shown.
void Redirector::redraw_box_if_needed() {
    if (!job_.box_needs_redraw) return;
    draw_print_box();
    panel_.draw_progress(job_.percent_done);
    job_.box_needs_redraw = false;
}

// The key test after every write: Esc or a key without character code from
// F2 on interrupts, with one form feed to the destination.
std::optional<CopyOutcome> Redirector::interrupted_by_key() {
    const int k = read_key_code();
    if (k != key_escape && k > -interrupt_scan) return std::nullopt;
    std::size_t written = 0;
    const std::uint8_t ff = form_feed_byte;
    dos_.write(*destination_, std::span<const std::uint8_t>(&ff, 1), written);
    return end_copy(StatusKind::interrupted, CopyOutcome::interrupted);
}

CopyOutcome Redirector::copy_blocks() {
    if (!source_ || !destination_) return CopyOutcome::unreadable;
    if (job_.destination_is_device) return copy_to_device();
    for (;;) {
        if (broken()) return CopyOutcome::broken;
        const std::int64_t remaining = job_.source_length - job_.next_position;
        if (remaining < job_.block_size) resize_block(static_cast<std::int16_t>(remaining + 1));
        if (job_.block_size == 0) return completed();
        if (!read_block()) return source_cut_short();
        job_.next_position += job_.block_size;

        std::optional<std::uint32_t> refusing_since;
        for (;;) {
            job_.write_failed = !write_block();
            if (job_.write_failed) {
                if (auto end = prompt_after_refusal(refusing_since)) return *end;
            } else {
                redraw_box_if_needed();
            }
            if (auto end = interrupted_by_key()) return *end;
            if (!job_.write_failed) break;
            if (broken()) return CopyOutcome::broken;
            console_.wait_for_key(retry_wait_ms);
        }

        job_.percent_done = progress_percent(job_.next_position, job_.source_length);
        panel_.draw_progress(job_.percent_done);
    }
}

// The operator and the device see the copy one byte at a time: a refusal
// stops at the byte refused, only that byte and what follows is sent again,
// and the percentage never counts a byte the device has not taken. The
// bytes go in writes as large as the device takes, the bar redrawn at most
// every `progress_redraw_ms` and at the end.
CopyOutcome Redirector::copy_to_device() {
    chunk_held_ = chunk_sent_ = 0;
    chunk_size_ = device_chunk_first;
    drawn_at_ms_ = console_.milliseconds();
    bool source_short = false;
    std::optional<std::uint32_t> refusing_since;
    for (;;) {
        if (broken()) return CopyOutcome::broken;
        if (chunk_sent_ == chunk_held_) {
            if (job_.next_position > job_.source_length) return completed();
            // Every byte that could be read has gone to the device.
            if (source_short) return source_cut_short();
            source_short = !read_chunk();
            continue;
        }

        const std::int64_t started = console_.milliseconds();
        std::size_t accepted = 0;
        job_.write_failed = !write_to_device(accepted);
        const int percent = progress_percent(job_.next_position, job_.source_length);
        if (accepted > 0) refusing_since.reset();
        if (job_.write_failed) {
            // The percentage beside the prompt is that of the last byte taken.
            if ((accepted > 0 && job_.box_needs_redraw) || percent != job_.percent_done) {
                draw_accepted(percent);
            }
            if (auto end = prompt_after_refusal(refusing_since)) return *end;
        } else {
            size_next_chunk(console_.milliseconds() - started);
            redraw_box_if_needed();
        }
        if (auto end = interrupted_by_key()) return *end;
        if (job_.write_failed) {
            if (broken()) return CopyOutcome::broken;
            console_.wait_for_key(retry_wait_ms);
            continue;
        }
        const bool all_taken = job_.next_position > job_.source_length;
        if (all_taken || console_.milliseconds() - drawn_at_ms_ >= progress_redraw_ms) {
            draw_accepted(percent);
        }
    }
}

// The next stretch of the source, as much as the next write is to take;
// false when the source gave less (what it gave is still sent).
bool Redirector::read_chunk() {
    const std::int64_t remaining = job_.source_length - (job_.next_position - 1);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(remaining, std::int64_t(chunk_size_)));
    if (chunk_.size() < want) chunk_.resize(want);
    std::size_t got = 0;
    const std::uint16_t code =
        dos_.read(*source_, std::span<std::uint8_t>(chunk_.data(), want), got);
    chunk_held_ = std::min(got, want);
    chunk_sent_ = 0;
    return code == 0 && got == want;
}

// One write of what the device has not yet taken of the chunk; `accepted`
// of its bytes went in whatever the outcome. False when it stopped short:
// the first byte not taken is the one refused.
bool Redirector::write_to_device(std::size_t& accepted) {
    const std::span<const std::uint8_t> rest(chunk_.data() + chunk_sent_,
                                             chunk_held_ - chunk_sent_);
    critical_code_ = 0;
    accepted = 0;
    const std::uint16_t code = dos_.write(*destination_, rest, accepted);
    accepted = std::min(accepted, rest.size());
    chunk_sent_ += accepted;
    job_.next_position += static_cast<std::int64_t>(accepted);
    destination_offset_ += accepted;
    return code == 0 && critical_code_ == 0 && accepted == rest.size();
}

void Redirector::size_next_chunk(std::int64_t write_ms) {
    if (write_ms < device_write_quick_ms)
        chunk_size_ = std::min(chunk_size_ * 2, device_chunk_most);
    if (write_ms > device_write_slow_ms)
        chunk_size_ = std::max(chunk_size_ / 2, device_chunk_least);
}

// The bar for the bytes the device has taken; a prompt over the box is
// wiped first, as the first byte taken after it would have done.
void Redirector::draw_accepted(int percent) {
    redraw_box_if_needed();
    job_.percent_done = static_cast<std::int16_t>(percent);
    panel_.draw_progress(percent);
    drawn_at_ms_ = console_.milliseconds();
}

// Counts the time of one unbroken stretch of refusals of the current block;
// only a run that nobody can answer gives up.
bool Redirector::refused_too_long(std::optional<std::uint32_t>& refusing_since) {
    if (console_.operator_present()) return false;
    const std::uint32_t now = console_.ticks();
    if (!refusing_since) refusing_since = now;
    if (now - *refusing_since < ticks_in(unattended_limit_ms_)) return false;
    tell_launcher(
        job_.destination_name + " refused the print for " +
        std::to_string(unattended_limit_ms_ / 1000) +
        " seconds and there is no terminal to ask whether to go on; the print is incomplete");
    return true;
}

int Redirector::read_key_code() {
    const std::optional<KeyPress> key = console_.take_key();
    if (!key) return 0;
    std::uint8_t character = key->character;
    // The enhanced keyboard's grey keys carry 224 where the others carry 0.
    if (character == 0xE0 && key->scan != 0) character = 0;
    if (character != 0) return character;
    return -static_cast<int>(key->scan);
}

void Redirector::pause_seconds(int n) {
    console_.discard_keys();
    const std::uint32_t start = console_.ticks();
    const std::uint32_t limit = static_cast<std::uint32_t>(std::max(n, 0)) * ticks_per_second;
    for (;;) {
        const std::uint32_t elapsed = console_.ticks() - start;
        if (elapsed >= limit) return;
        if (console_.break_requested()) return;
        const int wait = static_cast<int>(std::min<std::uint32_t>(
            (limit - elapsed) * tick_ms, static_cast<std::uint32_t>(pause_slice_ms)));
        if (console_.wait_for_key(wait)) return;
    }
}

// True unless the destination's close failed: the system may only then
// report that bytes it took never reached the file or the device.
bool Redirector::close_files() {
    if (source_) dos_.close(*source_);
    const bool closed = !destination_ || dos_.close(*destination_) == 0;
    source_.reset();
    destination_.reset();
    return closed;
}

int Redirector::finish_run() {
    if (!close_files()) {
        tell_launcher(job_.destination_name + ": the close failed, so the print may be incomplete");
        job_.exit_code = 1;
    }
    dos_.set_critical_error_handler(nullptr);
    // A break ends the run as failed: nothing proves the print finished.
    if (console_.break_requested()) job_.exit_code = 1;
    if (free_memory_() > cursor_memory_threshold) panel_.show_cursor();
    return job_.exit_code;
}

}  // namespace redirector
