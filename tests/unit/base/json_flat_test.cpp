#include "base/json_flat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

using namespace tapmira;

#include "heap_count.h"

using tapmira::testing::counting_heap;
using tapmira::testing::heap_blocks;

namespace {

using Kind = FlatValue::Kind;

// A flat request agrees with the general reader on every member it keeps.
void expect_agrees(std::string_view text, const FlatRequest& flat) {
    const Json general = parse_valid_utf8_json(text);
    ASSERT_TRUE(general.is_object()) << text;
    const std::pair<const char*, const FlatValue*> kept[] = {
        {"type", &flat.type}, {"pin", &flat.pin}, {"dx", &flat.dx}, {"dy", &flat.dy}};
    for (const auto& [name, value] : kept) {
        auto it = general.find(name);
        if (it == general.end()) {
            EXPECT_FALSE(value->present()) << text << " " << name;
        } else {
            ASSERT_TRUE(value->present()) << text << " " << name;
            EXPECT_EQ(value->to_json(), *it) << text << " " << name;
        }
    }
}

}  // namespace

TEST(FlatRequest, ReadsTheCommandsMembersAsViewsOfTheDatagram) {
    struct Case {
        std::string text;
        Kind type, pin, dx, dy;
        std::string type_text, pin_text, dx_text, dy_text;
    } cases[] = {
        {R"({"type": "move", "dx": 3, "dy": -2, "pin": "123456"})", Kind::String, Kind::String,
         Kind::Number, Kind::Number, "move", "123456", "3", "-2"},
        {R"({"type":"scroll","dy":-150,"pin":"012345"})", Kind::String, Kind::String, Kind::Absent,
         Kind::Number, "scroll", "012345", "", "-150"},
        {"\t{ \"pin\" : 123456 ,\r\n\"type\":\"click\" }\n ", Kind::String, Kind::Number,
         Kind::Absent, Kind::Absent, "click", "123456", "", ""},
        // Fractions, exponents, whole numbers beyond 64 bits, -0 and an underflow.
        {R"({"dx":2.9,"dy":-1e2,"pin":18446744073709551616,"type":5})", Kind::Number, Kind::Number,
         Kind::Number, Kind::Number, "5", "18446744073709551616", "2.9", "-1e2"},
        {R"({"dx":-0,"dy":1e-400})", Kind::Absent, Kind::Absent, Kind::Number, Kind::Number, "", "",
         "-0", "1e-400"},
        {R"({"type":null,"dx":true,"dy":false,"pin":""})", Kind::Null, Kind::String, Kind::True,
         Kind::False, "null", "", "true", "false"},
        // A name given twice counts with its later value.
        {R"({"dx":1,"type":"move","dx":"7","type":"scroll"})", Kind::String, Kind::Absent,
         Kind::String, Kind::Absent, "scroll", "", "7", ""},
        // Other members may hold escapes and any text; names that only look alike are others.
        {R"({"text":"a\n\"b\"\ud83d\ude00","Type":"x","dx ":1,"type":"vol_up","한":"글"})",
         Kind::String, Kind::Absent, Kind::Absent, Kind::Absent, "vol_up", "", "", ""},
        {"{}", Kind::Absent, Kind::Absent, Kind::Absent, Kind::Absent, "", "", "", ""},
    };
    for (const Case& c : cases) {
        auto flat = read_flat_request(c.text);
        ASSERT_TRUE(flat) << c.text;
        EXPECT_EQ(flat->type.kind, c.type) << c.text;
        EXPECT_EQ(flat->pin.kind, c.pin) << c.text;
        EXPECT_EQ(flat->dx.kind, c.dx) << c.text;
        EXPECT_EQ(flat->dy.kind, c.dy) << c.text;
        EXPECT_EQ(flat->type.text, c.type_text) << c.text;
        EXPECT_EQ(flat->pin.text, c.pin_text) << c.text;
        EXPECT_EQ(flat->dx.text, c.dx_text) << c.text;
        EXPECT_EQ(flat->dy.text, c.dy_text) << c.text;
        // Views into the datagram, not copies.
        if (flat->type.present()) {
            EXPECT_GE(flat->type.text.data(), c.text.data());
            EXPECT_LE(flat->type.text.data() + flat->type.text.size(),
                      c.text.data() + c.text.size());
        }
        expect_agrees(c.text, *flat);
    }
}

TEST(FlatRequest, RefusesWhatTheGeneralReaderRefuses) {
    const std::string bad_texts[] = {
        "",
        "{",
        "}",
        "{} x",
        "{}{}",
        R"({"a":1,})",
        R"({,"a":1})",
        R"({"a" 1})",
        R"({"a":})",
        "{'a':1}",
        R"({"a":NaN})",
        R"({"a":Infinity})",
        R"({"a":01})",
        R"({"a":1.})",
        R"({"a":.5})",
        R"({"a":-})",
        R"({"a":+1})",
        R"({"a":1e})",
        R"({"a":1e400})",
        R"({"a":-1e400})",
        R"({"a":1)" + std::string(400, '0') + "}",
        R"({"a":tru})",
        R"({"a":nul})",
        R"({"a":falsey})",
        R"({"a":"x)",
        R"({"a":"\x"})",
        R"({"a":"\u12"})",
        R"({"a":"\u12G4"})",
        R"({"a":"\ud800"})",
        R"({"a":"\udc00"})",
        R"({"a":"\ud800\u0041"})",
        std::string("{\"a\":\"\x01\"}"),
        std::string("{\"a\":\"\t\"}"),
        std::string("{\"a\":1}\0", 8),
        "\xef\xbb\xbf{}",
        R"({"a":1}})",
        R"({"a":1]})",
        R"({"a"})",
        R"({1:2})",
        R"({"type":"move",})",
        "{\"a\":1\v}",
    };
    for (const std::string& bad : bad_texts) {
        EXPECT_THROW(parse_valid_utf8_json(bad), JsonSyntaxError) << bad;
        EXPECT_FALSE(read_flat_request(bad)) << bad;
    }
}

TEST(FlatRequest, LeavesEveryOtherShapeToTheGeneralReader) {
    const std::string other_texts[] = {
        R"([1,2])",
        R"("scan")",
        "5",
        "null",
        // Nested values, in the members the commands read or in others.
        R"({"type":"move","dx":[1]})",
        R"({"type":"move","extra":{"a":1}})",
        R"({"type":"text","x":[]})",
        // Escapes in the members read, or in any name.
        R"({"type":"mo\u0076e","dx":1})",
        R"({"type":"move","pin":"12345\u0036"})",
        R"({"dx":"\t1"})",
        R"({"d\u0078":5})",
        R"({"a\nb":1})",
    };
    for (const std::string& other : other_texts) {
        EXPECT_NO_THROW(parse_valid_utf8_json(other)) << other;
        EXPECT_FALSE(read_flat_request(other)) << other;
    }
}

TEST(FlatRequest, AllocatesNothing) {
#ifdef TAPMIRA_ASAN
    GTEST_SKIP() << "AddressSanitizer keeps its own operator new";
#else
    const std::vector<std::string> texts = {
        R"({"type": "move", "dx": 3, "dy": -2, "pin": "123456"})",
        R"({"type":"scroll","dy":-150.5,"pin":123456,"text":")" + std::string(300, 'x') + R"(\n"})",
        R"({"type":"move","dx":[1]})",
        R"({"a":1e400})",
    };
    int flat = 0;
    heap_blocks = 0;
    counting_heap = true;
    for (const auto& t : texts) flat += read_flat_request(t).has_value();
    counting_heap = false;
    EXPECT_EQ(heap_blocks, 0);
    EXPECT_EQ(flat, 2);
    // The counter counts: the general reader of the same text allocates.
    counting_heap = true;
    Json doc = parse_valid_utf8_json(texts[0]);
    counting_heap = false;
    EXPECT_GT(heap_blocks, 0);
#endif
}
