#include "shell/notices.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "fakes.h"
#include "notice_fakes.h"
#include "shell_fakes.h"

using namespace tapmira;
using namespace tapmira::testing;

namespace {

struct Desk {
    RecordingLog rec;
    FakeClock clock;
    FakeNotificationState state;
    FakeMainLoop loop;
    std::mutex m;
    std::vector<Balloon> shown;
    Notices notices{rec.log, clock, state, loop, [this](const Balloon& b) {
                        std::lock_guard lock(m);
                        shown.push_back(b);
                    }};

    // Seconds since the test began.
    void at(double t) { clock.t = 1000.0 + t; }
    // The clock at `t`, then whatever the loop was asked to run by then.
    void run_at(double t) {
        at(t);
        loop.run_pending();
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(m);
        std::vector<std::string> out;
        for (const Balloon& b : shown) out.push_back(b.text);
        return out;
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const LogRecord& r : rec.records()) out.push_back(r.message);
        return out;
    }
};

using Texts = std::vector<std::string>;

}  // namespace

TEST(Notices, TextsAreTheExactBytes) {
    EXPECT_EQ(controller_notice("192.168.0.7", 0), "\xF0\x9F\x93\xB1 192.168.0.7 에서 연결됨");
    EXPECT_EQ(controller_notice("192.168.0.7", 2), "\xF0\x9F\x93\xB1 192.168.0.7 외 2대 연결됨");
    EXPECT_EQ(lockout_notice("10.0.0.3", 0),
              "\xF0\x9F\x94\x92 10.0.0.3 잠김 \xE2\x80\x94 PIN 10회 실패");
    EXPECT_EQ(lockout_notice("10.0.0.3", 1),
              "\xF0\x9F\x94\x92 10.0.0.3 외 1대 잠김 \xE2\x80\x94 PIN 10회 실패");
    EXPECT_EQ(std::string(BLOCKED_INPUT_NOTICE),
              "\xE2\x9A\xA0\xEF\xB8\x8F 관리자 권한 창은 조작할 수 없습니다");
    EXPECT_EQ(std::string(PUBLIC_NETWORK_NOTICE),
              "\xE2\x9A\xA0\xEF\xB8\x8F 공용 네트워크에서는 휴대폰이 이 PC를 찾을 수 없습니다 "
              "\xE2\x80\x94 클릭해 '개인'으로 바꾸세요");
}

TEST(Notices, OnlyTheFirstAcceptedRequestOfAnAddressIsANewController) {
    Desk d;
    for (const char* ip : {"10.0.0.1", "10.0.0.1", "10.0.0.1"}) d.notices.pin_accepted(ip);
    d.run_at(6);
    // Alternating phones: each was seen before.
    for (const char* ip : {"10.0.0.2", "10.0.0.1", "10.0.0.2", "10.0.0.1"})
        d.notices.pin_accepted(ip);
    d.run_at(12);
    EXPECT_EQ(d.texts(), (Texts{"📱 10.0.0.1 에서 연결됨", "📱 10.0.0.2 에서 연결됨"}));
    EXPECT_EQ(d.rec.records(),
              (std::vector<LogRecord>{{LogLevel::Info, "📱 10.0.0.1 에서 연결됨"},
                                      {LogLevel::Info, "📱 10.0.0.2 에서 연결됨"}}));
    std::lock_guard lock(d.m);
    EXPECT_EQ(d.shown[0], (Balloon{"Tapmira", "📱 10.0.0.1 에서 연결됨", Balloon::Kind::Info, {}}));
}

TEST(Notices, ControllersWithinFiveSecondsAreFoldedIntoOneBalloonWhenTheIntervalIsOver) {
    Desk d;
    d.notices.pin_accepted("10.0.0.1");
    EXPECT_EQ(d.texts(), Texts{"📱 10.0.0.1 에서 연결됨"});
    d.at(1);
    d.notices.pin_accepted("10.0.0.2");
    d.at(2.5);
    d.notices.pin_accepted("10.0.0.3");
    d.notices.pin_accepted("10.0.0.4");
    // One wake-up for what is held, at the end of the interval.
    EXPECT_EQ(d.loop.delays(),
              std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(4000)});
    d.run_at(4.875);  // woken early: still held, asked again for the rest
    EXPECT_EQ(d.texts().size(), 1u);
    EXPECT_EQ(d.loop.delays(),
              std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(125)});
    d.run_at(5);
    EXPECT_EQ(d.texts(), (Texts{"📱 10.0.0.1 에서 연결됨", "📱 10.0.0.2 외 2대 연결됨"}));
    // The next one, 2 s after that balloon, waits 3 s and is shown alone.
    d.at(7);
    d.notices.pin_accepted("10.0.0.5");
    EXPECT_EQ(d.loop.delays(),
              std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(3000)});
    d.run_at(10);
    EXPECT_EQ(d.texts().back(), "📱 10.0.0.5 에서 연결됨");
    // Every controller has its own line, folded or not.
    EXPECT_EQ(d.lines().size(), 5u);
    // After a quiet spell a new one shows at once.
    d.at(30);
    d.notices.pin_accepted("10.0.0.6");
    EXPECT_EQ(d.texts().back(), "📱 10.0.0.6 에서 연결됨");
    EXPECT_EQ(d.loop.pending(), 0u);
}

TEST(Notices, LockoutsShowAtMostOneBalloonAMinuteFoldedLikewise) {
    Desk d;
    d.notices.lockout("10.0.0.9");
    d.at(30);
    d.notices.lockout("10.0.0.8");
    d.at(59);
    d.notices.lockout("10.0.0.7");
    d.run_at(60);
    EXPECT_EQ(d.texts(),
              (Texts{"🔒 10.0.0.9 잠김 — PIN 10회 실패", "🔒 10.0.0.8 외 1대 잠김 — PIN 10회 실패"}));
    EXPECT_EQ(d.rec.records(),
              (std::vector<LogRecord>{{LogLevel::Warning, "🔒 10.0.0.9 잠김 — PIN 10회 실패"},
                                      {LogLevel::Warning, "🔒 10.0.0.8 잠김 — PIN 10회 실패"},
                                      {LogLevel::Warning, "🔒 10.0.0.7 잠김 — PIN 10회 실패"}}));
    std::lock_guard lock(d.m);
    EXPECT_EQ(d.shown[0].kind, Balloon::Kind::Warning);
}

TEST(Notices, EachKindIsPacedOnItsOwn) {
    Desk d;
    d.notices.pin_accepted("10.0.0.1");
    d.notices.lockout("10.0.0.2");
    d.notices.input_blocked();
    EXPECT_EQ(d.texts(), (Texts{"📱 10.0.0.1 에서 연결됨", "🔒 10.0.0.2 잠김 — PIN 10회 실패",
                                "⚠️ 관리자 권한 창은 조작할 수 없습니다"}));
}

TEST(Notices, BlockedInputShowsAtMostOnceAMinuteAndDropsTheRest) {
    Desk d;
    for (double t : {0.0, 0.1, 30.0, 59.9, 60.0, 61.0}) {
        d.at(t);
        d.notices.input_blocked();
    }
    d.run_at(200);
    EXPECT_EQ(d.texts(), (Texts{"⚠️ 관리자 권한 창은 조작할 수 없습니다",
                                "⚠️ 관리자 권한 창은 조작할 수 없습니다"}));
    EXPECT_EQ(d.loop.pending(), 0u);
    EXPECT_TRUE(d.rec.records().empty());  // its line is the integrity check's, once per window
    std::lock_guard lock(d.m);
    EXPECT_EQ(d.shown[0].kind, Balloon::Kind::Warning);
}

TEST(Notices, WhileTheUserRunsSomethingFullScreenNoBalloonIsShownAndNoneCounted) {
    struct Case {
        UserNotificationState state;
        bool quiet;
    };
    for (const Case& c :
         {Case{UserNotificationState::Busy, true},
          Case{UserNotificationState::RunningD3dFullScreen, true},
          Case{UserNotificationState::PresentationMode, true},
          Case{UserNotificationState::QuietTime, true}, Case{UserNotificationState::App, true},
          Case{UserNotificationState::AcceptsNotifications, false},
          Case{UserNotificationState::NotPresent, false},
          Case{UserNotificationState::Unknown, false}}) {
        SCOPED_TRACE(static_cast<int>(c.state));
        EXPECT_EQ(is_quiet(c.state), c.quiet);
        Desk d;
        d.state.state = c.state;
        d.notices.pin_accepted("10.0.0.1");
        d.notices.lockout("10.0.0.2");
        EXPECT_EQ(d.texts().size(), c.quiet ? 0u : 2u);
        EXPECT_EQ(d.lines().size(), 2u);  // the log has them all the same
        // The screen is free again: the next one shows at once, nothing was held for it.
        d.state.state = UserNotificationState::AcceptsNotifications;
        d.at(1);
        d.notices.pin_accepted("10.0.0.3");
        EXPECT_EQ(d.texts().size(), c.quiet ? 1u : 2u);  // at once only where nothing was counted
        d.run_at(10);
        EXPECT_EQ(d.texts().size(), c.quiet ? 1u : 3u);
        EXPECT_EQ(d.texts().back(), "📱 10.0.0.3 에서 연결됨");
    }
}

TEST(Notices, HeldBalloonsAreDroppedWhenTheScreenIsBusyAtTheirTime) {
    Desk d;
    d.notices.pin_accepted("10.0.0.1");
    d.at(1);
    d.notices.pin_accepted("10.0.0.2");
    d.state.state = UserNotificationState::RunningD3dFullScreen;
    d.run_at(5);
    d.state.state = UserNotificationState::AcceptsNotifications;
    d.run_at(20);
    EXPECT_EQ(d.texts(), Texts{"📱 10.0.0.1 에서 연결됨"});
    EXPECT_EQ(d.loop.pending(), 0u);
}

TEST(Notices, RememberedAddressesAreBoundedTheOldestForgottenFirst) {
    Desk d;
    for (std::size_t i = 0; i <= REMEMBERED_CONTROLLERS; ++i) {
        d.notices.pin_accepted("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    }
    d.notices.pin_accepted("10.1.0.1");  // still remembered
    d.notices.pin_accepted("10.1.0.0");  // the oldest, forgotten: new again
    const auto lines = d.lines();
    ASSERT_EQ(lines.size(), REMEMBERED_CONTROLLERS + 2);
    EXPECT_EQ(lines.back(), "📱 10.1.0.0 에서 연결됨");
}

TEST(Notices, ControllersFromManyThreadsAreEachAnnouncedOnce) {
    Desk d;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&d] {
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < 50; ++i) d.notices.pin_accepted("10.2.0." + std::to_string(i));
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(d.lines().size(), 50u);
    d.run_at(10);
    EXPECT_EQ(d.texts(), (Texts{d.texts().front(), d.texts().back()}));
    EXPECT_NE(d.texts().back().find("외 48대 연결됨"), std::string::npos);
}

TEST(Notices, AFloodOfNewAddressesIsFoldedInTheLog) {
    RecordingLog rec;
    FakeClock clock;
    rec.log.set_filter(std::make_unique<LineFolding>(clock, notice_fold_rules()));
    FakeNotificationState state;
    FakeMainLoop loop;
    Notices notices(rec.log, clock, state, loop, [](const Balloon&) {});
    for (int i = 0; i < 100; ++i) {
        notices.pin_accepted("10.3.0." + std::to_string(i));
        notices.lockout("10.4.0." + std::to_string(i));
    }
    std::size_t controllers = 0, lockouts = 0;
    for (const LogRecord& r : rec.records()) {
        controllers += r.message.find("에서 연결됨") != std::string::npos;
        lockouts += r.message.find("PIN 10회 실패") != std::string::npos;
    }
    EXPECT_EQ(controllers, FOLD_KEYS);
    EXPECT_EQ(lockouts, FOLD_KEYS);
}

TEST(Notices, ABlockedNetworkIsOneBalloonPerNetworkAndReasonAndALineEachTime) {
    Desk d;
    const BlockedNetwork home{Reach::PublicNetwork, "{HOME}", "192.168.0.23",
                              "ms-settings:network-wifi"};
    const BlockedNetwork cafe{Reach::PublicNetwork, "{CAFE}", "10.1.2.3",
                              "ms-settings:network-wifi"};
    const BlockedNetwork home_rule{Reach::FirewallRule, "{HOME}", "192.168.0.23",
                                   "ms-settings:network-status"};
    const BlockedNetwork office{Reach::PublicNetwork, "{OFFICE}", "172.16.0.4",
                                "ms-settings:network-ethernet"};
    d.notices.phone_blocked(home);
    d.notices.phone_blocked(home);  // the same network blocked again later in the run
    d.notices.phone_blocked(cafe);
    d.notices.phone_blocked(home_rule);  // made Private, but the rule is gone: other advice
    // Full screen: not shown, and not counted, so the next time it is.
    d.state.state = UserNotificationState::RunningD3dFullScreen;
    d.notices.phone_blocked(office);
    d.state.state = UserNotificationState::AcceptsNotifications;
    d.notices.phone_blocked(office);
    const std::string firewall_text =
        "⚠️ 방화벽이 휴대폰의 연결을 "
        "막고 있습니다 — Tapmira 설치 "
        "프로그램을 다시 실행하세요";
    std::lock_guard lock(d.m);
    EXPECT_EQ(
        d.shown,
        (std::vector<Balloon>{
            {"Tapmira", PUBLIC_NETWORK_NOTICE, Balloon::Kind::Warning, "ms-settings:network-wifi"},
            {"Tapmira", PUBLIC_NETWORK_NOTICE, Balloon::Kind::Warning, "ms-settings:network-wifi"},
            {"Tapmira", firewall_text, Balloon::Kind::Warning, "ms-settings:network-status"},
            {"Tapmira", PUBLIC_NETWORK_NOTICE, Balloon::Kind::Warning,
             "ms-settings:network-ethernet"},
        }));
    const std::string public_line =
        ": 휴대폰이 이 PC를 찾을 수 없습니다 — 네트워크 프로필을 '개인'으로 바꾸세요";
    EXPECT_EQ(d.lines(),
              (std::vector<std::string>{
                  "공용 네트워크 192.168.0.23" + public_line,
                  "공용 네트워크 192.168.0.23" + public_line,
                  "공용 네트워크 10.1.2.3" + public_line,
                  "방화벽 규칙 없음 192.168.0.23: 휴대폰이 이 PC를 찾을 수 없습니다 — 설치 "
                  "프로그램을 다시 실행하세요",
                  "공용 네트워크 172.16.0.4" + public_line,
                  "공용 네트워크 172.16.0.4" + public_line,
              }));
}
