// Test helper standing in for the installer: writes what it was started with next to itself
// ("<its own path>.record.txt", UTF-8) and ends, after an optional pause given by a file
// "<its own path>.pause-ms" (so a test can keep it running).
// Lines: "CMDLINE <command line>", "ARG <argument>" for each, "CONSOLE 0|1".
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/system.h"

using tapmira::to_utf8;

int wmain() {
    wchar_t self[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    std::wstring me(self, n);
    std::string out = "CMDLINE " + to_utf8(GetCommandLineW()) + "\n";
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 0; i < argc; ++i) out += "ARG " + to_utf8(argv[i]) + "\n";
    LocalFree(argv);
    out += std::string("CONSOLE ") + (GetConsoleWindow() ? "1" : "0") + "\n";

    const std::wstring part = me + L".record.part", done = me + L".record.txt";
    HANDLE f = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(f, out.data(), (DWORD)out.size(), &written, nullptr);
    CloseHandle(f);
    MoveFileExW(part.c_str(), done.c_str(), MOVEFILE_REPLACE_EXISTING);

    HANDLE p = CreateFileW((me + L".pause-ms").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (p != INVALID_HANDLE_VALUE) {
        char buf[16] = {};
        DWORD got = 0;
        ReadFile(p, buf, sizeof buf - 1, &got, nullptr);
        CloseHandle(p);
        Sleep(static_cast<DWORD>(atoi(buf)));
    }
    return 0;
}
