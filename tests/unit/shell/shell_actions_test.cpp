#include "shell/shell_actions.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "channel/pin_guard.h"
#include "fakes.h"
#include "shell/dialogs.h"

using namespace tapmira;
using namespace tapmira::testing;

namespace {

// Runs each "thread" at once, on the test's thread, and records its name.
struct Threads {
    std::vector<std::string> names;
    bool fail = false;
    ThreadStarter starter() {
        return [this](const std::string& name, std::function<void()> body) {
            if (fail) throw std::runtime_error("resource temporarily unavailable");
            names.push_back(name);
            body();
        };
    }
};

class ScriptedDialogs final : public Dialogs {
  public:
    // These boxes have no time-out of their own.
    TimedAnswer show_timed(DialogKind kind, const std::string& text, const std::string& title,
                           std::chrono::milliseconds) override {
        return show(kind, text, title) ? TimedAnswer::Yes : TimedAnswer::No;
    }
    bool show(DialogKind kind, const std::string& text, const std::string& title) override {
        shown.push_back({text, title, kind});
        if (throw_at == shown.size()) throw std::runtime_error("no desktop");
        if (answers.empty()) return false;
        bool yes = answers.front();
        answers.erase(answers.begin());
        return yes;
    }
    std::vector<ShownBox> shown;
    std::vector<bool> answers;  // Yes or not, box by box
    std::size_t throw_at = 0;
};

struct Rig {
    RecordingLog rec;
    FakeClock clock;
    PinGuard guard{"012345", clock, rec.log};
    ScriptedDialogs dialogs;
    Threads threads;
    std::vector<std::string> ips = {"192.168.0.7"};
    ShellActions actions{rec.log,          dialogs, [this] { return ips; },
                         "012345",         3000,    [this] { return guard.reset_pin_guard(); },
                         threads.starter()};
};

const char* CONFIRM =
    "PIN 잠금 기록을 모두 초기화하시겠습니까?\n\n현재 잠금 상태인 IP 의 차단이 즉시 해제됩니다.\n"
    "정상적인 5분 자동 만료를 기다리지 않고 풀 때만 사용하세요.\n\n"
    "(보안에는 영향 없음 — 잠금 규칙 자체는 그대로 유지)";

}  // namespace

TEST(ServerInfo, ShowsTheAddressOfTheMomentAllSixDigitsPortAndVersion) {
    Rig rig;
    rig.actions.show_server_info();
    rig.ips = {"10.8.0.3", "192.168.0.7",
               "172.20.0.1"};  // a VPN came up and holds the default route
    rig.actions.show_server_info();
    rig.ips = {};  // nothing was found at all
    rig.actions.show_server_info();
    ASSERT_EQ(rig.dialogs.shown.size(), 3u);
    EXPECT_EQ(
        rig.dialogs.shown[0].text,
        "[IP Address]\n192.168.0.7\n\n[PIN Code]\n012345\n\n[UDP Port]\n3000\n\n[Version]\n1.0.18");
    // The others follow the default route's, one per line, in the same block.
    EXPECT_EQ(rig.dialogs.shown[1].text,
              "[IP Address]\n10.8.0.3\n192.168.0.7\n172.20.0.1\n\n[PIN Code]\n012345\n\n[UDP "
              "Port]\n3000\n\n[Version]\n1.0.18");
    EXPECT_EQ(
        rig.dialogs.shown[2].text,
        "[IP Address]\n127.0.0.1\n\n[PIN Code]\n012345\n\n[UDP Port]\n3000\n\n[Version]\n1.0.18");
    EXPECT_EQ(rig.dialogs.shown[0].title, "Tapmira Server Info");
    EXPECT_EQ(rig.dialogs.shown[0].kind, DialogKind::Info);
    EXPECT_EQ(rig.threads.names, (std::vector<std::string>{"", "", ""}));  // no particular name
    EXPECT_TRUE(rig.rec.records().empty());
}

TEST(ServerInfo, NoThreadOrNoBoxMeansNothingFurtherAndNoLine) {
    Rig rig;
    rig.dialogs.throw_at = 1;
    rig.actions.show_server_info();
    rig.threads.fail = true;
    rig.actions.show_server_info();
    EXPECT_TRUE(rig.rec.records().empty());
}

TEST(ClearPinLockout, CountsLinesAndBoxesForEachAnswer) {
    struct Case {
        const char* name;
        bool yes;
        int locked_addresses, passing_addresses;
        std::vector<LogRecord> lines;
        std::string result_box;  // empty: none
    };
    const std::vector<Case> cases{
        {"empty tables give 0 and 0",
         true,
         0,
         0,
         {{LogLevel::Info, "PIN 잠금 사용자 초기화: lockout=0, fail_records=0 해제"}},
         "잠금 0건, 실패 기록 0건 초기화 완료."},
        // Every address judged has a failure record, also one that only ever passed; a locked
        // one has its lockout besides.
        {"addresses that only passed count too",
         true,
         1,
         2,
         {{LogLevel::Info, "PIN 잠금 사용자 초기화: lockout=1, fail_records=3 해제"}},
         "잠금 1건, 실패 기록 3건 초기화 완료."},
        {"No keeps the tables",
         false,
         1,
         0,
         {{LogLevel::Info, "PIN 잠금 초기화 — 사용자가 취소"}},
         ""},
    };
    for (const Case& c : cases) {
        Rig rig;
        for (int i = 0; i < c.locked_addresses; ++i) {
            for (int k = 0; k < 10; ++k)
                rig.guard.check_pin(ipv4("10.0.0." + std::to_string(i + 1)), "999999");
        }
        for (int i = 0; i < c.passing_addresses; ++i)
            rig.guard.check_pin(ipv4("10.1.0." + std::to_string(i + 1)), "012345");
        rig.rec.clear();
        rig.dialogs.answers = {c.yes};
        rig.actions.on_clear_pin_lockout();
        EXPECT_EQ(rig.threads.names, std::vector<std::string>{"ClearPinLockout"}) << c.name;
        ASSERT_GE(rig.dialogs.shown.size(), 1u) << c.name;
        EXPECT_EQ(rig.dialogs.shown[0].text, CONFIRM);
        EXPECT_EQ(rig.dialogs.shown[0].title, "Tapmira — PIN 잠금 초기화");
        EXPECT_EQ(rig.dialogs.shown[0].kind, DialogKind::Confirm);
        EXPECT_EQ(rig.rec.records(), c.lines) << c.name;
        if (c.result_box.empty()) {
            EXPECT_EQ(rig.dialogs.shown.size(), 1u) << c.name;
            // Still locked out.
            if (c.locked_addresses) {
                EXPECT_FALSE(rig.guard.check_pin(ipv4("10.0.0.1"), "012345")) << c.name;
            }
        } else {
            ASSERT_EQ(rig.dialogs.shown.size(), 2u) << c.name;
            EXPECT_EQ(rig.dialogs.shown[1].text, c.result_box);
            EXPECT_EQ(rig.dialogs.shown[1].title, "Tapmira");
            EXPECT_EQ(rig.dialogs.shown[1].kind, DialogKind::Info);
            if (c.locked_addresses) {
                EXPECT_TRUE(rig.guard.check_pin(ipv4("10.0.0.1"), "012345")) << c.name;
            }
        }
    }
}

TEST(ClearPinLockout, AFailureIsLoggedAndAResetDoneStaysDone) {
    Rig rig;
    for (int k = 0; k < 10; ++k) rig.guard.check_pin(ipv4("10.0.0.1"), "999999");
    rig.rec.clear();
    rig.dialogs.answers = {true};
    rig.dialogs.throw_at = 2;  // the result box
    rig.actions.on_clear_pin_lockout();
    EXPECT_EQ(rig.rec.records(),
              (std::vector<LogRecord>{
                  {LogLevel::Info, "PIN 잠금 사용자 초기화: lockout=1, fail_records=1 해제"},
                  {LogLevel::Error, "PIN 잠금 초기화 오류: no desktop"}}));
    EXPECT_TRUE(rig.guard.check_pin(ipv4("10.0.0.1"), "012345"));

    rig.rec.clear();
    rig.threads.fail = true;
    rig.actions.on_clear_pin_lockout();
    EXPECT_EQ(rig.rec.records(),
              (std::vector<LogRecord>{
                  {LogLevel::Error, "PIN 잠금 초기화 오류: resource temporarily unavailable"}}));
}

TEST(ShowDialog, PrefixesTheTitleAndPassesTheAnswer) {
    RecordingLog rec;
    FakeDialogs dialogs;
    dialogs.yes = true;
    EXPECT_TRUE(show_dialog(dialogs, rec.log, "업데이트", "본문"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Tapmira — 업데이트");
    EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Error);  // the default
}
