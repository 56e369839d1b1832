#include "channel/json_text.h"

#include <gtest/gtest.h>

using namespace tapmira;

TEST(Trim, UnicodeSpaceButNotTheByteOrderMark) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  scan\r\n", "scan"},
        {"\t\x0b\x0c\x1c\x1d\x1e\x1fscan", "scan"},
        {"\xc2\xa0scan\xe3\x80\x80", "scan"},             // U+00A0, U+3000
        {"\xe2\x80\x80scan\xe2\x80\xa8\xe2\x80\xa9", "scan"},  // U+2000, U+2028, U+2029
        {"\xef\xbb\xbfscan", "\xef\xbb\xbfscan"},         // U+FEFF stays
        {"   ", ""},
        {"a b", "a b"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

TEST(ParseJson, RejectsWhatIsNotExactlyOneValue) {
    for (std::string bad : {"{", "{} x", "{}{}", "{\"a\":1,}", "{'a':1}", "{\"a\":NaN}", "{\"a\":Infinity}",
                            "\xef\xbb\xbf{}", "{\"a\":\"\\ud800\"}"}) {
        EXPECT_THROW(parse_json(bad), JsonSyntaxError) << bad;
    }
    Json dup = parse_json(R"({"type":"a","type":"b"})");
    EXPECT_EQ(dup["type"], "b");  // the later value counts
}

TEST(ParseJson, CapsNestingDepthInsteadOfRecursingWithoutBound) {
    std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    EXPECT_NO_THROW(parse_json(ok));
    std::string deep = "{\"a\":" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}";
    EXPECT_THROW(parse_json(deep), JsonSyntaxError);
    // 65,535 bytes of nesting, the largest datagram.
    std::string huge = "{\"a\":" + std::string(65535 - 5, '[');
    EXPECT_THROW(parse_json(huge), JsonSyntaxError);
    // Brackets inside strings are text, not nesting.
    std::string quoted = "{\"a\":\"" + std::string(1000, '[') + "\"}";
    EXPECT_NO_THROW(parse_json(quoted));
}

TEST(DumpAsciiLine, SeparatorsEscapesAndOrder) {
    struct Case {
        std::string json, line;
    } cases[] = {
        {R"({"b":1,"a":[1,2,{}],"c":{"x":null,"y":true,"z":false}})",
         R"({"b": 1, "a": [1, 2, {}], "c": {"x": null, "y": true, "z": false}})"},
        {R"({"k":"\"\\/\b\f\n\r\t\u0001\u007f"})", R"({"k": "\"\\/\b\f\n\r\t\u0001\u007f"})"},
        {"{\"한\":\"글😀\"}", R"({"\ud55c": "\uae00\ud83d\ude00"})"},
        {R"({"n":-5,"u":18446744073709551615,"f":1.5,"e":1e20})",
         R"({"n": -5, "u": 18446744073709551615, "f": 1.5, "e": 1e+20})"},
        {R"([])", "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(dump_ascii_line(parse_json(c.json)), c.line);
}
