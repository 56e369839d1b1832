#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <system_error>

#include "platform/clock.h"

namespace tapmira {
namespace {

using namespace std::chrono_literals;

TEST(ThreadGroup, StopWaitsForRunningThreadsAndTellsThemToStop) {
    ThreadGroup group;
    std::atomic<bool> slow_done{false};
    std::atomic<bool> watcher_done{false};
    group.start("Slow", [&] {
        std::this_thread::sleep_for(100ms);
        slow_done = true;
    });
    // A long wait that watches the group's stop.
    group.start("Watcher", [&, stop = group.stop_token()] {
        SystemSleeper sleeper;
        EXPECT_FALSE(sleeper.sleep_unless_stopped(std::chrono::hours(18), stop));
        watcher_done = true;
    });
    EXPECT_EQ(group.running(), 2u);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(group.stop(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_TRUE(slow_done);
    EXPECT_TRUE(watcher_done);
    EXPECT_EQ(group.running(), 0u);
}

TEST(ThreadGroup, EndedThreadsAreLetGoWithoutAStop) {
    ThreadGroup group;
    for (int i = 0; i < 50; ++i) group.start("Short", [] {});
    for (int i = 0; i < 200 && group.running() > 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(group.running(), 0u);
}

TEST(ThreadGroup, ABoundedStopLeavesAThreadThatWillNotEndAndTheGroupRefusesNewOnes) {
    ThreadGroup group;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    group.start("Stuck", [released] { released.wait(); });
    EXPECT_FALSE(group.stop(50ms));
    EXPECT_EQ(group.running(), 1u);
    EXPECT_THROW(group.start("Late", [] {}), std::system_error);
    release.set_value();
    EXPECT_TRUE(group.stop(5s));
}

TEST(ThreadGroup, ABodyThatThrowsStillEndsForTheGroup) {
    ThreadGroup group;
    group.start("Throws", [] { throw std::runtime_error("broken"); });
    EXPECT_TRUE(group.stop(5s));
    EXPECT_EQ(group.running(), 0u);
}

TEST(SystemSleeper, ASleepUnlessStoppedRunsItsTimeWithoutAStop) {
    SystemSleeper sleeper;
    std::stop_source never;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(sleeper.sleep_unless_stopped(30ms, never.get_token()));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(sleeper.sleep_unless_stopped(std::chrono::hours(1), stopped.get_token()));
}

}  // namespace
}  // namespace tapmira
