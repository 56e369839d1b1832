#include "base/json_flat.h"

#include <cmath>
#include <limits>

namespace tapmira {
namespace {

// Only notes whether a string held an escape: its views are taken from the text itself.
struct EscapeSeen {
    bool seen = false;
    void plain(std::string_view) {}
    void escaped(char32_t) { seen = true; }
};

FlatValue* member_for(FlatRequest& r, std::string_view name) {
    if (name == "type") return &r.type;
    if (name == "pin") return &r.pin;
    if (name == "dx") return &r.dx;
    if (name == "dy") return &r.dy;
    return nullptr;
}

// The value at `i` into `out` (when it is a member the commands read); false for a fault
// or a value that is not flat.
bool read_value(std::string_view s, std::size_t& i, FlatValue* out) {
    if (i >= s.size()) return false;
    const std::size_t start = i;
    FlatValue v;
    switch (s[i]) {
        case '"': {
            EscapeSeen escape;
            if (json_lexer::read_string(s, i, escape)) return false;
            if (escape.seen && out) return false;
            v.kind = FlatValue::Kind::String;
            v.text = s.substr(start + 1, i - start - 2);
            break;
        }
        case 't':
            if (json_lexer::read_literal(s, i, "true")) return false;
            v.kind = FlatValue::Kind::True;
            break;
        case 'f':
            if (json_lexer::read_literal(s, i, "false")) return false;
            v.kind = FlatValue::Kind::False;
            break;
        case 'n':
            if (json_lexer::read_literal(s, i, "null")) return false;
            v.kind = FlatValue::Kind::Null;
            break;
        case '{':
        case '[':
            return false;
        default:
            if (json_lexer::read_number(s, i, v.number)) return false;
            v.kind = FlatValue::Kind::Number;
            break;
    }
    if (v.kind != FlatValue::Kind::String) v.text = s.substr(start, i - start);
    if (out) *out = v;
    return true;
}

}  // namespace

Json FlatValue::to_json() const {
    switch (kind) {
        case Kind::Absent:
        case Kind::Null:
            return Json(nullptr);
        case Kind::String:
            return Json(std::string(text));
        case Kind::Number:
            return json_number_value(number);
        case Kind::True:
            return Json(true);
        case Kind::False:
            return Json(false);
    }
    return Json(nullptr);
}

std::optional<FlatRequest> read_flat_request(std::string_view s) {
    using json_lexer::skip_space;
    FlatRequest r;
    std::size_t i = 0;
    skip_space(s, i);
    if (i >= s.size() || s[i] != '{') return std::nullopt;
    ++i;
    skip_space(s, i);
    if (i < s.size() && s[i] == '}') {
        ++i;
    } else {
        for (;;) {
            if (i >= s.size() || s[i] != '"') return std::nullopt;
            const std::size_t name_start = i + 1;
            EscapeSeen escape;
            if (json_lexer::read_string(s, i, escape) || escape.seen) return std::nullopt;
            FlatValue* member = member_for(r, s.substr(name_start, i - name_start - 1));
            skip_space(s, i);
            if (i >= s.size() || s[i] != ':') return std::nullopt;
            ++i;
            skip_space(s, i);
            if (!read_value(s, i, member)) return std::nullopt;
            skip_space(s, i);
            if (i < s.size() && s[i] == ',') {
                ++i;
                skip_space(s, i);
                continue;
            }
            if (i < s.size() && s[i] == '}') {
                ++i;
                break;
            }
            return std::nullopt;
        }
    }
    skip_space(s, i);
    if (i != s.size()) return std::nullopt;
    return r;
}

std::optional<std::int64_t> parse_whole_decimal(std::string_view s) {
    s = trim_ascii_space(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulate negatively so that the most negative value fits.
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    std::int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        int d = c - '0';
        if (n < (MIN + d) / 10) return std::nullopt;
        n = n * 10 - d;
    }
    if (!negative) {
        if (n == MIN) return std::nullopt;
        n = -n;
    }
    return n;
}

std::optional<std::int64_t> whole_of_fraction(double d) {
    d = std::trunc(d);
    // 2^63 is exactly representable; anything from there on does not fit.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

std::optional<std::int64_t> whole_number(const FlatValue& v) {
    using N = json_lexer::JsonNumber::Kind;
    switch (v.kind) {
        case FlatValue::Kind::Absent:
        case FlatValue::Kind::False:
            return 0;
        case FlatValue::Kind::True:
            return 1;
        case FlatValue::Kind::Null:
            return std::nullopt;
        case FlatValue::Kind::String:
            return parse_whole_decimal(v.text);
        case FlatValue::Kind::Number:
            break;
    }
    switch (v.number.kind) {
        case N::Unsigned:
            if (v.number.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
            return static_cast<std::int64_t>(v.number.u);
        case N::Signed:
            return v.number.i;
        case N::Float:
            break;
    }
    return whole_of_fraction(v.number.d);
}

}  // namespace tapmira
