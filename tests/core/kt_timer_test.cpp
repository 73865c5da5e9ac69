/*
 * Runs KtTimer through scripts. Each TimerCase makes a periodic or one-shot timer under its own
 * ManualClock set to start_at, then each Step moves the clock and checks one call through perform.
 * poll reports an expiry and is_expired acknowledges it. The cases cover phase keeping, blocked
 * and late expiries, zero intervals, a clock wrap and stopping. Further tests cover an explicit
 * poll time, the process-wide name counter and a default-built timer.
 */
#include "core/kt_timer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.h"

namespace kavox {
namespace {

// Each value maps to one KtTimer call in perform; Stop and Start yield 0.
enum class Op { Poll, IsExpired, IsRunning, Remaining, Lateness, Stop, Start };

// Each step sets the clock to `at`, performs `op` and expects `want` (bools as 0/1).
struct Step {
    uint32_t at;
    Op op;
    uint32_t want;
};

struct TimerCase {
    const char* name;
    bool periodic;
    uint32_t start_at;
    uint32_t ms; // period, or one-shot delay
    std::vector<Step> script;
};

constexpr uint32_t kNearWrap = 0xFFFFFE00u; // + 1000 wraps to 488

// In the late case, the poll at 3500 is late by 3500 and leaves a zero interval, so 3501 expires
// with lateness 1; the period then runs from 3500 to 4500. In the blocking case, the expiry at
// 2000 is held back until is_expired acknowledges the one at 1000.
const TimerCase kCases[] = {
    {"periodic keeps its phase",
     true,
     0,
     1000,
     {{999, Op::Poll, 0},
      {1000, Op::Poll, 1},
      {1000, Op::Lateness, 1000},
      {1000, Op::IsExpired, 1},
      {1000, Op::IsExpired, 0},
      {1500, Op::Poll, 0},
      {1999, Op::Remaining, 1},
      {2000, Op::Poll, 1},
      {2000, Op::IsExpired, 1},
      {2999, Op::Poll, 0},
      {3000, Op::Poll, 1}}},
    {"unacknowledged expiry blocks later ones",
     true,
     0,
     1000,
     {{1000, Op::Poll, 1}, {2000, Op::Poll, 0}, {2000, Op::IsExpired, 1}, {2000, Op::Poll, 1}}},
    {"late first poll reports once and re-synchronises",
     true,
     0,
     1000,
     {{3500, Op::Poll, 1},
      {3500, Op::Lateness, 3500},
      {3500, Op::IsExpired, 1},
      {3500, Op::Poll, 0},
      {3501, Op::Poll, 1},
      {3501, Op::Lateness, 1},
      {3501, Op::IsExpired, 1},
      {4000, Op::Poll, 0}, // the new phase runs from 3500
      {4499, Op::Poll, 0},
      {4500, Op::Poll, 1}}},
    {"one-shot reports once and stops",
     false,
     100,
     500,
     {{599, Op::Poll, 0},
      {599, Op::IsRunning, 1},
      {600, Op::Poll, 1},
      {600, Op::IsRunning, 0},
      {600, Op::IsExpired, 1},
      {700, Op::IsExpired, 1},
      {5000, Op::Poll, 0},
      {5000, Op::IsRunning, 0}}},
    {"one-shot of 0 never expires at its start time",
     false,
     100,
     0,
     {{100, Op::Poll, 0}, {101, Op::Poll, 1}, {101, Op::Lateness, 1}}},
    {"periodic of 0 expires once per distinct clock reading",
     true,
     100,
     0,
     {{100, Op::Poll, 0},
      {101, Op::Poll, 1},
      {101, Op::IsExpired, 1},
      {101, Op::Poll, 0},
      {102, Op::Poll, 1}}},
    {"clock wraps between start and poll",
     true,
     kNearWrap,
     1000,
     {{kNearWrap + 200, Op::Remaining, 800},
      {487, Op::Poll, 0},
      {487, Op::Remaining, 1},
      {488, Op::Poll, 1},
      {488, Op::Lateness, 1000},
      {488, Op::IsExpired, 1},
      {488, Op::Remaining, 1000},
      {1488, Op::Poll, 1}}},
    {"remaining is 0 once overdue",
     false,
     0,
     500,
     {{100, Op::Remaining, 400}, {700, Op::Remaining, 0}}},
    {"stopped timer does not expire until started again",
     true,
     0,
     1000,
     {{10, Op::Stop, 0},
      {5000, Op::Poll, 0},
      {5000, Op::Start, 0},
      {5999, Op::Poll, 0},
      {6000, Op::Poll, 1}}},
    {"is-expired restarts a stopped periodic timer with its period",
     true,
     0,
     1000,
     {{3500, Op::Poll, 1}, // re-synchronised: interval is 0 now
      {3500, Op::Stop, 0},
      {3600, Op::IsExpired, 1},
      {3600, Op::IsRunning, 1},
      {3601, Op::Poll, 0},
      {4599, Op::Poll, 0},
      {4600, Op::Poll, 1}}},
    {"is-expired leaves a stopped periodic timer alone when nothing expired",
     true,
     0,
     1000,
     {{500, Op::Stop, 0}, {600, Op::IsExpired, 0}, {600, Op::IsRunning, 0}}},
};

// Bools widen to 0 or 1, so one want column serves every operation.
uint32_t perform(KtTimer& timer, Op op) {
    switch (op) {
    case Op::Poll:
        return timer.poll();
    case Op::IsExpired:
        return timer.is_expired();
    case Op::IsRunning:
        return timer.is_running();
    case Op::Remaining:
        return timer.remaining();
    case Op::Lateness:
        return timer.last_lateness();
    case Op::Stop:
        timer.stop();
        return 0;
    case Op::Start:
        timer.start();
        return 0;
    }
    // Reached only for a value outside the enumerators.
    return 0;
}

TEST(KtTimer, Scripts) {
    for (const TimerCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case installs its clock before building the timer, so the timer starts at start_at.
        ManualClock clock(c.start_at);
        ScopedClock installed(clock);
        KtTimer timer = c.periodic ? KtTimer::periodic_from_now(c.ms) : KtTimer::oneshot_of(c.ms);
        for (size_t i = 0; i < c.script.size(); ++i) {
            const Step& step = c.script[i];
            SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(step.at));
            clock.set(step.at);
            EXPECT_EQ(perform(timer, step.op), step.want);
        }
    }
}

// With the clock at 5000, poll(999) and poll(1000) still judge the times given, and lateness is
// measured to 1000.
TEST(KtTimer, ExplicitPollTimeOverridesTheClock) {
    ManualClock clock(0);
    ScopedClock installed(clock);
    KtTimer timer = KtTimer::periodic_from_now(1000);
    clock.set(5000);
    EXPECT_FALSE(timer.poll(999));
    EXPECT_TRUE(timer.poll(1000));
    EXPECT_EQ(timer.last_lateness(), 1000u);
}

// The counter is shared by every timer built in the process, factories included, so only the steps
// n, n + 1 and n + 2 are checked. A 150-character prefix is cut to 99 characters, and the number
// no longer appears.
TEST(KtTimer, NamesCarryOneProcessWideCounter) {
    KtTimer first;
    int n = std::stoi(first.name().substr(std::string("timer ").size()));
    EXPECT_EQ(first.name(), "timer " + std::to_string(n) + " ");
    KtTimer named("rate");
    EXPECT_EQ(named.name(), "rate " + std::to_string(n + 1) + " ");
    KtTimer from_factory = KtTimer::oneshot_of(10, "idle");
    EXPECT_EQ(from_factory.name(), "idle " + std::to_string(n + 2) + " ");

    KtTimer long_name(std::string(150, 'x').c_str());
    EXPECT_EQ(long_name.name(), std::string(99, 'x'));
}

// A default-built timer is stopped, never expires and has period 0.
TEST(KtTimer, FreshTimerIsIdle) {
    ManualClock clock(100);
    ScopedClock installed(clock);
    KtTimer timer;
    EXPECT_FALSE(timer.is_running());
    clock.set(10000);
    EXPECT_FALSE(timer.poll());
    EXPECT_FALSE(timer.is_expired());
    EXPECT_EQ(timer.period(), 0u);
}

} // namespace
} // namespace kavox
