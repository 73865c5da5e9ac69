#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

#include "core/poll_loop.h"
#include "core/unique_fd.h"

using namespace kavox;

TEST(PollLoop, TickRunsAgainAtOnceOnlyWhileItReportsWork) {
    PollLoop loop;
    int ticks = 0;
    int timer_runs = 0;
    // Five busy ticks, then the tick is idle and the loop must wait for the timer.
    loop.set_idle_tick([&] { return ++ticks < 5; });
    loop.add_timer(20, [&] {
        ++timer_runs;
        loop.quit();
    });
    loop.run();
    EXPECT_EQ(timer_runs, 1);
    // Busy ticks plus the one idle tick before the wait and one after the timer event.
    EXPECT_GE(ticks, 5);
    EXPECT_LE(ticks, 7);
}

TEST(PollLoop, DispatchesDescriptorReadinessAndPostedTasks) {
    PollLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    UniqueFd read_end(fds[0]), write_end(fds[1]);

    std::string received;
    loop.watch_fd(read_end.get(), true, false, [&](int fd, bool readable, bool) {
        char c;
        if (readable && ::read(fd, &c, 1) == 1)
            received += c;
        if (received == "ab")
            loop.unwatch_fd(fd);
    });
    std::thread writer([&] {
        [[maybe_unused]] ssize_t n = ::write(write_end.get(), "ab", 2);
        loop.post([&] { loop.post([&] { loop.quit(); }); });
    });
    loop.run();
    writer.join();
    EXPECT_EQ(received, "ab");
}

TEST(PollLoop, RemovedTimerNeverRunsAndQuitFromAnotherThreadEndsRun) {
    PollLoop loop;
    bool removed_ran = false;
    int id = loop.add_timer(1, [&] { removed_ran = true; });
    loop.remove_timer(id);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        loop.quit();
    });
    loop.run();
    stopper.join();
    EXPECT_FALSE(removed_ran);
}
