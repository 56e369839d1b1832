#include "shell/power_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "desktop_fakes.h"
#include "input/input_worker.h"
#include "input_fakes.h"

using namespace tapmira;
using namespace std::chrono_literals;
using tapmira::testing::FakeInputDevice;
using tapmira::testing::FakeLauncher;
using tapmira::testing::FakeSleeper;
using tapmira::testing::messages;
using tapmira::testing::ProbedQueue;
using tapmira::testing::RecordingLog;
using tapmira::testing::ShownBox;
using tapmira::testing::Timeline;
using Lines = std::vector<std::string>;

namespace {

constexpr bool YES = true, NO = false;

// A box that stays open until the test answers it, as a person would. `throws`: the call
// itself cannot be made.
class GatedDialogs final : public Dialogs {
  public:
    // These boxes have no time-out of their own.
    TimedAnswer show_timed(DialogKind kind, const std::string& text, const std::string& title,
                           std::chrono::milliseconds) override {
        return show(kind, text, title) ? TimedAnswer::Yes : TimedAnswer::No;
    }
    bool show(DialogKind kind, const std::string& text, const std::string& title) override {
        std::unique_lock lock(m_);
        if (timeline) timeline->add("BOX");
        shown_.push_back({text, title, kind});
        open_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return answer_.has_value(); });
        bool a = *answer_;
        answer_.reset();
        open_ = false;
        if (throws) throw std::runtime_error("MessageBoxW unavailable");
        return a;
    }
    bool wait_open() {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, 5s, [&] { return open_; });
    }
    void answer(bool a) {
        std::lock_guard lock(m_);
        answer_ = a;
        cv_.notify_all();
    }
    std::vector<ShownBox> shown() {
        std::lock_guard lock(m_);
        return shown_;
    }
    bool throws = false;
    Timeline* timeline = nullptr;  // where the moment it opens is marked, if set

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<ShownBox> shown_;
    std::optional<bool> answer_;
    bool open_ = false;
};

struct PowerFixture : ::testing::Test {
    RecordingLog rec;
    Timeline timeline;
    GatedDialogs dialogs;
    FakeLauncher launcher;
    // A plain queue, unless a test looks at its drain.
    ProbedQueue queue{INPUT_QUEUE_CAPACITY, rec.log};
    PauseFlag pause;
    FakeInputDevice device{timeline};
    FakeSleeper sleeper{timeline};
    InputWorker worker{queue, pause, device, sleeper, rec.log};

    std::mutex threads_m;
    Lines thread_names;
    std::vector<std::thread> threads;
    bool refuse_threads = false;

    PowerActions power{dialogs,
                       launcher,
                       queue,
                       pause,
                       rec.log,
                       [this](const std::string& name, std::function<void()> body) {
                           std::lock_guard lock(threads_m);
                           if (refuse_threads) {
                               throw std::system_error(
                                   std::make_error_code(std::errc::resource_unavailable_try_again));
                           }
                           thread_names.push_back(name);
                           threads.emplace_back(std::move(body));
                       }};

    void TearDown() override {
        // A box left open would hold its thread for ever.
        for (int i = 0; i < 4 && power.is_pending(); ++i) dialogs.answer(NO);
        finish();
    }
    // Waits for every confirmation thread to end (its clean-up included).
    void finish() {
        std::vector<std::thread> ts;
        {
            std::lock_guard lock(threads_m);
            ts.swap(threads);
        }
        for (auto& t : ts) t.join();
    }
    Lines infos() { return messages(rec, LogLevel::Info); }
    Lines errors() { return messages(rec, LogLevel::Error); }
    // Opens the box for `cmd` and waits until it shows.
    void open(const std::string& cmd) {
        power.run_shutdown(cmd);
        ASSERT_TRUE(dialogs.wait_open());
    }
};

}  // namespace

TEST(PowerCommandTable, ChoosesWordAndSwitchByTheExactCommand) {
    struct Case {
        std::string cmd, action, line;
    };
    const Case cases[] = {
        {"shutdown", "종료", "%SystemRoot%\\System32\\shutdown.exe /s /t 0"},
        {"restart", "재시작", "%SystemRoot%\\System32\\shutdown.exe /r /t 0"},
        // Only the exact text shuts down; anything else restarts.
        {"Shutdown", "재시작", "%SystemRoot%\\System32\\shutdown.exe /r /t 0"},
        {"shutdown ", "재시작", "%SystemRoot%\\System32\\shutdown.exe /r /t 0"},
        {"", "재시작", "%SystemRoot%\\System32\\shutdown.exe /r /t 0"},
    };
    for (const auto& c : cases) {
        PowerCommand p = power_command_for(c.cmd);
        EXPECT_EQ(p.action, c.action) << c.cmd;
        EXPECT_EQ(shutdown_command_line(p), c.line) << c.cmd;
    }
}

TEST_F(PowerFixture, AnswersRunTheCommandOrLogTheRefusal) {
    struct Case {
        std::string cmd;
        bool answer;
        Lines launched, info;
    };
    const Case cases[] = {
        {"shutdown",
         YES,
         {"shell %SystemRoot%\\System32\\shutdown.exe /s /t 0"},
         {"PC 종료 실행됨"}},
        {"restart",
         YES,
         {"shell %SystemRoot%\\System32\\shutdown.exe /r /t 0"},
         {"PC 재시작 실행됨"}},
        {"shutdown", NO, {}, {"PC 종료 사용자가 취소함"}},
        {"restart", NO, {}, {"PC 재시작 사용자가 취소함"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd + " answered " + std::to_string(c.answer));
        rec.clear();
        launcher.calls.clear();
        thread_names.clear();
        open(c.cmd);
        EXPECT_TRUE(pause.is_set());
        dialogs.answer(c.answer);
        finish();
        EXPECT_EQ(launcher.calls, c.launched);
        EXPECT_EQ(infos(), c.info);
        EXPECT_TRUE(errors().empty());
        EXPECT_EQ(thread_names, Lines{"Shutdown-" + c.cmd});
        EXPECT_FALSE(pause.is_set());
        EXPECT_FALSE(power.is_pending());
    }
}

TEST_F(PowerFixture, BoxAsksWithTheActionWordOnTopWithNoAsDefault) {
    open("shutdown");
    dialogs.answer(NO);
    finish();
    open("restart");
    dialogs.answer(NO);
    finish();
    auto shown = dialogs.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Tapmira — PC 종료 확인");
    EXPECT_EQ(shown[0].text, "Tapmira에서 PC 종료을 요청했습니다.\n\nPC를 종료하시겠습니까?");
    EXPECT_EQ(shown[1].title, "Tapmira — PC 재시작 확인");
    EXPECT_EQ(shown[1].text, "Tapmira에서 PC 재시작을 요청했습니다.\n\nPC를 재시작하시겠습니까?");
    for (const auto& b : shown) EXPECT_EQ(b.kind, DialogKind::WarningConfirm);
}

TEST_F(PowerFixture, RequestsWhilePendingAreDroppedSilentlyUntilTheCleanUpEnds) {
    open("shutdown");
    for (int i = 0; i < 50; ++i) power.run_shutdown(i % 2 ? "restart" : "shutdown");
    EXPECT_EQ(thread_names, Lines{"Shutdown-shutdown"});  // no thread per dropped request
    EXPECT_TRUE(rec.records().empty());
    dialogs.answer(NO);
    finish();
    EXPECT_EQ(dialogs.shown().size(), 1u);

    // Once the first is answered and cleaned up, a new one is accepted.
    open("restart");
    dialogs.answer(YES);
    finish();
    EXPECT_EQ(launcher.calls, Lines{"shell %SystemRoot%\\System32\\shutdown.exe /r /t 0"});
    EXPECT_EQ(thread_names, (Lines{"Shutdown-shutdown", "Shutdown-restart"}));
}

TEST_F(PowerFixture, CancelMakesALaterYesRunNothing) {
    open("shutdown");
    // The lock is not held while the box is open, or this would hang.
    power.cancel_pending_shutdown();
    power.cancel_pending_shutdown();
    EXPECT_EQ(infos(),
              (Lines{"pending shutdown/restart 취소됨", "pending shutdown/restart 취소됨"}));
    EXPECT_TRUE(power.is_pending());
    rec.clear();
    dialogs.answer(YES);
    finish();
    EXPECT_TRUE(launcher.calls.empty());
    EXPECT_TRUE(rec.records().empty());
    EXPECT_FALSE(pause.is_set());
    EXPECT_FALSE(power.is_pending());
}

TEST_F(PowerFixture, CancelledRequestAnsweredNoStillLogsTheRefusal) {
    open("restart");
    power.cancel_pending_shutdown();
    dialogs.answer(NO);
    finish();
    EXPECT_EQ(infos(), (Lines{"pending shutdown/restart 취소됨", "PC 재시작 사용자가 취소함"}));
}

TEST_F(PowerFixture, CancelWithNothingPendingDoesNothing) {
    power.cancel_pending_shutdown();
    EXPECT_TRUE(rec.records().empty());
    // A cancel does not outlive its request: the next one runs.
    open("shutdown");
    dialogs.answer(YES);
    finish();
    EXPECT_EQ(launcher.calls, Lines{"shell %SystemRoot%\\System32\\shutdown.exe /s /t 0"});
}

TEST_F(PowerFixture, FailuresAreLoggedAndTheNextRequestWorks) {
    // A shell that cannot be started: the error line, and no success line.
    launcher.fail.insert("shell");
    open("shutdown");
    dialogs.answer(YES);
    finish();
    EXPECT_EQ(errors(), Lines{"shutdown 처리 오류: no shell"});
    EXPECT_TRUE(infos().empty());
    EXPECT_FALSE(pause.is_set());
    EXPECT_FALSE(power.is_pending());

    // A box call that cannot be made at all.
    rec.clear();
    launcher.fail.clear();
    dialogs.throws = true;
    open("restart");
    dialogs.answer(YES);
    finish();
    EXPECT_EQ(errors(), Lines{"shutdown 처리 오류: MessageBoxW unavailable"});
    EXPECT_EQ(launcher.calls.size(), 1u);  // only the first request's attempt
    EXPECT_FALSE(pause.is_set());
    EXPECT_FALSE(power.is_pending());

    rec.clear();
    dialogs.throws = false;
    open("restart");
    dialogs.answer(YES);
    finish();
    EXPECT_EQ(infos(), Lines{"PC 재시작 실행됨"});
}

TEST_F(PowerFixture, ThreadThatCannotStartFreesTheSlot) {
    refuse_threads = true;
    power.run_shutdown("shutdown");
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].rfind("shutdown 처리 오류: ", 0), 0u) << errors()[0];
    EXPECT_FALSE(power.is_pending());
    EXPECT_FALSE(pause.is_set());
    EXPECT_TRUE(dialogs.shown().empty());

    refuse_threads = false;
    open("shutdown");
    dialogs.answer(YES);
    finish();
    EXPECT_EQ(launcher.calls, Lines{"shell %SystemRoot%\\System32\\shutdown.exe /s /t 0"});
}

TEST_F(PowerFixture, InputDuringTheBoxIsThrownAwayAndInputAfterItIsPerformed) {
    // Queued before the box: the worker had not reached it yet, so it goes too.
    queue.put(InputTask::move(1, 1));
    open("shutdown");
    queue.put(InputTask::press(key("a")));
    // The worker takes one while the box is open and discards it.
    EXPECT_TRUE(worker.run_once(0ms));
    queue.put(InputTask::click());
    queue.put(InputTask::hotkey({"ctrl", "v"}));
    dialogs.answer(NO);
    finish();
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_FALSE(worker.run_once(0ms));
    EXPECT_TRUE(timeline.entries().empty());
    EXPECT_EQ(worker.performed(), 0u);

    queue.put(InputTask::scroll(3));
    EXPECT_TRUE(worker.run_once(0ms));
    EXPECT_EQ(timeline.entries(), Lines{"wheel 3"});
}

TEST_F(PowerFixture, ProgramsOwnStarterRunsTheConfirmationDetached) {
    // The program's own starter: a detached thread.
    PowerActions real{dialogs, launcher, queue, pause, rec.log};
    real.run_shutdown("restart");
    ASSERT_TRUE(dialogs.wait_open());
    EXPECT_TRUE(pause.is_set());
    dialogs.answer(YES);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (real.is_pending() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(real.is_pending());
    EXPECT_FALSE(pause.is_set());
    EXPECT_EQ(launcher.calls, Lines{"shell %SystemRoot%\\System32\\shutdown.exe /r /t 0"});
}

namespace {

// Waits for real, so a chord takes as long as it would on the desktop, and marks each wait.
class RealSleeper final : public Sleeper {
  public:
    explicit RealSleeper(Timeline& t) : timeline_(t) {}
    void sleep_for(std::chrono::milliseconds d) override {
        timeline_.add("wait " + std::to_string(d.count()));
        std::this_thread::sleep_for(d);
    }

  private:
    Timeline& timeline_;
};

// A key down that hangs until the test lets it go, as a stuck system call would.
class HangingDevice final : public InputDevice {
  public:
    explicit HangingDevice(InputDevice& inner) : inner_(inner) {}
    bool has_key(Key k) override { return inner_.has_key(k); }
    Status move_by(int x, int y) override { return inner_.move_by(x, y); }
    Status wheel(std::int64_t a) override { return inner_.wheel(a); }
    Status click(MouseButton b) override { return inner_.click(b); }
    Status key_down(Key k) override {
        std::unique_lock lock(m_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
        return inner_.key_down(k);
    }
    Status key_up(Key k) override { return inner_.key_up(k); }
    bool wait_entered() {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, 5s, [&] { return entered_; });
    }
    void release() {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }

  private:
    InputDevice& inner_;
    std::mutex m_;
    std::condition_variable cv_;
    bool entered_ = false, released_ = false;
};

bool wait_for_entry(const Timeline& t, const std::string& entry) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto e = t.entries();
        if (std::find(e.begin(), e.end(), entry) != e.end()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

}  // namespace

// A chord under way when the request comes ("f13 + ... + y", the box's Yes letter last): the
// box opens only once the chord has stopped and every key of it is up.
TEST_F(PowerFixture, TheBoxOpensOnlyOnceTheTaskUnderWayHasStoppedWithEveryKeyUp) {
    RealSleeper real_sleeper{timeline};
    InputWorker live{queue, pause, device, real_sleeper, rec.log};
    dialogs.timeline = &timeline;
    std::jthread loop([&](std::stop_token st) { live.mouse_worker(st, 20ms); });
    std::vector<std::string> chord(15, "f13");
    chord.push_back("y");
    for (const char* first : {"f13", "alt"}) {
        SCOPED_TRACE(first);
        timeline.clear();
        chord[0] = first;
        queue.put(InputTask::hotkey(chord));
        ASSERT_TRUE(wait_for_entry(timeline, std::string("down ") + first));
        open("shutdown");
        const Lines seen = timeline.entries();
        auto box = std::find(seen.begin(), seen.end(), "BOX");
        ASSERT_NE(box, seen.end());
        EXPECT_EQ(std::count(seen.begin(), box, "down y"), 0);
        EXPECT_TRUE(device.held().empty());
        std::this_thread::sleep_for(100ms);
        dialogs.answer(NO);
        finish();
        // Nothing of the chord after the box, then or once it closed.
        const Lines after = timeline.entries();
        EXPECT_EQ(Lines(std::find(after.begin(), after.end(), "BOX") + 1, after.end()), Lines{});
    }
    EXPECT_EQ(infos(), (Lines{"PC 종료 사용자가 취소함", "PC 종료 사용자가 취소함"}));
}

TEST_F(PowerFixture, AWorkerThatCannotLeaveItsTaskGetsTheRequestRefusedWithoutABox) {
    HangingDevice hanging{device};
    InputWorker live{queue, pause, hanging, sleeper, rec.log};
    std::jthread loop([&](std::stop_token st) { live.mouse_worker(st, 20ms); });
    queue.put(InputTask::hotkey({"alt", "y"}));
    ASSERT_TRUE(hanging.wait_entered());
    const auto asked = std::chrono::steady_clock::now();
    power.run_shutdown("shutdown");
    // Bounded: a request that waits for the worker for ever, or opens the box beside it, must
    // fail here rather than hold the run until its time-out.
    const auto deadline = asked + TASK_TIME_LIMIT + 3s;
    while (power.is_pending() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const auto waited = std::chrono::steady_clock::now() - asked;
    const bool refused_in_time = !power.is_pending();
    const std::size_t boxes = dialogs.shown().size();
    // Whatever it did, the worker and any box are let go so that every thread can end.
    hanging.release();
    if (!refused_in_time) dialogs.answer(NO);
    finish();
    EXPECT_TRUE(refused_in_time)
        << "still pending after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    EXPECT_GE(waited, TASK_TIME_LIMIT - 50ms);
    EXPECT_EQ(boxes, 0u);
    EXPECT_EQ(infos(), Lines{"PC 종료 사용자가 취소함"});
    EXPECT_TRUE(launcher.calls.empty());
    EXPECT_FALSE(pause.is_set());
    EXPECT_FALSE(power.is_pending());
}

TEST_F(PowerFixture, TheSlotIsFreedOnlyAfterTheQueueIsDrainedAndThePauseCleared) {
    for (int i = 0; i < 5; ++i) queue.put(InputTask::click());
    bool paused_at_drain = false, pending_at_drain = false;
    queue.during_drain = [&] {
        paused_at_drain = pause.is_set();
        power.run_shutdown("restart");  // still dropped: the slot is not free yet
        pending_at_drain = power.is_pending();
    };
    open("shutdown");
    dialogs.answer(NO);
    finish();
    EXPECT_TRUE(paused_at_drain);
    EXPECT_FALSE(pause.is_set());
    EXPECT_TRUE(pending_at_drain);
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(thread_names.size(), 1u);
    EXPECT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(infos(), Lines{"PC 종료 사용자가 취소함"});
    EXPECT_FALSE(power.is_pending());
}

TEST_F(PowerFixture, AWorkerThatTakesAsTheBoxClosesPerformsNothingSentWhileItWasOpen) {
    bool took = false;
    queue.during_drain = [&] { took = worker.run_once(0ms); };
    open("shutdown");
    queue.put(InputTask::click());
    queue.put(InputTask::press(key("y")));
    dialogs.answer(NO);
    finish();
    EXPECT_TRUE(took);
    EXPECT_TRUE(timeline.entries().empty());
    EXPECT_EQ(worker.performed(), 0u);
    EXPECT_EQ(queue.size(), 0u);
}
