#include "channel/json_text.h"

#include <cstdio>

namespace tapmira {
namespace {

// Decodes one UTF-8 sequence of already validated text.
char32_t decode_at(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    char32_t c = b & (0x3F >> extra);
    ++i;
    for (int k = 0; k < extra; ++k, ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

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

[[noreturn]] static void fail_utf8(std::string_view s, std::size_t pos, const char* why) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s",
                  static_cast<unsigned>(static_cast<unsigned char>(s[pos])), pos, why);
    throw Utf8Error(buf);
}

void validate_utf8(std::string_view s) {
    auto fail = [&](std::size_t pos, const char* why) { fail_utf8(s, pos, why); };
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        char32_t min = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            min = 0x10000;
        } else {
            fail(i, "invalid start byte");
        }
        char32_t c = b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= s.size()) fail(i, "unexpected end of data");
            auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) fail(i, "invalid continuation byte");
            c = (c << 6) | (cb & 0x3F);
            // Reject overlong forms, surrogates and values past U+10FFFF as early as CPython does.
            if (k == 1) {
                if ((b == 0xE0 && cb < 0xA0) || (b == 0xED && cb > 0x9F) || (b == 0xF0 && cb < 0x90) ||
                    (b == 0xF4 && cb > 0x8F)) {
                    fail(i, "invalid continuation byte");
                }
            }
        }
        if (c < min) fail(i, "invalid continuation byte");
        i += static_cast<std::size_t>(extra) + 1;
    }
}

std::string_view trim_unicode_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!is_unicode_space(decode_at(s, next))) break;
        begin = next;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t len = sequence_length_before(s, end);
        std::size_t pos = end - len;
        if (!is_unicode_space(decode_at(s, pos))) break;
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

Json parse_json(std::string_view text) {
    // The JSON library skips a byte-order mark; JSON text does not allow one.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") throw JsonSyntaxError("byte-order mark");
    // Depth check first, over the raw text: brackets inside strings do not count.
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxJsonDepth) throw JsonSyntaxError("nesting too deep");
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    try {
        return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                           /*ignore_comments=*/false);
    } catch (const nlohmann::json::exception& e) {
        throw JsonSyntaxError(e.what());
    }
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
        char32_t c = decode_at(s, i);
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
