#include "platform/win32/input_device_win32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "input/key_names.h"

using namespace tapmira;

namespace {

std::set<std::string_view> vocabulary() {
    std::set<std::string_view> all(SINGLE_KEY_NAMES.begin(), SINGLE_KEY_NAMES.end());
    all.insert(CHORD_ONLY_KEY_NAMES.begin(), CHORD_ONLY_KEY_NAMES.end());
    return all;
}

}  // namespace

TEST(Win32KeyMapping, EveryVocabularyNameHasAKeyAndOnlyTheseAreExtended) {
    const std::set<std::string_view> extended = {
        "up", "down", "left", "right", "insert", "ins", "delete", "del", "home", "end",
        "pageup", "pgup", "pagedown", "pgdn", "win", "winleft", "winright", "menu", "numlock",
        "playpause", "volumeup", "volumedown", "volumemute", "nexttrack", "prevtrack", "stop",
        "browserback", "browserforward", "browserrefresh", "browserhome"};
    std::set<WORD> distinct;
    for (std::string_view name : vocabulary()) {
        SCOPED_TRACE(std::string(name));
        auto key = vocabulary_key(name);
        ASSERT_TRUE(key);
        EXPECT_NE(key->vk, 0);
        EXPECT_EQ(key->extended, extended.count(name) == 1);
        distinct.insert(key->vk);
        auto code = key_code_for(name, GetKeyboardLayout(0));
        ASSERT_TRUE(code);
        EXPECT_EQ(code->vk, key->vk);
        EXPECT_EQ(code->modifiers, 0);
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
        auto key = vocabulary_key(name);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->vk, vk);
    }
}

TEST(Win32KeyMapping, OtherTextIsATypedCharacterOrNothing) {
    HKL layout = GetKeyboardLayout(0);
    for (const char* name : {"hello", "", "ctrl ", "F1", "\x01", "\x7f", "\xF0\x9F\x98\x80", "\xC3"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(key_code_for(name, layout));
    }
    // A printable character goes through the layout; what it maps to is the layout's.
    SHORT r = VkKeyScanExW(L'/', layout);
    auto slash = key_code_for("/", layout);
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
