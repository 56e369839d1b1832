// Helper of the setup program, carried inside it and run from its temporary folder.
//   setup_helper.exe elevate PROGRAM.exe [ARGS...]
//       Runs PROGRAM elevated (the UAC prompt), waits for it and exits with its status;
//       1223 when elevation was refused or failed. CreateProcess cannot elevate, so a setup
//       program started by the receiver's update starts as invoker and elevates this way.
//       ARGS reach PROGRAM as they stand on this command line, untouched: the setup program
//       reads "/D=folder" and "_?=folder" only unquoted and last, blanks and all.
//   setup_helper.exe run-as-user PROGRAM.exe
//       Starts PROGRAM as the signed-in user, never with the setup program's elevated rights:
//       the shell's process (Explorer) becomes its parent, so it gets the shell's token.
//       0 started, 3 no shell to start it from while elevated, 4 it could not be started.
//   2: bad arguments.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/win32/launcher_win32.h"
#include "platform/win32/win32_util.h"

using tapmira::quote_argument;
using tapmira::UniqueHandle;

namespace {

bool running_elevated() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return true;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size))
        return true;
    return elevation.TokenIsElevated != 0;
}

bool blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The part of `line` after its first `count` arguments, as it stands. Empty when the line does
// not split the way CommandLineToArgvW splits it into `expected`.
std::wstring tail_after(const std::wstring& line, int count, wchar_t** expected) {
    std::size_t i = 0;
    const std::size_t n = line.size();
    // The program's name: up to the closing quote, or the first blank.
    if (n > 0 && line[0] == L'"') {
        i = line.find(L'"', 1);
        i = i == std::wstring::npos ? n : i + 1;
    }
    while (i < n && !blank(line[i])) ++i;
    for (int k = 1; k < count; ++k) {
        while (i < n && blank(line[i])) ++i;
        bool quoted = false;
        while (i < n && (quoted || !blank(line[i]))) {
            if (line[i] == L'\\') {
                const std::size_t from = i;
                while (i < n && line[i] == L'\\') ++i;
                if (i < n && line[i] == L'"' && (i - from) % 2 == 1) ++i;  // an escaped quote
                continue;
            }
            if (line[i] == L'"') quoted = !quoted;
            ++i;
        }
    }
    int got = 0;
    LPWSTR* head = CommandLineToArgvW(line.substr(0, i).c_str(), &got);
    bool same = head && got == count;
    for (int k = 0; same && k < count; ++k) same = std::wstring(head[k]) == expected[k];
    if (head) LocalFree(head);
    if (!same) return {};
    while (i < n && blank(line[i])) ++i;
    return line.substr(i);
}

std::wstring folder_of(const std::wstring& path) {
    auto cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

int elevate(const std::wstring& program, const std::wstring& args) {
    std::wstring folder = folder_of(program);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = args.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info) || !info.hProcess) return ERROR_CANCELLED;
    UniqueHandle process(info.hProcess);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD status = ERROR_CANCELLED;
    GetExitCodeProcess(process.get(), &status);
    return static_cast<int>(status);
}

bool start(const std::wstring& program, HANDLE parent) {
    std::wstring command = quote_argument(program);
    std::wstring folder = folder_of(program);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    std::vector<unsigned char> attributes;
    DWORD flags = 0;
    if (parent) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes.resize(size);
        si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        if (!InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size)) return false;
        if (!UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS,
                                       &parent, sizeof parent, nullptr, nullptr)) {
            DeleteProcThreadAttributeList(si.lpAttributeList);
            return false;
        }
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION pi{};
    BOOL ok =
        CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, flags, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &si.StartupInfo, &pi);
    if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
    if (!ok) return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

int run_as_user(const std::wstring& program) {
    // The shell's desktop window, else its taskbar: both belong to Explorer.
    DWORD shell_pid = 0;
    HWND shell = GetShellWindow();
    if (!shell) shell = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (shell) GetWindowThreadProcessId(shell, &shell_pid);
    if (shell_pid) {
        UniqueHandle shell_process(OpenProcess(PROCESS_CREATE_PROCESS, FALSE, shell_pid));
        if (shell_process && start(program, shell_process.get())) return 0;
    }
    // No shell to borrow from: starting it ourselves is only right when we are not elevated.
    if (running_elevated()) return 3;
    return start(program, nullptr) ? 0 : 4;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3 || !*argv[2]) return 2;
    const std::wstring verb = argv[1];
    if (verb == L"elevate") {
        std::wstring args;
        if (argc > 3) {
            args = tail_after(GetCommandLineW(), 3, argv);
            if (args.empty()) return 2;
        }
        return elevate(argv[2], args);
    }
    if (verb == L"run-as-user" && argc == 3) return run_as_user(argv[2]);
    return 2;
}
