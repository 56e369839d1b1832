#include "platform/win32/clipboard_win32.h"

#include <gtest/gtest.h>

#include <string>

#include <algorithm>
#include <stdexcept>
#include <vector>

using namespace tapmira;

namespace {

// The real calls, recorded; a failure set here is returned instead of making the call (a
// failed GlobalAlloc or GlobalLock cannot be had otherwise).
class RecordedCalls final : public ClipboardCalls {
  public:
    std::vector<std::string> calls;
    std::string fail;      // the call that fails
    std::string throw_in;  // the call that throws
    int blocks_out = 0;    // allocated and not freed nor taken by the clipboard

    HGLOBAL global_alloc(UINT flags, SIZE_T bytes) override {
        note("GlobalAlloc " + std::to_string(flags) + " " + std::to_string(bytes), "GlobalAlloc");
        if (fail == "GlobalAlloc") return nullptr;
        HGLOBAL b = ClipboardCalls::global_alloc(flags, bytes);
        if (b) ++blocks_out;
        return b;
    }
    void* global_lock(HGLOBAL b) override {
        note("GlobalLock");
        return fail == "GlobalLock" ? nullptr : ClipboardCalls::global_lock(b);
    }
    void global_unlock(HGLOBAL b) override {
        calls.push_back("GlobalUnlock");
        ClipboardCalls::global_unlock(b);
    }
    void global_free(HGLOBAL b) override {
        calls.push_back("GlobalFree");
        --blocks_out;
        ClipboardCalls::global_free(b);
    }
    bool open_clipboard(HWND owner) override {
        note("OpenClipboard");
        return fail != "OpenClipboard" && ClipboardCalls::open_clipboard(owner);
    }
    bool empty_clipboard() override {
        note("EmptyClipboard");
        return fail != "EmptyClipboard" && ClipboardCalls::empty_clipboard();
    }
    bool set_clipboard_data(UINT format, HGLOBAL b) override {
        note("SetClipboardData " + std::to_string(format), "SetClipboardData");
        if (fail == "SetClipboardData" || !ClipboardCalls::set_clipboard_data(format, b))
            return false;
        --blocks_out;  // the clipboard's now
        return true;
    }
    void close_clipboard() override {
        calls.push_back("CloseClipboard");
        ClipboardCalls::close_clipboard();
    }

  private:
    void note(const std::string& call, const std::string& name = "") {
        calls.push_back(call);
        if (throw_in == (name.empty() ? call : name)) throw std::runtime_error(call + " threw");
    }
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
    RecordedCalls calls;
    Win32Clipboard clipboard(calls);
    ASSERT_NE(clipboard.owner_window(), nullptr);

    ASSERT_TRUE(clipboard.set_text(u"안녕 \U0001F600!").ok());
    auto [text, size] = read_clipboard();
    EXPECT_EQ(text, u"안녕 \U0001F600!");
    EXPECT_GE(size, 14u);  // 6 units and the NUL
    EXPECT_EQ(calls.calls, (std::vector<std::string>{
                               "GlobalAlloc 2 14", "GlobalLock", "GlobalUnlock", "OpenClipboard",
                               "EmptyClipboard", "SetClipboardData 13", "CloseClipboard"}));
    EXPECT_EQ(calls.blocks_out, 0);  // the clipboard owns the block; nothing freed
    // Our window owns it, as Windows needs for the data to stay.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(GetClipboardOwner(), clipboard.owner_window());
    CloseClipboard();

    ASSERT_TRUE(clipboard.set_text(u"").ok());
    EXPECT_EQ(read_clipboard().first, u"");
}

TEST(Win32Clipboard, EveryFailureNamesItsStepFreesTheBlockAndLeavesTheOldText) {
    struct Case {
        const char* fail;
        std::string says;
        std::vector<std::string> tail;  // the calls after GlobalAlloc
    };
    const Case cases[] = {
        {"GlobalAlloc", "GlobalAlloc 실패 (size=8)", {}},
        {"GlobalLock", "GlobalLock 실패", {"GlobalLock", "GlobalFree"}},
        {"OpenClipboard",
         "OpenClipboard 실패 (다른 앱이 점유 중)",
         {"GlobalLock", "GlobalUnlock", "OpenClipboard", "GlobalFree"}},
        {"EmptyClipboard",
         "EmptyClipboard 실패",
         {"GlobalLock", "GlobalUnlock", "OpenClipboard", "EmptyClipboard", "CloseClipboard",
          "GlobalFree"}},
        {"SetClipboardData",
         "SetClipboardData 실패",
         {"GlobalLock", "GlobalUnlock", "OpenClipboard", "EmptyClipboard", "SetClipboardData 13",
          "CloseClipboard", "GlobalFree"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        Win32Clipboard plain;
        ASSERT_TRUE(plain.set_text(u"old").ok());
        RecordedCalls calls;
        calls.fail = c.fail;
        Win32Clipboard clipboard(calls);
        Status status = clipboard.set_text(u"abc");
        EXPECT_FALSE(status.ok());
        EXPECT_EQ(status.text(), c.says);
        std::vector<std::string> expected = {"GlobalAlloc 2 8"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(calls.calls, expected);
        EXPECT_EQ(calls.blocks_out, 0);
        // EmptyClipboard is the last step that may fail and still leave the text: a failed
        // SetClipboardData comes after the clipboard was emptied.
        if (std::string(c.fail) != "SetClipboardData") {
            EXPECT_EQ(read_clipboard().first, u"old");
        }
    }
}

TEST(Win32Clipboard, AThrowingCallStillFreesTheBlockAndClosesTheClipboard) {
    for (const char* where : {"GlobalLock", "OpenClipboard", "SetClipboardData"}) {
        SCOPED_TRACE(where);
        RecordedCalls calls;
        calls.throw_in = where;
        Win32Clipboard clipboard(calls);
        EXPECT_THROW((void)clipboard.set_text(u"x"), std::runtime_error);
        EXPECT_EQ(calls.blocks_out, 0);
        EXPECT_EQ(std::count(calls.calls.begin(), calls.calls.end(), "CloseClipboard"),
                  std::string(where) == "SetClipboardData" ? 1 : 0);
    }
}

TEST(Win32Clipboard, AClipboardHeldOpenElsewhereFailsAtOnce) {
    Win32Clipboard clipboard;
    ASSERT_TRUE(clipboard.set_text(u"before").ok());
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
    Status status = clipboard.set_text(u"after");
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.text(), "OpenClipboard 실패 (다른 앱이 점유 중)");
    EXPECT_LT(GetTickCount() - started, 1000u);  // no retries, no waiting
    SetEvent(release);
    WaitForSingleObject(t, 10000);
    CloseHandle(t);
    CloseHandle(opened);
    CloseHandle(release);
    EXPECT_EQ(read_clipboard().first, u"before");
}
