#include "base/json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

using namespace tapmira;

TEST(Trim, UnicodeSpaceButNotTheByteOrderMark) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  scan\r\n", "scan"},
        {"\t\x0b\x0c\x1c\x1d\x1e\x1fscan", "scan"},
        {"\xc2\xa0scan\xe3\x80\x80", "scan"},                  // U+00A0, U+3000
        {"\xe2\x80\x80scan\xe2\x80\xa8\xe2\x80\xa9", "scan"},  // U+2000, U+2028, U+2029
        {"\xef\xbb\xbfscan", "\xef\xbb\xbfscan"},              // U+FEFF stays
        {"   ", ""},
        {"a b", "a b"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

TEST(ParseJson, RejectsWhatIsNotExactlyOneValue) {
    for (std::string bad : {"{", "{} x", "{}{}", "{\"a\":1,}", "{'a':1}", "{\"a\":NaN}",
                            "{\"a\":Infinity}", "\xef\xbb\xbf{}", "{\"a\":\"\\ud800\"}"}) {
        std::string reason;
        try {
            parse_json(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const JsonSyntaxError& e) {
            reason = e.what();
        }
        // The document form fails the same, with the same reason, and throws nothing.
        Result<Json> document = parse_json_document(bad);
        EXPECT_EQ(document.code(), StatusCode::Invalid) << bad;
        EXPECT_EQ(document.text(), reason) << bad;
    }
    Json dup = parse_json(R"({"type":"a","type":"b"})");
    EXPECT_EQ(dup["type"], "b");  // the later value counts
    EXPECT_EQ(parse_json_document(R"({"type":"a","type":"b"})").value(), dup);
    // Text that is not UTF-8 fails as the UTF-8 check says.
    EXPECT_EQ(parse_json_document("\"\xff\"").text(),
              "'utf-8' codec can't decode byte 0xff in position 1: invalid start byte");
}

// A string's plain bytes are skipped a word at a time: a quote, an escape, a control
// character or a UTF-8 byte must be seen wherever it falls within or after a word.
TEST(ParseJson, StringsReadTheSameWhereverTheirSpecialByteFalls) {
    struct Case {
        std::string raw, value;
    } cases[] = {{"", ""},         {"\\n", "\n"},           {"\\\"", "\""}, {"\\\\", "\\"},
                 {"\\u00e9", "é"}, {"\\ud83d\\ude00", "😀"}, {"한", "한"},   {"\x7f", "\x7f"}};
    for (std::size_t run = 0; run <= 17; ++run) {
        const std::string ascii(run, 'a');
        for (const Case& c : cases) {
            for (const std::string& tail : {std::string(), std::string(9, 'z')}) {
                Json doc = parse_json("{\"t\":\"" + ascii + c.raw + tail + "\"}");
                EXPECT_EQ(doc["t"], ascii + c.value + tail) << run << " " << c.raw;
            }
        }
        for (std::string control : {"\x01", "\x1f", "\t", "\n"}) {
            EXPECT_THROW(parse_json("{\"t\":\"" + ascii + control + "zzzzzzzzz\"}"),
                         JsonSyntaxError)
                << run;
        }
        EXPECT_THROW(parse_json("{\"t\":\"" + ascii), JsonSyntaxError) << run;
    }
}

namespace {

// {"k0":0,"k1":1,...} with `n` distinct keys, and the last one repeated.
std::string object_of(int n) {
    std::string text = "{";
    for (int i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    return text + "\"k0\":-1}";
}

double best_parse_seconds(const std::string& text) {
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        Json parsed = parse_json(text);
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        EXPECT_EQ(parsed.begin().value(), -1);  // the repeat took the first place's value
    }
    return best;
}

}  // namespace

TEST(ParseJson, RepeatedKeysAmongManyKeepTheirPlaceAndTakeTheLaterValue) {
    for (int n : {3, 7, 8, 9, 15, 16, 17, 40}) {
        for (auto parse : {parse_json, parse_json_sorting_keys}) {
            Json parsed = parse(object_of(n));
            ASSERT_EQ(parsed.size(), static_cast<std::size_t>(n)) << n;
            auto it = parsed.begin();
            EXPECT_EQ(it.key(), "k0");
            EXPECT_EQ(it.value(), -1);
            for (int i = 1; i < n; ++i) EXPECT_EQ((++it).value(), i) << n;
        }
    }
}

namespace {

// An object of `n` members named from `names` distinct keys (so that many repeat), of
// lengths 1 to 17 where keys differ only near their end, with nested objects of the same
// kind down to `depth`.
std::string repeating_object(std::mt19937& rng, int n, int names, int depth) {
    std::string text = "{";
    for (int i = 0; i < n; ++i) {
        if (i) text += ',';
        int name = static_cast<int>(rng() % static_cast<unsigned>(names));
        std::string key(static_cast<std::size_t>(1 + name % 17), 'k');
        key.back() = static_cast<char>('a' + name / 17 % 26);
        if (name >= 17 * 26) key += std::to_string(name);
        text += '"' + key + "\":";
        if (depth > 0 && rng() % 8 == 0) {
            text += repeating_object(rng, static_cast<int>(rng() % 40), names, depth - 1);
        } else {
            text += std::to_string(rng() % 1000);
        }
    }
    return text + "}";
}

}  // namespace

// The library reads repeated keys the same way (first place, later value): both of our ways
// of finding the repeats, the hash and the sort it falls back to, must agree with it, also
// for objects inside objects whose members wait on the same stack, and also with the memory
// the reader keeps from one document, or one that failed half-way, to the next.
TEST(ParseJson, RepeatedKeysMatchTheLibraryWhicheverWayTheyAreFound) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 300; ++round) {
        const int names = 1 + static_cast<int>(rng() % 600);
        const int n = static_cast<int>(rng() % (round < 280 ? 60 : 2000));
        const std::string text = repeating_object(rng, n, names, 3);
        const Json expected = Json::parse(text);
        EXPECT_EQ(parse_json(text), expected) << text.substr(0, 200);
        EXPECT_EQ(parse_json_sorting_keys(text), expected) << text.substr(0, 200);
        if (round % 3 == 0) {
            EXPECT_THROW(parse_json(text.substr(0, text.size() / 2)), JsonSyntaxError);
        }
    }
}

// Threads that read at the same moment: one has the kept memory, the others their own.
TEST(ParseJson, ThreadsReadingAtOnceEachGetTheirOwnDocument) {
    std::vector<std::string> texts;
    std::vector<Json> expected;
    std::mt19937 rng(99);
    for (int i = 0; i < 4; ++i) {
        texts.push_back(repeating_object(rng, 300, 80, 2));
        expected.push_back(Json::parse(texts.back()));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < texts.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (parse_json(texts[t]) != expected[t]) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ParseJson, RepeatedKeyCheckGrowsLinearlyWithTheObject) {
    // Sixteen times the keys: a check that compares every key with every earlier one takes
    // 256 times as long, a near-linear one about 20 times, and up to twice that because the
    // larger object is beyond the memory the reader keeps, and each of its pages is a fault.
    // The margin absorbs a loaded machine.
    double small = best_parse_seconds(object_of(4'000));
    double large = best_parse_seconds(object_of(64'000));
    EXPECT_LT(large, std::max(small, 1e-4) * 128)
        << "4,000 keys: " << small << " s, 64,000 keys: " << large << " s";
}

// Whole numbers are read as they are passed up to 19 digits, by the library beyond: both
// ways must give the library's kind and value, at the edges of 64 bits too.
TEST(ParseJson, NumbersKeepTheLibrarysKindAtTheEdgesOf64Bits) {
    for (std::string number : {"0",
                               "-0",
                               "7",
                               "-7",
                               "1234567890123456789",
                               "9999999999999999999",
                               "-9223372036854775807",
                               "-9223372036854775808",
                               "-9223372036854775809",
                               "-9999999999999999999",
                               "10000000000000000000",
                               "18446744073709551615",
                               "18446744073709551616",
                               "123456789012345678901234567890",
                               "0.5",
                               "-0.0",
                               "1e2",
                               "1E-2",
                               "2.5e+3",
                               "1e-400",
                               "-1e-400"}) {
        const Json ours = parse_json("[" + number + "]")[0];
        const Json theirs = Json::parse("[" + number + "]")[0];
        EXPECT_EQ(ours.type(), theirs.type()) << number;
        EXPECT_EQ(ours.dump(), theirs.dump()) << number;
    }
}

TEST(ParseJson, CapsNestingDepthInsteadOfRecursingWithoutBound) {
    // 128 levels parse, 129 are refused, whichever brackets make them.
    EXPECT_NO_THROW(parse_json(std::string(128, '[') + std::string(128, ']')));
    EXPECT_NO_THROW(parse_json("{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}"));
    EXPECT_THROW(parse_json(std::string(129, '[') + std::string(129, ']')), JsonSyntaxError);
    EXPECT_THROW(parse_json("{\"a\":" + std::string(128, '[') + std::string(128, ']') + "}"),
                 JsonSyntaxError);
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
