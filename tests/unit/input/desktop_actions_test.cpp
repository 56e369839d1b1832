#include "input/desktop_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/held_wakes.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "commands.h"
#include "desktop_fakes.h"
#include "file_fakes.h"
#include "platform/system.h"

using namespace tapmira;
using namespace tapmira::testing;
using Strings = std::vector<std::string>;
using Tasks = std::vector<InputTask>;
using Bytes = std::vector<unsigned char>;

namespace {

const std::string URL = "http://www.example.com/";
const InputTask PASTE = InputTask::hotkey({"ctrl", "v"});

struct Actions : ::testing::Test {
    RecordingLog rec;
    BoundedDropQueue queue{INPUT_QUEUE_CAPACITY, rec.log};
    FakeClipboard clipboard;
    FakeLauncher launcher;
    FakeScreen screen;
    Strings folders_made;
    std::string home = "C:\\Users\\민수";
    bool folders_fail = false;
    Strings other_files;  // files in the folder that no capture of this run made
    FakeClock clock;
    DesktopActions actions{
        rec.log,
        clipboard,
        launcher,
        screen,
        ScreenshotPlace{[this] { return home; }, [] { return LocalTime{2024, 1, 31, 9, 45, 1}; },
                        [this](const std::string& p) {
                            if (folders_fail) return Status::failed("disk full");
                            folders_made.push_back(p);
                            return Status::done();
                        },
                        [this](const std::string& p) {
                            return std::count(screen.saved.begin(), screen.saved.end(), p) +
                                       std::count(other_files.begin(), other_files.end(), p) >
                                   0;
                        },
                        &clock},
        URL};

    // The paste a "text" request with these fields makes.
    Tasks paste(const Json& fields) {
        return paste(std::get<cmd::Paste>(tapmira::testing::command_of("text", fields)));
    }
    Tasks paste(const cmd::Paste& p) {
        actions.text_paste(p, queue);
        Tasks out;
        while (auto t = queue.try_take()) out.push_back(std::move(*t));
        return out;
    }
    Strings errors() { return messages(rec, LogLevel::Error); }
};

}  // namespace

TEST_F(Actions, ThePastedTextReachesTheClipboardAsUtf16) {
    struct Case {
        Json text;
        std::u16string units;
    };
    const Case cases[] = {
        {"", u""},
        {"A", u"A"},
        {"한글", u"한글"},
        {"😀", u"\U0001F600"},  // two units for one emoji
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {42, u"42"},
        {-1.5, u"-1.5"},
        {true, u"true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.dump());
        clipboard.written.clear();
        EXPECT_EQ(paste({{"text", c.text}}), Tasks{PASTE});
        EXPECT_EQ(clipboard.written, std::vector<std::u16string>{c.units});
    }
    EXPECT_TRUE(rec.records().empty());
}

// Within a burst the receive loop holds the worker's wake-up; a paste sends it at once, since
// the next paste would write the clipboard before its keys were pressed.
TEST_F(Actions, APasteNeverLeavesItsKeysWaitingForTheEndOfABurst) {
    auto taken =
        std::async(std::launch::async, [&] { return queue.take(std::chrono::seconds(20)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    HeldWakes burst;
    burst.hold_from_now();
    actions.text_paste({cmd::Paste::What::Text, "abc"}, queue);
    EXPECT_FALSE(burst.any());
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(taken.get(), PASTE);
}

TEST_F(Actions, AFailedClipboardWriteIsLoggedAndStillPastes) {
    clipboard.held = u"old";
    clipboard.fail = "OpenClipboard 실패 (다른 앱이 점유 중)";
    EXPECT_FALSE(actions.set_clipboard("abc"));
    EXPECT_EQ(errors(), Strings{"set_clipboard: OpenClipboard 실패 (다른 앱이 점유 중)"});
    rec.clear();
    // The paste goes on with what the clipboard held.
    EXPECT_EQ(paste({{"text", "abc"}}), Tasks{PASTE});
    EXPECT_EQ(clipboard.held, u"old");
    EXPECT_EQ(errors(), Strings{"set_clipboard: OpenClipboard 실패 (다른 앱이 점유 중)"});
}

TEST_F(Actions, WhatIsNoTextNeverReachesTheClipboard) {
    // No field, or null: nothing at all.
    EXPECT_EQ(paste(Json::object()), Tasks{});
    EXPECT_EQ(paste({{"text", nullptr}}), Tasks{});
    EXPECT_TRUE(clipboard.written.empty());
    // Arrays and maps are no text: the paste of what the clipboard held goes on.
    EXPECT_EQ(paste({{"text", Json::array({1, 2})}}), Tasks{PASTE});
    EXPECT_EQ(paste({{"text", Json::object()}}), Tasks{PASTE});
    EXPECT_FALSE(actions.set_clipboard(std::nullopt));
    EXPECT_TRUE(clipboard.written.empty());
    EXPECT_TRUE(rec.records().empty());
    // Bytes that are no UTF-8 (here an encoded lone surrogate) fail before the clipboard,
    // and the failure passes to the caller with no paste queued.
    EXPECT_THROW(paste(cmd::Paste{cmd::Paste::What::Text, "a\xED\xA0\x80"}), std::exception);
    EXPECT_TRUE(clipboard.written.empty());
    EXPECT_EQ(queue.size(), 0u);
}

TEST_F(Actions, LaunchersStartTheirProgramsWithoutPhoneText) {
    const std::pair<Launch, Strings> cases[] = {
        {Launch::Explorer, {"program explorer"}},
        {Launch::CommandPrompt, {"shell start cmd"}},
        {Launch::Calculator, {"shell calc"}},
        {Launch::Notepad, {"shell notepad"}},
        {Launch::DefaultBrowser, {"open " + URL}},
        {Launch::Chrome, {"registered chrome.exe", "shell start chrome " + URL}},
        {Launch::Edge, {"registered msedge.exe", "shell start msedge " + URL}},
    };
    for (const auto& [what, calls] : cases) {
        launcher.calls.clear();
        EXPECT_TRUE(actions.launch(what).ok());
        EXPECT_EQ(launcher.calls, calls);
    }
    EXPECT_TRUE(rec.records().empty());
}

TEST_F(Actions, NamedBrowsersStartWhereWindowsRegistersThemElseThroughTheShell) {
    launcher.registered = {
        {"chrome.exe", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"},
        {"msedge.exe", "C:\\Edge\\msedge.exe"}};
    EXPECT_TRUE(actions.launch(Launch::Chrome).ok());
    EXPECT_TRUE(actions.launch(Launch::Edge).ok());
    EXPECT_EQ(launcher.calls,
              (Strings{"registered chrome.exe",
                       "program C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe " + URL,
                       "registered msedge.exe", "program C:\\Edge\\msedge.exe " + URL}));

    // Registered but failing to start, or a registry that throws: the shell fallback.
    launcher.calls.clear();
    launcher.fail = {"program"};
    EXPECT_TRUE(actions.launch(Launch::Chrome).ok());
    launcher.fail.clear();
    launcher.registry_throws = true;
    EXPECT_TRUE(actions.launch(Launch::Edge).ok());
    EXPECT_EQ(launcher.calls,
              (Strings{"registered chrome.exe",
                       "program C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe " + URL,
                       "shell start chrome " + URL, "registered msedge.exe",
                       "shell start msedge " + URL}));
    EXPECT_TRUE(rec.records().empty());
}

TEST_F(Actions, StartFailuresAreLoggedExceptTheDefaultBrowsersWhichPassOn) {
    launcher.fail = {"program", "shell", "open"};
    EXPECT_TRUE(actions.launch(Launch::Explorer).ok());
    EXPECT_TRUE(actions.launch(Launch::CommandPrompt).ok());
    EXPECT_TRUE(actions.launch(Launch::Edge).ok());
    EXPECT_EQ(errors(), (Strings{"Popen 실패 [['explorer']]: cannot start explorer",
                                 "Popen 실패 [start cmd]: no shell",
                                 "Popen 실패 [start msedge " + URL + "]: no shell"}));
    Status opened = actions.launch(Launch::DefaultBrowser);
    EXPECT_FALSE(opened.ok());
    EXPECT_EQ(opened.text(), "no association");
}

TEST_F(Actions, TheStartPageMustBeSafeOnACommandLine) {
    EXPECT_TRUE(is_shell_safe_url("http://www.google.com/"));
    EXPECT_TRUE(is_shell_safe_url("http://search.example/?hl=ko"));
    for (const char* bad :
         {"", "http://a/?x=1&y=2", "http://a/%41", "http://a b/", "http://a/\"", "http://a/^|",
          "http://a/(x)", "http://a/!x", "http://a/<x>", "http://a/,x", "http://a/;x"}) {
        EXPECT_FALSE(is_shell_safe_url(bad)) << bad;
    }
    EXPECT_THROW(DesktopActions(rec.log, clipboard, launcher, screen, {}, "http://a/&calc"),
                 std::invalid_argument);
}

TEST_F(Actions, TheScreenshotIsSavedUnderPicturesThenOpened) {
    actions.full_screenshot();
    const std::string folder = "C:\\Users\\민수\\Pictures\\Screenshots";
    const std::string file = folder + "\\Screenshot_20240131_094501.png";
    EXPECT_EQ(folders_made, Strings{folder});
    EXPECT_EQ(screen.saved, Strings{file});
    EXPECT_EQ(launcher.calls, Strings{"open " + file});
    EXPECT_EQ(messages(rec, LogLevel::Info), Strings{"스크린샷 저장: " + file});

    home = "D:\\profile\\";  // a trailing backslash is not doubled
    clock.t += MIN_SCREENSHOT_INTERVAL;
    actions.full_screenshot();
    EXPECT_EQ(screen.saved.back(),
              "D:\\profile\\Pictures\\Screenshots\\Screenshot_20240131_094501.png");
}

// At most one capture a second from the start of one to the start of the next; a failed
// capture counts too. Each row: seconds since the previous request, and whether it captures.
TEST_F(Actions, CapturesStartAtMostOnceASecond) {
    const struct {
        double after;
        bool captures;
    } requests[] = {
        {0, true},      {0, false},    {0.5, false},  {0.375, false},
        {0.125, true},  {0.25, false}, {0.875, true}, {0.9375, false},
        {0.0625, true}, {5, true},     {1, true},
    };
    int saved = 0;
    Strings expected_info;
    for (const auto& r : requests) {
        clock.t += r.after;
        actions.full_screenshot();
        saved += r.captures;
        expected_info.push_back(r.captures ? "스크린샷 저장: " + screen.saved.back()
                                           : "스크린샷 1초 간격 제한 — 요청 무시");
        EXPECT_EQ(screen.saved.size(), static_cast<std::size_t>(saved)) << "at " << clock.t;
        EXPECT_EQ(launcher.calls.size(), static_cast<std::size_t>(saved))
            << "one viewer per capture";
    }
    EXPECT_EQ(messages(rec, LogLevel::Info), expected_info);

    // A capture that fails still starts the second.
    rec.clear();
    clock.t += 2;
    screen.fail = true;
    actions.full_screenshot();
    screen.fail = false;
    clock.t += 0.8;
    actions.full_screenshot();
    EXPECT_EQ(errors(), Strings{"스크린샷 실패: capture refused"});
    EXPECT_EQ(messages(rec, LogLevel::Info), Strings{"스크린샷 1초 간격 제한 — 요청 무시"});
}

TEST_F(Actions, CapturesWithinOneSecondEachGetAFileOfTheirOwn) {
    const std::string stem = "C:\\Users\\민수\\Pictures\\Screenshots\\Screenshot_20240131_094501";
    other_files = {stem + "_3.png"};  // left by an earlier run
    // The wall clock's second stays (it may be set back); the monotonic one moves on.
    for (int i = 0; i < 3; ++i, clock.t += MIN_SCREENSHOT_INTERVAL) actions.full_screenshot();
    EXPECT_EQ(screen.saved, (Strings{stem + ".png", stem + "_2.png", stem + "_4.png"}));
    EXPECT_EQ(messages(rec, LogLevel::Info),
              (Strings{"스크린샷 저장: " + stem + ".png", "스크린샷 저장: " + stem + "_2.png",
                       "스크린샷 저장: " + stem + "_4.png"}));
    // A second with every name taken fails rather than overwrite one.
    for (int n = 5; n <= MAX_SCREENSHOTS_PER_SECOND; ++n)
        other_files.push_back(stem + "_" + std::to_string(n) + ".png");
    other_files.push_back(stem + "_3.png");
    actions.full_screenshot();
    EXPECT_EQ(screen.saved.size(), 3u);
    EXPECT_EQ(errors(), Strings{"스크린샷 실패: 같은 초의 스크린샷 파일 이름이 모두 쓰임"});
}

TEST_F(Actions, ScreenshotFailuresEndTheCaptureWithOneLine) {
    // The file was saved but cannot be opened: it stays, and the failure line replaces the
    // saved line.
    launcher.fail = {"open"};
    actions.full_screenshot();
    EXPECT_EQ(screen.saved.size(), 1u);
    EXPECT_EQ(errors(), Strings{"스크린샷 실패: no association"});

    rec.clear();
    launcher.calls.clear();
    screen.fail = true;
    clock.t += MIN_SCREENSHOT_INTERVAL;
    actions.full_screenshot();
    EXPECT_TRUE(launcher.calls.empty());
    EXPECT_EQ(errors(), Strings{"스크린샷 실패: capture refused"});

    rec.clear();
    folders_fail = true;
    clock.t += MIN_SCREENSHOT_INTERVAL;
    actions.full_screenshot();
    EXPECT_EQ(errors(), Strings{"스크린샷 실패: disk full"});

    rec.clear();
    folders_fail = false;
    home.clear();
    clock.t += MIN_SCREENSHOT_INTERVAL;
    actions.full_screenshot();
    EXPECT_EQ(errors(), Strings{"스크린샷 실패: 사용자 폴더를 알 수 없습니다"});
    EXPECT_TRUE(messages(rec, LogLevel::Info).empty());
}

TEST(ScreenshotFolders, AreMadeWithTheirParents) {
    tapmira::testing::TempDir tmp;
    const auto& base = tmp.path();
    const std::string folder = to_utf8((base / "Pictures" / "Screenshots").wstring());
    EXPECT_TRUE(make_folders_on_disk(folder).ok());  // neither exists yet
    EXPECT_TRUE(make_folders_on_disk(folder).ok());  // an existing folder is no error
    EXPECT_TRUE(std::filesystem::is_directory(base / "Pictures" / "Screenshots"));
    // A file where the folder should be is.
    std::ofstream(base / "file") << "x";
    Status blocked = make_folders_on_disk(to_utf8((base / "file" / "sub").wstring()));
    EXPECT_FALSE(blocked.ok());
    EXPECT_NE(blocked.text().find("폴더를 만들 수 없습니다"), std::string::npos);
    EXPECT_TRUE(exists_on_disk(to_utf8((base / "file").wstring())));
    EXPECT_FALSE(exists_on_disk(to_utf8((base / "Screenshot_20240131_094501.png").wstring())));
}

TEST(Utf16Text, ConversionsAndCharacterCounts) {
    EXPECT_EQ(utf8_to_utf16("a한😀"), u"a한\U0001F600");
    EXPECT_EQ(utf16_to_utf8(u"a한\U0001F600"), "a한😀");
    // Lone surrogates, as a window title may hold, become U+FFFD.
    EXPECT_EQ(utf16_to_utf8(std::u16string{u'x', char16_t(0xD800), u'y', char16_t(0xDC00)}),
              "x\uFFFDy\uFFFD");
    EXPECT_EQ(first_characters(u"ab\U0001F600c", 3), u"ab\U0001F600");
    EXPECT_EQ(first_characters(u"ab", 70), u"ab");
    EXPECT_THROW(utf8_to_utf16("\xC0\xAF"), std::exception);
}

// ASCII is converted a word at a time and the usual sequences inline: every character, and
// every fault, must come out as a plain decode after the full check would have it, wherever
// the ASCII run before it ends.
TEST(Utf16Text, ConversionMatchesAPlainDecodeAtEveryOffset) {
    // Checked a character at a time by the full rules, then decoded.
    auto reference = [](const std::string& s) {
        for (std::size_t i = 0; i < s.size();) {
            const char* reason = "";
            const std::size_t len = utf8_sequence_length(s, i, &reason);
            if (len == 0) {
                char buf[160];
                std::snprintf(buf, sizeof buf,
                              "'utf-8' codec can't decode byte 0x%02x in position %zu: %s",
                              static_cast<unsigned>(static_cast<unsigned char>(s[i])), i, reason);
                throw Utf8Error(buf);
            }
            i += len;
        }
        std::u16string out;
        for (std::size_t i = 0; i < s.size();) {
            char32_t c = decode_utf8(s, i);
            if (c >= 0x10000) {
                out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                out += static_cast<char16_t>(c);
            }
        }
        return out;
    };
    const char* pieces[] = {
        "\xc2\x80", "\xc3\xa9", "\xdf\xbf", "\xe0\xa0\x80", "한", "\xed\x9f\xbf", "\xee\x80\x80",
        "\xef\xbf\xbf", "\xf0\x90\x80\x80", "😀", "\xf4\x8f\xbf\xbf", "\x7f",
        // faults: bad starts, cut and bad continuations, overlong, surrogate, past U+10FFFF
        "\xff", "\x80", "\xc1\xbf", "\xc3(", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xe4\xb8",
        "\xe4(\x80", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80"};
    for (std::size_t run = 0; run <= 17; ++run) {
        for (const char* piece : pieces) {
            for (const std::string& tail : {std::string(), std::string(9, 'z')}) {
                const std::string text = std::string(run, 'a') + piece + tail;
                std::string expected_error, error;
                std::u16string expected, got;
                try {
                    expected = reference(text);
                } catch (const Utf8Error& e) {
                    expected_error = e.what();
                }
                try {
                    got = utf8_to_utf16(text);
                } catch (const Utf8Error& e) {
                    error = e.what();
                }
                EXPECT_EQ(got, expected) << run << " " << piece;
                EXPECT_EQ(error, expected_error) << run << " " << piece;
            }
        }
    }
}
