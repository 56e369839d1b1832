#include "platform/keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace tapmira;

TEST(KeyTable, HoldsDistinctNamesAndOnlyTheModifiersAndSignsAreChordOnly) {
    std::set<std::string_view> names, chord_only;
    for (const KeyRow& row : KEY_TABLE) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        if (!row.single) chord_only.insert(row.name);
    }
    EXPECT_EQ(chord_only, (std::set<std::string_view>{"ctrl", "shift", "alt", "+", "-"}));
}

TEST(KeyFromName, ATableNameIsItsRowAnyOtherSingleCharacterIsTypedAndTheRestIsNothing) {
    for (std::size_t i = 0; i < KEY_TABLE.size(); ++i) {
        SCOPED_TRACE(std::string(KEY_TABLE[i].name));
        auto k = key_from_name(KEY_TABLE[i].name);
        ASSERT_TRUE(k);
        EXPECT_EQ(*k, Key::of_row(i));
        EXPECT_EQ(k->name(), KEY_TABLE[i].name);
        EXPECT_EQ(table_key(KEY_TABLE[i].name), k);
    }
    const std::pair<const char*, char32_t> characters[] = {{"/", U'/'},
                                                           {"?", U'?'},
                                                           {" ", U' '},
                                                           {"A", U'A'},
                                                           {"\xC3\xA9", U'\u00E9'},
                                                           {"\xED\x95\x9C", U'\uD55C'}};
    for (const auto& [text, c] : characters) {
        SCOPED_TRACE(text);
        auto k = key_from_name(text);
        ASSERT_TRUE(k);
        EXPECT_TRUE(k->is_character());
        EXPECT_EQ(k->code_point(), c);
        EXPECT_EQ(k->name(), text);
        EXPECT_FALSE(table_key(text));
    }
    // Words, control characters, characters beyond one UTF-16 unit, broken UTF-8.
    for (const char* text : {"hello", "", "ctrl ", "F1", "\x01", "\x7f", "\xC2\x85",
                             "\xF0\x9F\x98\x80", "\xC3", "\xC3\xA9\xC3\xA9"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(key_from_name(text));
    }
}

TEST(KeyFromName, KeysOfDifferentKindsNeverCompareEqual) {
    // The row "a" and the character 'a' go out differently (the layout maps the character).
    EXPECT_NE(key("a"), Key::character(U'a'));
    EXPECT_NE(Key::unknown(), Key::character(U'\uFFFF'));
    EXPECT_TRUE(Key::unknown().is_unknown());
    EXPECT_FALSE(Key::unknown().is_character());
    EXPECT_EQ(Key::unknown().row(), nullptr);
    EXPECT_EQ(Key::unknown().name(), "");
}
