#pragma once
// The fast reader for the phone's flat commands ("move", "scroll", "click", keys): one pass
// over the datagram that checks its JSON syntax in full and keeps views of the few members
// those commands read, with no heap allocation. Every other shape is "not flat", and the
// general reader (json_text.h) decides, with its replies and log lines.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json_lexer.h"
#include "base/json_text.h"

namespace tapmira {

// One member's value as the flat reader saw it.
struct FlatValue {
    enum class Kind : unsigned char { Absent, String, Number, True, False, Null };
    Kind kind = Kind::Absent;
    // String: the text between the quotes, which holds no escape; otherwise the JSON text.
    std::string_view text;
    // Number: its value, as the general reader keeps it.
    json_lexer::JsonNumber number;

    bool present() const { return kind != Kind::Absent; }
    // The value the general reader gives the member; null when absent.
    Json to_json() const;
};

// The members of a request that the flat commands need. A name given twice counts with its
// later value, as in the general reader.
struct FlatRequest {
    FlatValue type, pin, dx, dy;
};

// `text` (valid UTF-8, as the receive loop has checked it) read as one JSON object whose
// member names hold no escape, whose values are strings, numbers, true, false or null, and
// whose "type", "pin", "dx" and "dy" strings hold no escape either. Anything else, text that
// is no JSON at all among it, is "not flat": nothing. It never accepts a text that
// parse_valid_utf8_json refuses.
std::optional<FlatRequest> read_flat_request(std::string_view text);

// Whole-number readings shared by the general and the flat road, so that both agree.
// Decimal text, blanks around it allowed, with an optional sign; nothing when it is no such
// number or does not fit 64 bits.
std::optional<std::int64_t> parse_whole_decimal(std::string_view text);
// A fraction cut toward zero; nothing when that does not fit 64 bits.
std::optional<std::int64_t> whole_of_fraction(double d);
// A flat value read as a command's number field is: absent is 0, true/false are 1/0, text must
// hold a decimal integer. Nothing for null and anything refused.
std::optional<std::int64_t> whole_number(const FlatValue& v);

}  // namespace tapmira
