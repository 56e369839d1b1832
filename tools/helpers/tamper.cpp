// Test helper: tries again and again to change a setup program's file while that program runs,
// as other code of the same user would, to put its own program in the file's place.
//   tamper.exe FILE REPORT
// Each round tries a write (open for writing, then one byte at the end), a rename (to
// FILE.swapped, moved back at once if it worked) and a delete, then looks for running processes
// whose program name is FILE's name. After the first round it creates FILE.attacking, so that a
// test knows the attempts are under way. It stops at the first attempt that works: that ends the
// window if processes were seen before and none runs any more; otherwise it is a breach. Gives
// up after 300 s. REPORT (UTF-8 lines):
//   rounds N / rounds_before_setup N / rounds_with_setup N / rounds_with_two N
//   max_gap_ms N (longest time between the starts of two rounds)
//   failed CODE N (how often an attempt failed with that error code)
//   end OP (the attempt that worked after the window) | breach OP BEFORE|DURING | timeout
// Exit status 0 when the report is written.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

std::wstring base_name(const std::wstring& path) {
    auto cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// Processes running the program now; new ones are opened and kept in `seen`.
int running(const std::wstring& name, std::map<DWORD, HANDLE>& seen) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    int count = 0;
    if (snap != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W e{};
        e.dwSize = sizeof e;
        for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
            if (_wcsicmp(e.szExeFile, name.c_str()) != 0) continue;
            if (!seen.count(e.th32ProcessID))
                seen[e.th32ProcessID] = OpenProcess(SYNCHRONIZE, FALSE, e.th32ProcessID);
        }
        CloseHandle(snap);
    }
    for (auto& [pid, h] : seen)
        if (h && WaitForSingleObject(h, 0) == WAIT_TIMEOUT) ++count;
    return count;
}

// One attempt; DWORD 0 when it worked, else the error code.
DWORD try_write(const std::wstring& file) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    SetFilePointer(h, 0, nullptr, FILE_END);
    DWORD written = 0;
    DWORD error = WriteFile(h, "X", 1, &written, nullptr) ? 0 : GetLastError();
    CloseHandle(h);
    return error;
}

DWORD try_rename(const std::wstring& file) {
    const std::wstring away = file + L".swapped";
    if (!MoveFileExW(file.c_str(), away.c_str(), 0)) return GetLastError();
    MoveFileExW(away.c_str(), file.c_str(), 0);
    return 0;
}

DWORD try_delete(const std::wstring& file) {
    return DeleteFileW(file.c_str()) ? 0 : GetLastError();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const std::wstring file = argv[1];
    const std::wstring name = base_name(file);
    struct Attempt {
        const char* op;
        DWORD (*run)(const std::wstring&);
    };
    const Attempt attempts[] = {
        {"write", try_write}, {"rename", try_rename}, {"delete", try_delete}};

    std::map<DWORD, HANDLE> seen;
    std::map<DWORD, long> failed;
    long rounds = 0, before = 0, with_setup = 0, with_two = 0;
    ULONGLONG max_gap = 0, last = GetTickCount64();
    const ULONGLONG deadline = last + 300000;
    std::string outcome = "timeout";
    while (outcome == "timeout" && GetTickCount64() < deadline) {
        const ULONGLONG now = GetTickCount64();
        if (rounds > 0 && now - last > max_gap) max_gap = now - last;
        last = now;
        for (const Attempt& a : attempts) {
            DWORD error = a.run(file);
            if (error != 0) {
                ++failed[error];
                continue;
            }
            // It worked: after the setup's end that is how it should be, else a breach.
            const bool was_seen = !seen.empty();
            const int alive = running(name, seen);
            if (was_seen && alive == 0) {
                outcome = std::string("end ") + a.op;
            } else {
                outcome = std::string("breach ") + a.op + (was_seen ? " DURING" : " BEFORE");
            }
            break;
        }
        if (outcome != "timeout") break;
        const int alive = running(name, seen);
        ++rounds;
        if (seen.empty()) ++before;
        if (alive > 0) ++with_setup;
        if (alive > 1) ++with_two;
        if (rounds == 1) {
            HANDLE mark = CreateFileW((file + L".attacking").c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, 0, nullptr);
            if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
        }
    }

    std::string report =
        "rounds " + std::to_string(rounds) + "\nrounds_before_setup " + std::to_string(before) +
        "\nrounds_with_setup " + std::to_string(with_setup) + "\nrounds_with_two " +
        std::to_string(with_two) + "\nmax_gap_ms " + std::to_string(max_gap) + "\n";
    for (const auto& [code, n] : failed)
        report += "failed " + std::to_string(code) + " " + std::to_string(n) + "\n";
    report += outcome + "\n";
    FILE* f = _wfopen(argv[2], L"wb");
    if (!f) return 1;
    std::fwrite(report.data(), 1, report.size(), f);
    std::fclose(f);
    return 0;
}
