// Test helper: tells how the processes of one program were started.
//   proc_info.exe NAME.exe
// Prints one line per running process of that name:
//   pid=123 parent=45 parent_name=explorer.exe elevated=0 integrity=0x2000
// (elevated=? and integrity=? when its token cannot be read).
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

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
        char integrity[16] = "?";
        if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
            HANDLE token = nullptr;
            if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
                TOKEN_ELEVATION te{};
                DWORD size = 0;
                if (GetTokenInformation(token, TokenElevation, &te, sizeof te, &size))
                    elevated = te.TokenIsElevated ? "1" : "0";
                DWORD label_size = 0;
                GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &label_size);
                std::vector<DWORD> label((label_size + sizeof(DWORD) - 1) / sizeof(DWORD) + 1);
                if (GetTokenInformation(token, TokenIntegrityLevel, label.data(), label_size,
                                        &label_size)) {
                    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid;
                    UCHAR parts = *GetSidSubAuthorityCount(sid);
                    if (parts > 0) {
                        std::snprintf(integrity, sizeof integrity, "0x%lX",
                                      *GetSidSubAuthority(sid, parts - 1U));
                    }
                }
                CloseHandle(token);
            }
            CloseHandle(process);
        }
        std::printf("pid=%lu parent=%lu parent_name=%ls elevated=%s integrity=%s\n", pid, parent,
                    parent_name.c_str(), elevated, integrity);
    }
    return 0;
}
