// Test helper: a hidden top-level window of a given class and title, e.g. one that looks
// like the receiver's to a setup program but never answers WM_CLOSE (a hung receiver).
//   window_stub.exe CLASS TITLE [--ignore-close]
// Prints "ready" once the window exists; without --ignore-close, WM_CLOSE ends it.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {
bool g_ignore_close = false;

LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CLOSE && g_ignore_close) return 0;
    if (m == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    g_ignore_close = argc > 3 && std::wstring(argv[3]) == L"--ignore-close";
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = argv[1];
    if (!RegisterClassExW(&wc)) return 1;
    HWND hwnd = CreateWindowExW(0, argv[1], argv[2], WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                                nullptr);
    if (!hwnd) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}
