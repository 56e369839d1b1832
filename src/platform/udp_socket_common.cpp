#include <cstdio>

#include "platform/udp_socket.h"

namespace tapmira {

std::string ipv4_to_text(std::uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (a >> 24) & 255u, (a >> 16) & 255u, (a >> 8) & 255u,
                  a & 255u);
    return buf;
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
