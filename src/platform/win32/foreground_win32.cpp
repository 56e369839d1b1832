#include "platform/win32/foreground_win32.h"

#include <algorithm>
#include <vector>

#include "platform/win32/win32_util.h"

namespace tapmira {
namespace {

constexpr int CLASS_NAME_BUFFER = 256;
constexpr DWORD PROCESS_PATH_BUFFER = 512;

HWND hwnd_of(WindowId w) { return reinterpret_cast<HWND>(w); }

// wchar_t and char16_t are distinct types of one size on Windows: the text is copied between
// them rather than read through the other type.
std::u16string text_until_nul(const std::vector<wchar_t>& buffer) {
    std::u16string out;
    for (wchar_t c : buffer) {
        if (c == L'\0') break;
        out += static_cast<char16_t>(c);
    }
    return out;
}

// Whole-number halving that drops the remainder (rounding down, also below zero).
std::int32_t half(std::int64_t extent) {
    std::int64_t h = extent / 2;
    if (extent < 0 && extent % 2 != 0) --h;
    return static_cast<std::int32_t>(h);
}

// Waits until the window has handled the message; fails only when it could not be
// delivered (the window gone, or above this process's integrity level). The result is the
// window's own answer.
Status send_to(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    SetLastError(ERROR_SUCCESS);
    LRESULT r = SendMessageW(window, message, wparam, lparam);
    DWORD error = GetLastError();
    if (r == 0 && (error == ERROR_INVALID_WINDOW_HANDLE || error == ERROR_ACCESS_DENIED)) {
        return win32_failure(error, "SendMessageW ");
    }
    return Status::done();
}

}  // namespace

LPARAM client_centre(const RECT& client) {
    std::int32_t x = half(static_cast<std::int64_t>(client.right) - client.left);
    std::int32_t y = half(static_cast<std::int64_t>(client.bottom) - client.top);
    return static_cast<LPARAM>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
                               static_cast<std::uint16_t>(x));
}

WindowId Win32DesktopWindows::foreground() {
    return reinterpret_cast<WindowId>(GetForegroundWindow());
}

std::u16string Win32DesktopWindows::class_name(WindowId window) {
    std::vector<wchar_t> buffer(CLASS_NAME_BUFFER, L'\0');
    GetClassNameW(hwnd_of(window), buffer.data(), CLASS_NAME_BUFFER);
    return text_until_nul(buffer);
}

std::u16string Win32DesktopWindows::title(WindowId window, std::size_t max_units) {
    std::vector<wchar_t> buffer(max_units + 1, L'\0');
    GetWindowTextW(hwnd_of(window), buffer.data(), static_cast<int>(buffer.size()));
    return text_until_nul(buffer);
}

std::uint32_t Win32DesktopWindows::process_id(WindowId window) {
    DWORD pid = 0;
    if (GetWindowThreadProcessId(hwnd_of(window), &pid) == 0) return 0;
    return pid;
}

std::u16string Win32DesktopWindows::program_path(std::uint32_t process_id) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process) return {};
    std::vector<wchar_t> buffer(PROCESS_PATH_BUFFER, L'\0');
    DWORD size = PROCESS_PATH_BUFFER;
    // Flags 0: the Win32 path form. A path longer than the buffer is refused.
    if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) return {};
    buffer.resize(std::min<DWORD>(size, PROCESS_PATH_BUFFER));
    return text_until_nul(buffer);
}

bool Win32DesktopWindows::bring_forward(WindowId window) {
    return SetForegroundWindow(hwnd_of(window)) != FALSE;
}

Status Win32DesktopWindows::click_centre(WindowId window) {
    RECT client{};
    if (!GetClientRect(hwnd_of(window), &client)) return last_error_status("GetClientRect ");
    const LPARAM point = client_centre(client);
    if (Status down = send_to(hwnd_of(window), WM_LBUTTONDOWN, 0, point); !down.ok()) return down;
    Sleep(10);
    return send_to(hwnd_of(window), WM_LBUTTONUP, 0, point);
}

Status Win32DesktopWindows::send_escape(WindowId window) {
    Status down = send_to(hwnd_of(window), WM_KEYDOWN, VK_ESCAPE, 0);
    Status up = send_to(hwnd_of(window), WM_KEYUP, VK_ESCAPE, 0);
    return down.ok() ? up : down;
}

}  // namespace tapmira
