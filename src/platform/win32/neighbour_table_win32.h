#pragma once
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "platform/neighbour_table.h"

namespace tapmira {

// GetIpNetTable2 for the table. ResolveIpNetEntry2 asks the network; Wine 8 has neither it nor
// GetIpNetEntry2 (a static import of the latter crashes at its call), so it is looked up at
// run time, and without it a datagram to the address's discard port makes the system resolve
// the address, which the table then shows.
class Win32NeighbourTable final : public NeighbourTable {
  public:
    Win32NeighbourTable();
    std::optional<std::vector<NeighbourEntry>> entries() override;
    std::optional<HardwareAddress> resolve(std::uint32_t interface_index,
                                           std::uint32_t address) override;

  private:
    using ResolveFn = DWORD(WINAPI*)(PMIB_IPNET_ROW2, const SOCKADDR_INET*);
    ResolveFn resolve_ = nullptr;
};

}  // namespace tapmira
