#include "platform/win32/launcher_win32.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "create_process_fake_win32.h"
#include "platform/system.h"

using namespace tapmira;
using namespace tapmira::testing;

namespace {

struct Launcher : ::testing::Test {
    void SetUp() override {
        g_started.clear();
        g_fail_with = 0;
    }
    Win32ProcessLauncher launcher{&fake_create};
};

}  // namespace

TEST(CommandLine, ArgumentsComeBackAsTheyWent) {
    const std::vector<std::wstring> args[] = {
        {L"explorer"},
        {L"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", L"http://www.example.com/"},
        {L"p.exe", L"two words", L"", L"quote\"inside", L"trailing\\", L"with space\\",
         L"back\\\\\"slash", L"tab\there", L"한글 😀"},
    };
    for (const auto& argv : args) {
        EXPECT_EQ(parsed(windows_command_line(argv)), argv);
    }
    EXPECT_EQ(windows_command_line({L"explorer"}), L"explorer");
}

TEST_F(Launcher, ProgramsStartWithoutAShellAndAreSearchedForByName) {
    ASSERT_TRUE(launcher.start_program({"explorer"}).ok());
    ASSERT_EQ(g_started.size(), 1u);
    EXPECT_EQ(g_started[0].application, L"");  // no application name: the usual search
    EXPECT_EQ(g_started[0].command_line, L"explorer");
    EXPECT_EQ(g_started[0].flags, 0u);
    EXPECT_EQ(g_started[0].inherit, FALSE);
}

TEST_F(Launcher, ShellCommandsRunInTheSystemsCmdWithoutItsOwnWindow) {
    ASSERT_TRUE(launcher.start_shell("start cmd").ok());
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    const std::wstring cmd = std::wstring(dir, n) + L"\\cmd.exe";
    ASSERT_EQ(g_started.size(), 1u);
    EXPECT_EQ(g_started[0].application, cmd);
    EXPECT_EQ(g_started[0].command_line, L"\"" + cmd + L"\" /c start cmd");
    EXPECT_EQ(g_started[0].flags, static_cast<DWORD>(CREATE_NO_WINDOW));
    EXPECT_EQ(g_started[0].inherit, FALSE);
    // Run from the system folder: cmd searches its current folder first.
    EXPECT_EQ(g_started[0].folder, std::wstring(dir, n));
}

TEST_F(Launcher, AProgramThatCannotStartIsReportedWithTheSystemsWords) {
    g_fail_with = ERROR_FILE_NOT_FOUND;
    Status s = launcher.start_program({"no-such-program"});
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.text().rfind("[WinError 2]", 0), 0u) << s.text();
    EXPECT_FALSE(launcher.start_shell("calc").ok());
}

TEST_F(Launcher, RealStartsOfAProgramThatExistsAndOneThatDoesNot) {
    Win32ProcessLauncher real;
    // cmd.exe ends at once with /c.
    EXPECT_TRUE(real.start_program({"cmd.exe", "/c", "exit"}).ok());
    EXPECT_TRUE(real.start_shell("exit").ok());
    Status missing = real.start_program({"tapmira-no-such-program-here"});
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.text().find("[WinError 2]"), std::string::npos) << missing.text();
}

TEST(AppPaths, BrowsersAreFoundWhereWindowsRegistersThem) {
    const std::wstring key =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tapmira-test-browser.exe";
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring exe(self, n);
    Win32ProcessLauncher launcher;
    auto set_value = [&](const std::wstring& value) {
        HKEY h;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(h);
    };

    EXPECT_EQ(launcher.registered_program("tapmira-test-browser.exe"), std::nullopt);
    set_value(exe);
    EXPECT_EQ(launcher.registered_program("tapmira-test-browser.exe"), to_utf8(exe));
    set_value(L"\"" + exe + L"\"");  // stored in quotes
    EXPECT_EQ(launcher.registered_program("tapmira-test-browser.exe"), to_utf8(exe));
    set_value(exe + L".gone");  // registered, but the file is not there
    EXPECT_EQ(launcher.registered_program("tapmira-test-browser.exe"), std::nullopt);
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

TEST(ShellOpen, AFileWithoutAnApplicationIsAFailure) {
    Win32ProcessLauncher launcher;
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    const std::wstring path = std::wstring(tmp) + L"tapmira-open-test.tapmira-no-such-type";
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    Status s = launcher.shell_open(to_utf8(path));
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.text().rfind("ShellExecuteW returned ", 0), 0u) << s.text();
    DeleteFileW(path.c_str());
}
