#pragma once
// What decides whether a datagram from the phone gets in: the category Windows gives each
// network (which picks the firewall's profile there) and the firewall's inbound rules. Read
// only: the receiver never changes either.
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace tapmira {

enum class NetworkCategory { Public, Private, Domain };

// The firewall's profiles, as bits (NET_FW_PROFILE2_*).
inline constexpr std::uint32_t FW_PROFILE_DOMAIN = 1;
inline constexpr std::uint32_t FW_PROFILE_PRIVATE = 2;
inline constexpr std::uint32_t FW_PROFILE_PUBLIC = 4;

enum class AdapterKind { Other, Ethernet, Wifi };

// One connection of the system's network list: an adapter and the network it is on.
struct ConnectedNetwork {
    std::uint32_t interface_index = 0;
    // The network's identity, the same each time the PC joins that network again.
    std::string network_id;
    NetworkCategory category = NetworkCategory::Public;
    AdapterKind adapter = AdapterKind::Other;
    bool operator==(const ConnectedNetwork&) const = default;
};

struct NetworkList {
    Status status;  // failed: nothing is known of any network
    std::vector<ConnectedNetwork> networks;
};

inline constexpr int FW_PROTOCOL_UDP = 17;
inline constexpr int FW_PROTOCOL_ANY = 256;

// One rule as the firewall holds it.
struct FirewallRule {
    std::string name;
    bool enabled = false;
    bool inbound = false;
    bool allow = false;
    int protocol = FW_PROTOCOL_ANY;
    // "3000", "3000,5353", "2000-4000", "*"; empty: any port.
    std::string local_ports;
    // The program's full path, environment variables expanded; empty: any program.
    std::string application;
    std::uint32_t profiles = 0;  // FW_PROFILE_* bits
    bool operator==(const FirewallRule&) const = default;
};

struct FirewallState {
    Status status;  // failed: the rules could not be read, and nothing below counts
    // The profiles in force now; 0 when the firewall does not say.
    std::uint32_t current_profiles = 0;
    // The profiles in which the firewall filters at all; all of them when it does not say.
    std::uint32_t filtering_profiles = FW_PROFILE_DOMAIN | FW_PROFILE_PRIVATE | FW_PROFILE_PUBLIC;
    std::vector<FirewallRule> rules;
};

class InboundFilter {
  public:
    virtual ~InboundFilter() = default;
    // Any thread; each call asks the system afresh.
    virtual NetworkList networks() = 0;
    virtual FirewallState firewall() = 0;
};

}  // namespace tapmira
