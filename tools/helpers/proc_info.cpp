// Test helper: tells how the processes of one program were started.
//   proc_info.exe NAME.exe
// Prints one line per running process of that name:
//   pid=123 parent=45 parent_name=explorer.exe elevated=0
// (elevated=? when its token cannot be read).
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <map>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 1;
    std::map<DWORD, std::wstring> names;
    std::map<DWORD, DWORD> parents;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
        names[e.th32ProcessID] = e.szExeFile;
        parents[e.th32ProcessID] = e.th32ParentProcessID;
    }
    CloseHandle(snap);
    for (const auto& [pid, name] : names) {
        if (_wcsicmp(name.c_str(), argv[1]) != 0) continue;
        DWORD parent = parents[pid];
        std::wstring parent_name = names.count(parent) ? names[parent] : L"?";
        const char* elevated = "?";
        if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
            HANDLE token = nullptr;
            if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
                TOKEN_ELEVATION te{};
                DWORD size = 0;
                if (GetTokenInformation(token, TokenElevation, &te, sizeof te, &size))
                    elevated = te.TokenIsElevated ? "1" : "0";
                CloseHandle(token);
            }
            CloseHandle(process);
        }
        std::printf("pid=%lu parent=%lu parent_name=%ls elevated=%s\n", pid, parent, parent_name.c_str(), elevated);
    }
    return 0;
}
