#include "shell/autostart.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "shell_fakes.h"

using namespace tapmira;
using namespace tapmira::testing;

namespace {
const std::string EXE = "C:\\Program Files\\Tapmira\\TapmiraReceiver.exe";
}

TEST(Autostart, RegistryCasesAsOneTable) {
    struct Case {
        const char* name;
        bool key_exists;
        std::optional<std::string> before;  // the value's data before
        std::string fail_write;
        bool enable;
        bool result;
        std::optional<std::string> after;
        std::vector<LogRecord> lines;
    };
    const std::string quoted = "\"" + EXE + "\"";
    const std::vector<Case> cases{
        {"enabling writes the quoted path and logs it",
         true,
         std::nullopt,
         "",
         true,
         true,
         quoted,
         {{LogLevel::Info, "자동 실행 등록: " + quoted}}},
        {"enabling replaces a stale path",
         true,
         "\"D:\\old\\TapmiraReceiver.exe\" --x",
         "",
         true,
         true,
         quoted,
         {{LogLevel::Info, "자동 실행 등록: " + quoted}}},
        {"disabling deletes and logs",
         true,
         quoted,
         "",
         false,
         true,
         std::nullopt,
         {{LogLevel::Info, "자동 실행 해제"}}},
        {"disabling what another program removed succeeds silently",
         true,
         std::nullopt,
         "",
         false,
         true,
         std::nullopt,
         {}},
        {"a missing Run key fails the write with the error line",
         false,
         std::nullopt,
         "",
         true,
         false,
         std::nullopt,
         {{LogLevel::Error, "자동 실행 설정 오류: [WinError 2] key missing"}}},
        {"a missing Run key fails the delete too",
         false,
         std::nullopt,
         "",
         false,
         false,
         std::nullopt,
         {{LogLevel::Error, "자동 실행 설정 오류: [WinError 2] key missing"}}},
        {"a refused write keeps the old state",
         true,
         std::nullopt,
         "[WinError 5] Access is denied.",
         true,
         false,
         std::nullopt,
         {{LogLevel::Error, "자동 실행 설정 오류: [WinError 5] Access is denied."}}},
    };
    for (const Case& c : cases) {
        RecordingLog rec;
        FakeRunKey key;
        key.key_exists = c.key_exists;
        key.fail_write = c.fail_write;
        if (c.before) key.values["Tapmira_Receiver"] = *c.before;
        Autostart autostart(key, rec.log, [] { return EXE; });
        EXPECT_EQ(autostart.set_autostart(c.enable), c.result) << c.name;
        auto it = key.values.find("Tapmira_Receiver");
        EXPECT_EQ(it == key.values.end() ? std::nullopt : std::optional<std::string>(it->second),
                  c.after)
            << c.name;
        EXPECT_EQ(rec.records(), c.lines) << c.name;
    }
}

TEST(Autostart, AnyValueCountsAsOnAndAMissingKeyAsOff) {
    RecordingLog rec;
    FakeRunKey key;
    Autostart autostart(key, rec.log, [] { return EXE; });
    EXPECT_FALSE(autostart.is_autostart_enabled());
    key.values["Tapmira_Receiver"] = "";  // written by hand, any data
    EXPECT_TRUE(autostart.is_autostart_enabled());
    key.key_exists = false;
    EXPECT_FALSE(autostart.is_autostart_enabled());
    EXPECT_TRUE(rec.records().empty());
}

TEST(Autostart, ToggleFlipsWhatTheRegistryHoldsAndAlwaysAsksForARefresh) {
    RecordingLog rec;
    FakeRunKey key;
    Autostart autostart(key, rec.log, [] { return EXE; });
    int refreshes = 0;
    auto refresh = [&] { ++refreshes; };
    autostart.on_toggle_autostart(refresh);
    EXPECT_TRUE(autostart.is_autostart_enabled());
    autostart.on_toggle_autostart(refresh);
    EXPECT_FALSE(autostart.is_autostart_enabled());
    key.fail_write = "[WinError 5] Access is denied.";
    autostart.on_toggle_autostart(refresh);  // fails: still refreshed, to show the unchanged state
    EXPECT_FALSE(autostart.is_autostart_enabled());
    EXPECT_EQ(refreshes, 3);
    // A refresh that fails is ignored.
    autostart.on_toggle_autostart([] { throw std::runtime_error("no tray"); });
    EXPECT_EQ(key.calls.back(), "set Tapmira_Receiver=\"" + EXE + "\"");
}
