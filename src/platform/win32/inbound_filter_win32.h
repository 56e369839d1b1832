#pragma once
#include "platform/inbound_filter.h"

namespace tapmira {

// The Network List Manager (INetworkListManager: each connection's adapter and network) and
// Windows Firewall's policy (INetFwPolicy2), through COM on the calling thread. Wine 8 calls
// every network Public and cannot list the firewall's rules (firewall() fails there).
class Win32InboundFilter final : public InboundFilter {
  public:
    NetworkList networks() override;
    FirewallState firewall() override;
};

}  // namespace tapmira
