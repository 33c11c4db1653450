// The per-program runtime: current error code, last OS error, options
// table, open-file registry, result stacks, the hooks higher layers fill,
// and the one halt path.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_files.h"
#include "runtime/messages.h"
#include "runtime/options.h"
#include "runtime/registry.h"

namespace runtime {

class Runtime;

// What a halt carries to its handler.
struct Halt {
    std::uint16_t code = 0;
    std::string name_line;
    std::string report;  // the four lines of the halt report
};

// Shows or records the halt and ends the program. A handler that returns
// makes `halt` end the program the default way; test handlers throw the
// halt back to the test instead.
using HaltHandler = std::function<void(Runtime&, const Halt&)>;

// Screen fields as values see them (kinds 14 and 16); the console fills it.
class ScreenFieldAccess {
  public:
    virtual ~ScreenFieldAccess() = default;
    // The characters shown at the field; blanks when it is not on the screen.
    virtual std::string read_field(int row, int column, int width) = 0;
    virtual void write_field(int row, int column, std::uint8_t attribute,
                             std::string_view text) = 0;
};

// Two figures (for example total and free bytes) for each memory line of the dump file.
struct MemoryFigures {
    struct Pair {
        std::uint64_t first = 0;
        std::uint64_t second = 0;
    };
    Pair conventional, ram_vm, disk_vm, all;
};

// The LONG, REAL and STRING result stacks (the value layer pushes and pops
// them with the halt rules).
struct ResultStacks {
    std::vector<std::int32_t> longs;
    std::vector<double> reals;
    std::vector<std::string> strings;
};

class Runtime {
  public:
    explicit Runtime(platform::Settings settings);
    Runtime(platform::Settings settings, std::shared_ptr<const platform::SysCalls> calls);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    platform::DosFiles& dos() { return dos_; }
    const platform::DosFiles& dos() const { return dos_; }
    OptionsTable& options() { return options_; }
    const OptionsTable& options() const { return options_; }
    OpenFileRegistry& registry() { return registry_; }
    ResultStacks& stacks() { return stacks_; }

    // The current error code.
    std::uint16_t error() const { return error_; }
    void set_error(std::uint16_t code) { error_ = code; }
    void clear_error() { error_ = 0; }

    // The halt path: builds the report (with the last DOS error of dos()),
    // sets the code to 72 afterwards and hands it to the handler; never
    // returns. A halt from inside the handler goes straight to default_halt.
    [[noreturn]] void halt(std::uint16_t code, std::string_view name_line);
    void set_halt_handler(HaltHandler handler) { halt_handler_ = std::move(handler); }
    // What the default handler does: report to stderr, append RUNTIME.DMP
    // (with the system lines and OPEN FILES), close everything, exit 255.
    [[noreturn]] void default_halt(const Halt& halt);
    // The dump file's text for a halt: the report, the system lines, the open files.
    std::string dump_text(const Halt& halt) const;
    // Appends text to RUNTIME.DMP in the current directory; failures are not reported.
    void append_dump(std::string_view text);
    // Where the dump file's memory lines come from (the host's figures unless set).
    void set_memory_figures(std::function<MemoryFigures()> source) {
        memory_figures_ = std::move(source);
    }

    // Loads OPTIONS.CTL into the options table (program start-up).
    void load_options();

    // Ctrl-Break poll, at every decision of a run: the console installs the
    // stop screen; the default does nothing. With a `watch` (a word that is
    // non-zero whenever the hook could have something to act on, such as
    // the platform's pending signals) a poll that finds it 0 is one load and
    // no call; without one the hook runs at every poll.
    void poll_break() {
        if (poll_word().load(std::memory_order_relaxed) == 0) return;
        run_break_poll();
    }
    // The same in two halves, for a loop that polls many times between its
    // calls out and keeps the word where it reaches it at once: while the
    // word reads 0 a poll has nothing to do; otherwise the hook runs. Which
    // word it is may change in any call into the runtime (the hook's own
    // among them), so the loop asks for it again after each.
    const std::atomic<unsigned>& poll_word() const { return *poll_gate_; }
    void run_break_poll() {
        if (break_poll_) break_poll_();
    }
    void set_break_poll(std::function<void()> poll, const std::atomic<unsigned>* watch = nullptr) {
        break_poll_ = std::move(poll);
        poll_watch_ = watch;
        update_poll_gate();
    }
    // The hook holds something of its own to act on (a break it took while
    // it could not show it): it runs at every poll while this is on.
    void set_poll_pending(bool pending) {
        poll_pending_ = pending;
        update_poll_gate();
    }

    // The critical-error answer, handed to the platform's file services.
    void set_critical_error_handler(platform::CriticalErrorHandler handler);

    // Work due before a modal screen takes over the program (a stop screen,
    // a halt): an export writes out the lines it has gathered. Gives back
    // the hook it replaces. The hook runs once per screen and must not
    // itself show one.
    std::function<void()> exchange_before_screen(std::function<void()> hook) {
        std::swap(hook, before_screen_);
        return hook;
    }
    void before_screen() {
        if (!before_screen_) return;
        auto hook = std::move(before_screen_);
        before_screen_ = {};
        hook();
        before_screen_ = std::move(hook);
    }

    ScreenFieldAccess* screen_fields() const { return screen_fields_; }
    void set_screen_fields(ScreenFieldAccess* fields) { screen_fields_ = fields; }

    // Program end: closes everything still registered (entries without an
    // owner by their handle).
    void close_all_files();

    // The fully qualified, upper-case DOS path of `path` (case mapping of the
    // options table); the file services' error number, 0 on success.
    std::uint16_t qualify(std::string_view path, std::string& qualified) const {
        return dos_.qualify(path, options_.upper_function(), qualified);
    }

  private:
    platform::DosFiles dos_;
    OptionsTable options_;
    OpenFileRegistry registry_;
    ResultStacks stacks_;
    std::uint16_t error_ = 0;
    HaltHandler halt_handler_;
    std::function<void()> break_poll_;
    // Without a hook a poll has nothing to run at all.
    void update_poll_gate() {
        poll_gate_ = !break_poll_                    ? &poll_never_
                     : poll_watch_ && !poll_pending_ ? poll_watch_
                                                     : &poll_always_;
    }
    const std::atomic<unsigned> poll_always_{1};
    const std::atomic<unsigned> poll_never_{0};
    const std::atomic<unsigned>* poll_watch_ = nullptr;
    const std::atomic<unsigned>* poll_gate_ = &poll_never_;  // what a poll looks at first
    bool poll_pending_ = false;
    std::function<void()> before_screen_;
    std::function<MemoryFigures()> memory_figures_;
    bool halting_ = false;  // inside the installed halt handler
    bool ending_ = false;   // inside the default end
    ScreenFieldAccess* screen_fields_ = nullptr;
};

}  // namespace runtime
