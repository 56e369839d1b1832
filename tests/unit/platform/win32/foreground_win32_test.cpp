#include "platform/win32/foreground_win32.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/utf16.h"

using namespace tapmira;

namespace {

// A window of this process with a browser's class and a title; records what it is sent.
struct TestWindow {
    // Button messages with their point, key messages with their key.
    static inline std::vector<std::pair<UINT, LPARAM>> received;
    static inline double down_at = 0, up_at = 0;
    static double now_ms() {
        LARGE_INTEGER t, f;
        QueryPerformanceCounter(&t);
        QueryPerformanceFrequency(&f);
        return 1000.0 * static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
    }
    static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP) received.push_back({m, l});
        if (m == WM_KEYDOWN || m == WM_KEYUP) received.push_back({m, static_cast<LPARAM>(w)});
        if (m == WM_LBUTTONDOWN) down_at = now_ms();
        if (m == WM_LBUTTONUP) up_at = now_ms();
        return DefWindowProcW(h, m, w, l);
    }
    TestWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"Chrome_WidgetWin_1";
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, wc.lpszClassName, L"재생 #Shorts \U0001F600", WS_POPUP, 0, 0, 300,
                               201, nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~TestWindow() {
        if (hwnd) DestroyWindow(hwnd);
    }
    WindowId id() const { return reinterpret_cast<WindowId>(hwnd); }
    HWND hwnd = nullptr;
};

}  // namespace

// Top-level windows need a display, which the unit tests' Wine has not; the end-to-end run
// executes this program again under its X server, where it must not skip.
#define SKIP_WITHOUT_WINDOW(w) \
    if (!(w).hwnd) GTEST_SKIP() << "no display"

TEST(Win32Foreground, ReadsClassTitleAndProgramOfAWindow) {
    TestWindow w;
    SKIP_WITHOUT_WINDOW(w);
    Win32DesktopWindows desktop;
    EXPECT_EQ(desktop.class_name(w.id()), u"Chrome_WidgetWin_1");
    EXPECT_EQ(desktop.title(w.id(), 1023), u"재생 #Shorts \U0001F600");
    EXPECT_EQ(desktop.title(w.id(), 5), u"재생 #S");  // cut after as many units as asked

    const std::uint32_t pid = desktop.process_id(w.id());
    EXPECT_EQ(pid, GetCurrentProcessId());
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::u16string expected;
    for (DWORD i = 0; i < n; ++i) expected += static_cast<char16_t>(self[i]);
    EXPECT_EQ(desktop.program_path(pid), expected);

    EXPECT_EQ(desktop.class_name(0), u"");
    EXPECT_EQ(desktop.title(0, 1023), u"");
    EXPECT_EQ(desktop.process_id(0), 0u);
    EXPECT_EQ(desktop.program_path(0), u"");
}

TEST(Win32Foreground, TheClickGoesToTheMiddleOfTheClientAreaAndEscapeFollows) {
    TestWindow w;
    SKIP_WITHOUT_WINDOW(w);
    Win32DesktopWindows desktop;
    TestWindow::received.clear();
    ASSERT_TRUE(desktop.click_centre(w.id()).ok());
    ASSERT_TRUE(desktop.send_escape(w.id()).ok());
    const LPARAM centre = (100 << 16) | 150;  // 300 x 201: the halves drop their remainder
    EXPECT_EQ(TestWindow::received, (std::vector<std::pair<UINT, LPARAM>>{{WM_LBUTTONDOWN, centre},
                                                                          {WM_LBUTTONUP, centre},
                                                                          {WM_KEYDOWN, VK_ESCAPE},
                                                                          {WM_KEYUP, VK_ESCAPE}}));
    EXPECT_GE(TestWindow::up_at - TestWindow::down_at, 9.0);  // the button is held 10 ms

    WindowId gone = w.id();
    DestroyWindow(w.hwnd);
    w.hwnd = nullptr;
    Status click = desktop.click_centre(gone);
    EXPECT_FALSE(click.ok());
    EXPECT_EQ(click.text().rfind("GetClientRect [WinError 1400]", 0), 0u) << click.text();
    Status escape = desktop.send_escape(gone);
    EXPECT_FALSE(escape.ok());
    EXPECT_EQ(escape.text().rfind("SendMessageW [WinError 1400]", 0), 0u) << escape.text();
}

TEST(Win32Foreground, TheCentreDropsTheRemainderAndWrapsEachCoordinate) {
    const std::pair<RECT, LPARAM> cases[] = {
        {{0, 0, 1280, 721}, 360 * 65536 + 640},
        {{0, 0, 1, 1}, 0},
        {{0, 0, 3, 5}, 2 * 65536 + 1},
        {{0, 0, 140000, 70000}, 35000LL * 65536 + (70000 - 65536)},
        {{10, 20, 11, 23}, 1 * 65536 + 0},
        {{0, 0, -3, -1}, 0xFFFF0000LL | 0xFFFE},  // below zero rounds down
    };
    for (const auto& [rect, lparam] : cases) {
        SCOPED_TRACE(std::to_string(rect.right) + "x" + std::to_string(rect.bottom));
        EXPECT_EQ(client_centre(rect), lparam);
    }
}
