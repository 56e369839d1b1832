#pragma once
// A recording stand-in for CreateProcessW, and the system's own command-line parser, for the
// tests of the adapters that start programs.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace tapmira::testing {

// What the seam was asked to start.
struct Started {
    std::wstring application;  // empty for none
    std::wstring command_line;
    DWORD flags = 0;
    BOOL inherit = TRUE;
    std::wstring folder;  // empty for the caller's own
};
inline std::vector<Started> g_started;
inline DWORD g_fail_with = 0;
// When set, each start is a real process: this test program itself, suspended so that it
// runs nothing, whose handles the caller gets; g_children keeps one more to each of them.
inline bool g_real_children = false;
inline std::vector<HANDLE> g_children;

inline BOOL WINAPI fake_create(LPCWSTR app, LPWSTR cmd, LPSECURITY_ATTRIBUTES,
                               LPSECURITY_ATTRIBUTES, BOOL inherit, DWORD flags, LPVOID,
                               LPCWSTR folder, LPSTARTUPINFOW, LPPROCESS_INFORMATION pi) {
    g_started.push_back({app ? app : L"", cmd, flags, inherit, folder ? folder : L""});
    if (g_fail_with) {
        SetLastError(g_fail_with);
        return FALSE;
    }
    if (g_real_children) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                            nullptr, &si, pi))
            return FALSE;
        HANDLE mine = nullptr;
        DuplicateHandle(GetCurrentProcess(), pi->hProcess, GetCurrentProcess(), &mine, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        g_children.push_back(mine);
        return TRUE;
    }
    // Real handles, so that the caller's closing of them is a real close.
    pi->hProcess = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    pi->hThread = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return TRUE;
}

// The system's own parser, the one programs read their arguments with.
inline std::vector<std::wstring> parsed(const std::wstring& line) {
    int n = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &n);
    std::vector<std::wstring> out(argv, argv + n);
    LocalFree(argv);
    return out;
}

}  // namespace tapmira::testing
