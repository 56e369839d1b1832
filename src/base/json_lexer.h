#pragma once
// The tokens of JSON text, shared by the general reader and the flat-request reader so that
// both accept exactly the same strings, numbers and literals. Each reader takes its position
// by reference and, on a fault, leaves it where the fault was found and returns why; nothing
// here allocates or throws.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tapmira::json_lexer {

inline void skip_space(std::string_view s, std::size_t& i) {
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Every byte above the space is no space: one test for the usual case.
        if (c > ' ' || (c != ' ' && c != '\t' && c != '\n' && c != '\r')) return;
        ++i;
    }
}

// Moves past `c` when it is at `i`.
inline bool consume(std::string_view s, std::size_t& i, char c) {
    if (i < s.size() && s[i] == c) {
        ++i;
        return true;
    }
    return false;
}

// `word` ("true", "false", "null") at `i`.
inline const char* read_literal(std::string_view s, std::size_t& i, std::string_view word) {
    if (s.substr(i, word.size()) != word) return "invalid literal";
    i += word.size();
    return nullptr;
}

// Moves past plain bytes, eight at a time while eight are left: any byte but a quote, a
// backslash or a control character, UTF-8 included. Stops on the first byte that is not
// plain, or within the last eight bytes of `s`.
inline void skip_plain_string_bytes(std::string_view s, std::size_t& i) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGH = 0x8080808080808080ull;
    auto has_zero = [](std::uint64_t x) { return (x - ONES) & ~x & HIGH; };
    while (i + 8 <= s.size()) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, sizeof w);
        const std::uint64_t below_space = (w - ONES * 0x20) & ~w & HIGH;
        const std::uint64_t stops =
            below_space | has_zero(w ^ (ONES * '"')) | has_zero(w ^ (ONES * '\\'));
        if (stops) {
            // Each test's lowest flag is exact (a borrow only spills upwards), so on a
            // little-endian machine the lowest flag of all is the first byte that stops.
            if constexpr (std::endian::native == std::endian::little) {
                i += static_cast<std::size_t>(std::countr_zero(stops)) / 8;
            }
            return;
        }
        i += 8;
    }
}

inline const char* read_hex4(std::string_view s, std::size_t& i, char32_t& out) {
    if (i + 4 > s.size()) return "truncated \\u escape";
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        char c = s[i++];
        v <<= 4;
        if (c >= '0' && c <= '9')
            v |= static_cast<char32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v |= static_cast<char32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v |= static_cast<char32_t>(c - 'A' + 10);
        else
            return "invalid \\u escape";
    }
    out = v;
    return nullptr;
}

// The string whose opening quote is at `i`; `i` ends past its closing quote. Its content
// goes to `sink` in order: runs of plain bytes as views, `sink.plain(view)`, and each escape
// as the code point it stands for, `sink.escaped(cp)`. An escaped surrogate must be a high
// one followed by an escaped low one: text with no UTF-8 form is refused here.
template <class Sink>
const char* read_string(std::string_view s, std::size_t& i, Sink& sink) {
    ++i;  // opening quote
    std::size_t run = i;
    for (;;) {
        skip_plain_string_bytes(s, i);
        if (i >= s.size()) return "unterminated string";
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '"') {
            if (i > run) sink.plain(s.substr(run, i - run));
            ++i;
            return nullptr;
        }
        if (c < 0x20) return "control character in string";
        if (c != '\\') {
            ++i;
            continue;
        }
        if (i > run) sink.plain(s.substr(run, i - run));
        ++i;
        if (i >= s.size()) return "unterminated escape";
        char32_t cp = 0;
        switch (s[i++]) {
            case '"':
                cp = '"';
                break;
            case '\\':
                cp = '\\';
                break;
            case '/':
                cp = '/';
                break;
            case 'b':
                cp = '\b';
                break;
            case 'f':
                cp = '\f';
                break;
            case 'n':
                cp = '\n';
                break;
            case 'r':
                cp = '\r';
                break;
            case 't':
                cp = '\t';
                break;
            case 'u': {
                if (const char* fault = read_hex4(s, i, cp)) return fault;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return "unpaired surrogate";
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (s.substr(i, 2) != "\\u") return "unpaired surrogate";
                    i += 2;
                    char32_t low = 0;
                    if (const char* fault = read_hex4(s, i, low)) return fault;
                    if (low < 0xDC00 || low > 0xDFFF) return "unpaired surrogate";
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                break;
            }
            default:
                return "invalid escape";
        }
        sink.escaped(cp);
        run = i;
    }
}

// A JSON number as the general reader keeps it: a whole number that fits 64 bits as an
// unsigned (non-negative) or signed (negative, -0 included) integer, anything else as a
// finite double.
struct JsonNumber {
    enum class Kind : std::uint8_t { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
};

// The value of a number's text that is more than a whole number of up to 19 digits.
const char* convert_number(std::string_view text, bool is_float, bool negative_exponent,
                           JsonNumber& out);

// The number at `i`. Beyond a double's range is a fault; below it reads as zero.
inline const char* read_number(std::string_view s, std::size_t& i, JsonNumber& out) {
    auto digit = [&] { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    const std::size_t start = i;
    const bool negative = i < s.size() && s[i] == '-';
    if (negative) ++i;
    const std::size_t int_start = i;
    if (!digit()) return "invalid value";
    // Up to 19 digits always fit 64 bits: read as they are passed.
    std::uint64_t magnitude = 0;
    if (s[i] == '0') {
        ++i;
    } else {
        while (digit()) magnitude = magnitude * 10 + static_cast<unsigned>(s[i++] - '0');
    }
    bool is_float = false;
    bool negative_exponent = false;
    if (i < s.size() && s[i] == '.') {
        is_float = true;
        ++i;
        if (!digit()) return "digits expected after '.'";
        while (digit()) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        is_float = true;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative_exponent = s[i++] == '-';
        if (!digit()) return "digits expected in exponent";
        while (digit()) ++i;
    }
    if (!is_float && i - int_start <= 19) {
        if (!negative) {
            out.kind = JsonNumber::Kind::Unsigned;
            out.u = magnitude;
            return nullptr;
        }
        if (magnitude <= std::uint64_t{1} << 63) {
            out.kind = JsonNumber::Kind::Signed;
            out.i = static_cast<std::int64_t>(0 - magnitude);
            return nullptr;
        }
    }
    return convert_number(s.substr(start, i - start), is_float, negative_exponent, out);
}

}  // namespace tapmira::json_lexer
