#include "platform/win32/foreground_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "input/foreground.h"
#include "base/utf16.h"

using namespace tapmira;

namespace {

// A window of this process with a browser's class and a title; records what it is sent.
struct TestWindow {
    static inline std::vector<std::pair<UINT, LPARAM>> received;
    static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP || m == WM_KEYDOWN) received.push_back({m, l});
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
    Win32ForegroundWindows fg;
    EXPECT_EQ(window_class_name(fg, w.id()), u"Chrome_WidgetWin_1");
    EXPECT_EQ(window_title(fg, w.id(), 1024), u"재생 #Shorts \U0001F600");
    // A small buffer is cut with its NUL, as the caller's size says.
    std::array<char16_t, 6> small{};
    EXPECT_EQ(fg.get_class_name(w.id(), small.data(), 6), 5);
    EXPECT_EQ(std::u16string(small.data()), u"Chrom");

    std::uint32_t pid = 0;
    EXPECT_NE(fg.get_window_thread_process_id(w.id(), &pid), 0u);
    EXPECT_EQ(pid, GetCurrentProcessId());
    ProcessHandleId h = fg.open_process(QUERY_LIMITED_INFORMATION_ACCESS, false, pid);
    ASSERT_NE(h, 0u);
    std::array<char16_t, 512> path{};
    std::uint32_t size = 512;
    ASSERT_TRUE(fg.query_full_process_image_name(h, 0, path.data(), &size));
    EXPECT_TRUE(fg.close_handle(h));
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::u16string expected;
    for (DWORD i = 0; i < n; ++i) expected += static_cast<char16_t>(self[i]);
    EXPECT_EQ(std::u16string(path.data(), size), expected);

    EXPECT_EQ(window_class_name(fg, 0), u"");
    EXPECT_EQ(fg.open_process(QUERY_LIMITED_INFORMATION_ACCESS, false, 0), 0u);
}

TEST(Win32WindowMessages, ButtonMessagesCarryTheirPointAndDeadWindowsFail) {
    TestWindow w;
    SKIP_WITHOUT_WINDOW(w);
    Win32WindowMessages messages;
    ClientRect rect;
    ASSERT_TRUE(messages.get_client_rect(w.id(), rect).ok);
    EXPECT_EQ(rect.right - rect.left, 300);
    EXPECT_EQ(rect.bottom - rect.top, 201);
    TestWindow::received.clear();
    EXPECT_TRUE(messages.send_message(w.id(), WM_LBUTTONDOWN, 0, (100 << 16) | 150).ok);
    EXPECT_TRUE(messages.send_message(w.id(), WM_KEYDOWN, VK_ESCAPE, 0).ok);
    ASSERT_EQ(TestWindow::received.size(), 2u);
    EXPECT_EQ(TestWindow::received[0],
              (std::pair<UINT, LPARAM>{WM_LBUTTONDOWN, (100 << 16) | 150}));

    WindowId gone = w.id();
    DestroyWindow(w.hwnd);
    w.hwnd = nullptr;
    EXPECT_FALSE(messages.get_client_rect(gone, rect).ok);
    CallStatus s = messages.send_message(gone, WM_LBUTTONDOWN, 0, 0);
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.error.find("1400"), std::string::npos) << s.error;
}
