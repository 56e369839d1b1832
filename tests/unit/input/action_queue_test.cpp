#include "input/action_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <new>
#include <stop_token>
#include <thread>

#include "heap_count.h"
#include "input_fakes.h"

using namespace tapmira;
using namespace std::chrono_literals;
using tapmira::testing::messages;
using tapmira::testing::RecordingLog;

using tapmira::testing::counting_heap;
using tapmira::testing::heap_blocks;

namespace {

std::vector<InputTask> drain(BoundedDropQueue& q) {
    std::vector<InputTask> out;
    while (auto t = q.try_take()) out.push_back(std::move(*t));
    return out;
}

}  // namespace

// The form the log shows a task in.
TEST(InputTask, DescribesEachKindWithItsCommandWord) {
    const std::pair<InputTask, std::string> cases[] = {
        {InputTask::move(5, -3), R"(("move", (5, -3)))"},
        {InputTask::scroll(-450), R"(("scroll", (-450)))"},
        {InputTask::click(), R"(("click", None))"},
        {InputTask::right_click(), R"(("right_click", None))"},
        {InputTask::press(key("volumeup")), R"(("press", ("volumeup")))"},
        {InputTask::hotkey({"ctrl", "shift", "t"}), R"(("hotkey", ("ctrl", "shift", "t")))"},
        {InputTask::hotkey({"win", "printscreen"}), R"(("hotkey", ("win", "printscreen")))"},
        {InputTask::hotkey({"printscreen", "win"}), R"(("hotkey", ("printscreen", "win")))"},
    };
    for (const auto& [task, shown] : cases) EXPECT_EQ(describe(task), shown);
    // Only that exact pair is the screenshot chord.
    EXPECT_TRUE(
        std::holds_alternative<ScreenshotChord>(InputTask::hotkey({"win", "printscreen"}).kind()));
    EXPECT_TRUE(
        std::holds_alternative<Chord>(InputTask::hotkey({"win", "printscreen", "s"}).kind()));
    EXPECT_TRUE(std::holds_alternative<Chord>(InputTask::hotkey({"win"}).kind()));
}

TEST(BoundedDropQueue, KeepsOrderAndReportsEmptyAtOnce) {
    RecordingLog rec;
    BoundedDropQueue q(INPUT_QUEUE_CAPACITY, rec.log);
    EXPECT_FALSE(q.try_take());
    q.put(InputTask::click());
    q.put(InputTask::press(key("a")));
    q.put(InputTask::move(5, -3));
    EXPECT_EQ(drain(q), (std::vector<InputTask>{InputTask::click(), InputTask::press(key("a")),
                                                InputTask::move(5, -3)}));
    EXPECT_FALSE(q.try_take());
}

TEST(BoundedDropQueue, FullQueueDropsItsOldestTaskSilently) {
    RecordingLog rec;
    BoundedDropQueue q(INPUT_QUEUE_CAPACITY, rec.log);
    for (int i = 1; i <= 200; ++i) q.put(InputTask::move(i, 0));
    auto start = std::chrono::steady_clock::now();
    q.put(InputTask::move(201, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);

    std::vector<InputTask> left = drain(q);
    ASSERT_EQ(left.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(left[i], InputTask::move(i + 2, 0));
    EXPECT_EQ(q.dropped_oldest(), 1u);
    EXPECT_EQ(q.lost(), 0u);
    EXPECT_TRUE(rec.records().empty());
}

// The hot path: a move is made, put (also into a full queue, which drops) and taken without
// a heap block on either side.
TEST(BoundedDropQueue, AMoveCostsNoHeapBlock) {
#ifdef TAPMIRA_ASAN
    GTEST_SKIP() << "AddressSanitizer keeps its own operator new";
#endif
    RecordingLog rec;
    BoundedDropQueue q(INPUT_QUEUE_CAPACITY, rec.log);
    counting_heap = true;
    for (int i = 0; i < 300; ++i) q.put(InputTask::move(i, -i));
    int taken = 0;
    while (auto t = q.try_take()) ++taken;
    counting_heap = false;
    EXPECT_EQ(heap_blocks, 0);
    EXPECT_EQ(taken, 200);
    // The counting sees what it should: a chord's keys are a heap block.
    counting_heap = true;
    q.put(InputTask::hotkey(std::vector<std::string>(3, "ctrl")));
    counting_heap = false;
    EXPECT_GT(heap_blocks, 0);
}

TEST(BoundedDropQueue, TakeTimesOutOnAnEmptyQueue) {
    RecordingLog rec;
    BoundedDropQueue q(4, rec.log);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(q.take(60ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 55ms);
}

TEST(BoundedDropQueue, PutWakesAWaitingTakeLongBeforeItsTimeOut) {
    RecordingLog rec;
    BoundedDropQueue q(4, rec.log);
    auto start = std::chrono::steady_clock::now();
    auto taken = std::async(std::launch::async, [&] { return q.take(20s); });
    std::this_thread::sleep_for(50ms);
    q.put(InputTask::scroll(3));
    ASSERT_EQ(taken.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(taken.get(), InputTask::scroll(3));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// The worker's take has no time-out: a put wakes it, and so does the stop, at once, when the
// one who stops wakes the takers (or within the poll given to a take). It takes up to its
// maximum at once, in order.
TEST(BoundedDropQueue, ABatchTakeWithoutTimeOutEndsWithTasksOrTheStop) {
    RecordingLog rec;
    BoundedDropQueue q(8, rec.log);
    std::stop_source stop;
    std::vector<InputTask> got;
    auto taken =
        std::async(std::launch::async, [&] { return q.take_batch(got, 3, stop.get_token()); });
    std::this_thread::sleep_for(50ms);
    q.put(InputTask::scroll(3));
    ASSERT_EQ(taken.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(taken.get(), 1u);
    for (int i = 0; i < 5; ++i) q.put(InputTask::scroll(i));
    EXPECT_EQ(q.take_batch(got, 3, stop.get_token()), 3u);
    EXPECT_EQ(q.take_batch(got, 16, stop.get_token()), 2u);
    EXPECT_EQ(got, (std::vector<InputTask>{InputTask::scroll(3), InputTask::scroll(0),
                                           InputTask::scroll(1), InputTask::scroll(2),
                                           InputTask::scroll(3), InputTask::scroll(4)}));

    for (bool woken : {true, false}) {
        SCOPED_TRACE(woken ? "the takers woken" : "a poll");
        std::stop_source stopping;
        const auto poll = woken ? std::nullopt : std::optional(20ms);
        taken = std::async(std::launch::async,
                           [&] { return q.take_batch(got, 16, stopping.get_token(), poll); });
        EXPECT_EQ(taken.wait_for(200ms), std::future_status::timeout);  // waits on, empty
        auto asked = std::chrono::steady_clock::now();
        stopping.request_stop();
        if (woken) q.wake_takers();
        ASSERT_EQ(taken.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(taken.get(), 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
        // A stopped take still hands out what is there, so nothing queued before the stop is
        // lost.
        q.put(InputTask::click());
        got.clear();
        EXPECT_EQ(q.take_batch(got, 16, stopping.get_token()), 1u);
        EXPECT_EQ(got, std::vector<InputTask>{InputTask::click()});
    }
}

// Puts right after one another send one wake-up between them; a taker that wakes passes the
// next one on, so two waiting takers both get their task long before the time-out.
TEST(BoundedDropQueue, TwoWaitingTakersBothWakeForTwoQuickPuts) {
    RecordingLog rec;
    BoundedDropQueue q(4, rec.log);
    auto start = std::chrono::steady_clock::now();
    auto first = std::async(std::launch::async, [&] { return q.take(20s); });
    auto second = std::async(std::launch::async, [&] { return q.take(20s); });
    std::this_thread::sleep_for(50ms);
    q.put(InputTask::scroll(1));
    q.put(InputTask::scroll(2));
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    auto a = first.get(), b = second.get();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(std::get<Scroll>(a->kind()).amount + std::get<Scroll>(b->kind()).amount, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A producer holding its wake-ups (more datagrams in hand) wakes the sleeping taker when it
// sends them, or at the end of its hold at the latest; the wake-up is never lost.
TEST(BoundedDropQueue, HeldWakeUpReachesTheWaitingTakerWhenSent) {
    RecordingLog rec;
    for (bool send_explicitly : {true, false}) {
        SCOPED_TRACE(send_explicitly ? "send()" : "end of the hold");
        BoundedDropQueue q(4, rec.log);
        auto taken = std::async(std::launch::async, [&] { return q.take(20s); });
        std::this_thread::sleep_for(50ms);
        {
            HeldWakes held;
            held.hold_from_now();
            q.put(InputTask::scroll(1));
            q.put(InputTask::scroll(2));
            EXPECT_TRUE(held.any());
            if (send_explicitly) {
                held.send();
                EXPECT_FALSE(held.any());
            }
        }
        ASSERT_EQ(taken.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(taken.get(), InputTask::scroll(1));
        EXPECT_EQ(q.try_take(), InputTask::scroll(2));
    }
    // Before hold_from_now() the wake-up goes out at once and is only noted; a put with no
    // sleeping taker owes none.
    BoundedDropQueue q(4, rec.log);
    HeldWakes held;
    q.put(InputTask::click());
    EXPECT_FALSE(held.owed());
    auto taken = std::async(std::launch::async, [&] {
        q.try_take();
        return q.take(20s);
    });
    std::this_thread::sleep_for(50ms);
    q.put(InputTask::right_click());
    EXPECT_TRUE(held.owed());
    EXPECT_FALSE(held.any());
    ASSERT_EQ(taken.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(taken.get(), InputTask::right_click());
}

// A held wake-up goes out by itself once the queue is half full: the burst that holds it cannot
// make the queue drop what the waiting taker could have taken.
TEST(BoundedDropQueue, AHeldWakeUpGoesOutOnceTheQueueIsHalfFull) {
    RecordingLog rec;
    BoundedDropQueue q(8, rec.log);
    auto taken = std::async(std::launch::async, [&] { return q.take(20s); });
    std::this_thread::sleep_for(50ms);
    HeldWakes held;
    held.hold_from_now();
    for (int i = 0; i < 3; ++i) q.put(InputTask::scroll(i));
    EXPECT_EQ(taken.wait_for(100ms), std::future_status::timeout);
    q.put(InputTask::scroll(3));  // four of eight
    ASSERT_EQ(taken.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(taken.get(), InputTask::scroll(0));
    EXPECT_TRUE(held.any());  // still held, and harmless when sent
    held.send();
    EXPECT_EQ(q.size(), 3u);
}

// Another producer takes the place freed by the drop before the retry: the new task is lost
// and said so. The other put runs on its own thread while the first put is between its steps,
// so this also shows that no lock is held there.
class RacingQueue final : public BoundedDropQueue {
  public:
    using BoundedDropQueue::BoundedDropQueue;
    InputTask intruder = InputTask::press(key("x"));
    bool raced = false;

  protected:
    void after_drop_oldest() override {
        if (raced) return;
        raced = true;
        auto other = std::async(std::launch::async, [this] { put(intruder); });
        if (other.wait_for(5s) != std::future_status::ready) std::abort();  // would deadlock
    }
};

TEST(BoundedDropQueue, ProducerThatLosesTheFreedPlaceLosesItsTaskWithAWarning) {
    struct Case {
        InputTask task;
        std::string warning;
    };
    for (const Case& c :
         {Case{InputTask::move(9, 9), "mouse_queue 폭주: move drop"},
          Case{InputTask::right_click(), "mouse_queue 폭주: right_click drop"},
          Case{InputTask::hotkey({"win", "printscreen"}), "mouse_queue 폭주: hotkey drop"}}) {
        SCOPED_TRACE(c.warning);
        RecordingLog rec;
        RacingQueue q(3, rec.log);
        q.put(InputTask::press(key("1")));
        q.put(InputTask::press(key("2")));
        q.put(InputTask::press(key("3")));
        q.put(c.task);
        EXPECT_EQ(drain(q),
                  (std::vector<InputTask>{InputTask::press(key("2")), InputTask::press(key("3")),
                                          InputTask::press(key("x"))}));
        EXPECT_EQ(messages(rec, LogLevel::Warning), std::vector<std::string>{c.warning});
        EXPECT_EQ(q.lost(), 1u);
        EXPECT_EQ(q.dropped_oldest(), 1u);
    }
}

namespace {

// Producer p puts move(p, 0), move(p, 1), ...; checks that what came out is a subsequence of
// what each producer put, in its order, with no task twice.
void expect_per_producer_order(const std::vector<InputTask>& out, int producers) {
    std::map<std::int64_t, std::int64_t> last;
    for (int p = 0; p < producers; ++p) last[p] = -1;
    for (const InputTask& t : out) {
        const Move* move = std::get_if<Move>(&t.kind());
        ASSERT_NE(move, nullptr) << describe(t);
        std::int64_t p = move->dx, seq = move->dy;
        ASSERT_TRUE(last.count(p));
        ASSERT_GT(seq, last[p]) << "producer " << p << " out of order or twice";
        last[p] = seq;
    }
}

}  // namespace

TEST(BoundedDropQueue, ProducersRacingOnAFullQueueAccountForEveryTask) {
    // No consumer: every put past the capacity goes through the drop path, and with several
    // producers some of them lose the freed place.
    RecordingLog rec;
    BoundedDropQueue q(8, rec.log);
    constexpr int PRODUCERS = 4, PUTS = 20000;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < PRODUCERS; ++p) {
        threads.emplace_back([&, p] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < PUTS; ++i) q.put(InputTask::move(p, i));
        });
    }
    go = true;
    for (auto& t : threads) t.join();

    std::vector<InputTask> left = drain(q);
    EXPECT_EQ(left.size(), 8u);
    expect_per_producer_order(left, PRODUCERS);
    const std::uint64_t total = PRODUCERS * PUTS;
    EXPECT_EQ(left.size() + q.dropped_oldest() + q.lost(), total);
    EXPECT_EQ(messages(rec, LogLevel::Warning).size(), q.lost());
}

TEST(BoundedDropQueue, FourProducersAndAConsumerLoseNothingOutsideTheDropRule) {
    RecordingLog rec;
    BoundedDropQueue q(INPUT_QUEUE_CAPACITY, rec.log);
    constexpr int PRODUCERS = 4, PUTS = 50000;
    std::atomic<int> done{0};
    std::vector<InputTask> taken;
    std::thread consumer([&] {
        for (;;) {
            auto t = q.take(10ms);
            if (t) {
                taken.push_back(std::move(*t));
            } else if (done == PRODUCERS) {
                return;
            }
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < PUTS; ++i) q.put(InputTask::move(p, i));
            ++done;
        });
    }
    for (auto& t : producers) t.join();
    consumer.join();
    std::vector<InputTask> left = drain(q);
    taken.insert(taken.end(), left.begin(), left.end());

    expect_per_producer_order(taken, PRODUCERS);
    EXPECT_EQ(taken.size() + q.dropped_oldest() + q.lost(), std::uint64_t{PRODUCERS} * PUTS);
    EXPECT_EQ(messages(rec, LogLevel::Warning).size(), q.lost());
}
