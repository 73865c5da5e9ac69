#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/unique_fd.h"
#include "ui/qt_loop.h"

using namespace kavox;

namespace {

// Runs the loop until quit or until `limit_ms` passed (then the test fails).
void run_with_limit(QtLoop& loop, int limit_ms) {
    bool timed_out = false;
    QTimer::singleShot(limit_ms, [&] {
        timed_out = true;
        loop.quit();
    });
    loop.run();
    EXPECT_FALSE(timed_out);
}

} // namespace

TEST(QtLoop, TicksBackToBackWhileWorkIsPendingAndNotAtAllWhileIdle) {
    QtLoop loop;
    constexpr int kWorkTicks = 50;
    int ticks = 0;
    loop.set_idle_tick([&] { return ++ticks < kWorkTicks; });
    std::vector<int> seen;
    // No event but the ticks' own comes before the first check: the pending work must not
    // wait for one. The checks' own timer events bring exactly one tick each.
    loop.add_timer(150, [&] {
        seen.push_back(ticks);
        if (seen.size() == 3)
            loop.quit();
    });
    run_with_limit(loop, 5000);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], kWorkTicks);
    EXPECT_EQ(seen[1], kWorkTicks + 1);
    EXPECT_EQ(seen[2], kWorkTicks + 2);
}

TEST(QtLoop, PostedTasksRunOnTheLoopThreadAndBringOneTick) {
    QtLoop loop;
    int ticks = 0;
    loop.set_idle_tick([&] {
        ++ticks;
        return false;
    });
    std::thread::id ran_on;
    int ticks_before_task = -1;
    int ticks_after_task = -1;
    QTimer::singleShot(100, [&] {
        std::thread poster([&] {
            loop.post([&] {
                ran_on = std::this_thread::get_id();
                ticks_before_task = ticks;
                QTimer::singleShot(100, [&] {
                    ticks_after_task = ticks;
                    loop.quit();
                });
            });
        });
        poster.join();
    });
    run_with_limit(loop, 5000);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    // The task and the timer it started each brought one tick, nothing else did.
    EXPECT_EQ(ticks_after_task, ticks_before_task + 1);
}

TEST(QtLoop, DescriptorsAreWatchedOnlyInTheDirectionsAskedFor) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    UniqueFd near(pair[0]), far(pair[1]);
    ASSERT_EQ(::write(far.get(), "x", 1), 1);

    QtLoop loop;
    int reads = 0, writes = 0;
    auto count = [&](int, bool readable, bool writable) {
        reads += readable;
        writes += writable;
    };
    // Readable and writable, but no interest: never reported.
    loop.watch_fd(near.get(), false, false, count);
    QTimer::singleShot(100, [&] {
        EXPECT_EQ(reads + writes, 0);
        loop.watch_fd(near.get(), false, true, [&](int fd, bool r, bool w) {
            count(fd, r, w);
            // Writable reported once: drop the write interest, ask for reads.
            loop.watch_fd(near.get(), true, false, [&](int fd2, bool r2, bool w2) {
                count(fd2, r2, w2);
                char byte;
                EXPECT_EQ(::read(near.get(), &byte, 1), 1);
                loop.unwatch_fd(near.get());
                QTimer::singleShot(100, [&] { loop.quit(); });
            });
        });
    });
    run_with_limit(loop, 5000);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(reads, 1);
}

TEST(QtLoop, TickIsNotReenteredWhileAModalLoopRunsInsideIt) {
    QtLoop loop;
    int depth = 0, deepest = 0, ticks = 0, timer_runs = 0;
    loop.add_timer(20, [&] { ++timer_runs; });
    loop.set_idle_tick([&] {
        ++ticks;
        deepest = std::max(deepest, ++depth);
        if (ticks == 1) {
            // What a modal dialog does: its own loop, dispatching timers and more.
            QEventLoop modal;
            QTimer::singleShot(200, &modal, &QEventLoop::quit);
            modal.exec();
            EXPECT_TRUE(loop.in_tick());
        }
        --depth;
        if (ticks == 3)
            loop.quit();
        return false;
    });
    run_with_limit(loop, 5000);
    EXPECT_EQ(deepest, 1);
    EXPECT_GE(timer_runs, 3); // the modal loop did dispatch events
    EXPECT_EQ(ticks, 3);      // and ticks went on after it
}
