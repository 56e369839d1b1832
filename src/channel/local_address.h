#pragma once
// The address of this PC that a sender reaches, for the discovery reply; and the PC's usable
// addresses, for the person who pairs by hand.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/thread_annotations.h"
#include "channel/interface_monitor.h"
#include "platform/udp_socket.h"

namespace tapmira {

// The local address the system picks to send to `to`: a connect on a datagram socket, which
// sends nothing. None when there is no route.
std::optional<std::uint32_t> route_source_address(const Endpoint& to);

class LocalAddresses {
  public:
    using RouteProbe = std::function<std::optional<std::uint32_t>(std::uint32_t destination)>;
    // `default_route`: the address towards the fixed probe address, "127.0.0.1" without one.
    LocalAddresses(
        InterfaceMonitor& monitor, std::function<std::string()> default_route,
        RouteProbe probe = [](std::uint32_t to) {
            return route_source_address(Endpoint{to, 80});
        });

    // For a datagram from `sender` (dotted text): the address of the interface whose network
    // holds the sender, from the monitor's list; else the route towards the sender (found once
    // per sender and list); else the default route's.
    std::string for_sender(const std::string& sender);
    // Every address but loopback's, `default_route` (the address towards the fixed probe
    // address) first; "127.0.0.1" alone when there is none.
    std::vector<std::string> usable(const std::string& default_route);

    // Senders off every interface's network whose route is remembered, at most.
    static constexpr std::size_t REMEMBERED = 256;

  private:
    InterfaceMonitor& monitor_;
    std::function<std::string()> default_route_;
    RouteProbe probe_;
    Mutex mutex_;
    std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
    std::unordered_map<std::uint32_t, std::uint32_t> routed_ GUARDED_BY(mutex_);
};

}  // namespace tapmira
