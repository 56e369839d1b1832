// Test helper: runs a program the way a user starts it without elevation. Wine gives every
// process an elevated token; this one takes the limited token linked to it, as Windows gives a
// program that a user (an administrator too) starts normally.
//   run_limited.exe "COMMAND LINE"
// The one argument is the new process's command line exactly as written (so a test can give a
// setup program its "/D=C:\Some Folder" unquoted). Waits for it and exits with its status;
// 125 bad arguments, 126 no limited token, 127 it could not be started.
#include <windows.h>
#include <shellapi.h>

#include <string>

int wmain() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 2) return 125;
    std::wstring command = argv[1];
    LocalFree(argv);

    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return 126;
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    const BOOL got = GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size);
    CloseHandle(own);
    if (!got) return 126;
    HANDLE primary = nullptr;
    const BOOL made = DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr,
                                       SecurityImpersonation, TokenPrimary, &primary);
    CloseHandle(linked.LinkedToken);
    if (!made) return 126;

    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessAsUserW(primary, nullptr, command.data(), nullptr, nullptr,
                                              FALSE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(primary);
    if (!started) return 127;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 127;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
