#include "channel/json_lexer.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tapmira::json_lexer {

const char* read_number(std::string_view s, std::size_t& i, JsonNumber& out) {
    auto digit = [&] { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    const std::size_t start = i;
    const bool negative = i < s.size() && s[i] == '-';
    if (negative) ++i;
    const std::size_t int_start = i;
    if (!digit()) return "invalid value";
    if (s[i] == '0') {
        ++i;
    } else {
        while (digit()) ++i;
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
    const char* first = s.data() + start;
    const char* last = s.data() + i;
    if (!is_float) {
        if (negative) {
            auto r = std::from_chars(first, last, out.i);
            if (r.ec == std::errc() && r.ptr == last) {
                out.kind = JsonNumber::Kind::Signed;
                return nullptr;
            }
        } else {
            auto r = std::from_chars(s.data() + int_start, last, out.u);
            if (r.ec == std::errc() && r.ptr == last) {
                out.kind = JsonNumber::Kind::Unsigned;
                return nullptr;
            }
        }
        // Beyond 64 bits: kept as a floating-point number.
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range && negative_exponent) {
        d = negative ? -0.0 : 0.0;  // underflow reads as zero
    } else if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) {
        return "number out of range";
    }
    out.kind = JsonNumber::Kind::Float;
    out.d = d;
    return nullptr;
}

}  // namespace tapmira::json_lexer
