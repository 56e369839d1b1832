// Test helper: stands in for Windows Error Reporting, which Wine does not have. Runs a program
// under itself as its debugger and, at the program's first error exception (an access
// violation and the like), writes a minidump of it from outside, as Windows' own reporting
// does, then ends it.
//   dump_writer OUT.dmp PROGRAM [ARGS...]
//   Prints "dumped 0xCODE at 0xADDRESS" and exits 0 once the dump is written; exits 2 when the
//   program ended without a crash, 1 on a failure of its own.
#include <windows.h>
#include <dbghelp.h>

#include <cstdio>
#include <string>

#include "helper_text.h"

namespace {

int fail(const char* what) {
    std::printf("%s failed: error %lu\n", what, GetLastError());
    return 1;
}

std::wstring quoted(const std::wstring& arg) {
    return arg.find_first_of(L" \t") == std::wstring::npos ? arg : L"\"" + arg + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::printf("usage: dump_writer OUT.dmp PROGRAM [ARGS...]\n");
        return 1;
    }
    std::wstring command = quoted(argv[2]);
    for (int i = 3; i < argc; ++i) command += L" " + quoted(argv[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                        nullptr, nullptr, &startup, &process))
        return fail("CreateProcess");
    for (;;) {
        DEBUG_EVENT event{};
        if (!WaitForDebugEvent(&event, 60000)) {
            TerminateProcess(process.hProcess, 1);
            return fail("WaitForDebugEvent");
        }
        DWORD answer = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                std::printf("ended with %lu without a crash\n", event.u.ExitProcess.dwExitCode);
                return 2;
            case EXCEPTION_DEBUG_EVENT: {
                const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
                // The loader's breakpoint and notices (thread names, debug output) are no crash.
                if ((record.ExceptionCode >> 30) != 3) {
                    answer = record.ExceptionCode == EXCEPTION_BREAKPOINT
                                 ? DBG_CONTINUE
                                 : static_cast<DWORD>(DBG_EXCEPTION_NOT_HANDLED);
                    break;
                }
                // The record and the faulting thread's registers, from this process's memory.
                EXCEPTION_RECORD copy = record;
                CONTEXT registers{};
                registers.ContextFlags = CONTEXT_ALL;
                HANDLE thread = OpenThread(THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE,
                                           event.dwThreadId);
                if (!thread || !GetThreadContext(thread, &registers))
                    return fail("GetThreadContext");
                CloseHandle(thread);
                EXCEPTION_POINTERS pointers{&copy, &registers};
                MINIDUMP_EXCEPTION_INFORMATION exception{event.dwThreadId, &pointers, FALSE};
                HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
                if (file == INVALID_HANDLE_VALUE) return fail("CreateFile");
                // The smallest kind, as the setup asks of Windows: threads, stacks, modules.
                BOOL written = MiniDumpWriteDump(process.hProcess, process.dwProcessId, file,
                                                 MiniDumpNormal, &exception, nullptr, nullptr);
                CloseHandle(file);
                if (!written) return fail("MiniDumpWriteDump");
                TerminateProcess(process.hProcess, record.ExceptionCode);
                std::printf("dumped 0x%08lx at 0x%llx\n", record.ExceptionCode,
                            static_cast<unsigned long long>(
                                reinterpret_cast<ULONG_PTR>(record.ExceptionAddress)));
                return 0;
            }
            default:
                break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
    }
}
