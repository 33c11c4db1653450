// Program start and end: the command tail, the start-up options, the
// too-many-arguments end, and the orderly end after a halt.
#include "console/device_prompt.h"
#include "console/halt_screen.h"
#include "console/program.h"
#include "console/stop_screen.h"
#include "stop_fixture.h"

namespace {

using namespace stop_test;
using Args = std::vector<std::string>;

// The first tests treat command tail splitting, joining and option decoding as plain functions,
// input against result. The later ones build a Program over an in-memory screen and scripted
// keyboard, and call start before ending it by a halt, an end call, a device abort or a signal.
// The exit hook throws ProgramEnded, which exit_code_of turns back into a number the test can
// compare. Hooks and the registered files note what they do in one shared events list, so the
// order of closing, screen handover and output can be checked.
TEST(CommandTail, SplitsOnBlanksAndCommasWithQuotes) {
    // A run of blanks and commas counts as one separator, so separators alone never yield an
    // argument. Quotes are dropped and only switch splitting off and on: x"y z"w stays one
    // argument, xy zw. An empty pair of quotes does yield an argument, and a quote left open runs
    // to the end of the tail.
    const struct {
        std::string_view tail;
        Args args;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"a b", {"a", "b"}},
        {"a,,b", {"a", "b"}},
        {" ,a , b, ", {"a", "b"}},
        {"\"a b\" c", {"a b", "c"}},
        {"\"a,b\",c", {"a,b", "c"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"\" z", {"", "z"}},
        {"\"open to the end", {"open to the end"}},
        {"/s /M", {"/s", "/M"}},
    };
    for (const auto& c : cases) {
        const auto t = console::split_command_tail(c.tail);
        EXPECT_EQ(t.arguments, c.args) << c.tail;
        EXPECT_FALSE(t.too_many);
    }
}

TEST(CommandTail, NineteenthArgumentIsTooMany) {
    std::string tail;
    // The tail ends in a blank after the eighteenth number. That trailing separator must not count
    // as the start of a nineteenth argument.
    for (int i = 1; i <= 18; ++i) tail += std::to_string(i) + " ";
    auto t = console::split_command_tail(tail);
    EXPECT_EQ(t.arguments.size(), 18u);
    EXPECT_FALSE(t.too_many);
    // The blank already at the end and the added comma form one separator, so exactly one more
    // argument follows, this time a quoted one.
    t = console::split_command_tail(tail + ",\"19\"");
    EXPECT_TRUE(t.too_many);
    // The surplus argument is reported by the flag alone; the list keeps the first 18.
    EXPECT_EQ(t.arguments.size(), 18u);
}

TEST(CommandTail, JoinedAsDosHandsItAndCutTo127) {
    // Arguments are joined with one blank and get no quotes. The empty argument therefore shows
    // only as two blanks in a row, and splitting the result again would give a, b, c and d, with
    // the grouping of "b c" lost.
    const char* args[] = {"a", "b c", "", "d"};
    EXPECT_EQ(console::join_command_tail(args), "a b c  d");
    // "first" and its blank take 6 of the 127 characters, which leaves room for 121 of the 200
    // x's. The third argument falls away entirely.
    const std::string long_arg(200, 'x');
    const char* more[] = {"first", long_arg.c_str(), "lost"};
    const std::string tail = console::join_command_tail(more);
    EXPECT_EQ(tail.size(), 127u);
    EXPECT_EQ(tail, "first " + std::string(121, 'x'));
}

TEST(StartupOptions, LettersInEitherCase) {
    using O = console::StartupOptions;
    // Each row names its flag by a pointer to member, so one loop can check them all. The /Sound
    // row shows that only the letter right after the slash counts.
    const struct {
        std::string arg;
        bool O::*flag;
        bool value;
    } cases[] = {
        {"/S", &O::sound, false},       {"/s", &O::sound, false},
        {"/M", &O::monochrome, true},   {"/b", &O::plain_boxes, true},
        {"/X", &O::stop_screen, false}, {"/f", &O::halt_pause, false},
        {"/L", &O::lock_keys, false},   {"/e", &O::insert_mode, true},
        {"/Sound", &O::sound, false},
    };
    for (const auto& c : cases) {
        const Args args{c.arg};
        EXPECT_EQ(console::startup_options(args).*c.flag, c.value) << c.arg;
    }
    // Letters without a meaning here, and arguments that are not options, change nothing.
    const O defaults;
    // The list covers a slash with other letters, a letter without a slash, a slash with no
    // letter, and a dash in place of the slash. Comparing with a default object keeps the test
    // valid if a default changes.
    for (const std::string arg : {"/V", "/c", "S", "/", "-S", "/Q"}) {
        const O o = console::startup_options(Args{arg});
        EXPECT_EQ(o.sound, defaults.sound) << arg;
        EXPECT_EQ(o.monochrome, defaults.monochrome) << arg;
        EXPECT_EQ(o.plain_boxes, defaults.plain_boxes) << arg;
        EXPECT_EQ(o.stop_screen, defaults.stop_screen) << arg;
        EXPECT_EQ(o.halt_pause, defaults.halt_pause) << arg;
        EXPECT_EQ(o.lock_keys, defaults.lock_keys) << arg;
        EXPECT_EQ(o.insert_mode, defaults.insert_mode) << arg;
    }
}

// A file the registry closes at the end of the program.
struct CountingFile : runtime::RegisteredFile {
    // Must be set before the file is registered, since close_at_exit calls through it without a
    // check.
    runtime::OpenFileRegistry* registry = nullptr;
    int closes = 0;
    void close_at_exit() override {
        ++closes;
        // The file takes itself out of the registry as it closes. Otherwise the entry would go on
        // pointing at an object that lives only as long as the test.
        registry->remove_owner(this);
    }
};

class ProgramTest : public TrapsTest {
  protected:
    // The base class has already built the runtime and the console, which the Program uses by
    // reference. The Program has traps of its own, so these tests go through program->traps() and
    // not through the inherited traps.
    ProgramTest() {
        console::ProgramHooks hooks;
        hooks.write_stdout = [this](std::string_view t) {
            events.push_back("stdout:" + std::string(t));
        };
        hooks.give_back_screen = [this] { events.push_back("screen given back"); };
        // Throwing keeps the hook from returning, as a real exit would not return, and carries the
        // code out to exit_code_of.
        hooks.exit = [](int code) { throw ProgramEnded{code}; };
        program = std::make_unique<console::Program>(*rt, *con, std::move(hooks));
    }
    std::vector<std::string> events;
    // Declared after events so that it is destroyed first; its hooks write to that list.
    std::unique_ptr<console::Program> program;
};

TEST_F(ProgramTest, TooManyArgumentsEndAfterTheScreenIsGivenBack) {
    std::string tail;
    // Nineteen arguments, one above the limit of 18.
    for (int i = 0; i < 19; ++i) tail += "x ";
    EXPECT_EQ(exit_code_of([&] { program->start(tail); }), 255);
    // The order is the point: the terminal is handed back first, and only then does the message go
    // to standard output.
    EXPECT_EQ(events,
              (std::vector<std::string>{"screen given back",
                                        "stdout:\r\nToo many arguments on the command line!\r\n"}));
}

TEST_F(ProgramTest, StartAppliesTheOptions) {
    program->start("/S, /x /B /e /L");
    // Options stay in the argument list in the case they were typed in; start reads them but does
    // not remove them.
    EXPECT_EQ(program->arguments(), (Args{"/S", "/x", "/B", "/e", "/L"}));
    EXPECT_FALSE(con->state().sound);
    EXPECT_TRUE(con->state().insert_mode);
    EXPECT_FALSE(con->state().lock_keys);
    // The single option /B turns off both the double lines and the shadow.
    EXPECT_FALSE(program->traps().settings().double_lines);
    EXPECT_FALSE(program->traps().settings().shadow);
    // No stop screen: stop_run goes on at once, without reading a key.
    console::stop_run(program->traps(), "FILE NOT FOUND");
    EXPECT_TRUE(shots.empty());
    // Sound off: a refused key is silent.
    con->error_tone();
    EXPECT_EQ(tones(), 0u);
    EXPECT_TRUE(events.empty());
}

TEST_F(ProgramTest, MonochromeBoxesHaveNoShadow) {
    program->start("/M");
    paint(0x07);
    press(seq::enter);
    console::stop_run(program->traps());
    const Snapshot& s = shots.at(0);
    // The first cell lies inside the box, which covers rows 10 to 16 and columns 16 to 65. The
    // other two lie just below it and just right of it, where a shadow would have changed the
    // painted 0x07 to 8.
    EXPECT_EQ(s.cell(12, 30).attribute, 0x70);
    EXPECT_EQ(s.cell(17, 30).attribute, 0x07);
    EXPECT_EQ(s.cell(12, 66).attribute, 0x07);
}

TEST_F(ProgramTest, HaltEndsAfterTheReportIsAcknowledged) {
    program->start("");
    CountingFile file;
    file.registry = &rt->registry();
    // The number 5 comes back as the 05 in the dump line checked below.
    rt->registry().add({"C:\\LIST\\DBASE.DAT", runtime::FileKind::FILE, 5, &file});
    paint(0x1E);
    // Put away from the corner so that row 25, column 1 afterwards can only come from the end of
    // the program.
    screen.set_cursor(3, 3);
    press(seq::enter);  // the pause at the end
    // The error code 36 goes into the report; the exit code is 255. The key had to be queued
    // beforehand because halt does not return.
    EXPECT_EQ(exit_code_of([&] { rt->halt(36, "C:\\LIST\\DBASE.DAT"); }), 255);
    // The report was shown again and waited for the key.
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].text(15, 12, 31), "ERROR CODE:36 INVALID DATA FILE");
    EXPECT_EQ(shots[0].text(18, 29, 25), "Press any key to continue");
    // The dump listed the file before it was closed.
    EXPECT_NE(dir.read("RUNTIME.DMP").find("  1| 05 FILE     C:\\LIST\\DBASE.DAT"),
              std::string::npos);
    EXPECT_EQ(file.closes, 1);
    EXPECT_TRUE(rt->registry().entries().empty());
    EXPECT_EQ(screen.cursor_row(), 25);
    EXPECT_EQ(screen.cursor_column(), 1);
    EXPECT_FALSE(screen.cursor_visible());
    EXPECT_EQ(events, (std::vector<std::string>{"screen given back"}));
}

TEST_F(ProgramTest, NormalEndClosesFilesWithoutWaiting) {
    program->start("");
    CountingFile file;
    file.registry = &rt->registry();
    rt->registry().add({"C:\\OUT.TXT", runtime::FileKind::DOS, 7, &file});
    // The code given to end is passed on unchanged, unlike the fixed 255 of a halt.
    EXPECT_EQ(exit_code_of([&] { program->end(0); }), 0);
    EXPECT_TRUE(shots.empty());
    EXPECT_EQ(file.closes, 1);
    EXPECT_EQ(screen.cursor_row(), 25);
}

TEST_F(ProgramTest, AbortInTheDevicePromptEndsTheProgramWithExit0) {
    program->start("");
    CountingFile file;
    file.registry = &rt->registry();
    rt->registry().add({"C:\\OUT.TXT", runtime::FileKind::DOS, 7, &file});
    type("a");
    platform::CriticalError e;
    e.drive = 'A';
    // The lower-case a is taken as the abort answer. It runs the same orderly end as the other
    // tests, so the file is closed once and the screen is given back.
    EXPECT_EQ(exit_code_of([&] { console::device_prompt(program->traps(), e); }), 0);
    // The exit code is 0, so the abort can be told only from error code 71.
    EXPECT_EQ(rt->error(), 71);
    EXPECT_EQ(file.closes, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"screen given back"}));
}

}  // namespace

namespace {

using namespace stop_test;

// A termination signal ends the program at the next poll through its normal
// end: the gathered output first, then the files, then the terminal.
class TerminationTest : public ProgramTest {
  protected:
    // The start comes first, then the file and the work due before a screen are registered. All
    // three places of the shutdown now write to events, and the tests can compare their order.
    TerminationTest() {
        program->start("");
        file.registry = &rt->registry();
        file.events = &events;
        rt->registry().add({"C:\\OUT.TXT", runtime::FileKind::DOS, 7, &file});
        rt->exchange_before_screen([this] { events.push_back("gathered lines written"); });
    }
    // Notes its closing in the shared list before the base class counts it and removes the entry.
    struct NotingFile : CountingFile {
        std::vector<std::string>* events = nullptr;
        void close_at_exit() override {
            events->push_back("closed");
            CountingFile::close_at_exit();
        }
    } file;
};

// The plain function pointer takes the base fixture because the class with the actions is declared
// later and itself needs this type. The name in where also becomes part of the test name, so it
// may hold only letters, digits and underscores.
struct WaitCase {
    const char* where;
    int signal_number;
    void (*run)(TerminationTest&);
};
class TerminationWhileWaiting : public TerminationTest,
                                public ::testing::WithParamInterface<WaitCase> {
  public:
    // These actions are public because the lambdas in the test list call them from outside the
    // class.
    void in_a_field() { con->string_editor(5, 10, 8, 8, std::string(8, ' '), 0x70); }
    void on_the_stop_screen() { console::stop_run(program->traps(), "FILE NOT FOUND"); }
    void at_a_decision() {
        keys.take_key();
        keys.take_key();
        // Peeking brings the signal in without taking a key; poll_break then acts on it.
        keys.peek_key();  // the signal arrives
        rt->poll_break();
    }
};

TEST_P(TerminationWhileWaiting, EndsTheProgramAtTheNextPoll) {
    const WaitCase& c = GetParam();
    paint(0x1E);
    const Snapshot before(screen);
    type("ab");
    // Queued between the keys, so "ab" is handled normally and the signal turns up where the third
    // key is awaited.
    keys.push_termination(c.signal_number);
    type("cd");  // never read
    // The exit code is 128 plus the signal number: 143 for signal 15 and 129 for signal 1.
    EXPECT_EQ(exit_code_of([&] { c.run(*this); }), 128 + c.signal_number);
    ASSERT_GE(events.size(), 3u);
    // Only the last three events are compared, because showing the stop screen also runs the work
    // due before a screen and can add an earlier entry.
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{"gathered lines written", "closed", "screen given back"}));
    EXPECT_EQ(screen.cursor_row(), 25);
    EXPECT_EQ(screen.cursor_column(), 1);
    // The keys c and d are still queued, so nothing was read after the signal.
    EXPECT_EQ(keys.remaining(), 2u);
    if (std::string_view(c.where) == "stop_screen") {
        EXPECT_EQ(Snapshot(screen).cells, before.cells) << "taken down as Esc takes it down";
    }
}

// The casts down are valid because each object made for this suite derives from
// TerminationWhileWaiting. The last lambda names the runs after where, so a failure shows which
// wait it came from.
INSTANTIATE_TEST_SUITE_P(
    Waits, TerminationWhileWaiting,
    ::testing::Values(WaitCase{"field", 15,
                               [](TerminationTest& t) {
                                   static_cast<TerminationWhileWaiting&>(t).in_a_field();
                               }},
                      WaitCase{"stop_screen", 1,
                               [](TerminationTest& t) {
                                   static_cast<TerminationWhileWaiting&>(t).on_the_stop_screen();
                               }},
                      WaitCase{"decision", 15,
                               [](TerminationTest& t) {
                                   static_cast<TerminationWhileWaiting&>(t).at_a_decision();
                               }}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.where); });

TEST_F(TerminationTest, ASignalAnswersTheDevicePromptWithFail) {
    platform::CriticalError e;
    e.is_device = true;
    e.device_name = "PRN     ";
    e.kind = 2;
    keys.push_termination(15);
    // The signal does not end the program inside the prompt. It answers fail, the caller gets
    // control back, and the request stays standing until the next poll.
    EXPECT_EQ(console::device_prompt(program->traps(), e), platform::CriticalAnswer::fail);
    // Asked again while the request stands, it does not show itself at all.
    const Snapshot before(screen);
    EXPECT_EQ(console::device_prompt(program->traps(), e), platform::CriticalAnswer::fail);
    EXPECT_EQ(Snapshot(screen).cells, before.cells);
    // The program ends at its next poll.
    EXPECT_EQ(exit_code_of([&] { rt->poll_break(); }), 143);
}

TEST_F(TerminationTest, ASignalCutsTheWaitsOfAHaltWhichStillEndsWith255) {
    keys.push_termination(15);
    // The signal is brought in before the halt begins. No key is queued, so the pause at the end
    // can only be cut short by the standing request.
    keys.peek_key();
    // The halt's own code wins over the 143 that the signal would have given, and the dump is
    // still written.
    EXPECT_EQ(exit_code_of([&] { rt->halt(36, "C:\\LIST\\DBASE.DAT"); }), 255);
    EXPECT_NE(dir.read("RUNTIME.DMP").find("ERROR CODE:36 INVALID DATA FILE"), std::string::npos);
    EXPECT_EQ(events,
              (std::vector<std::string>{"gathered lines written", "closed", "screen given back"}));
}

TEST(HelpOrVersion, OnlyTheWholeCommandLineIsAnswered) {
    const console::ProgramAbout about{"kav2fx", "usage: kav2fx\n"};
    auto answer = [&](std::vector<const char*> args) {
        return console::help_or_version(args, about);
    };
    EXPECT_EQ(answer({"--help"}), "usage: kav2fx\n");
    EXPECT_EQ(answer({"--version"}), "kav2fx 4.2 (release 4217)\n");
    // An answer needs exactly one argument in exactly this spelling. No arguments, an extra one,
    // other options, capitals and the short form all give nothing.
    for (const auto& other :
         std::vector<std::vector<const char*>>{{}, {"--help", "x"}, {"/S"}, {"--HELP"}, {"-h"}})
        EXPECT_EQ(answer(other), std::nullopt) << other.size();
}

}  // namespace
