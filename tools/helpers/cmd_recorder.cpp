// Test helper: stands in for a system program (copied over netsh.exe inside a private Wine
// prefix) and records how it was called instead of doing anything.
//   Appends its whole command line, UTF-8, one line per call, to "<own path>.calls.txt".
//   Exits with the number in "<own path>.exitcode" if that file exists, else 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain() {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n == MAX_PATH) return 125;
    std::wstring base(self, n);
    const wchar_t* line = GetCommandLineW();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
    if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8.data(), bytes, nullptr, nullptr);
    if (FILE* f = _wfopen((base + L".calls.txt").c_str(), L"ab")) {
        std::fwrite(utf8.data(), 1, utf8.size(), f);
        std::fwrite("\n", 1, 1, f);
        std::fclose(f);
    }
    int status = 0;
    if (FILE* f = _wfopen((base + L".exitcode").c_str(), L"rb")) {
        if (std::fscanf(f, "%d", &status) != 1) status = 0;
        std::fclose(f);
    }
    return status;
}
