// The real terminal over a pseudo-terminal: what is written for the cells,
// how keys are read, and that the terminal's modes come back.
#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "platform/syscalls.h"

namespace {

// Opens platform::Terminal on the slave end of a pseudo-terminal while the test plays the terminal
// at the master end, reading the escape sequences sent and typing keys. Tests usually read away
// what opening and the first paint wrote, so that a later output() holds just the change under
// test. The environment decides colours, glyphs and cursor sequences when the terminal opens, so
// it must be set before open(). Tests of hang-ups and termination fork, because a hang-up needs
// every copy of the master closed and a signal may end the process.
class Pty {
  public:
    // The -1 keeps the destructor from closing the descriptor twice. The slave sees the hang-up
    // only when no other process holds the master, so after a fork both sides have to call this.
    void close_master() {
        close(master_);
        master_ = -1;
    }
    explicit Pty(int columns = 80, int rows = 25) {
        // O_NOCTTY, here and for the slave, keeps the pair from becoming the controlling terminal
        // of the test process.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave cannot be opened until the master has been granted and unlocked, in that
        // order.
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pty");
        // Kept open for the life of the Pty, so the modes can be read and the master drained after
        // the Terminal on it is gone.
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave_ < 0) throw std::runtime_error("no pty slave");
        resize(columns, rows);
    }
    ~Pty() {
        close(slave_);
        if (master_ >= 0) close(master_);
    }
    void resize(int columns, int rows) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(columns);
        ws.ws_row = static_cast<unsigned short>(rows);
        ioctl(slave_, TIOCSWINSZ, &ws);
    }
    int slave() const { return slave_; }
    // What the program wrote so far.
    std::string output() {
        std::string out;
        char buf[8192];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            // Output counts as finished after 50 ms of silence, so each call takes at least that
            // long when all goes well. A timeout and a failed poll both end the loop with what was
            // gathered so far.
            if (poll(&p, 1, 50) <= 0) break;
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // The `!` uses the result of write, which a cast to void alone does not do for compilers that
    // warn about ignored results.
    void type(std::string_view bytes) { (void)!write(master_, bytes.data(), bytes.size()); }

  private:
    int master_ = -1, slave_ = -1;
};

// Real calls, with the writes counted.
struct CountingCalls {
    // Shared with the wrapped call, so the count stays valid for as long as a terminal holds the
    // table, even if this object is copied or gone.
    std::shared_ptr<std::atomic<int>> writes = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<const platform::SysCalls> calls() const {
        // A copy of the table, so that replacing write leaves the real one, and whoever else uses
        // it, alone.
        auto c = std::make_shared<platform::SysCalls>(*platform::real_syscalls());
        // Taken out before write is replaced; the wrapper would otherwise call itself without end.
        auto real = c->write;
        auto count = writes;
        c->write = [real, count](int fd, const void* b, size_t n) {
            ++*count;
            return real(fd, b, n);
        };
        return c;
    }
};

platform::TerminalOptions options_for(
    const Pty& pty, platform::TerminalMode mode = platform::TerminalMode::full_screen) {
    platform::TerminalOptions o;
    o.mode = mode;
    // One descriptor serves both directions, as on an ordinary terminal.
    o.input_fd = pty.slave();
    o.output_fd = pty.slave();
    return o;
}

// A terminal on `pty` whose writes `counter` counts, with what opening it
// wrote read away and the count back at zero; null when it did not open.
std::unique_ptr<platform::Terminal> open_counted(Pty& pty, const CountingCalls& counter,
                                                 platform::TerminalMode mode) {
    auto o = options_for(pty, mode);
    o.calls = counter.calls();
    std::string error;
    auto t = platform::Terminal::open(o, error);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in this
    // function. Callers therefore have to check the pointer.
    EXPECT_TRUE(t) << error;
    pty.output();
    *counter.writes = 0;
    return t;
}

class TerminalTest : public ::testing::Test {
  protected:
    // Runs before each test and so undoes what an earlier one did to these three variables. LC_ALL
    // outranks LC_CTYPE and LANG, so a test about the locale has to unset it first.
    void SetUp() override {
        setenv("TERM", "xterm-256color", 1);
        setenv("LC_ALL", "C.UTF-8", 1);  // the glyphs as a UTF-8 terminal takes them
        unsetenv("NO_COLOR");
    }
};

TEST_F(TerminalTest, AFullRepaintIsOneWriteAndAnUnchangedScreenWritesNothing) {
    Pty pty;
    CountingCalls counter;
    auto t = open_counted(pty, counter, platform::TerminalMode::full_screen);
    ASSERT_TRUE(t);

    t->display().flush();
    // The whole screen has to be gathered and handed over in one call, not cell by cell.
    EXPECT_EQ(*counter.writes, 1);
    const std::string first = pty.output();
    EXPECT_NE(first.find("\x1b[1;1H"), std::string::npos);
    EXPECT_NE(first.find("\x1b[?25l"), std::string::npos);  // the cursor hidden

    t->display().flush();
    EXPECT_EQ(*counter.writes, 1);

    t->display().put(3, 5, {0xC9, 0x1F});
    t->display().put(3, 6, {0xCD, 0x1F});
    t->display().flush();
    EXPECT_EQ(*counter.writes, 2);
    const std::string change = pty.output();
    // Two neighbouring cells share one cursor move and one colour sequence. Attribute 0x1F splits
    // into foreground 15, bright white, sent as 97, and background 1, blue, sent as 44; 0xC9 and
    // 0xCD become the double-line corner and bar.
    EXPECT_NE(change.find("\x1b[3;5H\x1b[0;97;44m\u2554\u2550"), std::string::npos)
        << testing::PrintToString(change);
    // The expected sequence is 22 bytes long, so this leaves room for a little extra but none for
    // a repaint.
    EXPECT_LT(change.size(), 60u);

    // The same cells again send nothing.
    t->display().put(3, 5, {0xC9, 0x1F});
    t->display().flush();
    EXPECT_EQ(*counter.writes, 2);
}

TEST_F(TerminalTest, ColoursBlinkAndCursorShapes) {
    Pty pty;
    std::string error;
    auto t = platform::Terminal::open(options_for(pty), error);
    ASSERT_TRUE(t) << error;
    t->display().flush();
    pty.output();
    // In 0xC4 the top bit is blink (5), the next three bits are background 4 and the low four
    // foreground 4. Red is 4 in the attribute but 1 in the escape codes, hence 41 and 31. In 0x2A
    // below, foreground 10 is bright green, 92, on green, 42.
    t->display().put(1, 1, {'r', 0xC4});  // blinking red on red
    t->display().put(1, 2, {'g', 0x2A});
    t->display().set_cursor_shape(platform::CursorShape::half);
    t->display().show_cursor(true);
    t->display().flush();
    const std::string out = pty.output();
    EXPECT_NE(out.find("\x1b[0;31;41;5mr"), std::string::npos) << testing::PrintToString(out);
    EXPECT_NE(out.find("\x1b[0;92;42mg"), std::string::npos);
    EXPECT_NE(out.find("\x1b[6 q"), std::string::npos);
    EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
}

TEST_F(TerminalTest, TheLinuxConsoleGetsItsOwnCursorShapes) {
    setenv("TERM", "linux", 1);
    Pty pty;
    std::string error;
    auto t = platform::Terminal::open(options_for(pty), error);
    ASSERT_TRUE(t) << error;
    // The same half shape that goes out as "[6 q" to an xterm must be "[?4c" here, and the other
    // form must not be sent at all.
    t->display().set_cursor_shape(platform::CursorShape::half);
    t->display().flush();
    const std::string out = pty.output();
    EXPECT_NE(out.find("\x1b[?4c"), std::string::npos);
    EXPECT_EQ(out.find(" q"), std::string::npos);
    // Closing has to put the console's default shape back. The output was read above, so what is
    // searched now was written by the closing.
    t.reset();
    EXPECT_NE(pty.output().find("\x1b[?0c"), std::string::npos);
}

TEST_F(TerminalTest, NoColourGivesAMonochromeDisplay) {
    setenv("NO_COLOR", "1", 1);
    Pty pty;
    std::string error;
    auto t = platform::Terminal::open(options_for(pty), error);
    ASSERT_TRUE(t) << error;
    EXPECT_TRUE(t->display().monochrome());
    t->display().flush();
    pty.output();
    t->display().put(1, 1, {'a', 0x70});
    t->display().put(1, 2, {'b', 0x01});
    t->display().put(1, 3, {'c', 0x1F});
    // The stored cell itself is reduced: 0x1F loses its blue background and keeps foreground 15.
    EXPECT_EQ(t->display().cell(1, 3).attribute, 0x0F);
    t->display().flush();
    const std::string out = pty.output();
    // With colours gone, 0x70 becomes reverse video (7), foreground 1 becomes underline (4) and
    // bright becomes bold (1). Each sequence starts with 0, so no attribute carries over from the
    // cell before.
    EXPECT_NE(out.find("\x1b[0;7ma\x1b[0;4mb\x1b[0;1mc"), std::string::npos)
        << testing::PrintToString(out);
}

TEST_F(TerminalTest, OverlaySendsOnlyWrittenCellsAndPutsTheCursorBack) {
    Pty pty;
    CountingCalls counter;
    auto t = open_counted(pty, counter, platform::TerminalMode::overlay);
    ASSERT_TRUE(t);
    t->display().flush();
    EXPECT_EQ(*counter.writes, 0);  // no first paint

    // Starts in the last but one column: a and b fill columns 79 and 80 of row 17, and c goes on
    // at row 18, column 1.
    t->display().write_run(17, 79, "abc", 0x70);
    t->display().flush();
    const std::string out = pty.output();
    // Compared as a whole, so nothing else may be sent. ESC 7 and ESC 8 save and restore the
    // cursor around the drawing, and the colours are reset before the restore. The colour is not
    // repeated for c, as a cursor move does not change it.
    EXPECT_EQ(out,
              "\x1b"
              "7\x1b[17;79H\x1b[0;30;47mab\x1b[18;1Hc\x1b[0m\x1b"
              "8");

    // A cursor the program places goes where it is told, the top-left corner too.
    t->display().set_cursor(1, 1);
    // Once the program has placed the cursor it must stay there, so no save and restore appear in
    // what follows.
    t->display().show_cursor(false);
    t->display().flush();
    EXPECT_EQ(pty.output(), "\x1b[1;1H\x1b[?25l");
}

TEST_F(TerminalTest, ASmallTerminalOrNoTerminalIsRefusedForTheFullScreen) {
    // One column short of the least allowed width, with enough rows.
    Pty small(79, 25);
    std::string error;
    EXPECT_FALSE(platform::Terminal::open(options_for(small), error));
    EXPECT_NE(error.find("80 columns and 25 rows"), std::string::npos);

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    platform::TerminalOptions o;
    o.input_fd = pipe_fds[0];
    o.output_fd = pipe_fds[1];
    // Emptied so that the text checked below can come only from the second refusal.
    error.clear();
    EXPECT_FALSE(platform::Terminal::open(o, error));
    EXPECT_FALSE(error.empty());

    // The overlay draws nothing without a terminal and waits without keys.
    o.mode = platform::TerminalMode::overlay;
    auto t = platform::Terminal::open(o, error);
    ASSERT_TRUE(t);
    t->display().write_run(1, 1, "x", 7);
    t->display().flush();
    EXPECT_FALSE(t->keyboard().wait_key(20));
    // Input and output are the two ends of one pipe, so anything drawn would turn up at this end.
    // The zero timeout looks without waiting.
    pollfd p{pipe_fds[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    // The terminal goes first, while the descriptors it was given are still open.
    t.reset();
    close(pipe_fds[0]);
    close(pipe_fds[1]);

    // A small terminal still takes the overlay.
    EXPECT_TRUE(
        platform::Terminal::open(options_for(small, platform::TerminalMode::overlay), error));
}

TEST_F(TerminalTest, ATerminalThatCannotPlaceTheCursorIsRefusedForTheFullScreen) {
    Pty pty;
    const struct {
        const char* term;  // null: unset
        // The part of the message that gives the reason, which differs when TERM is unset.
        const char* says;
    } cases[] = {
        {"dumb", "TERM=dumb is not one"},
        {"no-such-terminal", "TERM=no-such-terminal is not one"},
        {nullptr, "TERM is not set"},
    };
    for (const auto& c : cases) {
        // setenv needs a real string, so the null case has to take the variable away instead.
        if (c.term)
            setenv("TERM", c.term, 1);
        else
            unsetenv("TERM");
        std::string error;
        EXPECT_FALSE(platform::Terminal::open(options_for(pty), error)) << c.term;
        EXPECT_NE(error.find("needs a terminal that can place the cursor"), std::string::npos)
            << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // The message has to fit on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_TRUE(
            platform::Terminal::open(options_for(pty, platform::TerminalMode::overlay), error));
    }
}

// In the second case the opening puts ASCII in G0 and the line-drawing set in G1. The box is then
// a shift out (0x0E), the letters l, q and k for corner, bar and corner, and a shift in (0x0F)
// before the next character. The accented letter has no form in either set and becomes '?'. The
// third terminal offers no such set, so the box is built from plus and minus signs.
TEST_F(TerminalTest, OutsideAUtf8LocaleBoxesComeInTheTerminalsLineDrawingSetOrInAscii) {
    const struct {
        const char* lang;
        const char* term;
        std::string opening;  // sent when the terminal is taken
        std::string box;      // what the cells give
    } cases[] = {
        {"C.UTF-8", "tmux-256color", "", "\u2554\u2550\u2557\u00e9"},
        {"C", "tmux-256color", "\x1b(B\x1b)0", "\x0elqk\x0f?"},
        {"C", "mach", "", "+-+?"},
    };
    for (const auto& c : cases) {
        setenv("LANG", c.lang, 1);
        // Both outrank LANG and would hide the value just set.
        unsetenv("LC_ALL");
        unsetenv("LC_CTYPE");
        setenv("TERM", c.term, 1);
        Pty pty;
        std::string error;
        auto t = platform::Terminal::open(options_for(pty), error);
        ASSERT_TRUE(t) << error;
        EXPECT_EQ(pty.output().substr(0, c.opening.size()), c.opening) << c.lang << " " << c.term;
        // Paints the screen in attribute 7 first, so that the next flush sends only the four
        // cells.
        t->display().fill(7);
        t->display().flush();
        pty.output();
        // The literal is indexed byte by byte. The cast is needed because a char may be negative
        // and does not convert to an unsigned byte inside braces.
        for (int i = 0; i < 4; ++i)
            t->display().put(3, 5 + i, {static_cast<std::uint8_t>("\xc9\xcd\xbb\x82"[i]), 7});
        t->display().flush();
        const std::string out = pty.output();
        EXPECT_NE(out.find("\x1b[3;5H\x1b[0;37;40m" + c.box), std::string::npos)
            << c.lang << " " << c.term;
        const bool utf8 = std::string_view(c.lang) != "C";
        // A byte with its top bit set may appear in the UTF-8 case and in no other.
        EXPECT_EQ(std::any_of(out.begin(), out.end(), [](char ch) { return ch & 0x80; }), utf8)
            << c.term;
    }
    // SetUp sets LC_ALL again but does not touch LANG, so it is put back here.
    setenv("LANG", "C.UTF-8", 1);
}

// In a child of its own: the request is the process's for good.
int child_exit(const std::function<int()>& body, const std::function<void()>& in_parent) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) _exit(body());
    in_parent();
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
    return WEXITSTATUS(status);
}

TEST_F(TerminalTest, SignalsAndTheEndOfInputBecomeARequestToEndThatEndsWaits) {
    for (int sig : {SIGTERM, SIGHUP, 0}) {  // 0: the terminal's input ends
        Pty pty;
        const int code = child_exit(
            [&] {
                auto o = options_for(pty);
                // With this option a signal is noted for termination() and does not end the
                // process.
                o.terminate_as_request = true;
                std::string error;
                auto t = platform::Terminal::open(o, error);
                if (!t) return 3;
                // Sent before the wait begins, so the wait has to notice a request that is already
                // there. The return codes 3 to 6 name the step that failed and differ from SIGHUP
                // and SIGTERM.
                if (sig)
                    kill(getpid(), sig);
                else
                    pty.close_master();  // the parent's copy goes as well
                const auto start = std::chrono::steady_clock::now();
                if (t->keyboard().wait_key(5000)) return 4;
                if (std::chrono::steady_clock::now() - start > std::chrono::seconds(4)) return 5;
                // Every later wait ends at once, too.
                if (t->keyboard().wait_key(5000)) return 6;
                return t->keyboard().termination();
            },
            [&] {
                if (!sig) pty.close_master();
            });
        // The end of input has no signal number of its own and is reported as SIGHUP.
        EXPECT_EQ(code, sig ? sig : SIGHUP) << sig;
    }
}

TEST_F(TerminalTest, KeysAreReadWithTheEscTimeoutAndTypeAheadIsKept) {
    Pty pty;
    std::string error;
    auto t = platform::Terminal::open(options_for(pty), error);
    ASSERT_TRUE(t) << error;
    auto& kb = t->keyboard();
    EXPECT_FALSE(kb.peek_key());
    pty.type("\x1b");
    // A lone Esc could be the start of a sequence, so it becomes a key only after the escape
    // timeout, well inside this second. NumLock is on by default and shows in the shift bits.
    ASSERT_TRUE(kb.wait_key(1000));
    EXPECT_EQ(kb.take_key(), (platform::KeyEvent{0x1B, 0x01, platform::shift::numlock}));

    pty.type("\x1b[1;5D");
    ASSERT_TRUE(kb.wait_key(1000));
    EXPECT_EQ(kb.take_key(),
              (platform::KeyEvent{0, 0x73, platform::shift::ctrl | platform::shift::numlock}));

    // Twenty keys: sixteen fit the buffer, the rest wait behind them.
    pty.type("abcdefghijklmnopqrst");
    ASSERT_TRUE(kb.wait_key(1000));
    // Gives all twenty bytes time to arrive, so that more are waiting than the buffer holds.
    usleep(50000);
    std::string got;
    while (auto k = kb.take_key()) got.push_back(static_cast<char>(k->character));
    EXPECT_EQ(got, "abcdefghijklmnopqrst");

    pty.type("xy");
    ASSERT_TRUE(kb.wait_key(1000));
    // Both letters have to go; if only the first were dropped, the wait below would find the
    // second.
    kb.discard_keys();
    EXPECT_FALSE(kb.wait_key(30));
}

TEST_F(TerminalTest, CtrlCIsTheBreakFlagAndEndsTheWait) {
    Pty pty;
    std::string error;
    auto t = platform::Terminal::open(options_for(pty), error);
    ASSERT_TRUE(t) << error;
    // Clears a break that may already be noted, so the flag seen below comes from the signal.
    t->keyboard().take_break();
    raise(SIGINT);
    EXPECT_TRUE(t->keyboard().break_pending());
    // The pending break ends the wait without using itself up: take_break() still finds it, and
    // that call clears it.
    EXPECT_FALSE(t->keyboard().wait_key(-1));
    EXPECT_TRUE(t->keyboard().take_break());
    EXPECT_FALSE(t->keyboard().break_pending());
}

TEST_F(TerminalTest, ModesAreRestoredWithoutDiscardingTypeAhead) {
    Pty pty;
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
    std::string error;
    auto t = platform::Terminal::open(options_for(pty), error);
    ASSERT_TRUE(t) << error;
    termios raw{};
    tcgetattr(pty.slave(), &raw);
    // Keys must arrive one by one and unechoed, so ICANON and ECHO are off. ISIG stays on because
    // Ctrl-C comes as SIGINT; IXON is off so that Ctrl-S and Ctrl-Q reach the program, and the
    // quit character is disabled so that its key does too.
    EXPECT_FALSE(raw.c_lflag & ICANON);
    EXPECT_FALSE(raw.c_lflag & ECHO);
    EXPECT_TRUE(raw.c_lflag & ISIG);
    EXPECT_FALSE(raw.c_iflag & IXON);
    EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
    // Ends in a newline because, once line mode is back, a read returns only complete lines.
    pty.type("typed ahead\n");
    usleep(20000);
    t->display().set_cursor(25, 1);
    t.reset();
    termios after{};
    tcgetattr(pty.slave(), &after);
    // Compares with the modes saved before opening, not with fixed values, so the test holds for
    // whatever the system sets up.
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
    char buf[64] = {};
    pollfd p{pty.slave(), POLLIN, 100};
    // The typed line must still be there after the modes changed back; a restore that flushes
    // input would lose it. The poll also keeps the read from blocking if it is gone.
    ASSERT_EQ(poll(&p, 1, 100), 1);
    EXPECT_GT(read(pty.slave(), buf, sizeof buf), 0);
    const std::string out = pty.output();
    EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
    // The cursor is left where the program last put it.
    EXPECT_NE(out.find("\x1b[25;1H"), std::string::npos);
}

TEST_F(TerminalTest, TheEndOfInputEndsTheProgramAsAHangUpDoes) {
    Pty pty;
    // Forks directly because child_exit() turns a death by signal into -2 and cannot tell which
    // signal it was.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's own copy of the master would otherwise keep the line up after the parent
        // closes its one.
        pty.close_master();
        std::string error;
        auto t = platform::Terminal::open(options_for(pty), error);
        if (!t) _exit(3);
        // Bounded at 500 waits of 10 ms, about five seconds, so a missed hang-up fails the test
        // and does not hang it.
        for (int i = 0; i < 500; ++i) t->keyboard().wait_key(10);
        _exit(4);  // still waiting: the end of input went unnoticed
    }
    // Time for the child to open the terminal, so that the hang-up comes during its waits.
    usleep(100000);
    pty.close_master();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

TEST_F(TerminalTest, TheEndOfInputIsABreakWhenTerminationIsOne) {
    Pty pty;
    auto o = options_for(pty, platform::TerminalMode::overlay);
    // The end of input now only sets the break flag and the process lives on, so no child is
    // needed.
    o.terminate_as_break = true;
    std::string error;
    auto t = platform::Terminal::open(o, error);
    ASSERT_TRUE(t);
    t->keyboard().take_break();
    pty.close_master();
    EXPECT_FALSE(t->keyboard().wait_key(1000));
    EXPECT_TRUE(t->keyboard().take_break());
    // Later waits sleep their time instead of spinning.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(t->keyboard().wait_key(50));
    // A descriptor at its end is ready at once on every poll, so the wait has to keep time by
    // itself. The 45 ms allow for a clock slightly off the 50 asked for.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

}  // namespace
