// Test stand-in for the system's shutdown.exe: ends nothing, only appends the arguments it
// was given (tab-separated, UTF-8, one line per run) to "<own path>.calls".
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "helper_text.h"

int wmain() {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 2;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 2;
    std::wstring line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += L'\t';
        line += argv[i];
    }
    LocalFree(argv);
    std::string out = utf8(line) + "\n";
    HANDLE f = CreateFileW((std::wstring(self) + L".calls").c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    BOOL ok = WriteFile(f, out.data(), (DWORD)out.size(), &written, nullptr);
    CloseHandle(f);
    return ok ? 0 : 3;
}
