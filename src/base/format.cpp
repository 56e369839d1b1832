#include "base/format.h"

#include <cmath>
#include <cstdio>

namespace tapmira {

std::int64_t FormatArg::as_int() const {
    switch (kind_) {
        case Kind::Int:
            return int_;
        case Kind::Float:
            return static_cast<std::int64_t>(float_);
        case Kind::Text:
            break;
    }
    return 0;
}

double FormatArg::as_float() const {
    return kind_ == Kind::Float ? float_ : static_cast<double>(as_int());
}

std::string FormatArg::as_text() const {
    switch (kind_) {
        case Kind::Text:
            return std::string(text_);
        case Kind::Int:
            return std::to_string(int_);
        case Kind::Float: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", float_);
            return buf;
        }
    }
    return {};
}

std::string escape_controls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    char buf[8];
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(s[i + 1]));
            out += buf;
            ++i;
        } else if (c == 0xE2 && i + 2 < s.size() && s[i + 1] == '\x80' &&
                   (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
            out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string format_printf(std::string_view fmt, std::initializer_list<FormatArg> args,
                          bool escape_text) {
    std::string out;
    out.reserve(fmt.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%' || i + 1 >= fmt.size()) {
            out += c;
            continue;
        }
        std::size_t j = i + 1;
        if (fmt[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        int precision = -1;
        if (fmt[j] == '.') {
            precision = 0;
            ++j;
            while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
                precision = precision * 10 + (fmt[j] - '0');
                ++j;
            }
        }
        if (j >= fmt.size()) {
            out.append(fmt.substr(i));
            break;
        }
        char conv = fmt[j];
        if (next == args.end() || (conv != 's' && conv != 'd' && conv != 'i' && conv != 'u' &&
                                   conv != 'f' && conv != 'x')) {
            out.append(fmt.substr(i, j - i + 1));
            i = j;
            continue;
        }
        const FormatArg& a = *next++;
        char buf[64];
        auto text = [&] { return escape_text ? escape_controls(a.as_text()) : a.as_text(); };
        switch (conv) {
            case 's':
                out += text();
                break;
            case 'd':
            case 'i':
            case 'u':
                out += a.kind() == FormatArg::Kind::Text ? text() : std::to_string(a.as_int());
                break;
            case 'x':
                std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(a.as_int()));
                out += buf;
                break;
            case 'f':
                std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 6 : precision, a.as_float());
                out += buf;
                break;
        }
        i = j;
    }
    return out;
}

std::string crlf_lines(std::string_view lf_text) {
    std::string out;
    out.reserve(lf_text.size() + lf_text.size() / 16);
    for (char c : lf_text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace tapmira
