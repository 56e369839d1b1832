// The box that lets a new device in, and the tray's two items: what the person at the PC sees,
// and that no phone input reaches the desktop while such a box is open.
#include "shell/approval_box.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "approval_fakes.h"
#include "fakes.h"
#include "input/input_worker.h"
#include "input_fakes.h"
#include "memory_files.h"
#include "shell/dialogs.h"

using namespace tapmira;
using namespace tapmira::testing;
using namespace std::chrono_literals;
using Answer = ApprovalPrompt::Answer;
using Lines = std::vector<std::string>;

namespace {

// Answers as told; `inside` runs while the box is open, as the rest of the PC goes on meanwhile.
class OpenBox final : public Dialogs {
  public:
    bool show(DialogKind kind, const std::string& text, const std::string& title) override {
        return show_timed(kind, text, title, 0ms) == TimedAnswer::Yes;
    }
    TimedAnswer show_timed(DialogKind kind, const std::string& text, const std::string& title,
                           std::chrono::milliseconds timeout) override {
        shown.push_back({text, title, kind});
        timeouts.push_back(timeout);
        opened_at.push_back(std::chrono::steady_clock::now());
        if (inside) inside();
        TimedAnswer a = answers.empty() ? TimedAnswer::No : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return a;
    }
    std::vector<ShownBox> shown;
    std::vector<std::chrono::milliseconds> timeouts;
    std::vector<std::chrono::steady_clock::time_point> opened_at;
    std::vector<TimedAnswer> answers;
    std::function<void()> inside;
};

struct Desk {
    RecordingLog rec;
    Timeline timeline;
    FakeInputDevice device{timeline};
    FakeSleeper sleeper{timeline};
    // A plain queue, unless a test looks at its drain.
    ProbedQueue queue{INPUT_QUEUE_CAPACITY, rec.log};
    PauseFlag pause;
    InputWorker worker{queue, pause, device, sleeper, rec.log};
    OpenBox dialogs;
    ApprovalBox box{dialogs, queue, pause, rec.log, APPROVAL_TIMEOUT, 0ms};
};

}  // namespace

TEST(ApprovalBox, AsksWithItsTitleTextFlagsAndTwoMinutesAndReadsTheAnswer) {
    struct Case {
        TimedAnswer button;
        Answer answer;
    };
    for (const Case& c : {Case{TimedAnswer::Yes, Answer::Yes}, Case{TimedAnswer::No, Answer::No},
                          Case{TimedAnswer::TimedOut, Answer::TimedOut}}) {
        Desk d;
        d.dialogs.answers = {c.button};
        EXPECT_EQ(d.box.ask("192.0.2.23", "02-00-5E-10-00-01"), c.answer)
            << static_cast<int>(c.button);
        ASSERT_EQ(d.dialogs.shown.size(), 1u);
        EXPECT_EQ(d.dialogs.shown[0].title, "Tapmira — 새 기기 연결");
        EXPECT_EQ(d.dialogs.shown[0].text,
                  "📱 192.0.2.23 에서 이 PC를 조작하려고 합니다.\n하드웨어 주소: "
                  "02-00-5E-10-00-01\n허용하시겠습니까?");
        EXPECT_EQ(d.dialogs.shown[0].kind, DialogKind::Confirm);
        EXPECT_EQ(d.dialogs.timeouts, std::vector<std::chrono::milliseconds>{120s});
    }
    EXPECT_EQ(approval_text("127.0.0.1", ""),
              "📱 127.0.0.1 에서 이 PC를 조작하려고 합니다.\n허용하시겠습니까?");
}

TEST(ApprovalBox, NoPhoneInputReachesTheDesktopWhileItIsOpenNorAfterwards) {
    Desk d;
    d.dialogs.answers = {TimedAnswer::Yes};
    d.dialogs.inside = [&] {
        // An allowed phone goes on: a move, a click where the Yes button is, the Yes letter.
        d.queue.put(InputTask::move(5, 5));
        d.queue.put(InputTask::click());
        d.queue.put(InputTask::press(key("y")));
        EXPECT_TRUE(d.worker.run_once(0ms));
        EXPECT_TRUE(d.pause.is_set());
    };
    EXPECT_EQ(d.box.ask("192.0.2.23", ""), Answer::Yes);
    EXPECT_EQ(d.timeline.entries(), Lines{});
    EXPECT_EQ(d.queue.size(), 0u);  // what waited is thrown away, not performed later
    EXPECT_FALSE(d.pause.is_set());
    d.queue.put(InputTask::click());
    EXPECT_TRUE(d.worker.run_once(0ms));
    EXPECT_EQ(d.timeline.entries(), Lines{"click left"});
}

TEST(ApprovalBox, AWorkerThatTakesAsItClosesPerformsNothingSentWhileItWasOpen) {
    Desk d;
    d.dialogs.answers = {TimedAnswer::Yes};
    d.dialogs.inside = [&] { d.queue.put(InputTask::click()); };
    bool took = false;
    d.queue.during_drain = [&] { took = d.worker.run_once(0ms); };
    EXPECT_EQ(d.box.ask("192.0.2.23", ""), Answer::Yes);
    EXPECT_TRUE(took);
    EXPECT_EQ(d.timeline.entries(), Lines{});
    EXPECT_EQ(d.worker.performed(), 0u);
    EXPECT_FALSE(d.pause.is_set());
}

TEST(ApprovalBox, OpensOnlyOnceTheWorkersLastInputHasHadItsTimeToSettle) {
    RecordingLog rec;
    BoundedDropQueue queue{INPUT_QUEUE_CAPACITY, rec.log};
    PauseFlag pause;
    OpenBox dialogs;
    dialogs.answers = {TimedAnswer::No, TimedAnswer::No};
    constexpr auto SETTLE = 150ms;
    ApprovalBox box{dialogs, queue, pause, rec.log, APPROVAL_TIMEOUT, SETTLE};
    // The worker has just left a task: the box waits out the rest of the settle.
    ASSERT_TRUE(pause.enter_task());
    const auto left = std::chrono::steady_clock::now();  // at the latest
    pause.leave_task();
    box.ask("192.0.2.23", "");
    EXPECT_GE(dialogs.opened_at[0] - left, SETTLE);
    // Long after the last task there is nothing to wait for.
    std::this_thread::sleep_for(SETTLE);
    const auto asked = std::chrono::steady_clock::now();
    box.ask("192.0.2.23", "");
    EXPECT_LT(dialogs.opened_at[1] - asked, SETTLE / 2);
}

TEST(ApprovalBox, AWorkerStuckInATaskMeansNoBoxAndNo) {
    Desk d;
    ASSERT_TRUE(d.pause.enter_task());  // never left
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(d.box.ask("192.0.2.23", ""), Answer::No);
    EXPECT_GE(std::chrono::steady_clock::now() - started, TASK_TIME_LIMIT);
    EXPECT_TRUE(d.dialogs.shown.empty());
    d.pause.leave_task();
    EXPECT_FALSE(d.pause.is_set());
}

namespace {

struct Menu {
    explicit Menu(const std::string& file) {
        files.put("allowed_devices.json", file);
        approval.load();
    }
    RecordingLog rec;
    FakeClock clock;
    MemoryFiles files;
    FakeNeighbours neighbours;
    ScriptedPrompt prompt;
    AllowedDevicesFile file{"allowed_devices.json", files, rec.log, {}};
    DeviceApproval approval{{rec.log, clock, neighbours, {}, prompt, file, {}}};
    BoundedDropQueue queue{INPUT_QUEUE_CAPACITY, rec.log};
    PauseFlag pause;
    OpenBox dialogs;
    int refreshes = 0;
    Lines threads;
    ApprovalMenu menu{approval,
                      dialogs,
                      queue,
                      pause,
                      rec.log,
                      [this] { ++refreshes; },
                      [this](const std::string& name, std::function<void()> body) {
                          threads.push_back(name);
                          body();
                      },
                      0ms};
    std::string saved() { return files.get("allowed_devices.json").value_or(""); }
};

}  // namespace

TEST(ApprovalMenu, TurningTheCheckOffAsksFirstWithAWarningThatNoPhoneCanAnswer) {
    Menu m(R"({"devices": [{"address": "127.0.0.1"}]})");
    ASSERT_TRUE(m.menu.is_on());
    m.dialogs.answers = {TimedAnswer::No};
    m.dialogs.inside = [&] { EXPECT_TRUE(m.pause.is_set()); };
    m.menu.on_toggle();
    EXPECT_EQ(m.threads, Lines{"ApprovalSetting"});
    ASSERT_EQ(m.dialogs.shown.size(), 1u);
    EXPECT_EQ(m.dialogs.shown[0].title, "Tapmira — 새 기기 연결 확인 끄기");
    EXPECT_EQ(
        m.dialogs.shown[0].text,
        "새 기기 연결 확인을 끄시겠습니까?\n\n끄면 이 PC에 \"scan\"을 보낼 수 있는 기기는 모두 "
        "PIN을 알아내어, 묻지 않고 이 PC의 마우스와 키보드를 조작할 수 있습니다.\n\n믿을 수 "
        "있는 네트워크에서만 끄세요.");
    EXPECT_EQ(m.dialogs.shown[0].kind, DialogKind::WarningConfirm);
    EXPECT_TRUE(m.menu.is_on());
    EXPECT_EQ(m.refreshes, 0);
    EXPECT_EQ(m.rec.records().back().message, "새 기기 연결 확인 끄기 — 사용자가 취소");
    EXPECT_FALSE(m.pause.is_set());

    m.dialogs.answers = {TimedAnswer::Yes};
    m.menu.on_toggle();
    EXPECT_FALSE(m.menu.is_on());
    EXPECT_EQ(m.refreshes, 1);
    EXPECT_NE(m.saved().find("\"ask_new_devices\": false"), std::string::npos);
    EXPECT_NE(m.saved().find("127.0.0.1"), std::string::npos);  // the devices stay

    // On again: no question.
    m.menu.on_toggle();
    EXPECT_TRUE(m.menu.is_on());
    EXPECT_EQ(m.dialogs.shown.size(), 2u);
    EXPECT_EQ(m.refreshes, 2);
    EXPECT_NE(m.saved().find("\"ask_new_devices\": true"), std::string::npos);
}

TEST(ApprovalMenu, ForgettingTheAllowedDevicesAsksFirst) {
    Menu m(R"({"devices": [{"address": "127.0.0.1"}, {"address": "192.0.2.23"}]})");
    m.dialogs.answers = {TimedAnswer::No};
    m.menu.on_forget();
    EXPECT_EQ(m.threads, Lines{"ForgetDevices"});
    ASSERT_EQ(m.dialogs.shown.size(), 1u);
    EXPECT_EQ(m.dialogs.shown[0].title, "Tapmira — 허용한 기기 지우기");
    EXPECT_EQ(m.dialogs.shown[0].text,
              "허용한 기기 2대를 모두 지우시겠습니까?\n\n지운 뒤에는 기기마다 다시 연결할 때 이 "
              "PC에서 허용할지 묻습니다.");
    EXPECT_EQ(m.dialogs.shown[0].kind, DialogKind::Confirm);
    EXPECT_EQ(m.approval.allowed_count(), 2u);
    EXPECT_EQ(m.rec.records().back().message, "허용한 기기 지우기 — 사용자가 취소");

    m.dialogs.answers = {TimedAnswer::Yes, TimedAnswer::No};
    m.menu.on_forget();
    EXPECT_EQ(m.approval.allowed_count(), 0u);
    ASSERT_EQ(m.dialogs.shown.size(), 3u);
    EXPECT_EQ(m.dialogs.shown[2].text, "허용한 기기 2대를 지웠습니다.");
    EXPECT_EQ(m.dialogs.shown[2].title, "Tapmira");
    EXPECT_EQ(m.dialogs.shown[2].kind, DialogKind::Info);
    EXPECT_EQ(m.saved(), "{\r\n  \"ask_new_devices\": true,\r\n  \"devices\": []\r\n}");
}
