#include "platform/neighbour_table.h"

namespace tapmira {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string HardwareAddress::text() const {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t i = 0; i < length; ++i) {
        if (i) out += '-';
        out += DIGITS[bytes[i] >> 4];
        out += DIGITS[bytes[i] & 0xF];
    }
    return out;
}

std::optional<HardwareAddress> HardwareAddress::parse(std::string_view text) {
    HardwareAddress out;
    std::size_t i = 0;
    // One separator for the whole text: "02-00:5E" is no address.
    char separator = 0;
    while (true) {
        if (out.length == out.bytes.size() || i + 2 > text.size()) return std::nullopt;
        const int high = hex_value(text[i]);
        const int low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.bytes[out.length++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
        if (i == text.size()) return out;
        if (text[i] != '-' && text[i] != ':') return std::nullopt;
        if (separator && text[i] != separator) return std::nullopt;
        separator = text[i++];
    }
}

}  // namespace tapmira
