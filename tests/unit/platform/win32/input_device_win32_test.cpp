#include "platform/win32/input_device_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/keys.h"

using namespace tapmira;

TEST(Win32KeyMapping, EveryTableKeyHasAVirtualKeyAndOnlyTheseAreExtended) {
    const std::set<std::string_view> extended = {"up",
                                                 "down",
                                                 "left",
                                                 "right",
                                                 "insert",
                                                 "ins",
                                                 "delete",
                                                 "del",
                                                 "home",
                                                 "end",
                                                 "pageup",
                                                 "pgup",
                                                 "pagedown",
                                                 "pgdn",
                                                 "win",
                                                 "winleft",
                                                 "winright",
                                                 "menu",
                                                 "numlock",
                                                 "playpause",
                                                 "volumeup",
                                                 "volumedown",
                                                 "volumemute",
                                                 "nexttrack",
                                                 "prevtrack",
                                                 "stop",
                                                 "browserback",
                                                 "browserforward",
                                                 "browserrefresh",
                                                 "browserhome"};
    std::set<WORD> distinct;
    const HKL layout = GetKeyboardLayout(0);
    for (std::size_t i = 0; i < KEY_TABLE.size(); ++i) {
        const KeyRow& row = KEY_TABLE[i];
        SCOPED_TRACE(std::string(row.name));
        auto code = key_code_for(Key::of_row(i), layout);
        ASSERT_TRUE(code);
        EXPECT_NE(code->vk, 0);
        EXPECT_EQ(code->vk, row.vk);
        EXPECT_EQ(code->extended, extended.count(row.name) == 1);
        EXPECT_EQ(code->modifiers, 0);
        distinct.insert(code->vk);
        // A scan code of the table's own is the one the layout gives this virtual key; the
        // others are the layout's.
        EXPECT_EQ(code->scan, MapVirtualKeyExW(row.vk, MAPVK_VK_TO_VSC, layout));
    }
    // 108 names, six keys with two names each, and "win" is "winleft".
    EXPECT_EQ(distinct.size(), 108u - 6u - 1u);
}

TEST(Win32KeyMapping, NamesMapToTheirVirtualKeys) {
    const std::pair<const char*, WORD> cases[] = {
        {"a", 'A'},
        {"z", 'Z'},
        {"0", '0'},
        {"9", '9'},
        {"f1", VK_F1},
        {"f24", VK_F24},
        {"enter", VK_RETURN},
        {"return", VK_RETURN},
        {"esc", VK_ESCAPE},
        {"backspace", VK_BACK},
        {"pgup", VK_PRIOR},
        {"pagedown", VK_NEXT},
        {"ctrl", VK_CONTROL},
        {"shift", VK_SHIFT},
        {"alt", VK_MENU},
        {"win", VK_LWIN},
        {"winright", VK_RWIN},
        {"menu", VK_APPS},
        {"playpause", VK_MEDIA_PLAY_PAUSE},
        {"volumemute", VK_VOLUME_MUTE},
        {"prevtrack", VK_MEDIA_PREV_TRACK},
        {"stop", VK_MEDIA_STOP},
        {"browserrefresh", VK_BROWSER_REFRESH},
        {"hangul", VK_HANGUL},
        {"hanja", VK_HANJA},
        {"printscreen", VK_SNAPSHOT},
        {"scrolllock", VK_SCROLL},
        {"pause", VK_PAUSE},
        {"capslock", VK_CAPITAL},
        {"+", VK_OEM_PLUS},
        {"-", VK_OEM_MINUS},
    };
    for (const auto& [name, vk] : cases) {
        SCOPED_TRACE(name);
        auto key = table_key(name);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->row()->vk, vk);
    }
}

TEST(Win32KeyMapping, ACharacterGoesThroughTheLayoutAndAnUnknownKeyNowhere) {
    HKL layout = GetKeyboardLayout(0);
    EXPECT_FALSE(key_code_for(Key::unknown(), layout));
    // What a character maps to is the layout's.
    SHORT r = VkKeyScanExW(L'/', layout);
    auto slash = key_code_for(Key::character(U'/'), layout);
    if (r == -1) {
        EXPECT_FALSE(slash);
    } else {
        ASSERT_TRUE(slash);
        EXPECT_EQ(slash->vk, LOBYTE(r));
        EXPECT_EQ(slash->modifiers, HIBYTE(r) & 7);
    }
}

TEST(Win32PointerMove, NormalisedCoordinatesLandOnTheExactPixel) {
    for (LONG extent : {640L, 1024L, 1280L, 1366L, 1920L, 2560L, 3840L, 5760L, 7680L}) {
        for (LONG x = 0; x < extent; ++x) {
            LONG n = normalised_coordinate(x, extent);
            ASSERT_GE(n, 0);
            ASSERT_LE(n, 65535);
            // However the system converts back to pixels, it is this pixel.
            ASSERT_EQ(n * static_cast<long long>(extent) / 65536, x) << extent;
            ASSERT_EQ(std::lround(n * static_cast<double>(extent) / 65536), x) << extent;
            ASSERT_EQ(n * static_cast<long long>(extent) / 65535, x) << extent;
        }
    }
}

namespace {

// Stands in for SendInput: records every call and takes at most `accept` events of one call
// (all when negative), the way a refusal part-way through looks.
struct SendInputRecord {
    std::vector<std::vector<INPUT>> calls;
    int accept_first_call = -1;
};
SendInputRecord g_send;

UINT WINAPI fake_send_input(UINT n, LPINPUT inputs, int size) {
    EXPECT_EQ(size, static_cast<int>(sizeof(INPUT)));
    g_send.calls.emplace_back(inputs, inputs + n);
    if (g_send.calls.size() == 1 && g_send.accept_first_call >= 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::min<UINT>(n, static_cast<UINT>(g_send.accept_first_call));
    }
    return n;
}

struct KeyEvent {
    WORD vk;
    bool up;
    bool extended;
    bool operator==(const KeyEvent&) const = default;
};

std::vector<KeyEvent> key_events(const std::vector<INPUT>& call) {
    std::vector<KeyEvent> out;
    for (const INPUT& in : call) {
        EXPECT_EQ(in.type, static_cast<DWORD>(INPUT_KEYBOARD));
        EXPECT_FALSE(in.ki.dwFlags & KEYEVENTF_SCANCODE);  // the virtual key counts too
        out.push_back({in.ki.wVk, (in.ki.dwFlags & KEYEVENTF_KEYUP) != 0,
                       (in.ki.dwFlags & KEYEVENTF_EXTENDEDKEY) != 0});
    }
    return out;
}

struct FakeSend : ::testing::Test {
    void SetUp() override { g_send = {}; }
    Win32InputDevice device{&fake_send_input};
};

}  // namespace

TEST_F(FakeSend, KeysGoOutWithVirtualKeyScanCodeAndExtendedFlag) {
    ASSERT_TRUE(device.key_down(key("delete")).ok());
    ASSERT_TRUE(device.key_up(key("delete")).ok());
    ASSERT_TRUE(device.key_down(key("a")).ok());
    ASSERT_EQ(g_send.calls.size(), 3u);
    EXPECT_EQ(key_events(g_send.calls[0]), (std::vector<KeyEvent>{{VK_DELETE, false, true}}));
    EXPECT_EQ(key_events(g_send.calls[1]), (std::vector<KeyEvent>{{VK_DELETE, true, true}}));
    EXPECT_EQ(key_events(g_send.calls[2]), (std::vector<KeyEvent>{{'A', false, false}}));
    EXPECT_EQ(g_send.calls[2][0].ki.wScan,
              MapVirtualKeyExW('A', MAPVK_VK_TO_VSC, GetKeyboardLayout(0)));
}

TEST_F(FakeSend, WheelAmountsPassUnchangedAndSigned) {
    ASSERT_TRUE(device.wheel(450).ok());
    ASSERT_TRUE(device.wheel(-3).ok());
    ASSERT_TRUE(device.wheel(std::int64_t{1} << 40).ok());
    ASSERT_EQ(g_send.calls.size(), 3u);
    EXPECT_EQ(g_send.calls[0][0].mi.dwFlags, static_cast<DWORD>(MOUSEEVENTF_WHEEL));
    EXPECT_EQ(static_cast<std::int32_t>(g_send.calls[0][0].mi.mouseData), 450);
    EXPECT_EQ(static_cast<std::int32_t>(g_send.calls[1][0].mi.mouseData), -3);
    EXPECT_EQ(static_cast<std::int32_t>(g_send.calls[2][0].mi.mouseData), INT32_MAX);
}

TEST_F(FakeSend, AClickHalfRefusedSendsItsButtonUpAndSaysWhy) {
    g_send.accept_first_call = 1;
    Status r = device.click(MouseButton::Right);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.text().rfind("SendInput: 1/2 events [WinError 5]", 0), 0u) << r.text();
    ASSERT_EQ(g_send.calls.size(), 2u);
    EXPECT_EQ(g_send.calls[0][0].mi.dwFlags, static_cast<DWORD>(MOUSEEVENTF_RIGHTDOWN));
    ASSERT_EQ(g_send.calls[1].size(), 1u);
    EXPECT_EQ(g_send.calls[1][0].mi.dwFlags, static_cast<DWORD>(MOUSEEVENTF_RIGHTUP));
}

TEST_F(FakeSend, AKeyDownRefusedOutrightSendsNothingMore) {
    g_send.accept_first_call = 0;
    Status r = device.key_down(key("ctrl"));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(g_send.calls.size(), 1u);
}

TEST_F(FakeSend, ACharacterNeedingShiftTakesItsShiftBackWhenHalfRefused) {
    HKL layout = GetKeyboardLayout(0);
    SHORT r = VkKeyScanExW(L'?', layout);
    if (r == -1 || !(HIBYTE(r) & 1)) GTEST_SKIP() << "this keyboard layout types '?' without shift";
    g_send.accept_first_call = 1;  // shift went down, the key did not
    EXPECT_FALSE(device.key_down(Key::character(U'?')).ok());
    ASSERT_EQ(g_send.calls.size(), 2u);
    EXPECT_EQ(key_events(g_send.calls[0]),
              (std::vector<KeyEvent>{{VK_SHIFT, false, false}, {LOBYTE(r), false, false}}));
    EXPECT_EQ(key_events(g_send.calls[1]), (std::vector<KeyEvent>{{VK_SHIFT, true, false}}));

    // Whole: shift and the key down, then the key and shift up.
    g_send = {};
    ASSERT_TRUE(device.key_down(Key::character(U'?')).ok());
    ASSERT_TRUE(device.key_up(Key::character(U'?')).ok());
    EXPECT_EQ(key_events(g_send.calls[1]),
              (std::vector<KeyEvent>{{LOBYTE(r), true, false}, {VK_SHIFT, true, false}}));
}
