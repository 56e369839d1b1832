#include "platform/win32/process_integrity_win32.h"

#include <windows.h>
#include <gtest/gtest.h>

#include "platform/win32/notification_state_win32.h"

using namespace tapmira;

TEST(Win32ProcessIntegrity, OwnLevelIsAMandatoryLevelAndAnotherProcessOfOursHasTheSame) {
    Win32ProcessIntegrity integrity;
    const std::optional<std::uint32_t> own = integrity.own_level();
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(*own % 0x1000, 0u) << std::hex << *own;
    EXPECT_GE(*own, 0x1000u);
    EXPECT_LE(*own, INTEGRITY_SYSTEM);
    EXPECT_EQ(integrity.level_of(GetCurrentProcessId()), own);

    // A second, suspended copy of this test program: the same token, read from outside.
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring command = std::wstring(L"\"") + self + L"\" --gtest_list_tests";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                               nullptr, nullptr, &si, &pi));
    EXPECT_EQ(integrity.level_of(pi.dwProcessId), own);
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST(Win32ProcessIntegrity, AProcessThatCannotBeOpenedHasNoLevel) {
    Win32ProcessIntegrity integrity;
    EXPECT_EQ(integrity.level_of(0xFFFFFFF0u), std::nullopt);  // no such process
}

TEST(Win32NotificationState, TheShellTellsOneOfItsStates) {
    const UserNotificationState state = Win32NotificationState().user_notification_state();
    EXPECT_NE(state, UserNotificationState::Unknown);
}
