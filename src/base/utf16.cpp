#include "base/utf16.h"

#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace tapmira {
namespace {

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::u16string utf8_to_utf16(std::string_view s) {
    // Checked and converted in one walk; never more units than bytes.
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ull;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::u16string out(n, u'\0');
    char16_t* o = out.data();
    std::size_t i = 0;
    while (i < n) {
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            if (word & HIGH_BITS) break;
            for (int k = 0; k < 8; ++k) o[k] = p[i + k];
            o += 8;
            i += 8;
        }
        if (i >= n) break;
        const unsigned b = p[i];
        if (b < 0x80) {
            *o++ = static_cast<char16_t>(b);
            ++i;
            continue;
        }
        std::size_t len = utf8_short_sequence_length(p + i, n - i);
        if (len == 0) len = utf8_sequence_length(s, i);
        if (len == 0) validate_utf8(s);  // throws, naming this first fault
        if (len == 2) {
            *o++ = static_cast<char16_t>(((b & 0x1F) << 6) | (p[i + 1] & 0x3F));
        } else if (len == 3) {
            *o++ = static_cast<char16_t>(((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) |
                                         (p[i + 2] & 0x3F));
        } else {
            const char32_t c = (((b & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) |
                                ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu)) -
                               0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        }
        i += len;
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

std::string utf16_to_utf8(std::u16string_view w) {
    std::string out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        char16_t u = w[i];
        if (is_high(u) && i + 1 < w.size() && is_low(w[i + 1])) {
            append_utf8(
                out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (w[i + 1] - 0xDC00));
            ++i;
        } else if (is_high(u) || is_low(u)) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::u16string_view first_characters(std::u16string_view text, std::size_t max_chars) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < max_chars && i < text.size(); ++n) {
        i += (is_high(text[i]) && i + 1 < text.size() && is_low(text[i + 1])) ? 2 : 1;
    }
    return text.substr(0, i);
}

std::u16string_view text_until_nul(const char16_t* buffer, std::size_t size) {
    std::size_t n = 0;
    while (n < size && buffer[n] != u'\0') ++n;
    return {buffer, n};
}

std::u16string ascii_lowercase(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return out;
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace tapmira
