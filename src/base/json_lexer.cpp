#include "base/json_lexer.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tapmira::json_lexer {

const char* convert_number(std::string_view text, bool is_float, bool negative_exponent,
                           JsonNumber& out) {
    const bool negative = text.front() == '-';
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (!is_float) {
        if (negative) {
            auto r = std::from_chars(first, last, out.i);
            if (r.ec == std::errc() && r.ptr == last) {
                out.kind = JsonNumber::Kind::Signed;
                return nullptr;
            }
        } else {
            auto r = std::from_chars(first, last, out.u);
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
