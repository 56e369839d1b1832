#include "channel/local_address.h"

#include <algorithm>

namespace tapmira {
namespace {

// The one interface whose network holds `sender`: its first address there. None when no
// interface's does, or several interfaces' do (the routing table decides between them).
std::optional<std::uint32_t> on_link(const std::vector<Ipv4Interface>& list, std::uint32_t sender) {
    std::optional<std::uint32_t> found;
    std::uint32_t found_index = 0;
    for (const auto& i : list) {
        if (i.address == sender) return i.address;  // a sender on this PC, from that address
        std::uint32_t mask = network_mask(i.prefix_length);
        if (i.prefix_length == 0 || (i.address & mask) != (sender & mask)) continue;
        if (!found) {
            found = i.address;
            found_index = i.index;
        } else if (i.index != found_index) {
            return std::nullopt;
        }
    }
    return found;
}

}  // namespace

std::optional<std::uint32_t> route_source_address(const Endpoint& to) {
    UdpSocket sock;
    if (!sock.open().ok() || !sock.connect(to).ok()) return std::nullopt;
    Result<Endpoint> local = sock.local_endpoint();
    if (!local || local->address == 0) return std::nullopt;
    return local->address;
}

LocalAddresses::LocalAddresses(InterfaceMonitor& monitor,
                               std::function<std::string()> default_route, RouteProbe probe)
    : monitor_(monitor), default_route_(std::move(default_route)), probe_(std::move(probe)) {}

std::string LocalAddresses::for_sender(const std::string& sender) {
    auto from = Endpoint::parse(sender, 0);
    if (!from) return default_route_();
    std::shared_ptr<const InterfaceSnapshot> snap = monitor_.current();
    if (auto mine = on_link(snap->interfaces, from->address)) return ipv4_to_text(*mine);
    std::optional<std::uint32_t> routed;
    {
        MutexLock lock(mutex_);
        if (generation_ != snap->generation) {
            routed_.clear();
            generation_ = snap->generation;
        }
        if (auto it = routed_.find(from->address); it != routed_.end()) routed = it->second;
    }
    if (!routed) {
        routed = probe_(from->address);
        if (!routed) return default_route_();
        MutexLock lock(mutex_);
        // Forged senders could fill it: start over rather than grow.
        if (routed_.size() >= REMEMBERED) routed_.clear();
        if (generation_ == snap->generation) routed_[from->address] = *routed;
    }
    return ipv4_to_text(*routed);
}

std::vector<std::string> LocalAddresses::usable(const std::string& default_route) {
    std::vector<std::string> out;
    if (default_route != "127.0.0.1") out.push_back(default_route);
    for (const auto& i : monitor_.current()->interfaces) {
        if (i.loopback || (i.address >> 24) == 127) continue;
        std::string a = ipv4_to_text(i.address);
        if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    }
    if (out.empty()) out.push_back("127.0.0.1");
    return out;
}

}  // namespace tapmira
