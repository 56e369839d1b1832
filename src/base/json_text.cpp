#include "base/json_text.h"

#include "base/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

namespace tapmira {
namespace {

bool is_unicode_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::size_t sequence_length_before(std::string_view s, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    return end - start;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!is_unicode_space(decode_utf8(s, next))) break;
        begin = next;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t len = sequence_length_before(s, end);
        std::size_t pos = end - len;
        if (!is_unicode_space(decode_utf8(s, pos))) break;
        end -= len;
    }
    return s.substr(begin, end - begin);
}

std::string_view trim_ascii_space(std::string_view s) {
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

namespace {

// Finds a key among an object's members so far. A few members are scanned; from
// kScanLimit on, a sorted index of positions takes over, so that an object of n members
// costs O(n log n) comparisons rather than O(n^2), with no hash that crafted keys could
// make collide.
class KeyIndex {
public:
    explicit KeyIndex(const Json::object_t& members) : members_(members), sorted_(Less{&members}) {}

    std::optional<std::size_t> find(std::string_view key) const {
        if (members_.size() < kScanLimit) {
            for (std::size_t i = 0; i < members_.size(); ++i) {
                if (members_.begin()[i].first == key) return i;
            }
            return std::nullopt;
        }
        auto it = sorted_.find(key);
        if (it == sorted_.end()) return std::nullopt;
        return *it;
    }

    // The member just appended is new.
    void added() {
        if (members_.size() < kScanLimit) return;
        if (sorted_.empty()) {
            for (std::size_t i = 0; i < members_.size(); ++i) sorted_.insert(i);
        } else {
            sorted_.insert(members_.size() - 1);
        }
    }

private:
    static constexpr std::size_t kScanLimit = 16;

    // Compares positions by the keys they hold; positions stay valid as the members grow.
    struct Less {
        using is_transparent = void;
        const Json::object_t* m;
        std::string_view at(std::size_t i) const { return m->begin()[i].first; }
        bool operator()(std::size_t a, std::size_t b) const { return at(a) < at(b); }
        bool operator()(std::size_t a, std::string_view b) const { return at(a) < b; }
        bool operator()(std::string_view a, std::size_t b) const { return a < at(b); }
    };

    const Json::object_t& members_;
    std::set<std::size_t, Less> sorted_;
};

// A strict JSON reader that builds the document directly: one value, nothing but white
// space after it, no byte-order mark, nesting capped, text checked as UTF-8. Written for
// the receive loop, where the library's general parser was most of a datagram's cost.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    Json document() {
        Json v = value(0);
        skip_space();
        if (i_ != s_.size()) fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(const char* why) const {
        throw JsonSyntaxError(std::string(why) + " at offset " + std::to_string(i_));
    }

    void skip_space() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++i_;
        }
    }

    bool consume(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }

    void literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) fail("invalid literal");
        i_ += word.size();
    }

    Json value(int depth) {
        skip_space();
        if (i_ >= s_.size()) fail("unexpected end of input");
        switch (s_[i_]) {
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case '"': return Json(string());
            case 't': literal("true"); return Json(true);
            case 'f': literal("false"); return Json(false);
            case 'n': literal("null"); return Json(nullptr);
            default: return number();
        }
    }

    Json object(int depth) {
        if (depth > kMaxJsonDepth) fail("nesting too deep");
        ++i_;
        Json obj(Json::value_t::object);
        auto& members = obj.get_ref<Json::object_t&>();
        members.reserve(4);  // a command's usual size, in one allocation
        KeyIndex index(members);
        skip_space();
        if (consume('}')) return obj;
        for (;;) {
            skip_space();
            if (i_ >= s_.size() || s_[i_] != '"') fail("expected a key");
            std::string key = string();
            skip_space();
            if (!consume(':')) fail("expected ':'");
            Json v = value(depth);
            // A repeated key keeps its first place and takes the later value.
            if (auto at = index.find(key)) {
                members.begin()[*at].second = std::move(v);
            } else {
                members.emplace_back(std::move(key), std::move(v));
                index.added();
            }
            skip_space();
            if (consume(',')) continue;
            if (consume('}')) return obj;
            fail("expected ',' or '}'");
        }
    }

    Json array(int depth) {
        if (depth > kMaxJsonDepth) fail("nesting too deep");
        ++i_;
        Json arr(Json::value_t::array);
        auto& elements = arr.get_ref<Json::array_t&>();
        skip_space();
        if (consume(']')) return arr;
        for (;;) {
            elements.push_back(value(depth));
            skip_space();
            if (consume(',')) continue;
            if (consume(']')) return arr;
            fail("expected ',' or ']'");
        }
    }

    unsigned hex4() {
        if (i_ + 4 > s_.size()) fail("truncated \\u escape");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else fail("invalid \\u escape");
        }
        return v;
    }

    // Moves past eight bytes at a time while none of them is a quote, a backslash or a
    // control character; any other byte, UTF-8 included, is copied as it stands.
    void skip_plain_string_bytes() {
        constexpr std::uint64_t kOnes = 0x0101010101010101ull;
        constexpr std::uint64_t kHigh = 0x8080808080808080ull;
        auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
        while (i_ + 8 <= s_.size()) {
            std::uint64_t w;
            std::memcpy(&w, s_.data() + i_, sizeof w);
            const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
            if (below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) return;
            i_ += 8;
        }
    }

    std::string string() {
        ++i_;  // opening quote
        std::string out;
        std::size_t run = i_;
        for (;;) {
            skip_plain_string_bytes();
            if (i_ >= s_.size()) fail("unterminated string");
            auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                out.append(s_.substr(run, i_ - run));
                ++i_;
                return out;
            }
            if (c < 0x20) fail("control character in string");
            if (c == '\\') {
                out.append(s_.substr(run, i_ - run));
                ++i_;
                if (i_ >= s_.size()) fail("unterminated escape");
                char e = s_[i_++];
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        char32_t cp = hex4();
                        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("unpaired surrogate");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            // Text with no UTF-8 form is refused here, so it never reaches a file.
                            if (s_.substr(i_, 2) != "\\u") fail("unpaired surrogate");
                            i_ += 2;
                            char32_t low = hex4();
                            if (low < 0xDC00 || low > 0xDFFF) fail("unpaired surrogate");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    default: fail("invalid escape");
                }
                run = i_;
                continue;
            }
            ++i_;
        }
    }

    Json number() {
        std::size_t start = i_;
        bool negative = consume('-');
        std::size_t int_start = i_;
        if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') fail("invalid value");
        if (s_[i_] == '0') {
            ++i_;
        } else {
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        }
        bool is_float = false;
        bool negative_exponent = false;
        if (i_ < s_.size() && s_[i_] == '.') {
            is_float = true;
            ++i_;
            std::size_t d = i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
            if (i_ == d) fail("digits expected after '.'");
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            is_float = true;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) negative_exponent = s_[i_++] == '-';
            std::size_t d = i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
            if (i_ == d) fail("digits expected in exponent");
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + i_;
        if (!is_float) {
            if (negative) {
                std::int64_t v = 0;
                auto r = std::from_chars(first, last, v);
                if (r.ec == std::errc() && r.ptr == last) return Json(v);
            } else {
                std::uint64_t v = 0;
                auto r = std::from_chars(s_.data() + int_start, last, v);
                if (r.ec == std::errc() && r.ptr == last) return Json(v);
            }
            // Beyond 64 bits: kept as a floating-point number.
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        if (r.ec == std::errc::result_out_of_range && negative_exponent) {
            d = negative ? -0.0 : 0.0;  // underflow reads as zero
        } else if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) {
            fail("number out of range");
        }
        return Json(d);
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

Json parse_json(std::string_view text) {
    validate_utf8(text);
    return parse_valid_utf8_json(text);
}

Json parse_valid_utf8_json(std::string_view text) {
    // JSON text does not allow a byte-order mark.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") throw JsonSyntaxError("byte-order mark");
    return Reader(text).document();
}

void append_json_number(std::string& out, const Json& v) {
    if (v.is_number_unsigned()) {
        out += std::to_string(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
        out += std::to_string(v.get<std::int64_t>());
    } else {
        out += v.dump();  // shortest text that reads back as the same double
    }
}

namespace {

void append_ascii_string(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    auto u_escape = [&](unsigned v) {
        out += "\\u";
        out += hex[(v >> 12) & 15];
        out += hex[(v >> 8) & 15];
        out += hex[(v >> 4) & 15];
        out += hex[v & 15];
    };
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = decode_utf8(s, i);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else if (c >= 0x10000) {
            char32_t v = c - 0x10000;
            u_escape(0xD800 + static_cast<unsigned>(v >> 10));
            u_escape(0xDC00 + static_cast<unsigned>(v & 0x3FF));
        } else {
            u_escape(static_cast<unsigned>(c));
        }
    }
    out += '"';
}

void append_ascii_line(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                append_ascii_string(out, it.key());
                out += ": ";
                append_ascii_line(out, it.value());
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ", ";
                first = false;
                append_ascii_line(out, e);
            }
            out += ']';
            break;
        }
        case Json::value_t::string: append_ascii_string(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: append_json_number(out, v); break;
        default: out += "null"; break;
    }
}

}  // namespace

std::string dump_ascii_line(const Json& value) {
    std::string out;
    append_ascii_line(out, value);
    return out;
}

}  // namespace tapmira
