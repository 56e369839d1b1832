#include "input/input_worker.h"

#include <gtest/gtest.h>

#include <thread>

#include "input_fakes.h"

using namespace tapmira;
using namespace std::chrono_literals;
using tapmira::testing::FakeInputDevice;
using tapmira::testing::FakeSleeper;
using tapmira::testing::RecordingLog;
using tapmira::testing::messages;
using tapmira::testing::Timeline;
using Entries = std::vector<std::string>;

namespace {

struct WorkerFixture : ::testing::Test {
    RecordingLog rec;
    Timeline timeline;
    FakeInputDevice device{timeline};
    FakeSleeper sleeper{timeline};
    BoundedDropQueue queue{MOUSE_QUEUE_CAPACITY, rec.log};
    PauseFlag pause;
    InputWorker worker{queue, pause, device, sleeper, rec.log};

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
        {InputTask::press("a"), {"down a", "wait 20", "up a"}},
        {InputTask::hotkey({"ctrl", "shift", "t"}),
         {"down ctrl", "wait 30", "down shift", "wait 30", "down t", "wait 30", "up t", "wait 30",
          "up shift", "wait 30", "up ctrl"}},
        {InputTask::hotkey({"f5"}), {"down f5", "wait 30", "up f5"}},
        {InputTask::hotkey({"win", "printscreen"}),
         {"down win", "wait 50", "down printscreen", "wait 20", "up printscreen", "wait 50", "up win"}},
        // Only that exact pair is the timed screenshot sequence.
        {InputTask::hotkey({"printscreen", "win"}),
         {"down printscreen", "wait 30", "down win", "wait 30", "up win", "wait 30", "up printscreen"}},
        {InputTask::hotkey({"win", "printscreen", "s"}),
         {"down win", "wait 30", "down printscreen", "wait 30", "down s", "wait 30", "up s", "wait 30",
          "up printscreen", "wait 30", "up win"}},
        {InputTask{"jump", {"a"}, {1}}, {}},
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

TEST_F(WorkerFixture, UnknownKeyNamesAreSkippedWithADebugLineAndTheRestGoesOn) {
    device.unknown = {"hello"};
    EXPECT_EQ(perform(InputTask::hotkey({"ctrl", "hello", "c"})),
              (Entries{"down ctrl", "wait 30", "down c", "wait 30", "up c", "wait 30", "up ctrl"}));
    EXPECT_EQ(perform(InputTask::press("hello")), Entries{});
    EXPECT_EQ(perform(InputTask::hotkey({"hello"})), Entries{});
    EXPECT_EQ(messages(rec, LogLevel::Debug), Entries(3, "알 수 없는 키 이름 무시: hello"));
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
    EXPECT_EQ(perform(InputTask::press("a")), (Entries{"down a", "wait 20", "FAILED up a", "up a"}));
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

TEST_F(WorkerFixture, FailedPointerOperationsAndMalformedTasksAreLoggedAndSkipped) {
    device.fail = {{"click left", -1}, {"wheel 3", -1}};
    perform(InputTask::click());
    perform(InputTask::scroll(3));
    perform(InputTask{"move", {}, {1}});
    perform(InputTask{"press", {"a", "b"}, {}});
    perform(InputTask{"hotkey", {}, {}});
    EXPECT_EQ(messages(rec, LogLevel::Error),
              (Entries{"mouse_worker 오류: refused click left", "mouse_worker 오류: refused wheel 3",
                       "mouse_worker 오류: move needs dx and dy",
                       "mouse_worker 오류: press needs exactly one key",
                       "mouse_worker 오류: hotkey needs at least one key"}));
    EXPECT_EQ(perform(InputTask::scroll(-3)), Entries{"wheel -3"});
}

TEST_F(WorkerFixture, TasksTakenWhilePausedAreDiscardedForGood) {
    pause.set();
    queue.put(InputTask::press("a"));
    queue.put(InputTask::click());
    EXPECT_TRUE(worker.run_once(0ms));
    EXPECT_TRUE(worker.run_once(0ms));
    pause.clear();
    EXPECT_FALSE(worker.run_once(0ms));  // nothing kept for later
    EXPECT_TRUE(timeline.entries().empty());
    EXPECT_EQ(perform(InputTask::right_click()), Entries{"click right"});
}

// The flag is read once per task: a task already under way when it is set is finished.
class PausingDevice final : public InputDevice {
public:
    PausingDevice(InputDevice& inner, PauseFlag& flag) : inner_(inner), flag_(flag) {}
    bool has_key(const std::string& n) override { return inner_.has_key(n); }
    CallStatus move_by(int x, int y) override { return inner_.move_by(x, y); }
    CallStatus wheel(std::int64_t a) override { return inner_.wheel(a); }
    CallStatus click(MouseButton b) override { return inner_.click(b); }
    CallStatus key_down(const std::string& n) override {
        flag_.set();
        return inner_.key_down(n);
    }
    CallStatus key_up(const std::string& n) override { return inner_.key_up(n); }

private:
    InputDevice& inner_;
    PauseFlag& flag_;
};

TEST_F(WorkerFixture, ATaskTakenBeforeThePauseIsPerformed) {
    PausingDevice pausing(device, pause);
    InputWorker w(queue, pause, pausing, sleeper, rec.log);
    queue.put(InputTask::press("a"));
    queue.put(InputTask::press("b"));
    w.run_once(0ms);
    w.run_once(0ms);
    EXPECT_EQ(timeline.entries(), (Entries{"down a", "wait 20", "up a"}));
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
