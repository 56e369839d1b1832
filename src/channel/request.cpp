#include "channel/request.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "base/json_lexer.h"
#include "base/utf8.h"

namespace tapmira {
namespace {

using json_lexer::JsonNumber;

// One member's value as far as the request needs it. A string's content stays a view of the
// datagram unless an escape makes it differ.
struct Field {
    RequestType::Kind kind = RequestType::Kind::Absent;
    std::string_view view;
    std::string decoded;
    bool escaped = false;
    JsonNumber number;
    // "dx" and "dy" only: an array or an object, for the text of their failure.
    std::optional<Json> value;

    std::string_view text() const { return escaped ? std::string_view(decoded) : view; }
};

// Gathers a string's content: the one run of plain bytes as a view, or, once an escape
// comes, everything decoded into `out`.
struct Gather {
    explicit Gather(std::string& out) : out(out) {}
    void plain(std::string_view run) {
        if (decoded) {
            out.append(run);
        } else {
            first = run;
        }
    }
    void escaped(char32_t c) {
        if (!decoded) {
            out.assign(first);
            decoded = true;
        }
        append_utf8(out, c);
    }
    std::string_view text() const { return decoded ? std::string_view(out) : first; }

    std::string& out;
    std::string_view first;
    bool decoded = false;
};
struct Discard {
    void plain(std::string_view) {}
    void escaped(char32_t) {}
};

std::string number_text(const JsonNumber& n) {
    switch (n.kind) {
        case JsonNumber::Kind::Unsigned:
            return std::to_string(n.u);
        case JsonNumber::Kind::Signed:
            return std::to_string(n.i);
        case JsonNumber::Kind::Float:
            break;
    }
    std::string out;
    append_json_number(out, json_number_value(n));
    return out;
}

std::optional<std::int64_t> parse_whole_decimal(std::string_view s) {
    s = trim_ascii_space(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulated negatively so that the most negative value fits.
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

// What the phone sent in place of a whole number, as the failure shows it: JSON on one line,
// long ones cut.
std::string refused_value(const Field& f) {
    using K = RequestType::Kind;
    std::string text;
    switch (f.kind) {
        case K::String:
            text = dump_ascii_line(Json(std::string(f.text())));
            break;
        case K::Number:
            text = number_text(f.number);
            break;
        case K::Array:
        case K::Object:
            text = dump_ascii_line(*f.value);
            break;
        default:
            text = "null";
            break;
    }
    if (text.size() > 60) text = text.substr(0, 57) + "...";
    return text;
}

std::optional<std::int64_t> whole_number_of(const Field& f) {
    using K = RequestType::Kind;
    switch (f.kind) {
        case K::Absent:
        case K::False:
            return 0;
        case K::True:
            return 1;
        case K::String:
            return parse_whole_decimal(f.text());
        case K::Number:
            break;
        default:
            return std::nullopt;
    }
    switch (f.number.kind) {
        case JsonNumber::Kind::Unsigned:
            if (f.number.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
            return static_cast<std::int64_t>(f.number.u);
        case JsonNumber::Kind::Signed:
            return f.number.i;
        case JsonNumber::Kind::Float:
            break;
    }
    return whole_of_fraction(f.number.d);
}

std::string pin_text(const Field& f) {
    using K = RequestType::Kind;
    switch (f.kind) {
        case K::Absent:
            return {};
        case K::String:
            return std::string(f.text());
        case K::Number:
            // Fractions and exponents can never be six digits.
            if (f.number.kind == JsonNumber::Kind::Float) return "<number>";
            return number_text(f.number);
        case K::True:
        case K::False:
            return "<boolean>";
        case K::Null:
            return "<null>";
        case K::Array:
            return "<array>";
        case K::Object:
            return "<object>";
    }
    return {};
}

enum class Member : std::uint8_t { Other, Type, Pin, Dx, Dy, Text, Layout };
static_assert(std::all_of(LAYOUT_KEYS.begin(), LAYOUT_KEYS.end(),
                          [](std::string_view k) { return k.size() >= 2 && k.size() <= 4; }),
              "member_named looks only at names of two to four letters");

// The one pass over the datagram.
class RequestReader final : public CommandFields {
  public:
    explicit RequestReader(std::string_view s) : s_(s) {}

    Request read() {
        if (s_.empty() || s_.front() != '{') fail("expected an object");
        object();
        skip_space();
        if (i_ != s_.size()) fail("text after the value");
        return request();
    }

    bool whole_number(std::string_view name, std::int64_t& value,
                      std::string& reason) const override {
        const Field& f = name == "dx" ? dx_ : dy_;
        if (std::optional<std::int64_t> n = whole_number_of(f)) {
            value = *n;
            return true;
        }
        std::string text(1, '\'');
        text += name;
        text += "' is not a whole number: ";
        text += refused_value(f);
        reason.swap(text);
        return false;
    }

    cmd::Paste paste() const override {
        using K = RequestType::Kind;
        using What = cmd::Paste::What;
        switch (text_.kind) {
            case K::Absent:
            case K::Null:
                return {};
            case K::String:
                return {What::Text, std::string(text_.text())};
            case K::Number:
                return {What::Text, number_text(text_.number)};
            case K::True:
                return {What::Text, "true"};
            case K::False:
                return {What::Text, "false"};
            case K::Array:
            case K::Object:
                break;
        }
        return {What::NoText, {}};
    }

  private:
    [[noreturn]] void fail(const char* why) const {
        throw JsonSyntaxError(std::string(why) + " at offset " + std::to_string(i_));
    }
    void skip_space() { json_lexer::skip_space(s_, i_); }
    bool consume(char c) { return json_lexer::consume(s_, i_, c); }
    void expect_value() {
        skip_space();
        if (i_ >= s_.size()) fail("unexpected end of input");
    }
    template <class Sink>
    void string(Sink& sink) {
        if (const char* fault = json_lexer::read_string(s_, i_, sink)) fail(fault);
    }
    // The string at `i_` as a view of the datagram when no escape or fault is in it, as in
    // nearly every name and value; otherwise read through the lexer, decoded into `out`.
    std::string_view string_text(std::string& out, bool& escaped) {
        std::size_t j = i_ + 1;
        json_lexer::skip_plain_string_bytes(s_, j);
        for (; j < s_.size(); ++j) {
            const auto c = static_cast<unsigned char>(s_[j]);
            if (c == '"') {
                const std::string_view text = s_.substr(i_ + 1, j - i_ - 1);
                i_ = j + 1;
                escaped = false;
                return text;
            }
            if (c == '\\' || c < 0x20) break;
        }
        return escaped_string_text(out, escaped);
    }
    // Out of line, so that the plain case above stays small.
    [[gnu::noinline]] std::string_view escaped_string_text(std::string& out, bool& escaped) {
        out.clear();
        Gather g(out);
        string(g);
        escaped = g.decoded;
        return g.text();
    }
    void literal(std::string_view word) {
        if (const char* fault = json_lexer::read_literal(s_, i_, word)) fail(fault);
    }
    void number(JsonNumber& n) {
        if (const char* fault = json_lexer::read_number(s_, i_, n)) fail(fault);
    }

    // The request itself: the one object at the top, nesting depth 1.
    void object() {
        ++i_;  // '{', which the caller saw
        skip_space();
        if (consume('}')) return;
        for (;;) {
            skip_space();
            if (i_ >= s_.size() || s_[i_] != '"') fail("expected a key");
            bool escaped = false;
            const std::string_view name = string_text(name_, escaped);
            std::size_t layout = 0;
            const Member member = member_named(name, layout);
            skip_space();
            if (!consume(':')) fail("expected ':'");
            expect_value();
            switch (member) {
                case Member::Type:
                    field(type_, false);
                    break;
                case Member::Pin:
                    field(pin_, false);
                    break;
                case Member::Dx:
                    field(dx_, true);
                    break;
                case Member::Dy:
                    field(dy_, true);
                    break;
                case Member::Text:
                    field(text_, false);
                    break;
                case Member::Layout:
                    layouts_[layout] = read_json_value(s_, i_, 1);
                    break;
                case Member::Other:
                    skip_value(1);
                    break;
            }
            skip_space();
            if (consume(',')) continue;
            if (consume('}')) return;
            fail("expected ',' or '}'");
        }
    }

    static Member member_named(std::string_view name, std::size_t& layout) {
        // Every name the request keeps has two to four letters.
        if (name.size() < 2 || name.size() > 4) return Member::Other;
        if (name == "type") return Member::Type;
        if (name == "pin") return Member::Pin;
        if (name == "dx") return Member::Dx;
        if (name == "dy") return Member::Dy;
        if (name == "text") return Member::Text;
        for (layout = 0; layout < LAYOUT_KEYS.size(); ++layout) {
            if (name == LAYOUT_KEYS[layout]) return Member::Layout;
        }
        return Member::Other;
    }

    // A member the request keeps, at the top level; a later one of the same name replaces it.
    void field(Field& f, bool keep_container) {
        using K = RequestType::Kind;
        f.escaped = false;
        if (f.value) f.value.reset();
        const char c = s_[i_];
        if (c == '"') {
            f.kind = K::String;
            f.view = string_text(f.decoded, f.escaped);
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            number(f.number);
            f.kind = K::Number;
        } else {
            other_field(f, keep_container);
        }
    }
    // A literal, a container, or a fault: never in a move, a click or a key.
    [[gnu::noinline]] void other_field(Field& f, bool keep_container) {
        using K = RequestType::Kind;
        switch (s_[i_]) {
            case 't':
                literal("true");
                f.kind = K::True;
                return;
            case 'f':
                literal("false");
                f.kind = K::False;
                return;
            case 'n':
                literal("null");
                f.kind = K::Null;
                return;
            case '[':
            case '{':
                f.kind = s_[i_] == '[' ? K::Array : K::Object;
                if (keep_container) {
                    f.value = read_json_value(s_, i_, 1);
                } else {
                    skip_value(1);
                }
                return;
            default:
                number(f.number);
                f.kind = K::Number;
                return;
        }
    }

    // Checks a value nobody reads as parse_json would, inside `depth` open containers.
    void skip_value(int depth) {
        expect_value();
        switch (s_[i_]) {
            case '{': {
                if (depth + 1 > MAX_JSON_DEPTH) fail("nesting too deep");
                ++i_;
                skip_space();
                if (consume('}')) return;
                for (;;) {
                    skip_space();
                    if (i_ >= s_.size() || s_[i_] != '"') fail("expected a key");
                    Discard sink;
                    string(sink);
                    skip_space();
                    if (!consume(':')) fail("expected ':'");
                    skip_value(depth + 1);
                    skip_space();
                    if (consume(',')) continue;
                    if (consume('}')) return;
                    fail("expected ',' or '}'");
                }
            }
            case '[': {
                if (depth + 1 > MAX_JSON_DEPTH) fail("nesting too deep");
                ++i_;
                skip_space();
                if (consume(']')) return;
                for (;;) {
                    skip_value(depth + 1);
                    skip_space();
                    if (consume(',')) continue;
                    if (consume(']')) return;
                    fail("expected ',' or ']'");
                }
            }
            case '"': {
                Discard sink;
                string(sink);
                return;
            }
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default: {
                JsonNumber n;
                return number(n);
            }
        }
    }

    Request request() {
        Request r;
        r.type.kind = type_.kind;
        if (type_.kind == RequestType::Kind::String) {
            r.type.text = type_.text();
        } else if (type_.kind == RequestType::Kind::Number) {
            r.type.text = number_text(type_.number);
        }
        r.pin = pin_text(pin_);
        if (r.type.is("scan")) {
            r.kind = request::Discovery{};
        } else if (r.type.is("ping")) {
            r.kind = request::Ping{};
        } else if (r.type.is("fetch_shortcuts")) {
            r.kind = request::FetchShortcuts{};
        } else if (r.type.is("sync_shortcuts")) {
            r.kind = request::SyncShortcuts{std::move(layouts_)};
        } else if (type_.kind == RequestType::Kind::Array ||
                   type_.kind == RequestType::Kind::Object) {
            r.kind = request::UnusableType{};
        } else {
            std::string scratch;
            r.kind = command_named(r.type.word(scratch), *this);
        }
        return r;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::string name_;
    Field type_, pin_, dx_, dy_, text_;
    LayoutSync layouts_;
};

}  // namespace

std::string RequestType::shown() const {
    switch (kind) {
        case Kind::True:
            return "true";
        case Kind::False:
            return "false";
        case Kind::Null:
            return "null";
        case Kind::Array:
            return "[]";
        case Kind::Object:
            return "{}";
        default:
            return text;
    }
}

std::string_view RequestType::word(std::string& scratch) const {
    switch (kind) {
        case Kind::String:
        case Kind::Number:
            break;
        case Kind::Null:
            return "none";
        case Kind::True:
            return "true";
        case Kind::False:
            return "false";
        default:
            return {};
    }
    // The usual word: no capital letter, and no space at either end.
    if (!text.empty() && !is_ascii_space(text.front()) && !is_ascii_space(text.back()) &&
        std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        return text;
    }
    const std::string_view kept = trim_ascii_space(text);
    if (std::none_of(kept.begin(), kept.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return kept;
    scratch.assign(kept);
    for (char& c : scratch) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return scratch;
}

Request read_request(std::string_view text) { return RequestReader(text).read(); }

}  // namespace tapmira
