// Records the keyboard and mouse events that reach the desktop, as a low-level hook sees them,
// one line per event on stdout:
//   ready x=640 y=400
//   key down vk=0x41 scan=0x1e ext=0 injected=1 t=123456
//   mouse move x=647 y=400 injected=1 t=123460
//   mouse wheel delta=-360 injected=1 t=...
//   mouse ldown|lup|rdown|rup x=.. y=.. injected=1 t=...
// Runs until stdin closes or a line "quit" arrives, or for --seconds N.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

DWORD g_main_thread = 0;

LRESULT CALLBACK keyboard_hook(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION) {
        const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
        bool up = wp == WM_KEYUP || wp == WM_SYSKEYUP;
        std::printf("key %s vk=0x%02lx scan=0x%02lx ext=%d injected=%d t=%lu\n", up ? "up" : "down",
                    k->vkCode, k->scanCode, (k->flags & LLKHF_EXTENDED) ? 1 : 0,
                    (k->flags & LLKHF_INJECTED) ? 1 : 0, k->time);
        std::fflush(stdout);
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

LRESULT CALLBACK mouse_hook(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION) {
        const auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(lp);
        int injected = (m->flags & LLMHF_INJECTED) ? 1 : 0;
        const char* what = nullptr;
        switch (wp) {
            case WM_MOUSEMOVE:
                what = "move";
                break;
            case WM_LBUTTONDOWN:
                what = "ldown";
                break;
            case WM_LBUTTONUP:
                what = "lup";
                break;
            case WM_RBUTTONDOWN:
                what = "rdown";
                break;
            case WM_RBUTTONUP:
                what = "rup";
                break;
            case WM_MOUSEWHEEL:
                std::printf("mouse wheel delta=%d injected=%d t=%lu\n",
                            static_cast<int>(static_cast<short>(HIWORD(m->mouseData))), injected,
                            m->time);
                std::fflush(stdout);
                break;
            default:
                break;
        }
        if (what) {
            std::printf("mouse %s x=%ld y=%ld injected=%d t=%lu\n", what, m->pt.x, m->pt.y,
                        injected, m->time);
            std::fflush(stdout);
        }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

DWORD WINAPI watch_stdin(void*) {
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        if (std::strncmp(line, "quit", 4) == 0) break;
    }
    PostThreadMessageW(g_main_thread, WM_QUIT, 0, 0);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    DWORD seconds = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wcscmp(argv[i], L"--seconds") == 0)
            seconds = static_cast<DWORD>(std::wcstoul(argv[i + 1], nullptr, 10));
    }
    g_main_thread = GetCurrentThreadId();
    HINSTANCE self = GetModuleHandleW(nullptr);
    HHOOK kb = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook, self, 0);
    HHOOK ms = SetWindowsHookExW(WH_MOUSE_LL, mouse_hook, self, 0);
    if (!kb || !ms) {
        std::printf("error hooks %lu\n", GetLastError());
        return 2;
    }
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here on
    if (seconds) SetTimer(nullptr, 0, seconds * 1000, nullptr);
    if (HANDLE t = CreateThread(nullptr, 0, watch_stdin, nullptr, 0, nullptr)) CloseHandle(t);
    POINT p{};
    GetCursorPos(&p);
    std::printf("ready x=%ld y=%ld\n", p.x, p.y);
    std::fflush(stdout);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    UnhookWindowsHookEx(kb);
    UnhookWindowsHookEx(ms);
    return 0;
}
