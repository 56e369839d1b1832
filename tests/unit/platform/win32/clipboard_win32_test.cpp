#include "platform/win32/clipboard_win32.h"

#include <gtest/gtest.h>

#include <string>

#include "base/log.h"
#include "input/desktop_actions.h"

using namespace tapmira;

namespace {

class NoLauncher final : public ProcessLauncher {
  public:
    CallStatus start_program(const std::vector<std::string>&) override {
        return CallStatus::failed("-");
    }
    CallStatus start_shell(const std::string&) override { return CallStatus::failed("-"); }
    std::optional<std::string> registered_program(const std::string&) override {
        return std::nullopt;
    }
    CallStatus shell_open(const std::string&) override { return CallStatus::failed("-"); }
};
class NoScreen final : public ScreenCapture {
  public:
    CallStatus save_png(const std::string&) override { return CallStatus::failed("-"); }
};

// The clipboard's Unicode text and the size of its block, as another program reads them.
std::pair<std::u16string, SIZE_T> read_clipboard() {
    std::pair<std::u16string, SIZE_T> out;
    if (!OpenClipboard(nullptr)) return out;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        out.second = GlobalSize(h);
        if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
            for (const wchar_t* c = p; *c; ++c) out.first += static_cast<char16_t>(*c);
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return out;
}

}  // namespace

TEST(Win32Clipboard, HangulAndEmojiArriveWhole) {
    Log log;
    Win32Clipboard clipboard;
    ASSERT_NE(clipboard.owner_window(), nullptr);
    NoLauncher launcher;
    NoScreen screen;
    DesktopActions actions(log, clipboard, launcher, screen, {}, "http://www.example.com/");

    ASSERT_TRUE(actions.set_clipboard("안녕 😀!"));
    auto [text, size] = read_clipboard();
    EXPECT_EQ(text, u"안녕 \U0001F600!");
    EXPECT_GE(size, 14u);  // 6 units and the NUL
    // Our window owns it, as Windows needs for the data to stay.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(GetClipboardOwner(), clipboard.owner_window());
    CloseClipboard();

    ASSERT_TRUE(actions.set_clipboard(""));
    EXPECT_EQ(read_clipboard().first, u"");
}

TEST(Win32Clipboard, AClipboardHeldOpenElsewhereFailsAtOnce) {
    Log log;
    Win32Clipboard clipboard;
    NoLauncher launcher;
    NoScreen screen;
    DesktopActions actions(log, clipboard, launcher, screen, {}, "http://www.example.com/");
    ASSERT_TRUE(actions.set_clipboard("before"));

    // Another window of another thread holds it open.
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct Ctx {
        HANDLE opened, release;
    } ctx{opened, release};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* c = static_cast<Ctx*>(p);
            HWND w = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     nullptr, nullptr);
            OpenClipboard(w);
            SetEvent(c->opened);
            WaitForSingleObject(c->release, 10000);
            CloseClipboard();
            DestroyWindow(w);
            return 0;
        },
        &ctx, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(opened, 10000), WAIT_OBJECT_0);
    DWORD started = GetTickCount();
    EXPECT_FALSE(actions.set_clipboard("after"));
    EXPECT_LT(GetTickCount() - started, 1000u);  // no retries, no waiting
    SetEvent(release);
    WaitForSingleObject(t, 10000);
    CloseHandle(t);
    CloseHandle(opened);
    CloseHandle(release);
    EXPECT_EQ(read_clipboard().first, u"before");
}
