#include "base/json_flat.h"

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

}  // namespace tapmira
