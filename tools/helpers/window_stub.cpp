// Test helper: a top-level window of a given class and title, e.g. one that looks like the
// receiver's to a setup program but never answers WM_CLOSE (a hung receiver).
//   window_stub.exe CLASS TITLE [--ignore-close] [--in-front-unopenable]
// Prints "ready" once the window exists; without --ignore-close, WM_CLOSE ends it. The window
// is hidden, unless --in-front-unopenable: then it is shown in the foreground, and its process
// takes every right away from others (an empty DACL), so that no other process can open it,
// as a process of higher rights refuses one of lower rights.
#include <windows.h>

#include <aclapi.h>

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
    bool unopenable = false;
    for (int i = 3; i < argc; ++i) {
        if (std::wstring(argv[i]) == L"--ignore-close") g_ignore_close = true;
        if (std::wstring(argv[i]) == L"--in-front-unopenable") unopenable = true;
    }
    if (unopenable) {
        ACL empty;
        if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return 1;
        if (SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &empty, nullptr) != ERROR_SUCCESS) {
            return 1;
        }
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = argv[1];
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    if (!RegisterClassExW(&wc)) return 1;
    HWND hwnd = unopenable
                    ? CreateWindowExW(0, argv[1], argv[2], WS_OVERLAPPEDWINDOW | WS_VISIBLE, 400,
                                      300, 320, 200, nullptr, nullptr, wc.hInstance, nullptr)
                    : CreateWindowExW(0, argv[1], argv[2], WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                      nullptr, wc.hInstance, nullptr);
    if (!hwnd) return 1;
    if (unopenable && (!SetForegroundWindow(hwnd) || GetForegroundWindow() != hwnd)) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}
