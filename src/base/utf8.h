#pragma once
// UTF-8 in one place. Well-formed means what CPython's strict codec accepts: no overlong
// forms, no encoded surrogates, nothing past U+10FFFF.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tapmira {

struct Utf8Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where the first ill-formed sequence of a text starts, and why, in CPython's words.
struct Utf8Fault {
    std::size_t position;
    const char* reason;
};

// Length (1 to 4) of the well-formed sequence at `i` (< s.size()); 0 when none starts there,
// with the reason in `reason` when given.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i,
                                 const char** reason = nullptr) noexcept;

// Length (2 or 3) of the well-formed two- or three-byte sequence at `p` (`avail` bytes
// left, p[0] >= 0x80); 0 for anything else, which utf8_sequence_length then sorts out.
// Inline because Hangul and most other scripts a phone sends take this path per character.
inline std::size_t utf8_short_sequence_length(const unsigned char* p, std::size_t avail) noexcept {
    const unsigned b = p[0];
    if (b >= 0xC2 && b <= 0xDF) return avail >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
    if (b < 0xE0 || b > 0xEF || avail < 3) return 0;
    const unsigned c1 = p[1];
    if ((c1 & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    if ((b == 0xE0 && c1 < 0xA0) || (b == 0xED && c1 > 0x9F)) return 0;
    return 3;
}

// The first ill-formed sequence of `s`, nothing when all of it is well-formed.
std::optional<Utf8Fault> find_utf8_fault(std::string_view s) noexcept;
inline bool is_valid_utf8(std::string_view s) noexcept { return !find_utf8_fault(s); }
// Invalid, describing the first ill-formed sequence as CPython's decoder does.
Status check_utf8(std::string_view s);
// The same failure thrown as Utf8Error, for the readers that unwind by throwing.
void validate_utf8(std::string_view s);

// The code point at `i` of well-formed text; `i` moves past it. A sequence cut by the end
// of `s` stops there rather than reading past it.
inline char32_t decode_utf8(std::string_view s, std::size_t& i) noexcept {
    auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    char32_t c = b & (0x3F >> extra);
    for (int k = 0; k < extra && i < s.size(); ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return c;
}

// The code point at `i` of any text, U+FFFD (one byte consumed) where no well-formed
// sequence starts: the system's own conversions read bad bytes the same way.
inline char32_t decode_utf8_lenient(std::string_view s, std::size_t& i) noexcept {
    if (utf8_sequence_length(s, i) == 0) {
        ++i;
        return 0xFFFD;
    }
    return decode_utf8(s, i);
}

// Bytes in the longest prefix of at most `max` bytes that cuts no character in two.
std::size_t utf8_prefix_length(std::string_view s, std::size_t max) noexcept;

// Appends one code point (at most U+10FFFF, no surrogates) as UTF-8.
inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace tapmira
