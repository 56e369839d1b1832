#include "input/input_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "input_fakes.h"

using namespace tapmira;
using namespace std::chrono_literals;
using tapmira::testing::FakeInputDevice;
using tapmira::testing::FakeSleeper;
using tapmira::testing::messages;
using tapmira::testing::RecordingLog;
using tapmira::testing::Timeline;
using Entries = std::vector<std::string>;

namespace {

struct WorkerFixture : ::testing::Test {
    RecordingLog rec;
    Timeline timeline;
    FakeInputDevice device{timeline};
    FakeSleeper sleeper{timeline};
    BoundedDropQueue queue{INPUT_QUEUE_CAPACITY, rec.log};
    PauseFlag pause;
    tapmira::testing::FakeClock clock;
    InputWorker worker{queue, pause, device, sleeper, rec.log, &clock};

    Entries perform(const InputTask& task) {
        timeline.clear();
        queue.put(task);
        EXPECT_TRUE(worker.run_once(0ms));
        return timeline.entries();
    }
};

}  // namespace

TEST_F(WorkerFixture, PerformsEachCommand) {
    struct Case {
        InputTask task;
        Entries expected;
    };
    const Case cases[] = {
        {InputTask::scroll(450), {"wheel 450"}},
        {InputTask::scroll(-9), {"wheel -9"}},
        {InputTask::click(), {"click left"}},
        {InputTask::right_click(), {"click right"}},
        {InputTask::press(key("a")), {"down a", "wait 20", "up a"}},
        {InputTask::hotkey({"ctrl", "shift", "t"}),
         {"down ctrl", "wait 30", "down shift", "wait 30", "down t", "wait 30", "up t", "wait 30",
          "up shift", "wait 30", "up ctrl"}},
        {InputTask::hotkey({"f5"}), {"down f5", "wait 30", "up f5"}},
        {InputTask::hotkey({"win", "printscreen"}),
         {"down win", "wait 50", "down printscreen", "wait 20", "up printscreen", "wait 50",
          "up win"}},
        // Only that exact pair is the timed screenshot sequence.
        {InputTask::hotkey({"printscreen", "win"}),
         {"down printscreen", "wait 30", "down win", "wait 30", "up win", "wait 30",
          "up printscreen"}},
        {InputTask::hotkey({"win", "printscreen", "s"}),
         {"down win", "wait 30", "down printscreen", "wait 30", "down s", "wait 30", "up s",
          "wait 30", "up printscreen", "wait 30", "up win"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.task));
        EXPECT_EQ(perform(c.task), c.expected);
    }
    EXPECT_TRUE(rec.records().empty());
    EXPECT_TRUE(device.held().empty());
}

TEST_F(WorkerFixture, MovesScaleByOneAndAHalfAndCarryTheSubPixelRemainder) {
    EXPECT_EQ(perform(InputTask::move(5, -3)), Entries{"move 7 -4"});
    EXPECT_EQ(perform(InputTask::move(5, -3)), Entries{"move 8 -5"});  // 7.5+7.5, -4.5-4.5
    // Two moves of dx 1 make 3 pixels, not 2.
    EXPECT_EQ(perform(InputTask::move(1, 0)), Entries{"move 1 0"});
    EXPECT_EQ(perform(InputTask::move(1, 0)), Entries{"move 2 0"});
    // Half a pixel stays pending; the next move left takes it back.
    EXPECT_EQ(perform(InputTask::move(0, 1)), Entries{"move 0 1"});
    EXPECT_EQ(perform(InputTask::move(0, -1)), Entries{"move 0 -1"});
}

TEST_F(WorkerFixture, KeysThatCannotBeSentAreSkippedWithADebugLineAndTheRestGoesOn) {
    // "hello" is no key at all; "é" a character the layout in front cannot type.
    device.unknown = {"é"};
    EXPECT_EQ(perform(InputTask::hotkey({"ctrl", "hello", "é", "c"})),
              (Entries{"down ctrl", "wait 30", "down c", "wait 30", "up c", "wait 30", "up ctrl"}));
    EXPECT_EQ(perform(InputTask::press(Key::character(U'é'))), Entries{});
    EXPECT_EQ(perform(InputTask::hotkey({"hello", "bye"})), Entries{});
    EXPECT_EQ(messages(rec, LogLevel::Debug),
              (Entries{"알 수 없는 키 이름 무시: hello", "알 수 없는 키 이름 무시: é",
                       "알 수 없는 키 이름 무시: é", "알 수 없는 키 이름 무시: hello",
                       "알 수 없는 키 이름 무시: bye"}));
    // Without one of its keys the screenshot chord is an ordinary chord of the other.
    device.unknown = {"printscreen"};
    EXPECT_EQ(perform(InputTask::hotkey({"win", "printscreen"})),
              (Entries{"down win", "wait 30", "up win"}));
    EXPECT_EQ(messages(rec, LogLevel::Debug).back(), "알 수 없는 키 이름 무시: printscreen");
    EXPECT_TRUE(messages(rec, LogLevel::Error).empty());
}

TEST_F(WorkerFixture, AFailedKeyDownBringsUpWhatWentDownAndTheNextTaskRuns) {
    device.fail = {{"down alt", -1}};
    EXPECT_EQ(perform(InputTask::hotkey({"ctrl", "alt", "delete"})),
              (Entries{"down ctrl", "wait 30", "FAILED down alt", "up ctrl"}));
    EXPECT_TRUE(device.held().empty());
    EXPECT_EQ(messages(rec, LogLevel::Error), Entries{"mouse_worker 오류: refused down alt"});
    EXPECT_EQ(perform(InputTask::click()), Entries{"click left"});
}

TEST_F(WorkerFixture, ADeviceThatThrowsStillGetsEveryKeyBackUp) {
    device.fail = {{"down t", -1}};
    device.throw_instead = true;
    perform(InputTask::hotkey({"ctrl", "shift", "t"}));
    EXPECT_TRUE(device.held().empty());
    EXPECT_EQ(messages(rec, LogLevel::Error), Entries{"mouse_worker 오류: device threw on down t"});
}

TEST_F(WorkerFixture, AKeyUpRefusedOnceIsRetried) {
    device.fail = {{"up a", 1}};
    EXPECT_EQ(perform(InputTask::press(key("a"))),
              (Entries{"down a", "wait 20", "FAILED up a", "up a"}));
    EXPECT_TRUE(device.held().empty());
    EXPECT_TRUE(rec.records().empty());
}

TEST_F(WorkerFixture, AKeyUpThatKeepsFailingIsReportedAfterTheOtherKeysCameUp) {
    device.fail = {{"up shift", -1}};
    Entries seen = perform(InputTask::hotkey({"ctrl", "shift"}));
    EXPECT_EQ(seen, (Entries{"down ctrl", "wait 30", "down shift", "wait 30", "FAILED up shift",
                             "FAILED up shift", "up ctrl"}));
    EXPECT_EQ(device.held(), std::multiset<std::string>{"shift"});
    EXPECT_EQ(messages(rec, LogLevel::Error),
              Entries{"mouse_worker 오류: key up shift: refused up shift"});
}

TEST_F(WorkerFixture, AChordLongerThanAnyHandIsRefusedWithNothingPressed) {
    std::vector<std::string> keys(MAX_CHORD_KEYS + 1, "shift");
    EXPECT_EQ(perform(InputTask::hotkey(keys)), Entries{});
    EXPECT_EQ(messages(rec, LogLevel::Error),
              Entries{"mouse_worker 오류: hotkey of 17 keys, more than 16"});
    keys.pop_back();
    // The longest chord allowed: 16 downs, 16 ups, 31 intervals of 30 ms, under a second.
    Entries seen = perform(InputTask::hotkey(keys));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "down shift"), 16);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "wait 30"), 31);
}

namespace {

// A device whose every key down stalls for `stall` seconds of the fake clock, the way a slow
// low-level hook in another program holds up each injected event.
class StallingDevice final : public InputDevice {
  public:
    StallingDevice(InputDevice& inner, tapmira::testing::FakeClock& clock, double stall)
        : inner_(inner), clock_(clock), stall_(stall) {}
    bool has_key(Key key) override { return inner_.has_key(key); }
    Status move_by(int dx, int dy) override { return inner_.move_by(dx, dy); }
    Status wheel(std::int64_t amount) override { return inner_.wheel(amount); }
    Status click(MouseButton b) override { return inner_.click(b); }
    Status key_down(Key key) override {
        clock_.t += stall_;
        return inner_.key_down(key);
    }
    Status key_up(Key key) override { return inner_.key_up(key); }

  private:
    InputDevice& inner_;
    tapmira::testing::FakeClock& clock_;
    double stall_;
};

}  // namespace

TEST_F(WorkerFixture, ATaskPastTheTimeLimitStopsAndEveryKeyComesBackUp) {
    StallingDevice slow(device, clock, 0.5);
    InputWorker w(queue, pause, slow, sleeper, rec.log, &clock);
    std::vector<std::string> keys;
    for (char c = 'a'; c < 'a' + 10; ++c) keys.emplace_back(1, c);
    queue.put(InputTask::hotkey(keys));
    EXPECT_TRUE(w.run_once(0ms));
    Entries seen = timeline.entries();
    // Five downs take 2.5 s: the sixth is not tried, and the five come up without waiting.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const std::string& e) { return e.rfind("down", 0) == 0; }),
              5);
    EXPECT_EQ(Entries(seen.end() - 5, seen.end()),
              (Entries{"up e", "up d", "up c", "up b", "up a"}));
    EXPECT_TRUE(device.held().empty());
    EXPECT_EQ(messages(rec, LogLevel::Warning),
              Entries{"입력 작업 시간 초과 (2000 ms) — 나머지 키 생략: (\"hotkey\", (\"a\", \"b\", "
                      "\"c\", \"d\", \"e\", "
                      "\"f\", \"g\", \"h\", \"i\", \"j\"))"});
    // The worker goes on with the next task.
    queue.put(InputTask::click());
    EXPECT_TRUE(w.run_once(0ms));
    EXPECT_EQ(timeline.entries().back(), "click left");
}

TEST_F(WorkerFixture, FailedPointerOperationsAreLoggedAndSkipped) {
    device.fail = {{"click left", -1}, {"wheel 3", -1}, {"move 1 0", -1}};
    perform(InputTask::click());
    perform(InputTask::scroll(3));
    perform(InputTask::move(1, 0));
    EXPECT_EQ(messages(rec, LogLevel::Error), (Entries{"mouse_worker 오류: refused click left",
                                                       "mouse_worker 오류: refused wheel 3",
                                                       "mouse_worker 오류: refused move 1 0"}));
    EXPECT_EQ(perform(InputTask::scroll(-3)), Entries{"wheel -3"});
}

TEST_F(WorkerFixture, TasksTakenWhilePausedAreDiscardedForGood) {
    pause.set();
    queue.put(InputTask::press(key("a")));
    queue.put(InputTask::click());
    EXPECT_TRUE(worker.run_once(0ms));
    EXPECT_TRUE(worker.run_once(0ms));
    pause.clear();
    EXPECT_FALSE(worker.run_once(0ms));  // nothing kept for later
    EXPECT_TRUE(timeline.entries().empty());
    EXPECT_EQ(perform(InputTask::right_click()), Entries{"click right"});
}

TEST_F(WorkerFixture, TwoBoxesOpenAtOnceHoldInputUntilBothAreClosed) {
    // A power box and a new device's box: the first to close must not let input through.
    pause.set();
    pause.set();
    pause.clear();
    queue.put(InputTask::click());
    EXPECT_TRUE(worker.run_once(0ms));
    EXPECT_TRUE(timeline.entries().empty());
    pause.clear();
    pause.clear();  // one more than there were holds: no hold owed for later
    EXPECT_EQ(perform(InputTask::click()), Entries{"click left"});
}

namespace {

// Sets the pause right after its `pause_after`-th event and marks that moment in the timeline,
// which orders every event and wait of the task around it.
class PausingDevice final : public InputDevice {
  public:
    PausingDevice(InputDevice& inner, PauseFlag& flag, Timeline& timeline, int pause_after)
        : inner_(inner), flag_(flag), timeline_(timeline), pause_after_(pause_after) {}
    bool has_key(Key k) override { return inner_.has_key(k); }
    Status move_by(int x, int y) override { return after(inner_.move_by(x, y)); }
    Status wheel(std::int64_t a) override { return after(inner_.wheel(a)); }
    Status click(MouseButton b) override { return after(inner_.click(b)); }
    Status key_down(Key k) override { return after(inner_.key_down(k)); }
    Status key_up(Key k) override { return after(inner_.key_up(k)); }

  private:
    Status after(Status r) {
        if (++events_ == pause_after_) {
            flag_.set();
            timeline_.add("PAUSE");
        }
        return r;
    }
    InputDevice& inner_;
    PauseFlag& flag_;
    Timeline& timeline_;
    int pause_after_;
    int events_ = 0;
};

std::vector<std::string> letters(int n) {
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.emplace_back(1, static_cast<char>('a' + i));
    return keys;
}

}  // namespace

// A chord in flight when the power box is about to open must not reach it: its last key could
// be the box's "Yes". From the pause on, only key ups of what the task holds.
TEST_F(WorkerFixture, FromThePauseOnATaskSendsNothingButTheKeyUpsOfWhatItHolds) {
    struct Case {
        const char* name;
        InputTask task;
    };
    const Case cases[] = {
        {"chord of 2", InputTask::hotkey(letters(2))},
        {"chord of 8", InputTask::hotkey({"alt", "f13", "f13", "f13", "f13", "f13", "f13", "y"})},
        {"chord of 16", InputTask::hotkey(letters(16))},
        {"pasted text", InputTask::hotkey({"ctrl", "v"})},
        {"single key", InputTask::press(key("y"))},
        {"scroll", InputTask::scroll(-3)},
    };
    for (const Case& c : cases) {
        // Every event of the task unpaused, to know how many moments there are.
        const Entries whole = perform(c.task);
        const int events =
            static_cast<int>(std::count_if(whole.begin(), whole.end(), [](const std::string& e) {
                return e.rfind("wait", 0) != 0;
            }));
        for (int pause_after = 0; pause_after <= events + 1; ++pause_after) {
            SCOPED_TRACE(std::string(c.name) + ", pause after event " +
                         std::to_string(pause_after));
            timeline.clear();
            pause.clear();
            PausingDevice pausing(device, pause, timeline, pause_after);
            InputWorker w(queue, pause, pausing, sleeper, rec.log, &clock);
            if (pause_after == 0) pause.set();  // before: the task is taken and discarded
            queue.put(c.task);
            ASSERT_TRUE(w.run_once(0ms));
            const Entries seen = timeline.entries();
            auto mark = std::find(seen.begin(), seen.end(), "PAUSE");
            if (pause_after == 0) {
                EXPECT_EQ(seen, Entries{});
            } else if (pause_after >= events) {
                // After the task: it ran whole.
                Entries expected = whole;
                if (pause_after == events) expected.push_back("PAUSE");
                EXPECT_EQ(seen, expected);
            } else {
                ASSERT_NE(mark, seen.end());
                EXPECT_EQ(Entries(seen.begin(), mark),
                          Entries(whole.begin(), whole.begin() + (mark - seen.begin())));
                for (auto it = mark + 1; it != seen.end(); ++it) {
                    EXPECT_EQ(it->rfind("up ", 0), 0u) << *it << " after the pause";
                }
            }
            EXPECT_TRUE(device.held().empty());
            EXPECT_TRUE(rec.records().empty());
        }
    }
    // The worker goes on once the pause is over.
    pause.clear();
    EXPECT_EQ(perform(InputTask::click()), Entries{"click left"});
}

namespace {

// The check of the window in front, during which the power request sets the pause.
class PausingPrecheck final : public InputPrecheck {
  public:
    explicit PausingPrecheck(PauseFlag& flag) : flag_(flag) {}
    void before_input() override { flag_.set(); }

  private:
    PauseFlag& flag_;
};

}  // namespace

// The pause that comes after the worker took a task but before its first event: the task
// sends nothing at all, not even a key that comes straight back up.
TEST_F(WorkerFixture, APauseDuringTheForegroundCheckSendsNothingOfTheTask) {
    PausingPrecheck precheck{pause};
    worker.set_precheck(&precheck);
    const std::pair<const char*, InputTask> cases[] = {
        {"click", InputTask::click()},
        {"right click", InputTask::right_click()},
        {"move", InputTask::move(5, -3)},
        {"scroll", InputTask::scroll(3)},
        {"press", InputTask::press(key("y"))},
        {"chord", InputTask::hotkey({"alt", "y"})},
        {"screenshot chord", InputTask::hotkey({"win", "printscreen"})},
    };
    for (const auto& [what, task] : cases) {
        SCOPED_TRACE(what);
        pause.clear();
        EXPECT_EQ(perform(task), Entries{});
        EXPECT_TRUE(device.held().empty());
        EXPECT_TRUE(rec.records().empty());
    }
    worker.set_precheck(nullptr);
    pause.clear();
    EXPECT_EQ(perform(InputTask::click()), Entries{"click left"});
}

TEST_F(WorkerFixture, TheLoopPerformsTasksFromSeveralProducersInQueueOrder) {
    std::jthread loop([this](std::stop_token st) { worker.mouse_worker(st, 20ms); });
    std::thread a([this] {
        for (int i = 0; i < 50; ++i) queue.put(InputTask::scroll(i));
    });
    std::thread b([this] {
        for (int i = 0; i < 50; ++i) queue.put(InputTask::scroll(1000 + i));
    });
    a.join();
    b.join();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (timeline.entries().size() < 100 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    loop.request_stop();
    loop.join();
    Entries seen = timeline.entries();
    ASSERT_EQ(seen.size(), 100u);
    int next_a = 0, next_b = 1000;
    for (const std::string& e : seen) {
        int n = std::stoi(e.substr(6));
        if (n < 1000) {
            EXPECT_EQ(n, next_a++);
        } else {
            EXPECT_EQ(n, next_b++);
        }
    }
}

namespace {

// Holds the first key down of "g" until the test lets it go, so that the worker stops in the
// middle of the batch it took.
class GateDevice final : public InputDevice {
  public:
    explicit GateDevice(InputDevice& inner) : inner_(inner) {}
    bool has_key(Key k) override { return inner_.has_key(k); }
    Status move_by(int x, int y) override { return inner_.move_by(x, y); }
    Status wheel(std::int64_t a) override { return inner_.wheel(a); }
    Status click(MouseButton b) override { return inner_.click(b); }
    Status key_down(Key k) override {
        if (k == key("g")) {
            std::unique_lock lock(m_);
            entered_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return open_; });
        }
        return inner_.key_down(k);
    }
    Status key_up(Key k) override { return inner_.key_up(k); }
    bool wait_entered() {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, 5s, [&] { return entered_; });
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }

  private:
    InputDevice& inner_;
    std::mutex m_;
    std::condition_variable cv_;
    bool entered_ = false, open_ = false;
};

bool wait_for_entries(const Timeline& t, std::size_t n) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (t.entries().size() < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

// The loop takes several tasks at once. Those still in its hand are given up when a pause has
// come since they were taken (the pause's drain would have thrown them away in the queue), or
// when the queue has since dropped tasks, which were newer; the loop then goes on as before.
TEST(WorkerLoop, GivesUpTheTasksInHandAfterAPauseOrADropSinceTheyWereTaken) {
    for (bool by_pause : {true, false}) {
        SCOPED_TRACE(by_pause ? "a pause came and went" : "the queue dropped");
        RecordingLog rec;
        Timeline timeline;
        FakeInputDevice inner{timeline};
        GateDevice device{inner};
        FakeSleeper sleeper{timeline};
        BoundedDropQueue queue{4, rec.log};
        PauseFlag pause;
        InputWorker worker{queue, pause, device, sleeper, rec.log};
        queue.put(InputTask::press(key("g")));
        queue.put(InputTask::move(2, 0));
        queue.put(InputTask::click());
        std::jthread loop([&](std::stop_token st) { worker.mouse_worker(st, 20ms); });
        ASSERT_TRUE(device.wait_entered());
        if (by_pause) {
            pause.set();
            pause.clear();
        } else {
            for (int i = 0; i < 5; ++i) queue.put(InputTask::scroll(i));  // drops scroll(0)
        }
        device.open();
        Entries expected = {"down g", "wait 20", "up g"};
        if (!by_pause) {
            for (const char* e : {"wheel 1", "wheel 2", "wheel 3", "wheel 4"})
                expected.push_back(e);
        }
        ASSERT_TRUE(wait_for_entries(timeline, expected.size()));
        queue.put(InputTask::right_click());
        expected.push_back("click right");
        ASSERT_TRUE(wait_for_entries(timeline, expected.size()));
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(timeline.entries(), expected);
        // The queue's own drop, and the two tasks given up in hand.
        EXPECT_EQ(queue.dropped_oldest(), by_pause ? 0u : 1u + 2u);
        EXPECT_EQ(worker.performed(), by_pause ? 2u : 6u);
    }
}

// A box that came and went while the worker waited for work holds nothing against what comes
// after it: the first command after a refused newcomer's box still acts.
TEST(WorkerLoop, APauseThatCameAndWentWhileItWaitedLeavesTheNextTaskBe) {
    RecordingLog rec;
    Timeline timeline;
    FakeInputDevice device{timeline};
    FakeSleeper sleeper{timeline};
    BoundedDropQueue queue{4, rec.log};
    PauseFlag pause;
    InputWorker worker{queue, pause, device, sleeper, rec.log};
    std::jthread loop([&](std::stop_token st) { worker.mouse_worker(st); });
    std::this_thread::sleep_for(50ms);  // the worker waits on the empty queue
    ASSERT_TRUE(pause.set_and_wait_idle(1s));
    pause.clear();
    queue.put(InputTask::click());
    ASSERT_TRUE(wait_for_entries(timeline, 1));
    EXPECT_EQ(timeline.entries(), Entries{"click left"});
    loop.request_stop();
    queue.wake_takers();
}

// The pause without a lock: whatever the timing, once set_and_wait_idle says idle, no task is
// under way or starts until the flag is cleared.
TEST(PauseFlag, OnceIdleIsReportedNoTaskRunsUntilTheFlagIsCleared) {
    PauseFlag pause;
    std::atomic<bool> inside{false}, stop{false};
    std::atomic<int> violations{0};
    std::thread worker([&] {
        while (!stop) {
            if (!pause.enter_task()) {
                std::this_thread::yield();
                continue;
            }
            inside = true;
            inside = false;
            pause.leave_task();
        }
    });
    for (int round = 0; round < 1000; ++round) {
        EXPECT_TRUE(pause.set_and_wait_idle(5s));
        for (int look = 0; look < 20; ++look) {
            if (inside) violations++;
        }
        pause.clear();
    }
    stop = true;
    worker.join();
    EXPECT_EQ(violations, 0);
    EXPECT_EQ(pause.pauses(), 2000u);  // each set and each clear
}

TEST(SystemSleeper, SleepsAboutAsLongAsAsked) {
    SystemSleeper sleeper;
    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        sleeper.sleep_for(20ms);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 19ms);
        EXPECT_LT(took, 200ms);
    }
}
