#pragma once
// The PC's IPv4 interfaces as the system lists them, and the system's word that they changed.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tapmira {

// One IPv4 address of an interface that is up.
// The mask of a network prefix length, 0 to 32.
constexpr std::uint32_t network_mask(std::uint8_t prefix) {
    return prefix == 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
}

struct Ipv4Interface {
    std::uint32_t index = 0;         // the system's interface index
    std::uint32_t address = 0;       // host byte order
    std::uint8_t prefix_length = 0;  // of the network on that link
    bool loopback = false;
    bool multicast = false;  // the interface can send and receive multicast
    friend bool operator==(const Ipv4Interface&, const Ipv4Interface&) = default;
};

// Every IPv4 address of every interface that is up, in the system's order (an interface's
// first address first); none when the query failed, which says nothing about the interfaces.
std::optional<std::vector<Ipv4Interface>> ipv4_interfaces();

// The system's notifications of interface and address changes.
class NetworkWatch {
  public:
    virtual ~NetworkWatch() = default;
    // `changed` may then be called on any thread, any number of times, until stop() returns.
    // False when the system gives no notifications: only a re-scan sees changes then.
    virtual bool start(std::function<void()> changed) = 0;
    // Once this returns, no call of `changed` runs or follows.
    virtual void stop() = 0;
};

}  // namespace tapmira
