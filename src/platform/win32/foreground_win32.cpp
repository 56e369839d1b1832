#include "platform/win32/foreground_win32.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/win32/win32_util.h"

namespace tapmira {
namespace {

HWND hwnd_of(WindowId w) { return reinterpret_cast<HWND>(w); }

// wchar_t and char16_t are distinct types of one size on Windows: the text is copied between
// them rather than read through the other type.
class WideBuffer {
  public:
    explicit WideBuffer(std::size_t n) : data_(std::max<std::size_t>(n, 1), L'\0') {}
    wchar_t* data() { return data_.data(); }
    void copy_to(char16_t* out, std::size_t n) const {
        for (std::size_t i = 0; i < n && i < data_.size(); ++i)
            out[i] = static_cast<char16_t>(data_[i]);
    }

  private:
    std::vector<wchar_t> data_;
};

}  // namespace

WindowId Win32ForegroundWindows::get_foreground_window() {
    return reinterpret_cast<WindowId>(GetForegroundWindow());
}

int Win32ForegroundWindows::get_class_name(WindowId window, char16_t* buffer, int size) {
    if (size <= 0) return 0;
    WideBuffer wide(static_cast<std::size_t>(size));
    int n = GetClassNameW(hwnd_of(window), wide.data(), size);
    wide.copy_to(buffer, static_cast<std::size_t>(size));
    return n;
}

int Win32ForegroundWindows::get_window_text(WindowId window, char16_t* buffer, int size) {
    if (size <= 0) return 0;
    WideBuffer wide(static_cast<std::size_t>(size));
    int n = GetWindowTextW(hwnd_of(window), wide.data(), size);
    wide.copy_to(buffer, static_cast<std::size_t>(size));
    return n;
}

std::uint32_t Win32ForegroundWindows::get_window_thread_process_id(WindowId window,
                                                                   std::uint32_t* process_id) {
    DWORD pid = process_id ? *process_id : 0;
    DWORD tid = GetWindowThreadProcessId(hwnd_of(window), &pid);
    if (process_id) *process_id = pid;
    return tid;
}

ProcessHandleId Win32ForegroundWindows::open_process(std::uint32_t desired_access,
                                                     bool inherit_handle,
                                                     std::uint32_t process_id) {
    return reinterpret_cast<ProcessHandleId>(
        OpenProcess(desired_access, inherit_handle ? TRUE : FALSE, process_id));
}

bool Win32ForegroundWindows::query_full_process_image_name(ProcessHandleId process,
                                                           std::uint32_t flags, char16_t* buffer,
                                                           std::uint32_t* size) {
    if (!size || *size == 0) return false;
    const std::uint32_t capacity = *size;
    WideBuffer wide(capacity);
    DWORD n = capacity;
    BOOL ok = QueryFullProcessImageNameW(reinterpret_cast<HANDLE>(process), flags, wide.data(), &n);
    wide.copy_to(buffer, capacity);
    *size = n;
    return ok != FALSE;
}

bool Win32ForegroundWindows::close_handle(ProcessHandleId handle) {
    return CloseHandle(reinterpret_cast<HANDLE>(handle)) != FALSE;
}

bool Win32WindowMessages::set_foreground_window(WindowId window) {
    return SetForegroundWindow(hwnd_of(window)) != FALSE;
}

CallStatus Win32WindowMessages::get_client_rect(WindowId window, ClientRect& rect) {
    RECT r{};
    if (!GetClientRect(hwnd_of(window), &r))
        return CallStatus::failed("GetClientRect " + win32_error_text(GetLastError()));
    rect = {r.left, r.top, r.right, r.bottom};
    return CallStatus::done();
}

CallStatus Win32WindowMessages::send_message(WindowId window, std::uint32_t message,
                                             std::uintptr_t wparam, std::intptr_t lparam) {
    // The result is the window's own answer; only a message that could not be delivered
    // (the window gone, or above this process's integrity level) sets an error.
    SetLastError(ERROR_SUCCESS);
    LRESULT r = SendMessageW(hwnd_of(window), message, static_cast<WPARAM>(wparam),
                             static_cast<LPARAM>(lparam));
    DWORD error = GetLastError();
    if (r == 0 && (error == ERROR_INVALID_WINDOW_HANDLE || error == ERROR_ACCESS_DENIED)) {
        return CallStatus::failed("SendMessageW " + win32_error_text(error));
    }
    return CallStatus::done();
}

}  // namespace tapmira
