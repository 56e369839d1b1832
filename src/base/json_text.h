#pragma once
// Text and JSON helpers shared by the wire format and the layout store.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json_lexer.h"
#include "base/status.h"
#include "base/utf8.h"

namespace tapmira {

using Json = nlohmann::ordered_json;

// Deeper documents are refused as syntax errors, so that neither parsing, storing nor
// writing them back can exhaust the stack.
inline constexpr int MAX_JSON_DEPTH = 128;

struct JsonSyntaxError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Trims Unicode white space (not U+FEFF) at both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);
// Space, tab, line feed, vertical tab, form feed or carriage return.
constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Trims ASCII white space only.
std::string_view trim_ascii_space(std::string_view text);

// One JSON value, nothing after it, nesting at most MAX_JSON_DEPTH, no byte-order mark; else
// Invalid, with the reason parse_json's exception would give. For a whole file or answer.
Result<Json> parse_json_document(std::string_view text);
// The same, throwing: Utf8Error for text that is not UTF-8 and JsonSyntaxError for the rest.
// The reader unwinds its recursion so, and the request reader builds on it.
Json parse_json(std::string_view text);
// The same for text that validate_utf8 has already passed (a datagram is checked once).
Json parse_valid_utf8_json(std::string_view text);
// parse_json with repeated keys found by sorting alone, the way the reader goes when its hash
// of member names does badly: for tests, which cannot make it do badly.
Json parse_json_sorting_keys(std::string_view text);

// The value at `at` of valid UTF-8 `text` as parse_json reads it, nested inside `depth` open
// containers (counted against MAX_JSON_DEPTH); `at` moves past it. Throws JsonSyntaxError.
Json read_json_value(std::string_view text, std::size_t& at, int depth);

// A number as the readers keep it.
Json json_number_value(const json_lexer::JsonNumber& n);

// One line, ", " and ": " separators, pure ASCII: every character outside space..tilde is
// escaped (\b \f \n \r \t, else \u with lowercase hex, surrogate pairs beyond U+FFFF).
std::string dump_ascii_line(const Json& value);

// Appends a number the way both JSON writers put it: whole numbers as whole numbers.
void append_json_number(std::string& out, const Json& number);

}  // namespace tapmira
