// Test helper: stands in for a system program (copied over netsh.exe inside a private Wine
// prefix) and records how it was called instead of doing anything. Unlike the shutdown
// stand-in it keeps the command line unparsed, since netsh reads it whole, and it can be
// told to fail.
//   Appends its whole command line, UTF-8, one line per call, to "<own path>.calls.txt".
//   Exits with the number in "<own path>.exitcode" if that file exists, else 0.
#include <windows.h>

#include <cstdio>
#include <string>

#include "helper_text.h"

int wmain() {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n == MAX_PATH) return 125;
    std::wstring base(self, n);
    std::string line = utf8(GetCommandLineW()) + "\n";
    if (FILE* f = _wfopen((base + L".calls.txt").c_str(), L"ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
    int status = 0;
    if (FILE* f = _wfopen((base + L".exitcode").c_str(), L"rb")) {
        if (std::fscanf(f, "%d", &status) != 1) status = 0;
        std::fclose(f);
    }
    return status;
}
