// Timer ticks at 18.2 a second and waits that a key ends early, over a
// clock that the test moves.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/syscalls.h"

namespace {

using namespace platform;

// A clock that advances only when the code under test sleeps.
struct FakeTime {
    std::int64_t now_ns = 1'000'000'000;
    int sleeps = 0;

    // Copies the real call table and replaces only the clock and the poll. Both lambdas hold this,
    // so the FakeTime has to outlive the TickClock that uses them; the tests declare it first.
    std::shared_ptr<const SysCalls> calls() {
        auto c = std::make_shared<SysCalls>(*real_syscalls());
        c->monotonic_ns = [this] { return now_ns; };
        c->poll = [this](struct pollfd*, nfds_t, int ms) {
            ++sleeps;
            // The whole timeout passes at once, and the 0 returned reports it as elapsed, so a
            // wait of seconds costs no real time.
            now_ns += static_cast<std::int64_t>(ms) * 1'000'000;
            return 0;
        };
        return c;
    }
};

TEST(ClockTest, TicksAtEighteenPointTwoASecond) {
    FakeTime t;
    TickClock clock(t.calls());
    EXPECT_EQ(clock.ticks(), 0u);
    EXPECT_EQ(clock.milliseconds(), 0);
    // One nanosecond short of 50 ms must read 49: part milliseconds are cut off, not rounded.
    t.now_ns += 49'999'999;
    EXPECT_EQ(clock.milliseconds(), 49);
    t.now_ns += 950'000'001;
    EXPECT_EQ(clock.milliseconds(), 1000);
    EXPECT_EQ(clock.ticks(), 18u);
    t.now_ns += 9'000'000'000;
    EXPECT_EQ(clock.ticks(), 182u);
    t.now_ns += 3600LL * 1'000'000'000;
    // A rate of plain 18.2 would give 65702 here. The count also lies above 65535, so it must not
    // wrap at 16 bits.
    EXPECT_EQ(clock.ticks(), 65725u);  // 3610 s x 18.2065
}

TEST(ClockTest, WaitRunsItsTicksOrEndsAtAKey) {
    FakeTime t;
    TickClock clock(t.calls());
    std::int64_t start = t.now_ns;
    EXPECT_FALSE(clock.wait_ticks(18));
    EXPECT_GE(t.now_ns - start, 988'000'000);  // 18 ticks = 0.9887 s
    EXPECT_LE(t.now_ns - start, 1'000'000'000);

    start = t.now_ns;
    int looks = 0;
    // All 90 ticks would take about 4.9 s; the fourth look ends the wait after a few sleeps.
    EXPECT_TRUE(clock.wait_ticks(5 * 18, [&] { return ++looks == 4; }));
    EXPECT_LE(t.now_ns - start, 40'000'000);  // looked every 10 ms

    start = t.now_ns;
    EXPECT_FALSE(clock.wait_ticks(2, [] { return false; }));
    EXPECT_GE(t.now_ns - start, 109'000'000);

    start = t.now_ns;
    EXPECT_FALSE(clock.wait_ticks(0));
    EXPECT_EQ(t.now_ns, start);
}

TEST(ClockTest, RealClockWaitsAboutTheTime) {
    TickClock clock;
    std::uint32_t before = clock.ticks();
    EXPECT_FALSE(clock.wait_ticks(2));
    // Only a lower bound, since a real sleep may overrun on a busy host.
    EXPECT_GE(clock.ticks() - before, 2u);
}

}  // namespace
