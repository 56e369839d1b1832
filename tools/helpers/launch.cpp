// Test helper: runs a program with a changed environment (Wine ignores the Unix one for
// APPDATA and friends) and returns its exit status.
//   launch.exe [NAME=VALUE | -NAME]... -- program.exe [args...]
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    int i = 1;
    for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
        std::wstring a = argv[i];
        if (!a.empty() && a[0] == L'-') {
            SetEnvironmentVariableW(a.c_str() + 1, nullptr);
            continue;
        }
        auto eq = a.find(L'=');
        if (eq == std::wstring::npos) return 125;
        SetEnvironmentVariableW(a.substr(0, eq).c_str(), a.substr(eq + 1).c_str());
    }
    if (++i >= argc) return 125;
    std::wstring cmd;
    for (int k = i; k < argc; ++k) {
        if (!cmd.empty()) cmd += L' ';
        cmd += L'"';
        cmd += argv[k];
        cmd += L'"';
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return 126;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 127;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
