#include "base/utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tapmira {

std::size_t utf8_sequence_length(std::string_view s, std::size_t i, const char** reason) noexcept {
    auto fail = [&](const char* why) -> std::size_t {
        if (reason) *reason = why;
        return 0;
    };
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return 1;
    int extra;
    if (b >= 0xC2 && b <= 0xDF) {
        extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
        extra = 3;
    } else {
        return fail("invalid start byte");
    }
    for (int k = 1; k <= extra; ++k) {
        if (i + k >= s.size()) return fail("unexpected end of data");
        const auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return fail("invalid continuation byte");
        // The second byte alone rules out overlong forms, surrogates and values past
        // U+10FFFF, and CPython blames that byte as soon as it is seen.
        if (k == 1 && ((b == 0xE0 && cb < 0xA0) || (b == 0xED && cb > 0x9F) ||
                       (b == 0xF0 && cb < 0x90) || (b == 0xF4 && cb > 0x8F))) {
            return fail("invalid continuation byte");
        }
    }
    return static_cast<std::size_t>(extra) + 1;
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view s) noexcept {
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ull;
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // Most of what the phone sends is ASCII: sixteen, then eight bytes at a time while it
        // lasts.
        while (i + 16 <= n) {
            std::uint64_t words[2];
            std::memcpy(words, s.data() + i, sizeof words);
            if ((words[0] | words[1]) & HIGH_BITS) break;
            i += 16;
        }
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, sizeof word);
            if (word & HIGH_BITS) break;
            i += 8;
        }
        if (i >= n) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
        if (const std::size_t len = utf8_short_sequence_length(p, n - i)) {
            i += len;
            continue;
        }
        const char* reason = "";
        const std::size_t len = utf8_sequence_length(s, i, &reason);
        if (len == 0) return Utf8Fault{i, reason};
        i += len;
    }
    return std::nullopt;
}

Status check_utf8(std::string_view s) {
    const auto fault = find_utf8_fault(s);
    if (!fault) return Status::done();
    char buf[160];
    std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s",
                  static_cast<unsigned>(static_cast<unsigned char>(s[fault->position])),
                  fault->position, fault->reason);
    return Status::invalid(buf);
}

void validate_utf8(std::string_view s) {
    if (Status checked = check_utf8(s); !checked.ok()) throw Utf8Error(checked.text());
}

std::size_t utf8_prefix_length(std::string_view s, std::size_t max) noexcept {
    if (s.size() <= max) return s.size();
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace tapmira
