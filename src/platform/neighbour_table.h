#pragma once
// The PC's neighbour table (ARP for IPv4): which hardware address answers for an address on a
// network the PC is attached to.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tapmira {

// A link-layer address: six bytes on Ethernet and Wi-Fi, up to eight elsewhere.
struct HardwareAddress {
    std::array<std::uint8_t, 8> bytes{};
    std::uint8_t length = 0;

    // "02-00-5E-10-00-01", as Windows writes it.
    std::string text() const;
    // Hexadecimal pairs separated by '-' or ':', one to eight of them; nothing otherwise.
    static std::optional<HardwareAddress> parse(std::string_view text);
    friend bool operator==(const HardwareAddress&, const HardwareAddress&) = default;
};

struct NeighbourEntry {
    std::uint32_t interface_index = 0;
    std::uint32_t address = 0;  // host byte order
    HardwareAddress hardware;
};

class NeighbourTable {
  public:
    virtual ~NeighbourTable() = default;
    // The IPv4 entries that hold a hardware address (no incomplete or unreachable ones);
    // none when the query failed. Reads the table only, sends nothing.
    virtual std::optional<std::vector<NeighbourEntry>> entries() = 0;
    // Asks the network for the hardware address of `address` on that interface, waiting up to
    // about a second; none when nothing answered or the system cannot ask.
    virtual std::optional<HardwareAddress> resolve(std::uint32_t interface_index,
                                                   std::uint32_t address) = 0;
};

}  // namespace tapmira
