#include "shell/tray_menu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "fakes.h"
#include "shell_fakes.h"

using namespace tapmira;
using namespace tapmira::testing;

namespace {

struct Shell {
    RecordingLog rec;
    std::string update_title = "🔄 업데이트 확인";
    bool autostart = false;
    bool approval = true;
    std::vector<std::string> ran;
    std::atomic<int> title_evaluations{0};
    std::vector<std::thread::id> title_threads;

    std::vector<MenuItem> menu() {
        ShellMenuActions a;
        a.show_server_info = [this] { ran.push_back("info"); };
        a.update = {[this] {
                        ++title_evaluations;
                        title_threads.push_back(std::this_thread::get_id());
                        return update_title;
                    },
                    [this] { ran.push_back("install"); }};
        a.is_autostart_enabled = [this] { return autostart; };
        a.on_toggle_autostart = [this] { ran.push_back("toggle"); };
        a.on_clear_pin_lockout = [this] { ran.push_back("reset"); };
        a.is_approval_on = [this] { return approval; };
        a.on_toggle_approval = [this] { ran.push_back("approval"); };
        a.on_forget_devices = [this] { ran.push_back("forget"); };
        a.on_exit = [this] { ran.push_back("exit"); };
        return build_tray_menu(std::move(a));
    }
};

struct Row {
    std::string title;
    bool separator, is_default, checked;
    bool operator==(const Row&) const = default;
};

std::vector<Row> rows(const std::vector<TrayMenuEntry>& entries) {
    std::vector<Row> out;
    for (const auto& e : entries) out.push_back({e.title, e.separator, e.is_default, e.checked});
    return out;
}

TrayIconLook look() { return {"tapmira", "Tapmira 서버 v1.0.18", Image{64, 64, 3, {}}}; }

}  // namespace

TEST(TrayMenu, ItemsTitlesDefaultAndCheckMarkInEachState) {
    struct Case {
        std::string update_title;
        bool autostart;
        bool approval;
    };
    for (const Case& c :
         {Case{"🔄 업데이트 확인", false, true}, Case{"🔄 새 버전 v1.2.0 설치", true, false}}) {
        Shell shell;
        shell.update_title = c.update_title;
        shell.autostart = c.autostart;
        shell.approval = c.approval;
        const std::vector<Row> expected{
            {"\u2139\uFE0F Server Info (IP & PIN)", false, true, false},
            {c.update_title, false, false, false},
            {"Windows 시작 시 자동 실행", false, false, c.autostart},
            {"\U0001F513 PIN 잠금 초기화", false, false, false},
            {"\U0001F510 새 기기 연결 시 확인", false, false, c.approval},
            {"\U0001F4F1 허용한 기기 지우기", false, false, false},
            {"", true, false, false},
            {"Exit", false, false, false},
        };
        EXPECT_EQ(rows(evaluate_menu(shell.menu())), expected) << c.update_title;
    }
}

TEST(TrayMenu, TitlesAreTheExactBytes) {
    EXPECT_EQ(std::string(SERVER_INFO_TITLE), "\xE2\x84\xB9\xEF\xB8\x8F Server Info (IP & PIN)");
    EXPECT_EQ(std::string(CLEAR_LOCKOUT_TITLE),
              "\xF0\x9F\x94\x93 PIN \xEC\x9E\xA0\xEA\xB8\x88 \xEC\xB4\x88\xEA\xB8\xB0\xED\x99\x94");
    EXPECT_EQ(std::string(ASK_NEW_DEVICES_TITLE),
              "\xF0\x9F\x94\x90 \xEC\x83\x88 \xEA\xB8\xB0\xEA\xB8\xB0 \xEC\x97\xB0\xEA\xB2\xB0 "
              "\xEC\x8B\x9C \xED\x99\x95\xEC\x9D\xB8");
    EXPECT_EQ(std::string(FORGET_DEVICES_ITEM),
              "\xF0\x9F\x93\xB1 \xED\x97\x88\xEC\x9A\xA9\xED\x95\x9C \xEA\xB8\xB0\xEA\xB8\xB0 "
              "\xEC\xA7\x80\xEC\x9A\xB0\xEA\xB8\xB0");
}

TEST(TrayMenu, EachItemRunsItsOwnActionAndTheDefaultIsServerInfo) {
    Shell shell;
    FakeTray tray;
    FakeMainLoop loop;
    TrayIcon icon(tray, loop, shell.rec.log, look(), shell.menu());
    icon.create();
    for (std::size_t id : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 99u}) icon.pick(id);
    icon.pick_default();
    EXPECT_EQ(shell.ran, (std::vector<std::string>{"info", "install", "toggle", "reset", "approval",
                                                   "forget", "exit", "info"}));
}

TEST(TrayMenu, ComputedPropertiesAreEvaluatedAtCreationOnRefreshAndAtEachOpening) {
    Shell shell;
    FakeTray tray;
    FakeMainLoop loop;
    TrayIcon icon(tray, loop, shell.rec.log, look(), shell.menu());
    icon.create();
    EXPECT_EQ(shell.title_evaluations, 1);
    ASSERT_TRUE(tray.shown.has_value());
    EXPECT_EQ(tray.shown->name, "tapmira");
    EXPECT_EQ(tray.shown->tooltip, "Tapmira 서버 v1.0.18");

    // A new version is found and the autostart value written, elsewhere.
    shell.update_title = "🔄 새 버전 v2.0.0 설치";
    shell.autostart = true;
    EXPECT_EQ(rows(tray.events->menu_entries())[1].title, "🔄 새 버전 v2.0.0 설치");
    EXPECT_TRUE(rows(icon.current_menu())[2].checked);
    EXPECT_EQ(shell.title_evaluations, 2);
}

TEST(TrayMenu, RefreshFromAnotherThreadIsPostedAndBuiltOnTheLoopThread) {
    Shell shell;
    FakeTray tray;
    FakeMainLoop loop;
    TrayIcon icon(tray, loop, shell.rec.log, look(), shell.menu());
    icon.create();
    shell.update_title = "🔄 새 버전 v1.0.19 설치";
    std::thread updater([&] { icon.request_refresh(); });
    const auto updater_id = updater.get_id();
    updater.join();
    // Nothing was evaluated on the asking thread: the work waits for the loop.
    EXPECT_EQ(shell.title_evaluations, 1);
    ASSERT_EQ(loop.pending(), 1u);
    EXPECT_EQ(loop.posters(), std::vector<std::thread::id>{updater_id});
    loop.run_pending();
    EXPECT_EQ(shell.title_evaluations, 2);
    EXPECT_EQ(shell.title_threads.back(), std::this_thread::get_id());
    EXPECT_EQ(rows(icon.current_menu())[1].title, "🔄 새 버전 v1.0.19 설치");
}

TEST(TrayMenu, NoTrayYetRetriesUntilItCanAndLogsOnce) {
    Shell shell;
    FakeTray tray;
    tray.fail_adds = 3;
    FakeMainLoop loop;
    TrayIcon icon(tray, loop, shell.rec.log, look(), shell.menu(), std::chrono::milliseconds(1500));
    icon.create();  // returns: the start goes on and the phone is served meanwhile
    EXPECT_FALSE(icon.shown());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(loop.delays(),
                  std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1500)});
        loop.run_pending();
    }
    EXPECT_TRUE(icon.shown());
    EXPECT_EQ(tray.adds, 4);
    EXPECT_EQ(loop.pending(), 0u);
    EXPECT_EQ(shell.rec.records(),
              (std::vector<LogRecord>{
                  {LogLevel::Warning,
                   "트레이 아이콘 생성 실패, 다시 시도합니다: [WinError 1400] no tray"}}));
}

TEST(TrayMenu, RemoveTakesTheIconAwayOnceAndEndsTheRetries) {
    Shell shell;
    FakeTray tray;
    FakeMainLoop loop;
    {
        TrayIcon icon(tray, loop, shell.rec.log, look(), shell.menu());
        icon.create();
        icon.remove();
        icon.remove();
        EXPECT_EQ(tray.removes, 1);
    }
    tray.fail_adds = 1;
    TrayIcon never(tray, loop, shell.rec.log, look(), shell.menu());
    never.create();
    never.remove();  // the stop came before the shell had a tray
    loop.run_pending();
    EXPECT_FALSE(never.shown());
    EXPECT_EQ(tray.removes, 1);
    EXPECT_EQ(loop.pending(), 0u);
}

TEST(TrayMenu, BalloonsGoToTheIconOnlyWhileItIsShown) {
    Shell shell;
    FakeTray tray;
    tray.fail_adds = 1;
    FakeMainLoop loop;
    TrayIcon icon(tray, loop, shell.rec.log, look(), shell.menu());
    const Balloon balloon{"Tapmira", "📱 10.0.0.1 에서 연결됨", Balloon::Kind::Info, {}};
    icon.create();
    icon.show_balloon(balloon);  // no tray yet
    loop.run_pending();
    icon.show_balloon(balloon);
    icon.remove();
    icon.show_balloon(balloon);
    EXPECT_EQ(tray.balloons, std::vector<Balloon>{balloon});
}

TEST(TrayMenu, AClickOnABalloonOpensWhatTheBalloonShownLastNames) {
    Shell shell;
    FakeTray tray;
    FakeMainLoop loop;
    TrayIcon icon(tray, loop, shell.rec.log, look(), shell.menu());
    std::vector<std::string> opened;
    icon.set_balloon_opener([&](const std::string& target) { opened.push_back(target); });
    icon.create();
    tray.events->balloon_clicked();  // none shown yet
    icon.show_balloon(
        {"Tapmira", "⚠️ 공용", Balloon::Kind::Warning, "ms-settings:network-wifi"});
    tray.events->balloon_clicked();
    // A phone's balloon took its place: a click on that one opens nothing.
    icon.show_balloon({"Tapmira", "📱 10.0.0.1 에서 연결됨", Balloon::Kind::Info, {}});
    tray.events->balloon_clicked();
    EXPECT_EQ(opened, std::vector<std::string>{"ms-settings:network-wifi"});
    EXPECT_EQ(shell.ran, std::vector<std::string>{});
}

TEST(TrayMenu, AFailingActionIsLoggedAndTheTrayGoesOn) {
    Shell shell;
    FakeTray tray;
    FakeMainLoop loop;
    auto items = shell.menu();
    items[3].action = [] { throw std::runtime_error("boom"); };
    TrayIcon icon(tray, loop, shell.rec.log, look(), std::move(items));
    icon.create();
    icon.pick(3);
    icon.pick(0);
    EXPECT_EQ(shell.ran, std::vector<std::string>{"info"});
    EXPECT_EQ(shell.rec.records(),
              (std::vector<LogRecord>{{LogLevel::Error, "트레이 메뉴 오류: boom"}}));
}
