// The real terminal: raw modes, the renderer that sends changed cells as
// the locale and the terminal type allow with colours, the key reader over
// poll(2), and the signal handlers that restore the terminal before the
// program goes or note the request to end.
#include "platform/terminal/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/host_files.h"
#include "platform/syscalls.h"
#include "platform/terminal/glyphs.h"
#include "platform/terminal/key_decoder.h"

namespace platform {

namespace {

// An interrupted nanosleep writes the time still to sleep back into `ts`, so the loop goes on with
// the rest and a signal does not shorten the pause. 110 ms becomes 0 s and 110000000 ns; zero or a
// negative time returns at once.
void sleep_milliseconds(int milliseconds) {
    if (milliseconds <= 0) return;
    timespec ts{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

constexpr int tick_ms = 55;

// What the signal handlers need to put the terminal back. Signal handlers
// cannot reach the Terminal object, so this is the one place it is kept
// for them; it is written before the handlers are installed and only read
// by them.
struct SignalState {
    int fd = -1;      // where the modes are set
    int out_fd = -1;  // where the restoring sequences go
    // The modes found at opening, which every restoring path sets again, and the program's own,
    // which the handlers set again after a stop.
    termios saved{};
    termios raw{};
    bool have_modes = false;
    // A ready-made copy of the restoring text: a handler may not allocate, so it cannot build a
    // std::string when the signal comes.
    char restore[160] = {};
    std::size_t restore_length = 0;
    bool terminate_as_break = false;
    bool terminate_as_request = false;
    // True while the terminal is in the program's state. restore_from_signal does nothing without
    // it, which keeps the exit hook quiet after a normal restore.
    std::atomic<bool> active{false};
    // Set by handlers and taken by TerminalDisplay::flush, which measures the terminal again and
    // redraws outside signal context.
    std::atomic<bool> repaint{false};
    std::atomic<bool> resumed{false};  // the terminal's key modes must be asked for again
};
SignalState signal_state;
static_assert(std::atomic<bool>::is_always_lock_free);

const int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Goes on after a short write and after an interruption. Any other error gives up silently, since
// a signal handler has nobody to report it to.
void write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Async-signal-safe: only write(2) and tcsetattr(3).
void restore_from_signal() {
    if (!signal_state.active.load()) return;
    if (signal_state.restore_length)
        write_all(signal_state.out_fd, signal_state.restore, signal_state.restore_length);
    if (signal_state.have_modes) tcsetattr(signal_state.fd, TCSANOW, &signal_state.saved);
}

void reraise(int sig) {
    raise_by_default(sig);
}

void on_interrupt(int) {
    raise_break_flag();
}

// _exit runs neither destructors nor exit hooks, so the terminal has to be put back here first.
void on_quit(int) {
    restore_from_signal();
    _exit(255);
}

// Being noted as a request takes precedence over counting as a break. Only when neither option is
// set does the signal end the program, and then the terminal is put back before the signal is
// raised again.
void on_terminate(int sig) {
    if (signal_state.terminate_as_request) {
        note_termination_signal(sig);
        return;
    }
    if (signal_state.terminate_as_break) {
        raise_break_flag();
        return;
    }
    restore_from_signal();
    signal_state.active.store(false);
    reraise(sig);
}

void on_crash(int sig) {
    restore_from_signal();
    signal_state.active.store(false);
    reraise(sig);
}

// Only leaves a note: measuring and redrawing build strings, which a handler may not do.
void on_winch(int) {
    signal_state.repaint.store(true);
}

// Also covers a stop by SIGSTOP, which cannot be caught: on_stop did not run then, and whoever had
// the terminal meanwhile may have changed its modes.
void on_continue(int) {
    if (signal_state.active.load() && signal_state.have_modes)
        tcsetattr(signal_state.fd, TCSANOW, &signal_state.raw);
    signal_state.resumed.store(true);
    signal_state.repaint.store(true);
}

// SA_RESTART lets most interrupted system calls carry on. poll(2) is not among them: it fails with
// EINTR, and the key waits depend on that to look at the break and termination flags promptly.
void install(int sig, void (*handler)(int), struct sigaction* old) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, old);
}

// Gives the terminal back before stopping, and takes it again after SIGCONT. The handler is
// installed anew because the stop goes through the signal's default action; errno is kept since
// the interrupted code may be about to read it.
void on_stop(int) {
    const int saved_errno = errno;
    restore_from_signal();
    reraise(SIGTSTP);  // stops here until SIGCONT
    install(SIGTSTP, on_stop, nullptr);
    if (signal_state.active.load() && signal_state.have_modes)
        tcsetattr(signal_state.fd, TCSANOW, &signal_state.raw);
    signal_state.resumed.store(true);
    signal_state.repaint.store(true);
    errno = saved_errno;
}

void restore_at_exit() {
    restore_from_signal();
}

// An empty NO_COLOR counts as unset. TERM=xterm-256color gives colours; vt100, dumb, xterm-mono
// and an unset TERM give the monochrome attributes.
bool colours_wanted() {
    const char* no_color = std::getenv("NO_COLOR");
    if (no_color && *no_color) return false;
    const char* term_env = std::getenv("TERM");
    const std::string term = term_env ? term_env : "";
    if (term.empty() || term == "dumb" || term.rfind("vt", 0) == 0) return false;
    auto ends_with = [&](std::string_view tail) {
        return term.size() >= tail.size() &&
               term.compare(term.size() - tail.size(), tail.size(), tail) == 0;
    };
    return !(ends_with("-m") || ends_with("-mono"));
}

// Colour numbers of the PC palette in the order of the terminal's.
constexpr int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_number(std::string& out, int n) {
    out += std::to_string(n);
}

}  // namespace

// Keeps a copy of what the terminal shows beside the cells the program wants, and flush sends just
// the difference. Anything else that changes the screen must lead to invalidate(), or the copy is
// wrong and stale cells stay.
class TerminalDisplay final : public Display {
  public:
    TerminalDisplay(Terminal::Impl& t, bool monochrome);
    void tone(int hertz, int ticks) override;
    void flush() override;
    // Forget what the terminal shows, so the next flush sends every cell
    // (full screen) or every cell written so far (overlay).
    void invalidate();

  private:
    void append_attribute(std::string& out, std::uint8_t attribute) const;
    Terminal::Impl& t_;
    // What was last sent for each cell; it counts only where known_ is true.
    std::array<Cell, cell_count> sent_{};
    std::array<bool, cell_count> known_{};
    // Cells the program has touched at any time. The set only grows, so an overlay can be redrawn
    // whole after a resize without painting over cells that it does not own.
    std::array<bool, cell_count> written_{};
    int sent_row_ = 1, sent_column_ = 1;
    // The placement count at the last flush. Comparing counts instead of positions also notices
    // the cursor being placed where it already was, which matters in an overlay because its real
    // position is not tracked.
    std::uint32_t sent_placements_ = 0;
    bool sent_visible_ = true;
    CursorShape sent_shape_ = CursorShape::underline;
    bool cursor_known_ = false;
    // The full screen starts from a cleared terminal, whatever it showed.
    bool clear_first_ = false;
};

// Bytes go from the terminal into decoder_, and from there as events into keys_. A full queue
// leaves the remaining bytes in the decoder or in the terminal until keys are taken.
class TerminalKeyboard final : public Keyboard {
  public:
    explicit TerminalKeyboard(Terminal::Impl& t) : t_(t) {}
    std::optional<KeyEvent> peek_key() override;
    std::optional<KeyEvent> take_key() override;
    bool wait_key(int milliseconds) override;
    bool wait_input(int milliseconds) override;
    void discard_keys() override;
    bool take_break() override { return take_break_flag(); }
    bool break_pending() const override { return break_flag_set(); }
    int termination() const override { return termination_signal(); }
    const std::atomic<unsigned>* signal_watch() const override { return &pending_signals(); }
    bool numlock() const override { return decoder_.numlock(); }
    void set_numlock(bool on) override { decoder_.set_numlock(on); }

  private:
    // Reads what the terminal has sent without waiting; false at end of input.
    bool read_available();
    void decode();
    void end_of_input();
    bool end_requested() const;
    Terminal::Impl& t_;
    KeyDecoder decoder_;
    std::deque<KeyEvent> keys_;
    // When the decoder first reported an incomplete sequence, in now_ms() time; -1 while none is
    // pending.
    long long pending_since_ms_ = -1;
};

struct Terminal::Impl {
    TerminalOptions options;
    std::shared_ptr<const SysCalls> sys;
    // Each is set on its own, since an overlay may have a terminal on just one side. `in` also
    // falls back to -1 when the input ends.
    int in = -1, out = -1;  // -1: no terminal
    int rows = text_rows, columns = text_columns;
    bool modes_set = false;
    termios saved{};
    struct sigaction old_actions[32]{};
    bool signals_installed = false;
    bool restored = false;
    // Set once the terminal has answered the query. From then on key_modes() repeats the kitty
    // request after each suspension.
    bool kitty_pushed = false;
    bool linux_console = false;  // its own cursor-shape sequence
    std::unique_ptr<GlyphEncoder> glyphs;
    std::string enable_line_drawing;
    std::unique_ptr<TerminalDisplay> display;
    std::unique_ptr<TerminalKeyboard> keyboard;

    void write(const std::string& s) {
        if (out < 0) return;
        const char* data = s.data();
        std::size_t n = s.size();
        while (n > 0) {
            const ssize_t w = sys->write(out, data, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                return;
            }
            data += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    // Keeps the former size when the terminal cannot tell or reports a zero, so rows and columns
    // stay usable.
    void measure() {
        winsize ws{};
        if (out >= 0 && ioctl(out, TIOCGWINSZ, &ws) == 0 && ws.ws_row && ws.ws_col) {
            rows = ws.ws_row;
            columns = ws.ws_col;
        }
    }
    // A resize or a return from suspension is answered by the next flush.
    void take_repaint() {
        // Only looks at the flag; flush() itself clears it, so a repaint noted in between is not
        // lost.
        if (signal_state.repaint.load()) display->flush();
    }
    // Application keypad, xterm's modified-key reports, and the kitty
    // protocol when the terminal offered it.
    std::string key_modes() const {
        if (linux_console) return "\x1b=";
        return kitty_pushed ? "\x1b=\x1b[>4;1m\x1b[>1u" : "\x1b=\x1b[>4;1m";
    }
    // Undoes colours, hidden cursor, cursor shape and key modes. The Linux console gets its own
    // shape sequence and is not sent the xterm and kitty ones, just as key_modes() leaves them
    // out.
    std::string restore_text() const {
        std::string s = linux_console ? "\x1b[0m\x1b[?25h\x1b[?0c\x1b>"
                                      : "\x1b[0m\x1b[?25h\x1b[0 q\x1b>\x1b[>4;0m\x1b[<u";
        if (glyphs && glyphs->uses_line_drawing()) s += glyphs->exit_line_drawing();
        return s;
    }
};

// ----- display -----

TerminalDisplay::TerminalDisplay(Terminal::Impl& t, bool monochrome)
    : Display(monochrome), t_(t), clear_first_(t.options.mode == TerminalMode::full_screen) {}

void TerminalDisplay::invalidate() {
    known_.fill(false);
    cursor_known_ = false;
    clear_first_ = t_.options.mode == TerminalMode::full_screen;
}

// The pitch is ignored, as the bell has only one. The flush comes first so that the screen is up
// to date during the pause; 2 ticks sleep 110 ms.
void TerminalDisplay::tone(int, int ticks) {
    flush();
    t_.write("\a");
    sleep_milliseconds(ticks * tick_ms);
}

// Starts from a reset, so nothing of the previous attribute carries over. In colour, 0x1E has
// foreground 14 and background 1: 90 + ansi_of_pc[6] is 93 and 40 + ansi_of_pc[1] is 44, giving
// ESC[0;93;44m. In monochrome, 0x70 gives reverse video and 0x01 underline.
void TerminalDisplay::append_attribute(std::string& out, std::uint8_t a) const {
    out += "\x1b[0";
    if (monochrome()) {
        const int fg = a & 7, bg = (a >> 4) & 7;
        if (a & 0x08) out += ";1";
        if (fg == 1 && bg == 0) out += ";4";
        if (bg == 7) out += ";7";
        if (fg == 0 && bg == 0 && !(a & 0x08)) out += ";8";
    } else {
        const int fg = a & 0x0F, bg = (a >> 4) & 7;
        out += ';';
        append_number(out, fg < 8 ? 30 + ansi_of_pc[fg] : 90 + ansi_of_pc[fg - 8]);
        out += ';';
        append_number(out, 40 + ansi_of_pc[bg]);
    }
    if (a & 0x80) out += ";5";
    out += 'm';
}

void TerminalDisplay::flush() {
    if (t_.out < 0) return;
    std::string out;
    // After a stop the key modes were reset by the restoring text, so they are asked for again
    // ahead of any drawing. The exchange takes the note exactly once.
    if (signal_state.resumed.exchange(false)) out = t_.key_modes();
    if (signal_state.repaint.exchange(false)) {
        t_.measure();
        invalidate();
    }
    const bool overlay = t_.options.mode == TerminalMode::overlay;
    for (std::size_t i = 0; i < cell_count; ++i)
        if (touched_[i]) written_[i] = true;
    touched_.fill(false);

    if (clear_first_) out += "\x1b[0m\x1b[2J";
    clear_first_ = false;
    // No position and no attribute is known at the start, so the first cell sent always gets both
    // sequences.
    int at_row = -1, at_column = -1;
    int attribute = -1;
    // A terminal smaller than the screen gets the top left part; cells beyond its edge are not
    // sent and stay unknown.
    for (int r = 1; r <= text_rows && r <= t_.rows; ++r) {
        for (int c = 1; c <= text_columns && c <= t_.columns; ++c) {
            const std::size_t i = index(r, c);
            if (overlay && !written_[i]) continue;
            const Cell cell = cells_[i];
            if (known_[i] && sent_[i] == cell) continue;
            // Neighbouring changed cells follow each other without a cursor sequence, because
            // writing one moves the cursor to the next. A new row always differs in `r`, so
            // nothing depends on how the terminal wraps after its last column.
            if (at_row != r || at_column != c) {
                out += "\x1b[";
                append_number(out, r);
                out += ';';
                append_number(out, c);
                out += 'H';
            }
            if (attribute != cell.attribute) {
                append_attribute(out, cell.attribute);
                attribute = cell.attribute;
            }
            t_.glyphs->append(out, cell.character);
            sent_[i] = cell;
            known_[i] = true;
            at_row = r;
            at_column = c + 1;
        }
    }
    t_.glyphs->finish(out);
    const bool cursor_moved =
        !cursor_known_ || sent_row_ != cursor_row() || sent_column_ != cursor_column();
    const bool visibility_changed = !cursor_known_ || sent_visible_ != cursor_visible();
    // A full screen sets the shape on the first flush and after each invalidation. An overlay
    // leaves the terminal's shape alone until the program chooses another.
    const bool shape_changed = sent_shape_ != cursor_shape() || (!cursor_known_ && !overlay);
    if (overlay) {
        // The terminal's cursor stays where the program before us left it,
        // unless we were told to move it.
        if (!out.empty())
            out =
                "\x1b"
                "7" +
                out +
                "\x1b[0m\x1b"
                "8";
        // Comes after the save and restore around the cells, as the restore would undo the move.
        if (sent_placements_ != cursor_placements()) {
            out += "\x1b[" + std::to_string(cursor_row()) + ";" + std::to_string(cursor_column()) +
                   "H";
        }
        if (sent_visible_ != cursor_visible()) out += cursor_visible() ? "\x1b[?25h" : "\x1b[?25l";
    } else {
        // Drawing cells moves the terminal's cursor, so it has to be put back even when the
        // program did not move it.
        if (!out.empty() || cursor_moved) {
            out += "\x1b[" + std::to_string(cursor_row()) + ";" + std::to_string(cursor_column()) +
                   "H";
        }
        if (visibility_changed) out += cursor_visible() ? "\x1b[?25h" : "\x1b[?25l";
    }
    if (shape_changed) {
        // Steady underline, steady bar, steady block; the Linux console has
        // the PC's own underline, lower half and block.
        const int i = static_cast<int>(cursor_shape());
        static constexpr const char* xterm_shapes[] = {"\x1b[4 q", "\x1b[6 q", "\x1b[2 q"};
        static constexpr const char* linux_shapes[] = {"\x1b[?2c", "\x1b[?4c", "\x1b[?6c"};
        out += t_.linux_console ? linux_shapes[i] : xterm_shapes[i];
    }
    sent_row_ = cursor_row();
    sent_column_ = cursor_column();
    sent_placements_ = cursor_placements();
    sent_visible_ = cursor_visible();
    sent_shape_ = cursor_shape();
    cursor_known_ = true;
    t_.write(out);
}

// ----- keyboard -----

namespace {
// The monotonic clock does not jump when the system time is set, so deadlines and the escape
// timeout keep their length.
long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

bool TerminalKeyboard::end_requested() const {
    return t_.options.terminate_as_request && termination_signal() != 0;
}

// The poll has a zero timeout, so the read runs only when it will not block. One read of up to 256
// bytes may hold more than 16 keys; the surplus stays in the decoder. With no terminal there is
// nothing to read, which is not an end of input.
bool TerminalKeyboard::read_available() {
    if (t_.in < 0) return true;
    while (keys_.size() < key_buffer_size) {
        pollfd p{t_.in, POLLIN, 0};
        const int n = t_.sys->poll(&p, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[256];
            const ssize_t got = t_.sys->read(t_.in, buf, sizeof buf);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) return false;
            decoder_.feed(std::string_view(buf, static_cast<std::size_t>(got)));
            decode();
        } else {
            break;
        }
    }
    // Needed even when no byte came: a lone ESC may have timed out by now, or a taken key may have
    // made room for bytes that were waiting.
    decode();
    return true;
}

void TerminalKeyboard::decode() {
    // Keys stay undecoded while the buffer is full, so type-ahead is kept.
    while (keys_.size() < key_buffer_size) {
        bool timed_out =
            pending_since_ms_ >= 0 && now_ms() - pending_since_ms_ >= t_.options.escape_timeout_ms;
        KeyEvent k;
        const auto r = decoder_.next(timed_out, k);
        if (r == KeyDecoder::Result::empty) {
            pending_since_ms_ = -1;
            break;
        }
        if (r == KeyDecoder::Result::incomplete) {
            // Set only at the first incomplete answer, so further calls do not push the timeout
            // back.
            if (pending_since_ms_ < 0) pending_since_ms_ = now_ms();
            break;
        }
        pending_since_ms_ = -1;
        if (r == KeyDecoder::Result::key) {
            // The NumLock bit follows the decoder's state, whatever the sequence reported; the
            // other shift bits stay.
            k.shift = static_cast<std::uint8_t>((k.shift & ~shift::numlock) |
                                                (decoder_.numlock() ? shift::numlock : 0));
            keys_.push_back(k);
        } else if (r == KeyDecoder::Result::break_key) {
            raise_break_flag();
        } else if (r == KeyDecoder::Result::suspend) {
            ::raise(SIGTSTP);
        }
    }
    // The answer to the query sent at opening arrives among the keys, so this is the first place
    // to see it. The flag makes sure the mode is pushed here once only, since restoring pops it
    // once.
    if (decoder_.kitty_offered() && !t_.kitty_pushed) {
        t_.kitty_pushed = true;
        t_.write("\x1b[>1u");
    }
}

void TerminalKeyboard::end_of_input() {
    // The terminal went away: end as a hang-up does.
    if (t_.options.terminate_as_request) {
        note_termination_signal(SIGHUP);
        // With `in` at -1 read_available() reports no further end, so this is handled once and
        // later waits sleep without a descriptor.
        t_.in = -1;
        return;
    }
    if (t_.options.terminate_as_break) {
        raise_break_flag();
        t_.in = -1;
        return;
    }
    t_.in = -1;
    restore_from_signal();
    signal_state.active.store(false);
    reraise(SIGHUP);
    // Reached only if the raised signal did not end the process; there is no terminal to go on
    // with.
    _exit(255);
}

std::optional<KeyEvent> TerminalKeyboard::peek_key() {
    t_.take_repaint();
    if (!read_available()) end_of_input();
    if (keys_.empty()) return std::nullopt;
    return keys_.front();
}

std::optional<KeyEvent> TerminalKeyboard::take_key() {
    auto k = peek_key();
    if (k) keys_.pop_front();
    return k;
}

void TerminalKeyboard::discard_keys() {
    // Reads first, so that keys typed but still in the terminal are dropped as well.
    if (!read_available()) end_of_input();
    keys_.clear();
}

// Each round repaints, reads and decodes before it looks at the flags, so a key that is already
// there wins over a break. A wait of 0 makes one such round and returns.
bool TerminalKeyboard::wait_key(int milliseconds) {
    const long long deadline = milliseconds < 0 ? -1 : now_ms() + milliseconds;
    for (;;) {
        t_.take_repaint();
        if (!read_available()) end_of_input();
        if (!keys_.empty()) return true;
        if (break_flag_set() || end_requested()) return false;
        long long wait = -1;
        if (deadline >= 0) {
            wait = deadline - now_ms();
            if (wait <= 0) return false;
        }
        if (pending_since_ms_ >= 0) {
            // The sleep must not outlast a pending ESC. With a timeout of 50, an ESC noted at 1000
            // and the time now 1010, 41 ms are left; the extra one makes sure the timeout has
            // passed on waking. The lower bound of 1 matters because a negative time would make
            // poll wait without limit.
            const long long esc_left =
                pending_since_ms_ + t_.options.escape_timeout_ms - now_ms() + 1;
            wait = wait < 0 ? std::max(esc_left, 1LL) : std::min(wait, std::max(esc_left, 1LL));
        }
        if (t_.in < 0) {
            // No terminal: sleep until the time is up or a signal comes.
            pollfd none{-1, 0, 0};
            t_.sys->poll(&none, 0, static_cast<int>(wait < 0 ? -1 : wait));
            continue;
        }
        pollfd p{t_.in, POLLIN, 0};
        // The result is not looked at: after input, timeout or a signal alike, the next round
        // finds out what happened. A wait cut down to the upper bound is simply continued.
        t_.sys->poll(&p, 1, static_cast<int>(std::min<long long>(wait < 0 ? -1 : wait, 1 << 30)));
    }
}

// Keys decoded earlier count at once. Beyond that it only polls, and it neither reads nor
// repaints, so the bytes remain for the next reader.
bool TerminalKeyboard::wait_input(int milliseconds) {
    if (!keys_.empty()) return true;
    const long long deadline = milliseconds < 0 ? -1 : now_ms() + milliseconds;
    for (;;) {
        if (break_flag_set() || end_requested()) return false;
        long long wait = -1;
        if (deadline >= 0) {
            wait = deadline - now_ms();
            if (wait <= 0) return false;
        }
        pollfd p{t_.in, POLLIN, 0};  // without a terminal this only sleeps
        const int n =
            t_.sys->poll(&p, t_.in < 0 ? 0 : 1,
                         static_cast<int>(std::min<long long>(wait < 0 ? -1 : wait, 1 << 30)));
        if (n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) return true;
    }
}

// ----- terminal -----

Terminal::Terminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Terminal::~Terminal() {
    restore();
}

Display& Terminal::display() {
    return *impl_->display;
}
Keyboard& Terminal::keyboard() {
    return *impl_->keyboard;
}

// Everything that can refuse the terminal comes before the first change to its modes or to the
// signal handlers, so a failure returns null with `error` set and leaves nothing to undo.
std::unique_ptr<Terminal> Terminal::open(const TerminalOptions& options, std::string& error) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->sys = options.calls ? options.calls : real_syscalls();
    const bool overlay = options.mode == TerminalMode::overlay;
    const bool have_input = isatty(options.input_fd), have_output = isatty(options.output_fd);
    const bool have_terminal = have_input && have_output;
    // The overlay draws wherever there is a terminal to draw on and reads
    // keys wherever there is one to read from.
    if (have_terminal || (overlay && have_input)) impl->in = options.input_fd;
    if (have_terminal || (overlay && have_output)) impl->out = options.output_fd;
    impl->measure();
    const char* term = std::getenv("TERM");
    const TerminalType type = describe_terminal(term);
    if (!overlay) {
        if (!have_terminal) {
            error = "This program must be run from a terminal.";
            return nullptr;
        }
        // Every screen is drawn by placing the cursor.
        if (!type.addresses_cursor) {
            error =
                std::string("This program needs a terminal that can place the cursor; ") +
                (term && *term ? "TERM=" + std::string(term) + " is not one." : "TERM is not set.");
            return nullptr;
        }
        if (impl->rows < text_rows || impl->columns < text_columns) {
            error =
                "This program needs a terminal of at least 80 columns and 25 rows (this one has " +
                std::to_string(impl->columns) + " columns and " + std::to_string(impl->rows) +
                " rows).";
            return nullptr;
        }
    }
    // Compares the first five characters, so linux-16color counts too.
    impl->linux_console = term && std::string_view(term).substr(0, 5) == "linux";
    impl->glyphs = std::make_unique<GlyphEncoder>(locale_charset(), type);
    if (impl->glyphs->uses_line_drawing()) impl->enable_line_drawing = type.enable_line_drawing;
    impl->display = std::make_unique<TerminalDisplay>(*impl, !colours_wanted());
    impl->keyboard = std::make_unique<TerminalKeyboard>(*impl);
    if (!overlay) impl->display->show_cursor(false);

    // Switched off while signal_state is rewritten, so that a restore cannot use half-filled data;
    // it goes on again once all fields are set.
    signal_state.active.store(false);
    signal_state.have_modes = false;
    if (impl->in >= 0 && tcgetattr(impl->in, &impl->saved) == 0) {
        termios raw = impl->saved;
        // Without ICRNL, Enter arrives as CR and stays distinct from Ctrl-J; without IXON, Ctrl-S
        // and Ctrl-Q reach the program instead of halting the output.
        raw.c_iflag &= static_cast<tcflag_t>(
            ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF));
        raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | IEXTEN));
        raw.c_lflag |= ISIG;  // Ctrl-C stays Ctrl-Break, Ctrl-Z stays suspend
        raw.c_cc[VQUIT] = _POSIX_VDISABLE;
#ifdef VLNEXT
        raw.c_cc[VLNEXT] = _POSIX_VDISABLE;
#endif
#ifdef VDSUSP
        raw.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
        // A read returns as soon as one byte is there, with no timer of the terminal's own; the
        // decoder's timeout does that work.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        signal_state.fd = impl->in;
        signal_state.saved = impl->saved;
        signal_state.raw = raw;
        signal_state.have_modes = true;
        tcsetattr(impl->in, TCSANOW, &raw);
        impl->modes_set = true;
    }
    // A signal that ends the program at once leaves the cursor where a
    // normal end of the full screen does.
    std::string restore = impl->restore_text();
    // The position is fixed, row 25 on a screen of 25 rows, because the handler cannot ask the
    // display for its cursor.
    if (!overlay) restore += "\x1b[" + std::to_string(text_rows) + ";1H";
    std::memcpy(signal_state.restore, restore.data(),
                std::min(restore.size(), sizeof signal_state.restore));
    // Without an output terminal the length is 0, and the handlers then write nothing.
    signal_state.restore_length =
        impl->out >= 0 ? std::min(restore.size(), sizeof signal_state.restore) : 0;
    signal_state.out_fd = impl->out;
    signal_state.terminate_as_break = options.terminate_as_break;
    signal_state.terminate_as_request = options.terminate_as_request;
    signal_state.active.store(true);

    install(SIGINT, on_interrupt, &impl->old_actions[SIGINT]);
    install(SIGQUIT, on_quit, &impl->old_actions[SIGQUIT]);
    install(SIGTERM, on_terminate, &impl->old_actions[SIGTERM]);
    install(SIGHUP, on_terminate, &impl->old_actions[SIGHUP]);
    install(SIGWINCH, on_winch, &impl->old_actions[SIGWINCH]);
    install(SIGCONT, on_continue, &impl->old_actions[SIGCONT]);
    install(SIGTSTP, on_stop, &impl->old_actions[SIGTSTP]);
    for (int sig : crash_signals) {
        struct sigaction sa {};
        sa.sa_handler = on_crash;
        sigemptyset(&sa.sa_mask);
        // The first crash puts the default action back and leaves the signal unblocked, so a
        // second fault inside on_crash ends the process instead of entering the handler again.
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(sig, &sa, &impl->old_actions[sig]);
    }
    impl->signals_installed = true;
    // A static, so opening another terminal does not register the hook twice. It covers a program
    // that calls exit() without destroying the Terminal.
    static const bool at_exit_registered = std::atexit(restore_at_exit) == 0;
    (void)at_exit_registered;

    // The key modes, and a question whether the kitty keyboard protocol is
    // offered (its answer switches it on).
    impl->write(impl->enable_line_drawing + impl->key_modes() + "\x1b[?u");
    return std::unique_ptr<Terminal>(new Terminal(std::move(impl)));
}

// May be called early and again by the destructor; only the first call acts. The last flush leaves
// the final screen visible, with the full screen's cursor where the program put it.
void Terminal::restore() {
    Impl& t = *impl_;
    if (t.restored) return;
    t.restored = true;
    if (t.out >= 0) {
        t.display->flush();
        std::string s = t.restore_text();
        if (t.options.mode == TerminalMode::full_screen)
            s += "\x1b[" + std::to_string(t.display->cursor_row()) + ";" +
                 std::to_string(t.display->cursor_column()) + "H";
        t.write(s);
    }
    if (t.modes_set) tcsetattr(t.in, TCSANOW, &t.saved);
    // Switched off before the old handlers return, so that a signal in between does not send the
    // restoring text a second time.
    signal_state.active.store(false);
    if (t.signals_installed) {
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH, SIGCONT, SIGTSTP})
            sigaction(sig, &t.old_actions[sig], nullptr);
        for (int sig : crash_signals) sigaction(sig, &t.old_actions[sig], nullptr);
    }
}

}  // namespace platform
