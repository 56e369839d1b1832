#include <windows.h>
#include <bcrypt.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/win32/win32_util.h"

namespace tapmira {

std::string win32_error_text(unsigned long code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const UniqueLocalMemory owner(text);
    std::wstring w;
    if (n && text) w.assign(text, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
    std::string out = "[WinError ";
    out += std::to_string(code);
    out += ']';
    if (!w.empty()) {
        out += ' ';
        out += to_utf8(w);
    }
    return out;
}

StatusCode status_code_of_win32(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return StatusCode::NotFound;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return StatusCode::Exists;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_BUSY:
            return StatusCode::Busy;
        case ERROR_ACCESS_DENIED:
            return StatusCode::Refused;
        case ERROR_TIMEOUT:
        case WAIT_TIMEOUT:
            return StatusCode::TimedOut;
        case ERROR_INVALID_WINDOW_HANDLE:
        case ERROR_INVALID_HANDLE:
        case ERROR_BROKEN_PIPE:
            return StatusCode::Closed;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_NAME:
            return StatusCode::Invalid;
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_CRC:
            return StatusCode::Io;
        default:
            return StatusCode::Failed;
    }
}

Status hresult_failure(const char* what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = std::string(what) + " HRESULT " + code;
    std::string system = win32_error_text(static_cast<unsigned long>(hr));
    // "[WinError N] text": keep the text only.
    if (auto at = system.find("] "); at != std::string::npos) text += ": " + system.substr(at + 2);
    return Status::failed(text);
}

Status win32_failure(unsigned long code, std::string_view before, std::string_view after) {
    std::string text(before);
    text += win32_error_text(code);
    text += after;
    return {status_code_of_win32(code), std::move(text)};
}

LocalTime local_time_now() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

void set_current_thread_name(const std::string& name) {
    // SetThreadDescription exists from Windows 10 1607; look it up rather than import it.
    using Fn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (fn) fn(GetCurrentThread(), from_utf8(name).c_str());
}

[[noreturn]] void exit_process(int status) { ExitProcess(static_cast<UINT>(status)); }

std::optional<std::wstring> environment_variable(const std::wstring& name) {
    DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::wstring();  // present but empty
    }
    std::wstring value(n, L'\0');
    DWORD got = GetEnvironmentVariableW(name.c_str(), value.data(), n);
    if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    value.resize(got);
    return value;
}

std::wstring user_home_folder() {
    if (auto p = environment_variable(L"USERPROFILE"); p && !p->empty()) return *p;
    auto drive = environment_variable(L"HOMEDRIVE");
    auto path = environment_variable(L"HOMEPATH");
    if (drive && path && !path->empty()) return *drive + *path;
    PWSTR known = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &known);
    const UniqueCoTaskMemory owner(known);  // freed even when the call failed
    return SUCCEEDED(hr) && known ? std::wstring(known) : std::wstring();
}

std::string to_utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::wstring from_utf8(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

bool SystemRandom::fill(void* out, std::size_t n) {
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(n),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace tapmira
