#include "input/foreground_rights.h"

#include <gtest/gtest.h>

#include "desktop_fakes.h"
#include "notice_fakes.h"

using namespace tapmira;
using namespace tapmira::testing;

namespace {

struct Rights {
    RecordingLog rec;
    Timeline timeline;
    FakeDesktop desktop{timeline};
    FakeProcessIntegrity integrity;
    int blocked = 0;
    ForegroundRights rights{desktop, integrity, rec.log, [this] { ++blocked; }};

    // A window of its own in front, owned by process `pid` running `image`.
    void front(WindowId window, std::uint32_t pid,
               std::u16string image = u"C:\\Windows\\System32\\taskmgr.exe") {
        desktop.add_process(pid, FakeProcess{std::move(image)});
        desktop.show(window, FakeWindow{u"TaskManagerWindow", u"작업 관리자", pid});
    }
    std::vector<LogRecord> warnings() { return rec.records(); }
};

}  // namespace

TEST(ForegroundRights, AWindowOfHigherLevelOrOneThatCannotBeOpenedCountsAsHigher) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> level;  // none: the process cannot be opened
        bool higher;
    };
    for (const Case& c :
         {Case{"low", 0x1000, false}, Case{"medium, as ours", INTEGRITY_MEDIUM, false},
          Case{"medium plus", 0x2100, true}, Case{"high", INTEGRITY_HIGH, true},
          Case{"system", INTEGRITY_SYSTEM, true}, Case{"cannot be opened", std::nullopt, true}}) {
        SCOPED_TRACE(c.what);
        Rights r;
        r.front(0x10, 77);
        if (c.level) r.integrity.levels[77] = *c.level;
        r.rights.before_input();
        EXPECT_EQ(r.rights.foreground_is_higher(), c.higher);
        EXPECT_EQ(r.blocked, c.higher ? 1 : 0);
        EXPECT_EQ(r.warnings().size(), c.higher ? 1u : 0u);
    }
}

TEST(ForegroundRights, TheWarningNamesTheProgramAndBothLevels) {
    Rights r;
    r.front(0x10, 77);
    r.integrity.levels[77] = INTEGRITY_HIGH;
    r.rights.before_input();
    r.front(0x20, 78, u"C:\\Windows\\regedit.exe");
    r.desktop.add_process(78, FakeProcess{u"", /*open_fails=*/true});
    r.rights.before_input();
    EXPECT_EQ(r.warnings(),
              (std::vector<LogRecord>{
                  {LogLevel::Warning,
                   "⚠️ 관리자 권한 창은 조작할 수 없습니다: taskmgr.exe (pid "
                   "77, 무결성 0x3000 > 수신기 0x2000)"},
                  {LogLevel::Warning,
                   "⚠️ 관리자 권한 창은 조작할 수 없습니다: ? (pid 78, "
                   "무결성 확인 불가 > 수신기 0x2000)"}}));
}

TEST(ForegroundRights, EachWindowIsJudgedOnceAndWarnedOnceButEveryTaskIsReported) {
    Rights r;
    r.front(0x10, 77);
    r.integrity.levels[77] = INTEGRITY_HIGH;
    r.integrity.levels[90] = INTEGRITY_MEDIUM;
    for (int i = 0; i < 5; ++i) r.rights.before_input();
    // Elsewhere and back: the verdicts are kept.
    r.desktop.show(0x30, FakeWindow{u"Notepad", u"메모장", 90});
    r.rights.before_input();
    r.desktop.set_foreground(0x10);
    r.rights.before_input();
    EXPECT_EQ(r.integrity.asked, (std::vector<std::uint32_t>{77, 90}));
    EXPECT_EQ(r.blocked, 6);
    EXPECT_EQ(r.warnings().size(), 1u);
    EXPECT_EQ(r.integrity.own_queries, 1);
    // Another window of the same elevated program is a window of its own.
    r.desktop.show(0x11, FakeWindow{u"TaskManagerWindow", u"작업 관리자", 77});
    r.rights.before_input();
    EXPECT_EQ(r.warnings().size(), 2u);
    // A handle taken over by another process is judged anew.
    r.desktop.show(0x10, FakeWindow{u"Notepad", u"메모장", 90});
    r.rights.before_input();
    EXPECT_FALSE(r.rights.foreground_is_higher());
    EXPECT_EQ(r.integrity.asked.size(), 4u);
}

TEST(ForegroundRights, KeepsAVerdictForABoundedNumberOfWindows) {
    Rights r;
    r.integrity.levels[90] = INTEGRITY_MEDIUM;
    for (WindowId w = 1; w <= JUDGED_WINDOWS + 1; ++w) {
        r.desktop.show(w, FakeWindow{u"Notepad", u"", 90});
        r.rights.before_input();
    }
    EXPECT_EQ(r.integrity.asked.size(), JUDGED_WINDOWS + 1);
    r.desktop.set_foreground(JUDGED_WINDOWS + 1);  // the newest is still known
    r.rights.before_input();
    r.desktop.set_foreground(1);  // the oldest was let go
    r.rights.before_input();
    EXPECT_EQ(r.integrity.asked.size(), JUDGED_WINDOWS + 2);
}

TEST(ForegroundRights, NothingToJudgeWithoutAWindowInFrontOrWithoutOurOwnLevel) {
    Rights none;
    none.rights.before_input();                            // no window in front
    none.desktop.show(0x10, FakeWindow{u"Gone", u"", 0});  // its process already gone
    none.rights.before_input();
    EXPECT_TRUE(none.integrity.asked.empty());
    EXPECT_EQ(none.blocked, 0);

    Rights blind;
    blind.integrity.own = std::nullopt;
    blind.front(0x10, 77);
    blind.integrity.levels[77] = INTEGRITY_SYSTEM;
    for (int i = 0; i < 3; ++i) blind.rights.before_input();
    EXPECT_EQ(blind.blocked, 0);
    EXPECT_EQ(blind.integrity.own_queries, 1);
    EXPECT_EQ(
        blind.warnings(),
        (std::vector<LogRecord>{
            {LogLevel::Warning, "수신기 무결성 수준을 읽을 수 없음 — 관리자 권한 창 확인 안 함"}}));
}

TEST(ForegroundRights, AFailingProcessQueryLeavesTheInputAlone) {
    Rights r;
    r.front(0x10, 77);
    r.desktop.add_process(77, FakeProcess{u"C:\\x.exe", false, false, /*query_throws=*/true});
    r.integrity.levels[77] = INTEGRITY_HIGH;
    EXPECT_NO_THROW(r.rights.before_input());
    EXPECT_EQ(r.blocked, 1);
    EXPECT_EQ(r.warnings().size(), 1u);
}
