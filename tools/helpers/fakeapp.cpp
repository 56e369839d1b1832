// Test helper: stands in for the programs the receiver starts and the windows it looks at.
// Copied under other names (vlc.exe, chrome.exe, calc.exe, ...) so that the process list and
// the receiver's foreground query see that name.
//   fakeapp.exe [anything...]
//       Stays idle for two minutes, so that it shows in the process list with its arguments.
//   fakeapp.exe --window CLASS TITLE WIDTH HEIGHT
//       A borderless window of that class, title and client size at the top left, brought to
//       the front. Prints "ready" and then one line per message of interest:
//         lbuttondown x=640 y=360 l=23593600
//         lbuttonup x=.. y=.. l=..
//         keydown vk=0x28 / keyup vk=0x28
//       stdin: "title TEXT" sets the title (UTF-8), "front" brings it forward, "quit".
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr UINT SET_TITLE = WM_APP + 1;
constexpr UINT FRONT = WM_APP + 2;
HWND g_window = nullptr;

std::wstring wide(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

void say(const char* fmt, unsigned long a = 0, unsigned long b = 0, unsigned long c = 0) {
    std::printf(fmt, a, b, c);
    std::printf("\n");
    std::fflush(stdout);
}

LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
            say(m == WM_LBUTTONDOWN ? "lbuttondown x=%lu y=%lu l=%lu"
                                    : "lbuttonup x=%lu y=%lu l=%lu",
                LOWORD(l), HIWORD(l), static_cast<unsigned long>(l));
            return 0;
        case WM_KEYDOWN:
        case WM_KEYUP:
            say(m == WM_KEYDOWN ? "keydown vk=0x%02lx" : "keyup vk=0x%02lx",
                static_cast<unsigned long>(w));
            return 0;
        case SET_TITLE: {
            auto* title = reinterpret_cast<std::wstring*>(l);
            SetWindowTextW(h, title->c_str());
            delete title;
            say("title set");
            return 0;
        }
        case FRONT:
            SetForegroundWindow(h);
            SetFocus(h);
            say("front fg=%lu", GetForegroundWindow() == h ? 1 : 0);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(h, m, w, l);
    }
}

DWORD WINAPI read_commands(void*) {
    char line[2048];
    while (std::fgets(line, sizeof line, stdin)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        if (s.rfind("title ", 0) == 0) {
            PostMessageW(g_window, SET_TITLE, 0,
                         reinterpret_cast<LPARAM>(new std::wstring(wide(s.substr(6)))));
        } else if (s == "front") {
            PostMessageW(g_window, FRONT, 0, 0);
        } else if (s == "quit") {
            break;
        }
    }
    PostMessageW(g_window, WM_CLOSE, 0, 0);
    return 0;
}

int run_window(const wchar_t* cls, const wchar_t* title, int width, int height) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = cls;
    if (!RegisterClassW(&wc)) return 3;
    g_window = CreateWindowExW(0, cls, title, WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                               nullptr, inst, nullptr);
    if (!g_window) return 4;
    SetForegroundWindow(g_window);
    SetFocus(g_window);
    RECT r{};
    GetClientRect(g_window, &r);
    std::printf("ready pid=%lu w=%ld h=%ld fg=%d\n", GetCurrentProcessId(), r.right - r.left,
                r.bottom - r.top, GetForegroundWindow() == g_window ? 1 : 0);
    std::fflush(stdout);
    if (HANDLE t = CreateThread(nullptr, 0, read_commands, nullptr, 0, nullptr)) CloseHandle(t);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 6 && std::wcscmp(argv[1], L"--window") == 0) {
        return run_window(argv[2], argv[3], _wtoi(argv[4]), _wtoi(argv[5]));
    }
    Sleep(120000);
    return 0;
}
