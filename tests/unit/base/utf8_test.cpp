#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tapmira;

namespace {

std::vector<char32_t> code_points(std::string_view s, bool lenient) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();)
        out.push_back(lenient ? decode_utf8_lenient(s, i) : decode_utf8(s, i));
    return out;
}

}  // namespace

TEST(Utf8, AcceptsValidAndNamesTheFirstBadByte) {
    for (std::string ok : {"", "scan", "한글 😀", "\x7f", "\xef\xbb\xbf{}"}) {
        EXPECT_NO_THROW(validate_utf8(ok)) << ok;
        EXPECT_TRUE(check_utf8(ok).ok()) << ok;
    }
    struct Case {
        std::string bytes, message;
    } bad[] = {
        {"\xff", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
        {"ab\xc3", "'utf-8' codec can't decode byte 0xc3 in position 2: unexpected end of data"},
        {"\xc3(", "'utf-8' codec can't decode byte 0xc3 in position 0: invalid continuation byte"},
        {"\xc0\xaf", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
        {"\xe0\x80\xaf",
         "'utf-8' codec can't decode byte 0xe0 in position 0: invalid continuation byte"},
        {"\xed\xa0\x80",
         "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
        {"\xf4\x90\x80\x80",
         "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
    };
    for (const auto& c : bad) {
        try {
            validate_utf8(c.bytes);
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const Utf8Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        const Status checked = check_utf8(c.bytes);
        EXPECT_EQ(checked.code(), StatusCode::Invalid);
        EXPECT_EQ(checked.text(), c.message);
    }
}

// ASCII is skipped a word at a time: a fault must be found at its byte wherever the run of
// ASCII before it ends, inside a word, at its edge or in the tail after the last word.
TEST(Utf8, FaultsAreFoundAtTheirByteAfterAsciiRunsOfEveryLength) {
    for (std::size_t run = 0; run <= 17; ++run) {
        const std::string ascii(run, 'a');
        struct Case {
            std::string text;
            const char* reason;
        } cases[] = {
            {ascii + "\xff" + "bcdefghij", "invalid start byte"},
            {ascii + "\xc3", "unexpected end of data"},
            {ascii + "\xed\xa0\x80" + ascii, "invalid continuation byte"},
        };
        for (const Case& c : cases) {
            auto fault = find_utf8_fault(c.text);
            ASSERT_TRUE(fault) << run;
            EXPECT_EQ(fault->position, run) << run;
            EXPECT_STREQ(fault->reason, c.reason) << run;
        }
        // Characters of every length across word edges are no fault.
        EXPECT_TRUE(is_valid_utf8(ascii + "\xc3\xa9" + ascii + "한" + ascii + "😀" + ascii)) << run;
        // A fault after a valid character that ended mid-word.
        auto later = find_utf8_fault(ascii + "한" + ascii + "\x80");
        ASSERT_TRUE(later);
        EXPECT_EQ(later->position, 2 * run + 3);
    }
}

TEST(Utf8, DecodersAndPrefixes) {
    EXPECT_EQ(code_points("a\xc3\xa9한😀", false),
              (std::vector<char32_t>{'a', 0xE9, 0xD55C, 0x1F600}));
    // Bytes that start no well-formed sequence read as U+FFFD, one byte each.
    EXPECT_EQ(code_points("a\xff\xed\xa0\x80한\xc3", true),
              (std::vector<char32_t>{'a', 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xD55C, 0xFFFD}));
    EXPECT_EQ(utf8_sequence_length("\xf0\x9f\x98\x80", 0), 4u);
    EXPECT_EQ(utf8_sequence_length("\xc0\xaf", 0), 0u);  // overlong
    // Cuts never split a character.
    const std::string hangul = "가나";  // 3 bytes each
    EXPECT_EQ(utf8_prefix_length(hangul, 6), 6u);
    EXPECT_EQ(utf8_prefix_length(hangul, 5), 3u);
    EXPECT_EQ(utf8_prefix_length(hangul, 2), 0u);
    EXPECT_EQ(utf8_prefix_length("ab", 5), 2u);
}

TEST(Utf8, StrictDecoderStopsAtTheEndOfACutSequence) {
    // Exactly sized heap buffers, so a read past the end is caught by the sanitizer build.
    for (std::string cut : {"\xe2\x82", "a\xf0\x9f\x98", "\xc3"}) {
        std::vector<char> bytes(cut.begin(), cut.end());
        std::string_view s(bytes.data(), bytes.size());
        std::size_t i = 0;
        while (i < s.size()) decode_utf8(s, i);
        EXPECT_EQ(i, s.size()) << cut;
    }
}
