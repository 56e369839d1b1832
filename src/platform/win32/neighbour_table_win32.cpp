#include "platform/win32/neighbour_table_win32.h"

#include <chrono>
#include <thread>

#include "platform/udp_socket.h"

namespace tapmira {
namespace {

// An entry that names a device: resolved once at least, not given up on, with a real address.
std::optional<HardwareAddress> usable(const MIB_IPNET_ROW2& row) {
    if (row.State == NlnsUnreachable || row.State == NlnsIncomplete || row.IsUnreachable)
        return std::nullopt;
    if (row.PhysicalAddressLength == 0 || row.PhysicalAddressLength > 8) return std::nullopt;
    HardwareAddress hw;
    hw.length = static_cast<std::uint8_t>(row.PhysicalAddressLength);
    bool any = false;
    for (std::uint8_t i = 0; i < hw.length; ++i) {
        hw.bytes[i] = row.PhysicalAddress[i];
        any = any || hw.bytes[i] != 0;
    }
    if (!any) return std::nullopt;
    return hw;
}

constexpr std::uint16_t DISCARD_PORT = 9;
constexpr auto RESOLVE_WAIT = std::chrono::milliseconds(1000);
constexpr auto RESOLVE_POLL = std::chrono::milliseconds(50);

}  // namespace

Win32NeighbourTable::Win32NeighbourTable() {
    if (HMODULE iphlpapi = GetModuleHandleW(L"iphlpapi.dll")) {
        resolve_ = reinterpret_cast<ResolveFn>(
            reinterpret_cast<void*>(GetProcAddress(iphlpapi, "ResolveIpNetEntry2")));
    }
}

std::optional<std::vector<NeighbourEntry>> Win32NeighbourTable::entries() {
    PMIB_IPNET_TABLE2 table = nullptr;
    if (GetIpNetTable2(AF_INET, &table) != NO_ERROR) return std::nullopt;
    std::vector<NeighbourEntry> out;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPNET_ROW2& row = table->Table[i];
        if (row.Address.si_family != AF_INET) continue;
        if (auto hw = usable(row)) {
            out.push_back({row.InterfaceIndex, ntohl(row.Address.Ipv4.sin_addr.s_addr), *hw});
        }
    }
    FreeMibTable(table);
    return out;
}

std::optional<HardwareAddress> Win32NeighbourTable::resolve(std::uint32_t interface_index,
                                                            std::uint32_t address) {
    if (resolve_) {
        MIB_IPNET_ROW2 row{};
        row.InterfaceIndex = interface_index;
        row.Address.si_family = AF_INET;
        row.Address.Ipv4.sin_family = AF_INET;
        row.Address.Ipv4.sin_addr.s_addr = htonl(address);
        if (resolve_(&row, nullptr) != NO_ERROR) return std::nullopt;
        return usable(row);
    }
    UdpSocket probe;
    if (!probe.open().ok()) return std::nullopt;
    const std::byte nothing{0};
    if (!probe.send_to(std::span(&nothing, 1), Endpoint{address, DISCARD_PORT}).ok())
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + RESOLVE_WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(RESOLVE_POLL);
        if (auto all = entries()) {
            for (const NeighbourEntry& e : *all) {
                if (e.address == address) return e.hardware;
            }
        }
    }
    return std::nullopt;
}

}  // namespace tapmira
