#include <cstdio>

#include "platform/udp_socket.h"

namespace tapmira {

std::string ipv4_to_text(std::uint32_t a) {
    // Once per datagram on the receive loop: no printf machinery.
    char buf[16];
    char* p = buf;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned v = (a >> shift) & 255u;
        if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
        if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
        *p++ = static_cast<char>('0' + v % 10);
        if (shift) *p++ = '.';
    }
    return std::string(buf, p);
}

std::string Endpoint::ip_text() const { return ipv4_to_text(address); }

std::optional<Endpoint> Endpoint::parse(const std::string& dotted, std::uint16_t port) {
    std::uint32_t parts[4];
    int count = 0;
    std::size_t i = 0;
    while (count < 4) {
        if (i >= dotted.size() || dotted[i] < '0' || dotted[i] > '9') return std::nullopt;
        std::uint32_t v = 0;
        std::size_t digits = 0;
        while (i < dotted.size() && dotted[i] >= '0' && dotted[i] <= '9' && digits < 4) {
            v = v * 10 + static_cast<std::uint32_t>(dotted[i] - '0');
            ++i;
            ++digits;
        }
        if (v > 255) return std::nullopt;
        parts[count++] = v;
        if (count < 4) {
            if (i >= dotted.size() || dotted[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i != dotted.size()) return std::nullopt;
    return Endpoint{(parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3], port};
}

}  // namespace tapmira
